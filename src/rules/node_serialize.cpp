#include "rules/node_serialize.h"

#include <variant>

#include "value/emit.h"
#include "value/float_text.h"
#include "value/json_text.h"

namespace keldra {

namespace {

const CompiledNode& unshared(const CompiledNode& node) {
  const CompiledNode* n = &node;
  while (n->is(NodeKind::Shared)) n = &n->shared_node().node;
  return *n;
}

// `{"name": ` — the opening of a call.
void open_call(std::string& out, std::string_view name) {
  out += '{';
  json_escape_write(out, name);
  out += ": ";
}

void write_decimal(std::string& out, uint64_t n) {
  char buf[kIntegerTextMax];
  out.append(buf, format_uint64(n, buf));
}

void write_segment_texts(std::string& out, const std::vector<PathSegment>& path) {
  out += '[';
  for (size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out += ", ";
    json_escape_write(out, path[i].text());
  }
  out += ']';
}

void write_constant_paths(std::string& out, const std::vector<ConstantPath>& paths) {
  out += '[';
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i != 0) out += ", ";
    json_escape_write(out, paths[i].text);
  }
  out += ']';
}

bool has_dot(std::string_view s) { return s.find('.') != std::string_view::npos; }

void write_node(std::string& out, const CompiledNode& node, StackWatch& watch);

// A literal's compact JSON text.
void write_literal(std::string& out, const OwnedValue& value, StackWatch& watch) {
  if (!emit_owned_json_vec(value, out)) watch.mark();
}

// A Var node as the call that reads the same path: `val` with a level or
// with keys that contain ".", else `var` with the dotted path.
void write_var(std::string& out, const CompiledNode& node, StackWatch& watch) {
  const std::vector<PathSegment>& path = node.path();
  const CompiledNode* default_node = node.default_node();
  if (node.level() != 0) {
    open_call(out, "val");
    out += "[[";
    write_decimal(out, node.level());
    out += ']';
    for (const PathSegment& s : path) {
      out += ", ";
      json_escape_write(out, s.text());
    }
    out += "]}";
    return;
  }
  if (default_node == nullptr) {
    bool dotted = false;
    for (const PathSegment& s : path) dotted = dotted || has_dot(s.text());
    if (path.size() == 1 && (path[0].text().empty() || dotted)) {
      open_call(out, "val");
      json_escape_write(out, path[0].text());
      out += '}';
      return;
    }
    if (path.size() != 1 && dotted) {
      open_call(out, "val");
      write_segment_texts(out, path);
      out += '}';
      return;
    }
  }
  std::string joined;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i != 0) joined += '.';
    joined += path[i].text();
  }
  open_call(out, "var");
  if (default_node == nullptr) {
    json_escape_write(out, joined);
  } else {
    out += '[';
    json_escape_write(out, joined);
    out += ", ";
    write_node(out, *default_node, watch);
    out += ']';
  }
  out += '}';
}

void write_throw(std::string& out, const OwnedValue& value, StackWatch& watch) {
  open_call(out, "throw");
  if (value.is_object()) {
    for (const OwnedEntry& e : value.as_object()) {
      if (e.key != "type") continue;
      if (e.value.is_string()) {
        json_escape_write(out, e.value.as_string());
        out += '}';
        return;
      }
      break;
    }
  }
  write_literal(out, value, watch);
  out += '}';
}

void write_missing(std::string& out, const MissingPaths& missing, StackWatch& watch) {
  open_call(out, "missing");
  out += '[';
  for (size_t i = 0; i < missing.items.size(); ++i) {
    if (i != 0) out += ", ";
    if (const ConstantPath* p = std::get_if<ConstantPath>(&missing.items[i])) {
      json_escape_write(out, p->text);
    } else {
      write_node(out, std::get<CompiledNode>(missing.items[i]), watch);
    }
  }
  out += "]}";
}

void write_missing_some(std::string& out, const MissingSomeSpec& spec, StackWatch& watch) {
  open_call(out, "missing_some");
  out += '[';
  if (const uint64_t* minimum = std::get_if<uint64_t>(&spec.minimum)) {
    write_decimal(out, *minimum);
  } else {
    write_node(out, std::get<CompiledNode>(spec.minimum), watch);
  }
  out += ", ";
  if (const auto* paths = std::get_if<std::vector<ConstantPath>>(&spec.paths)) {
    write_constant_paths(out, *paths);
  } else {
    write_node(out, std::get<CompiledNode>(spec.paths), watch);
  }
  out += "]}";
}

void write_nodes(std::string& out, std::span<const CompiledNode> nodes, StackWatch& watch) {
  out += '[';
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) out += ", ";
    write_node(out, nodes[i], watch);
  }
  out += ']';
}

void write_call(std::string& out, std::string_view name, std::span<const CompiledNode> args, bool bare_single,
                StackWatch& watch) {
  open_call(out, name);
  write_node_args_json(out, args, bare_single, watch);
  out += '}';
}

