#include "rules/operators/arithmetic/div_mod.h"

#include <cmath>
#include <limits>
#include <optional>

#include "rules/eval/operator_entries.h"
#include "rules/operators/arithmetic/basic.h"
#include "rules/operators/datetime/arith.h"

namespace keldra {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// A double as a classified operand: an integer when it fits, else a float.
Number classified(double x) noexcept {
  return double_fits_i64(x) ? Number::of_int(static_cast<int64_t>(x)) : Number::of_float(x);
}

// The integer reading, else the numeric reading made an integer where it is
// one; none for a refused operand.
std::optional<Number> classify(const ArenaValue& v, const EngineCore& engine) noexcept {
  if (std::optional<int64_t> i = coerce_to_i64(v, engine.config.numeric_coercion)) return Number::of_int(*i);
  if (std::optional<double> f = can_coerce_to_number(v, engine.config.numeric_coercion)) return classified(*f);
  return std::nullopt;
}

bool is_zero(Number n) noexcept { return n.is_int() ? n.int_value() == 0 : n.float_value() == 0.0; }

// a / b or a % b for a divisor that is not zero. The quotient of two
// integers that do not divide stays a float; every other float result is
// made an integer where it is one.
Number div_mod_step(Number a, Number b, uint8_t flag) noexcept {
  if (a.is_int() && b.is_int()) {
    const int64_t x = a.int_value();
    const int64_t y = b.int_value();
    if (flag == kDivide) {
      if (x == std::numeric_limits<int64_t>::min() && y == -1) return Number::of_float(kTwoTo63);
      if (x % y == 0) return Number::of_int(x / y);
      return Number::of_float(static_cast<double>(x) / static_cast<double>(y));
    }
    if (y == -1) return Number::of_int(0);  // also -2^63 % -1, which native % leaves undefined
    return Number::of_int(x % y);
  }
  const double x = a.to_f64();
  const double y = b.to_f64();
  return classified(flag == kDivide ? x / y : std::fmod(x, y));
}

EvalResult invalid_arguments() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

// A duration divided by a number, as its text; the NaN error for a zero or
// non-numeric divisor.
EvalResult duration_quotient(const Duration& d, const ArenaValue& divisor, EvalContext& ctx,
                             const EngineCore& engine, Arena& arena) {
  const std::optional<double> f = can_coerce_to_number(divisor, engine.config.numeric_coercion);
  if (!f || *f == 0.0) return unexpected(nan_error(ctx));
  return duration_string_value(duration_div_f64(d, *f), arena);
}

EvalResult div_mod_two(const CompiledNode& an, const CompiledNode& bn, EvalContext& ctx, const EngineCore& engine,
                       Arena& arena, uint8_t flag) {
  KELDRA_TRY_ASSIGN(const ArenaValue* a, eval_node(an, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* b, eval_node(bn, ctx, engine, arena));
  KELDRA_TRY(charge_readings(ctx, *a, *b));
  const std::optional<Number> x = classify(*a, engine);
  if (!x) {
    // Only a refused dividend can be a duration (no duration reads as a number).
    if (flag == kDivide) {
      const Temporal t = value_to_temporal(*a);
      if (t.is_duration()) return duration_quotient(t.duration, *b, ctx, engine, arena);
    }
    return unexpected(nan_error(ctx));
  }
  const std::optional<Number> y = classify(*b, engine);
  if (!y) return unexpected(nan_error(ctx));
  if (is_zero(*y)) [[unlikely]]
    return zero_divisor_result(ctx, arena, x->to_f64(), a, *b, engine.config.division_by_zero);
  return alloc_number_value(arena, div_mod_step(*x, *y, flag));
}

// `/` or `%` of a single argument: the reciprocal of a scalar (`/` only), or
// the left fold of an array's elements, the first being the dividend.
EvalResult div_mod_single(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena,
                          uint8_t flag) {
  KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(node, ctx, engine, arena));
  if (v->is_array()) {
    KELDRA_TRY(charge_operations(ctx, v->array_size()));
    const std::span<const ArenaValue> items = v->as_array();
    if (items.empty() || (items.size() == 1 && flag == kRemainder)) return invalid_arguments();
    KELDRA_TRY(charge_reading(ctx, items[0]));
    std::optional<Number> acc = classify(items[0], engine);
    if (!acc) return unexpected(nan_error(ctx));
    for (size_t k = 1; k < items.size(); ++k) {
      KELDRA_TRY(charge_reading(ctx, items[k]));
      const std::optional<Number> y = classify(items[k], engine);
      if (!y) return unexpected(nan_error(ctx));
      if (is_zero(*y))
        return zero_divisor_result(ctx, arena, acc->to_f64(), k == 1 ? &items[0] : nullptr, items[k],
                                   engine.config.division_by_zero);
      acc = div_mod_step(*acc, *y, flag);
    }
    return alloc_number_value(arena, *acc);
  }
  if (flag == kRemainder) return invalid_arguments();
  KELDRA_TRY(charge_reading(ctx, *v));
  const std::optional<double> x = can_coerce_to_number(*v, engine.config.numeric_coercion);
  if (!x || *x == 0.0) return unexpected(nan_error(ctx));
  return number_result(1.0 / *x, arena);
}

// `/` or `%` over three or more arguments: a left fold that evaluates each
// argument only when it is due and stops at a zero divisor.
EvalResult div_mod_many(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                        Arena& arena, uint8_t flag) {
  KELDRA_TRY_ASSIGN(const ArenaValue* first, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY(charge_reading(ctx, *first));
  std::optional<Number> acc = classify(*first, engine);
  if (!acc) return unexpected(nan_error(ctx));
  for (size_t k = 1; k < argc; ++k) {
    KELDRA_TRY_ASSIGN(const ArenaValue* w, eval_node(args[k], ctx, engine, arena));
    KELDRA_TRY(charge_reading(ctx, *w));
    const std::optional<Number> y = classify(*w, engine);
    if (!y) return unexpected(nan_error(ctx));
    if (is_zero(*y))
      return zero_divisor_result(ctx, arena, acc->to_f64(), k == 1 ? first : nullptr, *w,
                                 engine.config.division_by_zero);
    acc = div_mod_step(*acc, *y, flag);
  }
  return alloc_number_value(arena, *acc);
}

EvalResult div_mod_entry(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                         Arena& arena, uint8_t flag) {
  switch (argc) {
    case 0: return invalid_arguments();
    case 1: return div_mod_single(args[0], ctx, engine, arena, flag);
    case 2: return div_mod_two(args[0], args[1], ctx, engine, arena, flag);
    default: return div_mod_many(args, argc, ctx, engine, arena, flag);
  }
}

}  // namespace

EvalResult zero_divisor_result(EvalContext& ctx, Arena& arena, double dividend, const ArenaValue* dividend_value,
                               const ArenaValue& divisor_value, DivisionByZero policy) {
  const bool dividend_integral = dividend_value != nullptr
                                     ? integral_number_value(*dividend_value).has_value()
                                     : dividend == std::trunc(dividend) && std::fabs(dividend) <= kTwoTo63;
  if (dividend_integral && integral_number_value(divisor_value)) return unexpected(nan_error_or_invalid(0, ctx));
  return division_by_zero_result(ctx, arena, dividend, policy);
}

EvalResult division_by_zero_result(EvalContext& ctx, Arena& arena, double x, DivisionByZero policy) {
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  switch (policy) {
    case DivisionByZero::ReturnSaturated:
      if (x > 0) return arena_cell(arena, ArenaValue::float64(kMax));
      if (x < 0) return arena_cell(arena, ArenaValue::float64(-kMax));
      return arena_integer(arena, 0);
    case DivisionByZero::ThrowError: break;
    case DivisionByZero::ReturnNull: return static_null();
    case DivisionByZero::ReturnInfinity: return arena_cell(arena, ArenaValue::float64(x >= 0 ? kInf : -kInf));
  }
  return unexpected(nan_error(ctx));
}

EvalResult eval_divide(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                       Arena& arena) {
  return div_mod_entry(args, argc, ctx, engine, arena, kDivide);
}

EvalResult eval_modulo(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                       Arena& arena) {
  return div_mod_entry(args, argc, ctx, engine, arena, kRemainder);
}

}  // namespace keldra
