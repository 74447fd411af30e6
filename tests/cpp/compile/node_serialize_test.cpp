/*
 * Checks the two textual views of a compiled program: the rule written back from its nodes, and
 * the expression tree that lists subexpressions with their node ids. Rules are compiled through
 * the fixture, while nodes that are awkward to reach from a rule are assembled by hand. The tree
 * is stored flat, so it is first rebuilt into nested nodes and then checked for text, id and
 * number of children. A hand-built sum with shared operands serves both views.
 */
#include <gtest/gtest.h>

#include <string>

#include "compile/compile_fixture.h"
#include "rules/compile/prelit.h"

namespace keldra {
namespace {

using testing_compile::compiled;
using testing_compile::written;

TEST(NodeSerialize, WritesTheRuleAsCompiled) {
  struct Case {
    const char* rule;
    const char* text;
  };
  const Case cases[] = {
      {R"({"if": [true, 1, 2]})", R"({"if": [true, 1, 2]})"},
      {R"({"or": [1]})", R"({"or": [1]})"},
      {R"({"!": [true]})", R"({"!": true})"},
      {R"({"!": [[1, 2]]})", R"({"!": [[1, 2]]})"},
      {R"({"foo": [[1, 2]]})", R"({"foo": [[1, 2]]})"},
      {R"({"!": [[{"!": [[{"var": "a"}]]}, {"!": [{"var": "b"}]}]]})",
       R"({"!": [[{"!": [[{"var": "a"}]]}, {"!": {"var": "b"}}]]})"},
      {R"({"foo": []})", R"({"foo": []})"},
      {R"({"cat": ["a", {"var": "b"}, [], {}]})", R"({"cat": ["a", {"var": "b"}, [], {}]})"},
      {R"("a\u0001b\"\\/\u00e9")", R"("a\u0001b\"\\/é")"},
      {R"({"a\nb": 1})", R"({"a\nb": 1})"},
      {R"({"==": [1.0, 1e300]})", R"({"==": [1.0, 1e300]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(compiled(c.rule).root), c.text) << c.rule;
  // A sole argument folded to an array literal is wrapped as well.
  EXPECT_EQ(written(compiled(R"({"foo": [[1, {"+": [1, 2]}]]})", engine_default()).root), R"({"foo": [[1,3]]})");
}

// The escape character stays in the written key: `$if` is not reduced to `if`, which would read
// back as an operator.
TEST(NodeSerialize, TemplateKeysAsStored) {
  EngineSetup setup = testing_compile::unoptimised_setup();
  setup.template_key_escape = '$';
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  EXPECT_EQ(written(compiled(R"({"$if": 1, "x/y": [1]})", engine, true).root), R"({"$if": 1, "x/y": [1]})");
}

TEST(NodeSerialize, SpecialisedNodesWithoutARuleOfTheirOwn) {
  // A constant throw whose value has no string `type` writes the value.
  OwnedObject payload;
  // An integer `type` rules out the short form `{"throw": "..."}`, so the whole object has to be
  // written.
  payload.push_back(OwnedEntry{"type", OwnedValue::integer(1)});
  auto thrown = std::make_unique<ThrowValue>();
  thrown->value = OwnedValue::object(std::move(payload));
  EXPECT_EQ(written(CompiledNode::throw_value(std::move(thrown))), R"({"throw": {"type":1}})");

  // A default with a dotted key reads back as another path.
  VarFields f;
  // One key containing a dot, which `var` would split into two when read back.
  f.path.push_back(PathSegment::key("a.b"));
  f.default_node = std::make_unique<CompiledNode>(literal_node(OwnedValue::integer(0), 1));
  EXPECT_EQ(written(CompiledNode::var(std::move(f))), R"({"var": ["a.b", 0]})");

  VarFields empty_key;
  // A single empty key differs from an empty path, which is written as `{"var": ""}`; the `val`
  // form keeps the two apart.
  empty_key.path.push_back(PathSegment::key(""));
  EXPECT_EQ(written(CompiledNode::var(std::move(empty_key))), R"({"val": ""})");
}

// {"+": [<shared {"*": [{"var": "x"}, 2]}>, <the same>]}
CompiledNode with_shared_operands() {
  std::vector<CompiledNode> args;
  // Both operands are built alike, with equal ids and the same slot 0, so they stand for one
  // subexpression used twice. Each has its own `SharedNode`, since the pointer is moved into the
  // operand.
  for (int i = 0; i < 2; ++i) {
    VarFields x;
    x.id = 1;
    x.path.push_back(PathSegment::key("x"));
    std::vector<CompiledNode> product;
    product.push_back(CompiledNode::var(std::move(x)));
    product.push_back(literal_node(OwnedValue::integer(2), 2));
    auto shared = std::make_unique<SharedNode>();
    shared->node = CompiledNode::builtin(3, OperatorId::Multiply, std::move(product));
    shared->slot = 0;
    args.push_back(CompiledNode::shared(std::move(shared)));
  }
  return CompiledNode::builtin(7, OperatorId::Add, std::move(args));
}

TEST(NodeSerialize, SharedSubexpressionsAreWrittenInFull) {
  EXPECT_EQ(written(with_shared_operands()), R"({"+": [{"*": [{"var": "x"}, 2]}, {"*": [{"var": "x"}, 2]}]})");
}

// The flat tree read back as nested nodes, for the checks.
struct TreeNode {
  std::string expression;
  uint32_t id = 0;
  std::vector<TreeNode> children;
};
// Nodes are stored parent first, each followed by its children's subtrees, and a node records only
// how many children it has. The index is shared by reference so that each call leaves it just past
// its own subtree, where the next sibling starts.
TreeNode nested(const ExpressionTree& tree, size_t& i) {
  const ExpressionTree::Node& n = tree.nodes[i++];
  TreeNode out{std::string(tree.expression(n)), n.id, {}};
  for (uint32_t c = 0; c < n.children; ++c) out.children.push_back(nested(tree, i));
  return out;
}
TreeNode tree_of(const CompiledNode& root) {
  const ExpressionTree tree = build_expression_tree(root);
  size_t i = 0;
  TreeNode out = nested(tree, i);
  // A child count that is too small would leave nodes unread; this catches it.
  EXPECT_EQ(i, tree.nodes.size());
  return out;
}

void expect_tree(const TreeNode& t, const std::string& expression, uint32_t id, size_t children) {
  EXPECT_EQ(t.expression, expression);
  EXPECT_EQ(t.id, id) << expression;
  EXPECT_EQ(t.children.size(), children) << expression;
}

// Ids are handed out from the inside out, and literals use them up although they don't appear as
// children. For the sum, 1 takes id 1, the text `x` 2, the `var` 3 and the `+` 4. A literal does
// appear when it is the root.
TEST(ExpressionTree, NonLiteralSubexpressionsWithTheirIds) {
  const TreeNode literal = tree_of(compiled(R"([])").root);
  expect_tree(literal, "[]", 1, 0);
  expect_tree(tree_of(compiled(R"("x")").root), R"("x")", 1, 0);

  const TreeNode sum = tree_of(compiled(R"({"+": [1, {"var": "x"}]})").root);
  expect_tree(sum, R"({"+": [1, {"var": "x"}]})", 4, 1);
  expect_tree(sum.children[0], R"({"var": "x"})", 3, 0);

  // A Var's default shows as its child; the node items of `missing` do not.
  const TreeNode var = tree_of(compiled(R"({"var": ["a", {"var": "b"}]})").root);
  expect_tree(var, R"({"var": ["a", {"var": "b"}]})", 4, 1);
  expect_tree(var.children[0], R"({"var": "b"})", 3, 0);
  expect_tree(tree_of(compiled(R"({"missing": [{"var": "k"}, "a"]})").root),
              R"({"missing": [{"var": "k"}, "a"]})", 4, 0);

  const TreeNode custom = tree_of(compiled(R"({"foo": [{"!": 1}, 2]})").root);
  expect_tree(custom, R"({"foo": [{"!": 1}, 2]})", 4, 1);
  expect_tree(custom.children[0], R"({"!": 1})", 2, 0);

  // The ids run 1 for the first element, 2 for `a`, 3 for the `var`, 4 for the inner 2, 5 for
  // `[2]` and 6 for the whole. `[2]` is listed as a child because it is an array node here, not a
  // folded literal.
  const TreeNode array = tree_of(compiled(R"([1, {"var": "a"}, [2]])").root);
  expect_tree(array, R"([1, {"var": "a"}, [2]])", 6, 2);
  expect_tree(array.children[1], "[2]", 5, 0);

  const TreeNode object =
      tree_of(compiled(R"({"a": 1, "b": {"var": "y"}})", testing_compile::unoptimised_engine(), true).root);
  expect_tree(object, R"({"a": 1, "b": {"var": "y"}})", 4, 1);
  expect_tree(object.children[0], R"({"var": "y"})", 3, 0);
}

// The tree repeats the shared product under each use; the equal id 3 is what tells a reader that
// both are the same node.
TEST(ExpressionTree, SharedSubexpressionsAppearAtEveryPlaceWithOneId) {
  const TreeNode tree = tree_of(with_shared_operands());
  ASSERT_EQ(tree.children.size(), 2u);
  for (const TreeNode& child : tree.children) {
    expect_tree(child, R"({"*": [{"var": "x"}, 2]})", 3, 1);
    expect_tree(child.children[0], R"({"var": "x"})", 1, 0);
  }
}

}  // namespace
}  // namespace keldra
