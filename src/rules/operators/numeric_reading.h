// How operators read a value as a number under the engine's numeric
// coercion, and the NaN failure they raise when they cannot. Shared by the
// arithmetic and the ordering comparisons.
#pragma once

#include <optional>

#include "rules/arena/context/eval_context.h"
#include "rules/engine/engine_config.h"
#include "rules/error/eval_error.h"
#include "value/value.h"

namespace keldra {

// The double a value counts as, or none. Numbers count as themselves
// (integers rounded to the nearest double; NaN and the infinities kept);
// a non-empty text when it is a numeric text with a finite value. Unless
// `reject_non_numeric` is set: null as 0 under `null_to_zero`, booleans as
// 1 and 0 under `bool_to_number`, the empty text as 0 under
// `empty_string_to_zero`. Arrays, objects, date-times, durations and
// tensors never count.
std::optional<double> can_coerce_to_number(const ArenaValue& value, const NumericCoercion& coercion) noexcept;

// The failure {"type": "NaN"}. Inside `try` without a tracer the value is
// left as the context's pending thrown value and the error carries null
// (nothing allocated); otherwise the error carries the object itself.
EvalError nan_error(EvalContext& ctx);

}  // namespace keldra
