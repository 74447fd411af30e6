// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_tensor_stack, TensorStack)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_concat, TensorConcat)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_unstack, TensorUnstack)

}  // namespace keldra
