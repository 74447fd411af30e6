// `all`, `some` and `none`: whether the predicate is truthy for every item,
// for some item, for no item of an array, or of the entry values of an
// object, answered with a static boolean. The loop stops at the first item
// that decides. An empty input, null and every value that is not iterable
// have fixed answers: false for `all` and `some`, true for `none`. The
// entries are declared in rules/eval/operator_entries.h.
#pragma once

#include <span>

#include "rules/engine/engine_config.h"
#include "rules/node/item_predicate.h"
#include "rules/operators/array/item_predicate.h"
#include "value/value.h"

namespace keldra {

// The item-predicate fast path of a quantifier over `items`: decides the
// items in order until one's truth is `stop_on` (false for `all`, true for
// `some` and `none`), which sets `stopped`. Handled: `charged` is what the
// general loop would have charged for the items it tested. Declined: nothing
// counts, `stopped` means nothing. Charges nothing, raises nothing.
FastLoopOutcome quantifier_fast_path(const ItemPredicate& predicate, std::span<const ArenaValue> items,
                                     const EngineConfig& config, bool stop_on, bool& stopped);

}  // namespace keldra
