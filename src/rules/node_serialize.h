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

// Every writer walks the nodes and literal values it writes. With a
// StackWatch, a walk that finds the thread's stack too small for the rule's
// nesting marks it, and writes null for the nodes it cannot reach; the
// forms without one are for rules known to fit (tests).
void write_node_json(std::string& out, const CompiledNode& node);

// An argument list: "[a, b]". With `bare_single` one argument is written
// alone, and wrapped once more when its own text is an array, so it is not
// read back as the list.
void write_node_args_json(std::string& out, std::span<const CompiledNode> args, bool bare_single, StackWatch& watch);

// The text of a call of a builtin operator, or of an operator by name.
std::string write_op_node_json(OperatorId op, std::span<const CompiledNode> args, StackWatch& watch);
std::string write_named_node_json(std::string_view name, std::span<const CompiledNode> args, StackWatch& watch);

// The compact JSON text of a value.
std::string literal_json_text(const OwnedValue& value);

// A JSON string: quotes, and '"', '\\' and control bytes escaped.
void json_escape_write(std::string& out, std::string_view text);

struct ExpressionTreeNode {
  std::string expression;
  std::vector<ExpressionTreeNode> children;  // the non-literal sub-expressions, in argument order
  uint32_t id = 0;
};

// The tree of a program's root.
ExpressionTreeNode build_expression_tree(const CompiledNode& root, WatchArg watch = {});
ExpressionTreeNode expression_tree_node(const CompiledNode& node, StackWatch& watch);
// One tree node per node of the list that is not a literal (Shared nodes
// count as what they wrap).
std::vector<ExpressionTreeNode> expression_children(std::span<const CompiledNode> nodes, StackWatch& watch);

}  // namespace keldra
