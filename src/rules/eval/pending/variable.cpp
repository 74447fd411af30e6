// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_val, Val)
KELDRA_PENDING_ENTRY(Standard, eval_var_default, VarDefault)

EvalResult eval_scoped_var(const CompiledNode&, EvalContext&, const EngineCore&, Arena&) {
  return node_kind_not_built("var");
}

}  // namespace keldra
