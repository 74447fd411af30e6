// How operators read a value as a number under the engine's numeric
// coercion, what such a reading costs, and the NaN failure they raise when
// they cannot. Shared by the arithmetic, the rounding, `type`, the date-time
// operators and the ordering comparisons.
#pragma once

#include <cstdint>
#include <optional>

#include "rules/arena/context/eval_context.h"
#include "rules/engine/engine_config.h"
#include "rules/error/eval_error.h"
#include "rules/error/result.h"
#include "rules/operators/arguments.h"
#include "value/value.h"

namespace keldra {

// ---- what a reading costs ----
//
// Whether a text is a number, a date-time or a duration can depend on its
// last byte, so the readings (the numeric and integer readings, the
// date-time and duration readings of arithmetic's operands, `type`,
// `datetime`, `timestamp` and the other date operators) read it whole. An
// operator charges an operand's reading cost once, before it first reads the
// operand, for all the readings it makes of it (a fixed few): one operation
// per 64 bytes of the text read, so that texts under 64 bytes cost nothing.

// The byte cost of reading `value`: a text's bytes; the text of a one-entry
// {"datetime": text} or {"timestamp": text} object, which the date-time and
// duration readings read; 0 for every other value.
uint64_t reading_cost(const ArenaValue& value) noexcept;

[[gnu::cold, gnu::noinline]] Result<void> charge_reading_long(EvalContext& ctx, const ArenaValue& value) noexcept;

// `reading_cost` charged. A number, a short text and every value that is no
// text or object are told apart by their kind and length alone.
[[nodiscard, gnu::always_inline]] inline Result<void> charge_reading(EvalContext& ctx,
                                                                     const ArenaValue& value) noexcept {
  if (value.is_string() ? value.string_size() < kBytesPerOperation : !value.is_object()) [[likely]]
    return {};
  return charge_reading_long(ctx, value);
}

// Both operands' reading costs, for a routine that has both in hand before it
// reads either.
[[nodiscard, gnu::always_inline]] inline Result<void> charge_readings(EvalContext& ctx, const ArenaValue& a,
                                                                      const ArenaValue& b) noexcept {
  KELDRA_TRY(charge_reading(ctx, a));
  return charge_reading(ctx, b);
}

// The double a value counts as, or none. Numbers count as themselves
// (integers rounded to the nearest double; NaN and the infinities kept);
// a non-empty text when it is a numeric text with a finite value. Unless
// `reject_non_numeric` is set: null as 0 under `null_to_zero`, booleans as
// 1 and 0 under `bool_to_number`, the empty text as 0 under
// `empty_string_to_zero`. Arrays, objects, date-times, durations and
// tensors never count. A text is read whole: callers charge
// `charge_reading` first.
std::optional<double> can_coerce_to_number(const ArenaValue& value, const NumericCoercion& coercion) noexcept;

// The failure {"type": "NaN"}. Inside `try` without a tracer the value is
// left as the context's pending thrown value and the error carries null
// (nothing allocated); otherwise the error carries the object itself.
EvalError nan_error(EvalContext& ctx);

}  // namespace keldra
