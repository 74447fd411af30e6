// Not built yet: see rules/eval/pending_entry.h.
#include "rules/eval/pending_entry.h"

namespace keldra {

// Date and time entries that only report their operator as invalid. `now` has the arena-only
// shape, so its node's arguments never reach it.
KELDRA_PENDING_ENTRY(Standard, eval_datetime, Datetime)
KELDRA_PENDING_ENTRY(Standard, eval_timestamp, Timestamp)
KELDRA_PENDING_ENTRY(Standard, eval_parse_date, ParseDate)
KELDRA_PENDING_ENTRY(Standard, eval_format_date, FormatDate)
KELDRA_PENDING_ENTRY(Standard, eval_date_diff, DateDiff)
KELDRA_PENDING_ENTRY(ArenaOnly, eval_now, Now)

}  // namespace keldra
