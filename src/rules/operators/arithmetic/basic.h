// Addition, subtraction and multiplication (`+`, `-`, `*`), and the operand
// rules every arithmetic operator shares: how a value reads as an integer
// under the engine's `numeric_coercion` (the numeric reading and the NaN
// error are in numeric_reading.h), how a result becomes a stored number, and
// the `arithmetic_nan_handling` policy. The entries themselves are declared
// by operator_entries.h.
//
// Integer arithmetic is exact in signed 64 bits; an overflowing step is
// redone in doubles from its operands. A double result that is whole, finite
// and within [-2^63, 2^63) is stored as an integer.
//
// An operand that is not a number is charged its reading cost
// (`charge_reading`) before it is first read as a number, a date-time or a
// duration: both operands of a two-operand call before either, each
// operand of a fold or an array's element as it comes.
#pragma once

#include <cstdint>
#include <optional>

#include "rules/arena/context/eval_context.h"
#include "rules/engine/engine.h"
#include "rules/eval/eval_node.h"
#include "rules/operators/numeric_reading.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// ---- operand readings ----

// Whether `x` is whole, finite and within [-2^63, 2^63): a double that
// integer arithmetic takes as the integer it equals. NaN fails.
inline bool double_fits_i64(double x) noexcept {
  // In range the conversion truncates exactly, so it round-trips only for
  // whole values; NaN and the infinities fail the range test.
  return x >= -9223372036854775808.0 && x < 9223372036854775808.0 &&
         static_cast<double>(static_cast<int64_t>(x)) == x;
}

// The integer a number holds: an integer, or a float that `double_fits_i64`.
inline std::optional<int64_t> integral_number_value(Number n) noexcept {
  if (n.is_int()) [[likely]]
    return n.int_value();
  const double x = n.float_value();
  if (double_fits_i64(x)) return static_cast<int64_t>(x);
  return std::nullopt;
}

// The same for a value; text, null and booleans are no integral number values.
inline std::optional<int64_t> integral_number_value(const ArenaValue& v) noexcept {
  if (!v.is_number()) return std::nullopt;
  return integral_number_value(v.as_number());
}

// The integer reading: integers, floats that `double_fits_i64`, integer
// texts, and null, booleans and the empty text as the coercion flags allow.
// Whatever it accepts, the numeric reading (`can_coerce_to_number`) accepts
// too.
std::optional<int64_t> coerce_to_i64(const ArenaValue& v, const NumericCoercion& coercion) noexcept;

// ---- results ----

// A running result: the integer while `is_integer`, else the double.
struct NumericAccumulator {
  int64_t int_value = 0;
  double float_value = 0.0;
  bool is_integer = true;

  static NumericAccumulator of_int(int64_t i) noexcept { return {i, 0.0, true}; }
  static NumericAccumulator of_float(double f) noexcept { return {0, f, false}; }
};

// A double result as the number it is stored as: an integer when
// `double_fits_i64` (so -0.0 is the integer 0), else the float.
inline Number number_from_double(double x) noexcept {
  return double_fits_i64(x) ? Number::of_int(static_cast<int64_t>(x)) : Number::of_float(x);
}
// The same, as a value.
const ArenaValue* number_result(double x, Arena& arena);
// The accumulator as a stored number: its integer, or `number_result` of its double.
const ArenaValue* acc_to_number_value(const NumericAccumulator& acc, Arena& arena);
// The number exactly as given, integer or float.
const ArenaValue* alloc_number_value(Arena& arena, Number n);

// ---- failures ----

// With `flag` 0, `nan_error`; otherwise InvalidArguments "NaN".
EvalError nan_error_or_invalid(uint8_t flag, EvalContext& ctx);

// Operation codes of `nan_handling_result`.
inline constexpr uint8_t kArithAdd = 0;
inline constexpr uint8_t kArithMultiply = 2;

// The result of `+` (code 0) or `*` (code 2) whose only operand is refused,
// under `policy`: the NaN error, the operation's identity, 0, or null.
EvalResult nan_handling_result(uint8_t op_code, EvalContext& ctx, NanHandling policy, Arena& arena);

// ---- folds ----

struct IntStep {
  bool ok;        // false when the exact result does not fit in 64 bits
  int64_t value;  // the wrapped result when not ok (never used)
};

// The operations that drive a numeric fold, and their identities.
struct FoldOps {
  IntStep (*int_op)(int64_t, int64_t);
  double (*float_op)(double, double);
  int64_t int_identity;
  double float_identity;
};

inline IntStep int_checked_add(int64_t a, int64_t b) noexcept {
  int64_t r;
  const bool overflow = __builtin_add_overflow(a, b, &r);
  return {!overflow, r};
}
inline IntStep int_checked_sub(int64_t a, int64_t b) noexcept {
  int64_t r;
  const bool overflow = __builtin_sub_overflow(a, b, &r);
  return {!overflow, r};
}
inline IntStep int_checked_mul(int64_t a, int64_t b) noexcept {
  int64_t r;
  const bool overflow = __builtin_mul_overflow(a, b, &r);
  return {!overflow, r};
}
inline double float_add(double a, double b) noexcept { return a + b; }
inline double float_sub(double a, double b) noexcept { return a - b; }
inline double float_mul(double a, double b) noexcept { return a * b; }

// The step of two integer operands: the exact result, or, when it does not
// fit in 64 bits, the double operation on the operands as a stored number.
inline Number integer_op_number(int64_t a, int64_t b, const FoldOps& ops) noexcept {
  const IntStep s = ops.int_op(a, b);
  if (s.ok) [[likely]]
    return Number::of_int(s.value);
  return number_from_double(ops.float_op(static_cast<double>(a), static_cast<double>(b)));
}

// The addition instance, shared by every call.
extern const FoldOps kAddFoldOps;
// The multiplication instance; `*` builds its own on the stack per call.
constexpr FoldOps multiply_fold_ops() noexcept { return FoldOps{int_checked_mul, float_mul, 1, 1.0}; }
// Subtraction, for `-` of an array or of three or more operands.
constexpr FoldOps subtract_fold_ops() noexcept { return FoldOps{int_checked_sub, float_sub, 0, 0.0}; }

// Folds every argument node, in order, from the identity, evaluating each
// just before it is combined and charging its reading (`charge_reading`)
// before it is read. A refused operand follows the engine's NaN policy, read
// once.
EvalResult fold_numeric(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                        Arena& arena, const FoldOps& ops);

// Continues a fold that the caller began: combines `value` (already
// evaluated, and its reading already charged) into `acc`, then the `argc`
// nodes at `args`.
EvalResult fold_numeric_from(NumericAccumulator& acc, const ArenaValue& value, const CompiledNode* args, size_t argc,
                             EvalContext& ctx, const EngineCore& engine, Arena& arena, const FoldOps& ops);

}  // namespace keldra
