/*
 * Applies one rounding or absolute-value step to numeric arguments, through a shared routine whose
 * three entries differ only in the mode they pass. The first argument is evaluated, charged and
 * read before anything is allocated here; a lone one becomes a single cell, while more go on to a
 * loop that fills an arena buffer. Each argument keeps the same order: evaluate, charge its text,
 * convert to double, apply the mode, store as integer or float. The first failure ends the call,
 * so later arguments are not evaluated.
 */
#include "rules/operators/math/rounding.h"

#include <cmath>
#include <cstdint>

#include "rules/eval/operator_entries.h"
#include "rules/operators/arithmetic/basic.h"
#include "value/numeric_text.h"

namespace keldra {

namespace {

enum class MathUnaryMode : uint8_t { Abs = 0, Ceil = 1, Floor = 2 };

double apply_mode(double x, MathUnaryMode mode) noexcept {
  switch (mode) {
    case MathUnaryMode::Abs: return std::fabs(x);
    case MathUnaryMode::Ceil: return std::ceil(x);
    case MathUnaryMode::Floor: return std::floor(x);
  }
  return x;
}

// A result as a number value: the integer when `double_fits_i64`, else the
// double.
ArenaValue number_form(double y) noexcept {
  // The range test has to come before the cast, since converting a double outside the range of
  // int64_t is undefined behaviour. A ceiling of 2.1 gives 3.0 and is stored as integer 3; an
  // absolute value of 2.5 stays a float.
  return double_fits_i64(y) ? ArenaValue::integer(static_cast<int64_t>(y)) : ArenaValue::float64(y);
}

EvalError invalid_arguments() { return invalid_arguments_error("Invalid Arguments"); }

// The byte cost of reading a text argument, charged before `strict_number`
// reads it; other values are not read.
[[gnu::always_inline]] inline Result<void> charge_text_argument(EvalContext& ctx, const ArenaValue& value) noexcept {
  if (!value.is_string()) [[likely]]
    return {};
  return charge_byte_cost(ctx, value.string_size());
}

// The later arguments, each evaluated, read and rounded after the first's
// result, into one buffer of their final size.
EvalResult math_unary_core(double first, const CompiledNode* rest, size_t count, MathUnaryMode mode,
                           EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  // A cell of its own, never a shared small integer.
  if (count == 0) return arena_cell(arena, number_form(apply_mode(first, mode)));
  const size_t n = count + 1;
  ArenaValue* out = arena.alloc_array<ArenaValue>(n);
  out[0] = number_form(apply_mode(first, mode));
  for (size_t i = 0; i < count; ++i) {
    EvalResult value = eval_node(rest[i], ctx, engine, arena);
    // A failed evaluation has no value to charge or read, so an empty success stands in and `x`
    // ends up empty; all three kinds of failure then meet in the one branch below.
    Result<void> charged = value.has_value() ? charge_text_argument(ctx, **value) : Result<void>();
    const std::optional<double> x = value.has_value() && charged.has_value() ? strict_number(**value) : std::nullopt;
    if (!x) {
      // The unfinished buffer is offered back before any error leaves, with the byte size it was
      // allocated with.
      arena.try_release_last(out, n * sizeof(ArenaValue));
      if (!value.has_value()) return value;
      if (!charged.has_value()) return forward_error(std::move(charged));
      return unexpected(invalid_arguments());
    }
    out[i + 1] = number_form(apply_mode(*x, mode));
  }
  return arena_cell(arena, ArenaValue::array(out, n));
}

EvalResult math_unary(const CompiledNode* args, size_t argc, MathUnaryMode mode, EvalContext& ctx,
                      const EngineCore& engine, Arena& arena) {
  if (argc == 0) return unexpected(invalid_arguments());
  KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY(charge_text_argument(ctx, *value));
  const std::optional<double> first = strict_number(*value);
  if (!first) return unexpected(invalid_arguments());
  return math_unary_core(*first, args + 1, argc - 1, mode, ctx, engine, arena);
}

}  // namespace

std::optional<double> strict_number(const ArenaValue& value) noexcept {
  if (value.is_number()) {
    const Number n = value.as_number();
    // The integer 9007199254740993 (2^53 + 1) becomes 9007199254740992 here, before any mode is
    // applied.
    return n.is_int() ? static_cast<double>(n.int_value()) : n.float_value();
  }
  if (value.is_string()) return parse_numeric_text(value.as_string());
  return std::nullopt;
}

EvalResult eval_abs(KELDRA_ENTRY_PARAMS_Standard) {
  return math_unary(args, argc, MathUnaryMode::Abs, ctx, engine, arena);
}

EvalResult eval_ceil(KELDRA_ENTRY_PARAMS_Standard) {
  return math_unary(args, argc, MathUnaryMode::Ceil, ctx, engine, arena);
}

EvalResult eval_floor(KELDRA_ENTRY_PARAMS_Standard) {
  return math_unary(args, argc, MathUnaryMode::Floor, ctx, engine, arena);
}

}  // namespace keldra
