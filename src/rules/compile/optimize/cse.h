// Common-subexpression elimination: repeated pure subtrees become Shared
// nodes that one evaluation computes once, through memo slots.
//
// Candidates are Builtin nodes whose whole subtree is pure and that have at
// least 8 nodes or iterate over an array; nothing inside an iterating
// operator's per-item argument (or a `try` handler) is a candidate, since it
// runs in another scope. Occurrences that only appear in mutually exclusive
// branches of one `if` are not shared. Skipped by the compile pipeline when
// optimisation is off or the truthiness is custom.
#pragma once

#include <cstdint>

#include "rules/engine/engine.h"
#include "rules/node/compile_context.h"
#include "rules/node/compiled_node.h"
#include "value/value.h"

namespace keldra {

// Rewrites the tree in place; returns the number of memo slots used (at
// most 65,535; further repeated expressions stay unshared). The time taken
// grows near-linearly with the tree's size, whatever its shape. With `work`
// given, it receives the number of elementary steps taken (nodes visited,
// key words hashed and compared, branch-path moves), for tests of that growth.
// When the thread's stack is too small for the rule's nesting, nothing is
// shared and the context's `stack_exhausted` is set.
uint16_t eliminate_common_subexpressions(CompiledNode& root, CompileContext& context, const EngineCore& engine,
                                         uint64_t* work = nullptr);

// Same kind and same content, ignoring node ids and what the array
// pre-analysis records (input form, predicate, Var scope). Nodes nested too
// deep for the thread's stack compare unequal, which shares nothing.
bool nodes_structurally_equal(const CompiledNode& a, const CompiledNode& b);

// Same value kind and equal content; numbers must agree in form and bits
// (1 and 1.0 differ, so do 0.0 and -0.0); tensors the same shared tensor
// or equal element type, shape and bytes.
bool literal_node_equals(const OwnedValue& a, const OwnedValue& b);

}  // namespace keldra
