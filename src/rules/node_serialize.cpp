/*
 * Writes compiled rule nodes back as JSON text and, from the same pass, builds the tree of traced
 * expressions. The writers append to one output string. Children go through write_node, which
 * checks the stack, unwraps Shared nodes and, when spans are wanted, records where the text begins
 * and ends; write_node_text then picks the form by the node's kind. A Writing carries the span
 * list, the watch and the currently open span through the recursion. build_expression_tree runs
 * the writer first and then filters the recorded spans, relying on their pre-order.
 */
#include "rules/node_serialize.h"

#include <variant>

#include "value/emit.h"
#include "value/float_text.h"
#include "value/json_text.h"

namespace keldra {

namespace {

// The state of one writing: where the nodes' texts lie (one span per node,
// in the order the nodes are written; none recorded when nobody asked), and
// the watch the writing marks where the thread's stack is too small for the
// rule's nesting (it then writes null for the nodes it cannot reach).
struct Writing {
  std::vector<NodeTextSpan>* spans;
  StackWatch& watch;
  // Index in `spans` of the innermost node still being written, which write_node stores as the
  // parent of the next span. It stays kNoParent when no spans are recorded.
  uint32_t open = NodeTextSpan::kNoParent;
};

void write_node(std::string& out, const CompiledNode& node, Writing& w);
void write_args(std::string& out, std::span<const CompiledNode> args, bool bare_single, Writing& w);

// A literal's compact JSON text.
void write_literal(std::string& out, const OwnedValue& value, Writing& w) {
  // A failed emission is reported only through the watch; the caller still writes its closing
  // brackets after whatever was appended.
  if (!emit_owned_json_vec(value, out)) w.watch.mark();
}

// Loops because a Shared node may wrap another Shared node. The result refers into the node tree,
// so it is valid only as long as that tree is.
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
  // The call returns how many characters it put in `buf`, and exactly that many are appended, so
  // no terminator is needed.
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

// A Var node as the call that reads the same path: `val` with a level or
// with keys that contain ".", else `var` with the dotted path.
void write_var(std::string& out, const CompiledNode& node, Writing& w) {
  const std::vector<PathSegment>& path = node.path();
  const CompiledNode* default_node = node.default_node();
  // The level is tested before the other forms: level 2 with the keys a and b gives {"val": [[2],
  // "a", "b"]}, and with no keys {"val": [[2]]}.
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
    // As a dotted path the single key "a.b" would read as two keys, so it is written {"val":
    // "a.b"}. A single empty key also goes this way, which keeps it apart from an empty path,
    // written {"var": ""} below.
    if (path.size() == 1 && (path[0].text().empty() || dotted)) {
      open_call(out, "val");
      json_escape_write(out, path[0].text());
      out += '}';
      return;
    }
    // The keys "a.b" and "c" give {"val": ["a.b", "c"]}; joined, they could not be told from the
    // three keys a, b and c.
    if (path.size() != 1 && dotted) {
      open_call(out, "val");
      write_segment_texts(out, path);
      out += '}';
      return;
    }
  }
  // The keys a and b become "a.b"; with a default of 0 the call is {"var": ["a.b", 0]}.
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
    // Going through write_node gives the default its own span with the Var as parent, which is how
    // it becomes a child in the expression tree.
    write_node(out, *default_node, w);
    out += ']';
  }
  out += '}';
}

void write_throw(std::string& out, const OwnedValue& value, Writing& w) {
  open_call(out, "throw");
  if (value.is_object()) {
    for (const OwnedEntry& e : value.as_object()) {
      // An object whose "type" is the string X is shortened to {"throw": "X"}. The first "type"
      // entry decides: when it is not a string the search ends and the whole object is written.
      if (e.key != "type") continue;
      if (e.value.is_string()) {
        json_escape_write(out, e.value.as_string());
        out += '}';
        return;
      }
      break;
    }
  }
  write_literal(out, value, w);
  out += '}';
}

