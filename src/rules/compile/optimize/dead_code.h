// Dead-code removal: `if`, `and` and `or` operands whose outcome a literal
// already decides are dropped.
#pragma once

#include <cstdint>

#include "rules/compile/optimize/constant_fold.h"
#include "rules/engine/engine_config.h"

namespace keldra {

// What the truthiness of a node is known to be before evaluation.
enum class LiteralTruth : uint8_t { Falsy = 0, Truthy = 1, Unknown = 2 };

// A Literal node's truth under the configuration's truthiness rule (a custom
// predicate is asked); Unknown for every other node.
LiteralTruth literal_truthiness(const CompiledNode& node, const EngineConfig& config);

// Whether `eliminate_dead_branches` may change the node: an `if` with fewer
// than two arguments or a literal condition, an `and` or `or` with a
// literal operand.
bool may_drop_branches(const CompiledNode& node);

// Rewrites a Builtin `if`, `and` or `or` node (taken over) whose literal
// operands decide part of its outcome; every other node comes back as it was
// with `changed` clear. Kept operands keep their ids; a null that replaces an
// `if` with no surviving branch has id 0.
FoldResult eliminate_dead_branches(CompiledNode node, const EngineConfig& config);

}  // namespace keldra
