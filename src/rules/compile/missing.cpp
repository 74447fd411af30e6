/*
 * Turns the arguments of the two missing-key operators into specialised nodes, doing at compile
 * time whatever depends on constants alone. Literal path texts are split once here, and a literal
 * minimum is converted once; an argument that is not constant is moved into the new node to be
 * evaluated later. Neither hook ever answers none, so these calls do not stay Builtin nodes,
 * whatever their argument count. Both empty `args` before drawing the node's id.
 */
#include "rules/compile/missing.h"

#include <string>

#include "rules/arena/value/paths.h"
#include "rules/operators/missing.h"

namespace keldra {

namespace {

// A constant minimum from a literal number, as `missing_some` counts it.
std::optional<uint64_t> constant_minimum(const CompiledNode& node) {
  const OwnedValue* v = literal_value_of(node);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return needed_count(v->as_number());
}

// A list of constant path texts: a literal array of strings, or an array
// node of literal strings (as an unoptimised compile leaves the rule's
// arrays), so that the two compiles charge alike.
std::optional<std::vector<ConstantPath>> constant_paths(const CompiledNode& node) {
  std::vector<ConstantPath> out;
  if (node.is(NodeKind::Array)) {
    out.reserve(node.items().size());
    // One item that is not a literal string gives up the whole list; the caller then keeps the
    // node itself, which this function has only read. An empty array is a constant list of no
    // paths, not a failure.
    for (const CompiledNode& item : node.items()) {
      const std::optional<std::string_view> text = literal_string_of(item);
      if (!text) return std::nullopt;
      out.push_back(constant_missing_path(*text));
    }
    return out;
  }
  const OwnedValue* v = literal_value_of(node);
  if (v == nullptr || !v->is_array()) return std::nullopt;
  out.reserve(v->as_array().size());
  for (const OwnedValue& item : v->as_array()) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(constant_missing_path(item.as_string()));
  }
  return out;
}

}  // namespace

// Keeps the text as written beside its split form, both independent of the node that `text` points
// into.
ConstantPath constant_missing_path(std::string_view text) {
  return ConstantPath{std::string(text), split_dotted_path(text)};
}

HookResult missing_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  auto paths = std::make_unique<MissingPaths>();
  paths->items.reserve(args.size());
  // Order is kept and each argument is judged alone: "a" followed by a computed argument gives a
  // constant path, then a node.
  for (CompiledNode& arg : args) {
    if (const std::optional<std::string_view> text = literal_string_of(arg)) {
      paths->items.emplace_back(constant_missing_path(*text));
    } else {
      paths->items.emplace_back(std::move(arg));
    }
  }
  args.clear();
  paths->id = next_node_id(call.context);
  return CompiledNode::missing(std::move(paths));
}

HookResult missing_some_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  auto spec = std::make_unique<MissingSomeSpec>();
  // These defaults stand for absent arguments: a call with none needs 1 of an empty list.
  spec->minimum = uint64_t{1};
  spec->paths = std::vector<ConstantPath>{};
  if (!args.empty()) {
    if (const std::optional<uint64_t> minimum = constant_minimum(args[0])) {
      spec->minimum = *minimum;
    } else {
      spec->minimum = std::move(args[0]);
    }
  }
  // For [2, ["a", "b"]] the minimum is 2 and both paths are constant. Arguments past the second
  // are dropped by the clear below.
  if (args.size() >= 2) {
    if (std::optional<std::vector<ConstantPath>> paths = constant_paths(args[1])) {
      spec->paths = std::move(*paths);
    } else {
      spec->paths = std::move(args[1]);
    }
  }
  args.clear();
  spec->id = next_node_id(call.context);
  return CompiledNode::missing_some(std::move(spec));
}

}  // namespace keldra
