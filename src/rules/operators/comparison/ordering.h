// The order of `>`, `>=`, `<` and `<=`.
//
// Two numbers compare exactly (integers are never rounded to floats); two
// texts by their bytes, unless both look like date-times or durations;
// date-times by their instant and durations by their length, as values, as
// texts or as the one-entry {"datetime": text} and {"timestamp": text}
// objects; every other scalar through the numeric coercion. An array or
// object that reaches the numeric rule, and a number against a text that
// is no number, fail with the NaN error. Other pairs are unordered.
#pragma once

#include <compare>

#include "rules/arena/context/eval_context.h"
#include "rules/engine/engine_config.h"
#include "rules/error/result.h"
#include "value/value.h"

namespace keldra {

// `left` against `right`, the texts' byte cost charged first
// (ordering_texts_cost). Fails with the NaN error (`nan_error`), and with
// BudgetExceeded when that charge passes the budget.
Result<std::partial_ordering> order_values(const ArenaValue& left, const ArenaValue& right, const EngineConfig& config,
                                           EvalContext& ctx);

}  // namespace keldra
