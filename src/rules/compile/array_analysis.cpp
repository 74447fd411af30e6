#include "rules/compile/array_analysis.h"

#include "rules/compile/node_walk.h"
#include "rules/compile/prelit.h"

namespace keldra {

// The input forms and item predicates of the array operators are not built
// yet: every Builtin node keeps the input form the compiler gave it and no
// predicate. Literal cells are.
void prepare_array_operators(CompiledNode& node) {
  if (node.is(NodeKind::Literal)) {
    attach_prebuilt_cell(node);
    return;
  }
  for_each_child(node, [](CompiledNode& child) { prepare_array_operators(child); });
}

}  // namespace keldra
