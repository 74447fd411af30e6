// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

// Text operators that fail on every call reaching them, whatever the arguments; the error leaves
// here without a node annotation, which the calling routine adds.
KELDRA_PENDING_ENTRY(Standard, eval_length, Length)
KELDRA_PENDING_ENTRY(Standard, eval_starts_with, StartsWith)
KELDRA_PENDING_ENTRY(Standard, eval_ends_with, EndsWith)
KELDRA_PENDING_ENTRY(Standard, eval_upper, Upper)
KELDRA_PENDING_ENTRY(Standard, eval_lower, Lower)
KELDRA_PENDING_ENTRY(Standard, eval_trim, Trim)
KELDRA_PENDING_ENTRY(Standard, eval_split, Split)

}  // namespace keldra
