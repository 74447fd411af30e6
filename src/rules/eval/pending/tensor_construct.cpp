// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_tensor_scatter, TensorScatter)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_rle_expand, TensorRleExpand)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_one_hot, TensorOneHot)

}  // namespace keldra
