// Compiled nodes written back as JSON rule text, as the compiler left them:
// values it computed appear as literals, specialised nodes as the operator
// call they stand for, shared subexpressions in full at every place. The
// text is for people and compiles again to an equivalent rule in the usual
// cases; it is not a lossless form (a Var's scope and frame selectors, for
// one, are not written). Elements are separated by ", " and keys by ": ",
// while literals keep their compact JSON text.
//
// Also the expression tree of traced evaluation: every non-literal node
// with its id and its text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/engine/operators.h"
#include "rules/node/compiled_node.h"
#include "value/stack_limit.h"
#include "value/value.h"

namespace keldra {

// The writers walk the nodes and the literal values they write. Where the
// thread's stack is too small for the rule's nesting they write null for the
// nodes they cannot reach and mark the watch (stack_limit.h).
void write_node_json(std::string& out, const CompiledNode& node, WatchArg watch = {});

// Where one node's text lies in a text being written.
struct NodeTextSpan {
  static constexpr uint32_t kNoParent = 0xFFFFFFFF;
  const CompiledNode* node;  // a Shared node's is the node it wraps
  uint32_t parent;           // the span of the node it was written inside
  size_t begin;
  size_t end;
};
// Also records a span for every node written, in the order written (so a
// node's span comes before those of the nodes written inside it).
void write_node_json(std::string& out, const CompiledNode& node, std::vector<NodeTextSpan>& spans,
                     WatchArg watch = {});

// An argument list: "[a, b]". With `bare_single` one argument is written
// alone, and wrapped once more when its own text is an array, so it is not
// read back as the list.
void write_node_args_json(std::string& out, std::span<const CompiledNode> args, bool bare_single, WatchArg watch = {});

// The compact JSON text of a value.
std::string literal_json_text(const OwnedValue& value);

// A JSON string: quotes, and '"', '\\' and control bytes escaped.
void json_escape_write(std::string& out, std::string_view text);

// The expression tree of traced evaluation: the root, and below a node of the
// tree its non-literal arguments, elements, template values and default, each
// with its id and its text. Every text is a span of the root's, so the tree
// takes memory linear in the rule's size however deep the rule is.
struct ExpressionTree {
  struct Node {
    uint32_t id = 0;
    uint32_t children = 0;  // direct children; they follow the node in pre-order
    size_t begin = 0;       // the node's text is text[begin, end)
    size_t end = 0;
  };
  std::string text;         // the root's
  std::vector<Node> nodes;  // pre-order; none for the empty tree
  std::string_view expression(const Node& node) const;
};

// The tree of a program's root (its text written as write_node_json writes it).
ExpressionTree build_expression_tree(const CompiledNode& root, WatchArg watch = {});

}  // namespace keldra
