// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_tensor_reshape, TensorReshape)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_transpose, TensorTranspose)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_pad, TensorPad)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_crop, TensorCrop)

}  // namespace keldra
