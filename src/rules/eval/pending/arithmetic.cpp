// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_add, Add)
KELDRA_PENDING_ENTRY(Standard, eval_subtract, Subtract)
KELDRA_PENDING_ENTRY(Standard, eval_multiply, Multiply)
KELDRA_PENDING_ENTRY(Standard, eval_divide, Divide)
KELDRA_PENDING_ENTRY(Standard, eval_modulo, Modulo)

}  // namespace keldra
