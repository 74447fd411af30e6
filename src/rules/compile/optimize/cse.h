// Common-subexpression elimination: repeated pure subtrees become Shared
// nodes that one evaluation computes once, through memo slots.
#pragma once

#include <cstdint>

#include "rules/engine/engine.h"
#include "rules/node/compile_context.h"
#include "rules/node/compiled_node.h"

namespace keldra {

// Rewrites the tree in place; returns the number of memo slots used.
uint16_t eliminate_common_subexpressions(CompiledNode& root, CompileContext& context, const EngineCore& engine);

}  // namespace keldra
