// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(InputForm, eval_max, Max)
KELDRA_PENDING_ENTRY(InputForm, eval_min, Min)
KELDRA_PENDING_ENTRY(Standard, eval_abs, Abs)
KELDRA_PENDING_ENTRY(Standard, eval_ceil, Ceil)
KELDRA_PENDING_ENTRY(Standard, eval_floor, Floor)

}  // namespace keldra
