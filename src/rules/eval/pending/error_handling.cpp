// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_try, Try)
KELDRA_PENDING_ENTRY(Standard, eval_throw, Throw)

}  // namespace keldra
