// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

// Each of the two operators fails through two doors: the builtin entry, which reports an operator
// id, and the compiled-path form, which has no id and passes a name.
KELDRA_PENDING_ENTRY(Standard, eval_missing, Missing)
KELDRA_PENDING_ENTRY(Standard, eval_missing_some, MissingSome)

EvalResult eval_compiled_missing(const MissingPaths&, EvalContext&, const EngineCore&, Arena&) {
  return node_kind_not_built("missing");
}
EvalResult eval_compiled_missing_some(const MissingSomeSpec&, EvalContext&, const EngineCore&, Arena&) {
  return node_kind_not_built("missing_some");
}

}  // namespace keldra
