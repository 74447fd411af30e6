// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

// Comparison, negation and boolean-cast entries that answer with an error naming their operator
// instead of comparing anything. `and` and `or` share one entry, so that one is written out by
// hand and picks the name from `is_or`: 1 reports Or, 0 reports And.
KELDRA_PENDING_ENTRY(Standard, eval_equals, Equals)
KELDRA_PENDING_ENTRY(Standard, eval_strict_equals, StrictEquals)
KELDRA_PENDING_ENTRY(Standard, eval_not_equals, NotEquals)
KELDRA_PENDING_ENTRY(Standard, eval_strict_not_equals, StrictNotEquals)
KELDRA_PENDING_ENTRY(Standard, eval_greater_than, GreaterThan)
KELDRA_PENDING_ENTRY(Standard, eval_greater_than_equal, GreaterThanEqual)
KELDRA_PENDING_ENTRY(Standard, eval_less_than, LessThan)
KELDRA_PENDING_ENTRY(Standard, eval_less_than_equal, LessThanEqual)
KELDRA_PENDING_ENTRY(Standard, eval_not, Not)
KELDRA_PENDING_ENTRY(Standard, eval_bool_cast, BoolCast)

EvalResult eval_and_or(KELDRA_ENTRY_PARAMS_AndOr) { return operator_not_built(is_or ? OperatorId::Or : OperatorId::And); }

}  // namespace keldra
