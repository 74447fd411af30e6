// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

// Seven array and object operators without an evaluation: a call reaching one of these entries
// fails with an invalid-operator error, its arguments left unevaluated.
KELDRA_PENDING_ENTRY(InputForm, eval_sort, Sort)
KELDRA_PENDING_ENTRY(Standard, eval_slice, Slice)
KELDRA_PENDING_ENTRY(InputForm, eval_group_by, GroupBy)
KELDRA_PENDING_ENTRY(InputForm, eval_distinct, Distinct)
KELDRA_PENDING_ENTRY(Standard, eval_keys, Keys)
KELDRA_PENDING_ENTRY(Standard, eval_values, Values)
KELDRA_PENDING_ENTRY(Standard, eval_entries, Entries)

}  // namespace keldra
