// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(InputForm, eval_all, All)
KELDRA_PENDING_ENTRY(InputForm, eval_some, Some)
KELDRA_PENDING_ENTRY(InputForm, eval_none, None)

}  // namespace keldra
