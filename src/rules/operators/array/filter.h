// `filter`: the items of an array, or the entries of an object, for which
// the predicate is truthy. Over arrays two fast ways come before the general
// loop: a scan for `===` and `!==` of an item path against a constant, and
// the item-predicate fast path below.
#pragma once

#include <cstdint>
#include <span>

#include "rules/engine/engine_config.h"
#include "rules/eval/eval_node.h"
#include "rules/node/compiled_node.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// The value of `filter` over its input, read and charged: the items of an
// array, or the entries of an object, for which `predicate` holds; the empty
// array for null; "Invalid Arguments" for any other value.
EvalResult filter_input(const ArenaValue& input, const CompiledNode& predicate, EvalContext& ctx,
                        const EngineCore& engine, Arena& arena);

struct FilterFastOutcome {
  bool handled;      // false: declined
  uint64_t charged;  // meaningful when handled
};

// The item-predicate fast path: `filter` over `items` (at least one) with a
// predicate node that carries `predicate`, without evaluating it per item.
// Called only when the fast ways are enabled (no tracer, `missing_var`
// "null", the engine's switch on) and the truthiness is not a custom one.
// `kept` has room for every item and is empty.
//
// Handled: `kept` holds, in input order, a copy of every item for which the
// predicate's general evaluation is truthy, and `charged` is exactly what
// that evaluation would have charged for all the items. Declined: `kept` may
// hold items appended before the decision, which the caller drops, and
// `charged` means nothing. Charges nothing to any context, raises no error
// and allocates nothing beyond `kept`'s room. Declining every time is
// correct, only slower.
FilterFastOutcome filter_fast_path(const ItemPredicate& predicate, std::span<const ArenaValue> items,
                                   const EngineConfig& config, ArenaVec<ArenaValue>& kept);

}  // namespace keldra
