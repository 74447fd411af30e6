// Division and remainder (`/`, `%`), and the outcome of a zero divisor that
// every form of them shares. The entries are declared by operator_entries.h.
//
// Operands are read as integers or floats (integral floats as integers),
// each charged its reading cost (`charge_reading`) before it is read;
// `arithmetic_nan_handling` plays no part: a refused operand is always the
// arithmetic NaN error. Two integers divide to the integer quotient when it
// is exact and to the float quotient (kept a float) when it is not.
#pragma once

#include <cstdint>

#include "rules/arena/context/eval_context.h"
#include "rules/engine/engine_config.h"
#include "rules/eval/eval_node.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// The operation flags of the division routines.
inline constexpr uint8_t kDivide = 0;
inline constexpr uint8_t kRemainder = 1;

// The outcome of a division or remainder whose divisor is zero. When both
// the dividend and the divisor count as integral it is the NaN error,
// whatever the policy: the dividend by `dividend_value` (an integral number
// value) when there is one, else, for a running result, by `dividend` being
// whole with magnitude at most 2^63; the divisor by `divisor_value`.
// Otherwise `division_by_zero_result`.
EvalResult zero_divisor_result(EvalContext& ctx, Arena& arena, double dividend, const ArenaValue* dividend_value,
                               const ArenaValue& divisor_value, DivisionByZero policy);

// The `division_by_zero` policy for a dividend `x`: the largest finite double
// with x's sign (the integer 0 for a zero or NaN x), the NaN error, null, or
// an infinity (+inf for x >= 0, -0.0 included; -inf for x < 0 or NaN).
EvalResult division_by_zero_result(EvalContext& ctx, Arena& arena, double x, DivisionByZero policy);

}  // namespace keldra
