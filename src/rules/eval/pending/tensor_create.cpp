// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_tensor_make, TensorMake)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_zeros, TensorZeros)
KELDRA_PENDING_ENTRY(Standard, eval_tensor_full, TensorFull)

}  // namespace keldra
