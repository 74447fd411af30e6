// The item-predicate fast path of `filter`: every item is decided, so a
// handled call has tested them all and charges for them all.
#include "rules/operators/array/filter.h"
#include "rules/operators/array/item_predicate.h"

namespace keldra {

FilterFastOutcome filter_fast_path(const ItemPredicate& predicate, std::span<const ArenaValue> items,
                                   const EngineConfig& config, ArenaVec<ArenaValue>& kept) {
  const FastLoopOutcome outcome = run_item_predicate(predicate, items, config, [&](size_t i, bool truth) {
    if (truth) kept.push_back(items[i]);
    return true;
  });
  return FilterFastOutcome{outcome.handled, outcome.charged};
}

}  // namespace keldra