// The recursion point of the writer: a node below the levels the thread's
// stack holds is written as null, with `watch` marked.
void write_node(std::string& out, const CompiledNode& node, StackWatch& watch) {
  if (watch.exhausted()) {
    out += "null";
    return;
  }
  const CompiledNode& n = unshared(node);
  switch (n.kind()) {
    case NodeKind::Literal: write_literal(out, n.literal_value(), watch); return;
    case NodeKind::Array: write_nodes(out, n.items(), watch); return;
    case NodeKind::Builtin:
      write_call(out, operator_name(n.op()), n.args(), !operator_traits(n.op()).array_args, watch);
      return;
    case NodeKind::Custom: write_call(out, n.custom_call().name, n.custom_call().args, true, watch); return;
    case NodeKind::Object: {
      const std::vector<TemplateEntry>& entries = n.template_object().entries;
      out += '{';
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out += ", ";
        json_escape_write(out, entries[i].key);
        out += ": ";
        write_node(out, entries[i].value, watch);
      }
      out += '}';
      return;
    }
    case NodeKind::Var: write_var(out, n, watch); return;
    case NodeKind::Exists: {
      const std::vector<PathSegment>& path = n.exists_path().path;
      open_call(out, "exists");
      if (path.size() == 1) {
        json_escape_write(out, path[0].text());
      } else {
        write_segment_texts(out, path);
      }
      out += '}';
      return;
    }
    case NodeKind::Throw: write_throw(out, n.thrown().value, watch); return;
    case NodeKind::Missing: write_missing(out, n.missing_paths(), watch); return;
    case NodeKind::MissingSome: write_missing_some(out, n.missing_some_spec(), watch); return;
    case NodeKind::ArityError:
      open_call(out, n.arity_operator());
      write_literal(out, n.arity_argument(), watch);
      out += '}';
      return;
    case NodeKind::Shared: return;  // unwrapped above
  }
}

}  // namespace

void json_escape_write(std::string& out, std::string_view text) {
  StringOut sink{out};
  put_json_string(sink, text.data(), text.size());
}

std::string literal_json_text(const OwnedValue& value) {
  StackWatch watch;
  std::string out;
  write_literal(out, value, watch);
  return out;
}

void write_node_args_json(std::string& out, std::span<const CompiledNode> args, bool bare_single, StackWatch& watch) {
  if (args.size() != 1) {
    write_nodes(out, args, watch);
    return;
  }
  if (!bare_single) {
    out += '[';
    write_node(out, args[0], watch);
    out += ']';
    return;
  }
  const size_t start = out.size();
  write_node(out, args[0], watch);
  if (out.size() > start && out[start] == '[') {
    out.insert(start, 1, '[');
    out += ']';
  }
}

void write_node_json(std::string& out, const CompiledNode& node) {
  StackWatch watch;
  write_node(out, node, watch);
}

std::string write_op_node_json(OperatorId op, std::span<const CompiledNode> args, StackWatch& watch) {
  std::string out;
  write_call(out, operator_name(op), args, !operator_traits(op).array_args, watch);
  return out;
}

std::string write_named_node_json(std::string_view name, std::span<const CompiledNode> args, StackWatch& watch) {
  std::string out;
  write_call(out, name, args, true, watch);
  return out;
}

// ---- expression tree ----

std::vector<ExpressionTreeNode> expression_children(std::span<const CompiledNode> nodes, StackWatch& watch) {
  std::vector<ExpressionTreeNode> out;
  for (const CompiledNode& node : nodes)
    if (!unshared(node).is(NodeKind::Literal)) out.push_back(expression_tree_node(node, watch));
  return out;
}

ExpressionTreeNode expression_tree_node(const CompiledNode& node, StackWatch& watch) {
  const CompiledNode& n = unshared(node);
  ExpressionTreeNode tree;
  tree.id = node_id_of(n);
  if (watch.exhausted()) return tree;
  switch (n.kind()) {
    case NodeKind::Literal: write_literal(tree.expression, n.literal_value(), watch); break;
    case NodeKind::Builtin:
      tree.expression = write_op_node_json(n.op(), n.args(), watch);
      tree.children = expression_children(n.args(), watch);
      break;
    case NodeKind::Custom:
      tree.expression = write_named_node_json(n.custom_call().name, n.custom_call().args, watch);
      tree.children = expression_children(n.custom_call().args, watch);
      break;
    case NodeKind::Array:
      write_node(tree.expression, n, watch);
      tree.children = expression_children(n.items(), watch);
      break;
    case NodeKind::Object:
      write_node(tree.expression, n, watch);
      for (const TemplateEntry& e : n.template_object().entries)
        if (!unshared(e.value).is(NodeKind::Literal)) tree.children.push_back(expression_tree_node(e.value, watch));
      break;
    case NodeKind::Var:
      write_node(tree.expression, n, watch);
      if (const CompiledNode* d = n.default_node(); d != nullptr && !unshared(*d).is(NodeKind::Literal))
        tree.children.push_back(expression_tree_node(*d, watch));
      break;
    default: write_node(tree.expression, n, watch); break;
  }
  return tree;
}

ExpressionTreeNode build_expression_tree(const CompiledNode& root, WatchArg watch) {
  return expression_tree_node(root, *watch);
}

}  // namespace keldra
