// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_concat, Concat)
KELDRA_PENDING_ENTRY(Standard, eval_substr, Substr)
KELDRA_PENDING_ENTRY(Standard, eval_in, In)

}  // namespace keldra
