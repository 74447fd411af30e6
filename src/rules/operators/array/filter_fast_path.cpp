// The item-predicate fast path of `filter`, declining every predicate until
// the predicate forms get their loops: `filter` then runs its general loop.
#include "rules/operators/array/filter.h"

namespace keldra {

FilterFastOutcome filter_fast_path(const ItemPredicate& predicate, std::span<const ArenaValue> items,
                                   const EngineConfig& config, ArenaVec<ArenaValue>& kept) {
  return FilterFastOutcome{false, 0};
}

}  // namespace keldra
