// Constant folding: a freshly built operator node simplified before it is
// handed to its parent, and constant subtrees computed at compile time.
// The rewrites depend on the compiling engine's configuration.
#pragma once

#include <optional>

#include "rules/engine/engine.h"
#include "rules/node/compile_context.h"
#include "rules/node/compiled_node.h"
#include "value/value.h"

namespace keldra {

struct FoldResult {
  CompiledNode node;
  bool changed = false;
};

// Rewrites one Builtin node just built, in place; whether it changed.
bool constant_fold(CompiledNode& node, const EngineCore& engine);

// Whether the node's value cannot depend on the data (false for a node
// nested too deep for the thread's stack to tell).
bool is_constant(const CompiledNode& node);

// `is_constant` for a node the compiler has finished (as are all nodes below
// it), remembering the answers in the context: asked of every node as it is
// built, the test then looks at the node's children, not its whole subtree.
bool is_constant(const CompiledNode& node, CompileContext& context);

// The node's value computed now, under the engine's configuration; none
// when it cannot be computed at compile time (failures included).
std::optional<OwnedValue> evaluate_constant(const CompiledNode& node, const EngineCore& engine);

// The value of an Array node whose items are all literals, the items'
// values moved into it (the items are left null): what `evaluate_constant`
// gives, without a copy. None, and the node untouched, when an item is no
// literal.
std::optional<OwnedValue> take_literal_items(CompiledNode& array);

}  // namespace keldra
