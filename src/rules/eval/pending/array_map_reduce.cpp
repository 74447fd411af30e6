// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

KELDRA_PENDING_ENTRY(Standard, eval_merge, Merge)
KELDRA_PENDING_ENTRY(InputForm, eval_filter, Filter)
KELDRA_PENDING_ENTRY(InputForm, eval_map, Map)
KELDRA_PENDING_ENTRY(InputForm, eval_reduce, Reduce)

}  // namespace keldra