void write_missing(std::string& out, const MissingPaths& missing, Writing& w) {
  open_call(out, "missing");
  out += '[';
  for (size_t i = 0; i < missing.items.size(); ++i) {
    if (i != 0) out += ", ";
    // A constant path is plain text and gets no span. A node item does get one, and
    // build_expression_tree later drops it by its parent's kind.
    if (const ConstantPath* p = std::get_if<ConstantPath>(&missing.items[i])) {
      json_escape_write(out, p->text);
    } else {
      write_node(out, std::get<CompiledNode>(missing.items[i]), w);
    }
  }
  out += "]}";
}

void write_missing_some(std::string& out, const MissingSomeSpec& spec, Writing& w) {
  open_call(out, "missing_some");
  out += '[';
  // The minimum and the paths are each either fixed or a node, independently of one another. With
  // both fixed the text is like {"missing_some": [1, ["a", "b"]]}.
  if (const uint64_t* minimum = std::get_if<uint64_t>(&spec.minimum)) {
    write_decimal(out, *minimum);
  } else {
    write_node(out, std::get<CompiledNode>(spec.minimum), w);
  }
  out += ", ";
  if (const auto* paths = std::get_if<std::vector<ConstantPath>>(&spec.paths)) {
    write_constant_paths(out, *paths);
  } else {
    write_node(out, std::get<CompiledNode>(spec.paths), w);
  }
  out += "]}";
}

void write_nodes(std::string& out, std::span<const CompiledNode> nodes, Writing& w) {
  out += '[';
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) out += ", ";
    write_node(out, nodes[i], w);
  }
  out += ']';
}

void write_call(std::string& out, std::string_view name, std::span<const CompiledNode> args, bool bare_single,
                Writing& w) {
  open_call(out, name);
  write_args(out, args, bare_single, w);
  out += '}';
}

// Whether the node's text starts with "[": an array node or an array literal.
bool text_is_array(const CompiledNode& node) {
  // Looks through Shared because write_node does too; the answer must agree with the text that is
  // really written.
  const CompiledNode& n = unshared(node);
  return n.is(NodeKind::Array) || (n.is(NodeKind::Literal) && n.literal_value().is_array());
}

void write_args(std::string& out, std::span<const CompiledNode> args, bool bare_single, Writing& w) {
  // No arguments give [] and two give [a, b]; `bare_single` matters only for exactly one.
  if (args.size() != 1) {
    write_nodes(out, args, w);
    return;
  }
  // A bare argument that is an array itself is wrapped once more.
  const bool wrapped = !bare_single || text_is_array(args[0]);
  // With `bare_single` the argument 5 stays 5, while the array literal [1,2] becomes [[1,2]], one
  // argument instead of two.
  if (wrapped) out += '[';
  write_node(out, args[0], w);
  if (wrapped) out += ']';
}

void write_node_text(std::string& out, const CompiledNode& n, Writing& w) {
  switch (n.kind()) {
    case NodeKind::Literal: write_literal(out, n.literal_value(), w); return;
    case NodeKind::Array: write_nodes(out, n.items(), w); return;
    case NodeKind::Builtin:
      // Operators with `array_args` keep the brackets around a single argument; for the others it
      // may stand bare.
      write_call(out, operator_name(n.op()), n.args(), !operator_traits(n.op()).array_args, w);
      return;
    case NodeKind::Custom: write_call(out, n.custom_call().name, n.custom_call().args, true, w); return;
    case NodeKind::Object: {
      const std::vector<TemplateEntry>& entries = n.template_object().entries;
      out += '{';
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out += ", ";
        json_escape_write(out, entries[i].key);
        out += ": ";
        write_node(out, entries[i].value, w);
      }
      out += '}';
      return;
    }
    case NodeKind::Var: write_var(out, n, w); return;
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
    case NodeKind::Throw: write_throw(out, n.thrown().value, w); return;
    case NodeKind::Missing: write_missing(out, n.missing_paths(), w); return;
    case NodeKind::MissingSome: write_missing_some(out, n.missing_some_spec(), w); return;
    case NodeKind::ArityError:
      open_call(out, n.arity_operator());
      // The argument is one literal holding whatever the call was given, so it is written whole,
      // without the bracket rules of write_args.
      write_literal(out, n.arity_argument(), w);
      out += '}';
      return;
    case NodeKind::Shared: return;  // unwrapped by write_node
  }
}

