// The child nodes of a compiled node, for the passes that walk the tree.
#pragma once

#include <variant>

#include "rules/node/compiled_node.h"

namespace keldra {

// Calls `f` on each node the node holds, in order: array items, operator
// arguments, template values, a Var's default, the node items of `missing`
// and `missing_some`, the node a Shared node wraps. Constant parts (paths,
// thrown values, literal values) are no nodes.
template <class Node, class F>
void for_each_child(Node& node, F&& f) {
  switch (node.kind()) {
    case NodeKind::Array:
      for (auto& item : node.items()) f(item);
      return;
    case NodeKind::Builtin:
      for (auto& arg : node.args()) f(arg);
      return;
    case NodeKind::Custom:
      for (auto& arg : node.custom_call().args) f(arg);
      return;
    case NodeKind::Object:
      for (auto& e : node.template_object().entries) f(e.value);
      return;
    case NodeKind::Var:
      if (auto* d = node.default_node()) f(*d);
      return;
    case NodeKind::Missing:
      for (auto& item : node.missing_paths().items)
        if (auto* n = std::get_if<CompiledNode>(&item)) f(*n);
      return;
    case NodeKind::MissingSome: {
      auto& spec = node.missing_some_spec();
      if (auto* n = std::get_if<CompiledNode>(&spec.minimum)) f(*n);
      if (auto* n = std::get_if<CompiledNode>(&spec.paths)) f(*n);
      return;
    }
    case NodeKind::Shared: f(node.shared_node().node); return;
    case NodeKind::Literal:
    case NodeKind::Exists:
    case NodeKind::Throw:
    case NodeKind::ArityError: return;
  }
}

}  // namespace keldra
