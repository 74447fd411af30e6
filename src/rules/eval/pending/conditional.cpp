// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

// Placeholders for the conditional operators. `exists` needs two: the operator entry, and the one
// for compiled Exists nodes, which reports its name as text.
KELDRA_PENDING_ENTRY(Standard, eval_if, If)
KELDRA_PENDING_ENTRY(Standard, eval_exists, Exists)
KELDRA_PENDING_ENTRY(Standard, eval_coalesce, Coalesce)
KELDRA_PENDING_ENTRY(Standard, eval_switch, Switch)
KELDRA_PENDING_ENTRY(Standard, eval_type, Type)

EvalResult eval_compiled_exists(const ExistsPath&, EvalContext&) { return node_kind_not_built("exists"); }

}  // namespace keldra
