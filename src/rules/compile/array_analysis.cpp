#include "rules/compile/array_analysis.h"

#include <variant>

#include "rules/compile/prelit.h"

namespace keldra {

// The input forms and item predicates of the array operators are not built
// yet: every Builtin node keeps the input form the compiler gave it and no
// predicate. Literal cells are.
void prepare_array_operators(CompiledNode& node) {
  switch (node.kind()) {
    case NodeKind::Literal: attach_prebuilt_cell(node); return;
    case NodeKind::Array:
      for (CompiledNode& item : node.items()) prepare_array_operators(item);
      return;
    case NodeKind::Builtin:
      for (CompiledNode& arg : node.args()) prepare_array_operators(arg);
      return;
    case NodeKind::Custom:
      for (CompiledNode& arg : node.custom_call().args) prepare_array_operators(arg);
      return;
    case NodeKind::Object:
      for (TemplateEntry& e : node.template_object().entries) prepare_array_operators(e.value);
      return;
    case NodeKind::Var:
      if (CompiledNode* d = node.default_node()) prepare_array_operators(*d);
      return;
    case NodeKind::Missing:
      for (MissingItem& item : node.missing_paths().items)
        if (CompiledNode* n = std::get_if<CompiledNode>(&item)) prepare_array_operators(*n);
      return;
    case NodeKind::MissingSome: {
      MissingSomeSpec& spec = node.missing_some_spec();
      if (CompiledNode* n = std::get_if<CompiledNode>(&spec.minimum)) prepare_array_operators(*n);
      if (CompiledNode* n = std::get_if<CompiledNode>(&spec.paths)) prepare_array_operators(*n);
      return;
    }
    case NodeKind::Shared: prepare_array_operators(node.shared_node().node); return;
    case NodeKind::Exists:
    case NodeKind::Throw:
    case NodeKind::ArityError: return;
  }
}

}  // namespace keldra
