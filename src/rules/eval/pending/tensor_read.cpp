// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

// Entries for tensor operators that read or convert a tensor. None looks at its arguments or
// charges further operations, so a failing call costs just its node's own charge.
KELDRA_PENDING_ENTRY(Standard, eval_tensor_cast, TensorCast)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_normalize, TensorNormalize)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_argmax, TensorArgmax)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_gather, TensorGather)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_to_list, TensorToList)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_shape, TensorShape)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_dtype, TensorDtype)

}  // namespace keldra
