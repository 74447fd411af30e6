// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_fractional, Fractional)
KELDRA_PENDING_ENTRY(Standard, eval_sem_ver, SemVer)

}  // namespace keldra