// The recursion point of the writer.
void write_node(std::string& out, const CompiledNode& node, Writing& w) {
  // Tested before a span is recorded, so a node replaced by null has no span and does not appear
  // in the expression tree.
  if (w.watch.exhausted()) {
    out += "null";
    return;
  }
  const CompiledNode& n = unshared(node);
  if (w.spans == nullptr) {
    write_node_text(out, n, w);
    return;
  }
  const auto index = static_cast<uint32_t>(w.spans->size());
  // The end stays 0 until the node's text is complete. The span is kept by index, not by
  // reference, because nodes written inside this one push to the same vector and may move its
  // elements.
  w.spans->push_back(NodeTextSpan{&n, w.open, out.size(), 0});
  const uint32_t parent = w.open;
  w.open = index;
  write_node_text(out, n, w);
  // Restored so that the next sibling gets this node's parent, not this node, as its own parent.
  w.open = parent;
  (*w.spans)[index].end = out.size();
}

}  // namespace

void json_escape_write(std::string& out, std::string_view text) {
  StringOut sink{out};
  put_json_string(sink, text.data(), text.size());
}

std::string literal_json_text(const OwnedValue& value) {
  std::string out;
  (void)emit_owned_json_vec(value, out);
  return out;
}

void write_node_args_json(std::string& out, std::span<const CompiledNode> args, bool bare_single, WatchArg watch) {
  Writing w{nullptr, *watch};
  write_args(out, args, bare_single, w);
}

void write_node_json(std::string& out, const CompiledNode& node, WatchArg watch) {
  Writing w{nullptr, *watch};
  write_node(out, node, w);
}

void write_node_json(std::string& out, const CompiledNode& node, std::vector<NodeTextSpan>& spans, WatchArg watch) {
  Writing w{&spans, *watch};
  write_node(out, node, w);
}

// ---- expression tree ----

std::string_view ExpressionTree::expression(const Node& node) const {
  return std::string_view(text).substr(node.begin, node.end - node.begin);
}

ExpressionTree build_expression_tree(const CompiledNode& root, WatchArg watch) {
  ExpressionTree tree;
  std::vector<NodeTextSpan> spans;
  // `tree.text` is still empty here, so the recorded offsets count from its start and can be
  // copied into the tree's nodes unchanged.
  write_node_json(tree.text, root, spans, *watch);
  // A node is in the tree when it is the root, or a non-literal written as an
  // argument, element, template value or default of a node in the tree (not
  // the node items of `missing` and `missing_some`). Spans come in pre-order,
  // so a node's parent is placed before it.
  constexpr uint32_t kNotInTree = 0xFFFFFFFF;
  // Maps a span's index to its node's index in `tree.nodes`; the two drift apart as soon as one
  // span is skipped.
  std::vector<uint32_t> tree_index(spans.size(), kNotInTree);
  for (size_t i = 0; i < spans.size(); ++i) {
    const NodeTextSpan& s = spans[i];
    if (s.parent != NodeTextSpan::kNoParent) {
      const uint32_t parent = tree_index[s.parent];
      // A skipped span keeps kNotInTree, so whatever was written inside it is skipped in turn. For
      // {"+": [{"var": "a"}, 1]} there are three spans, but the tree gets two nodes: the call,
      // with one child, and the var.
      if (parent == kNotInTree || s.node->is(NodeKind::Literal)) continue;
      const NodeKind kind = spans[s.parent].node->kind();
      if (kind == NodeKind::Missing || kind == NodeKind::MissingSome) continue;
      ++tree.nodes[parent].children;
    }
    tree_index[i] = static_cast<uint32_t>(tree.nodes.size());
    tree.nodes.push_back(ExpressionTree::Node{node_id_of(*s.node), 0, s.begin, s.end});
  }
  return tree;
}

}  // namespace keldra
