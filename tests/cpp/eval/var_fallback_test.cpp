/*
 * Evaluates variable nodes whose path may miss and checks what comes back: the default's value,
 * null, or an error, depending on the default and on the engine's missing_var setting. The nodes
 * are built by hand with explicit ids. Direct evaluates them, and its context then shows the
 * operations charged and the ids an error passed through, innermost first.
 */
#include <gtest/gtest.h>

#include "eval/eval_fixture.h"
#include "rules/eval/var_fallback.h"

namespace keldra {
namespace {

using namespace evaltest;

// A miss is an error here, so a value that comes back must be the default's or one found in the
// data.
EngineCore strict_engine(std::vector<std::pair<std::string, std::shared_ptr<CustomOperator>>> ops = {}) {
  EngineConfig cfg = default_engine_config();
  cfg.missing_var = MissingVar::Error;
  return engine_with(std::move(ops), cfg);
}

TEST(VarFallback, JoinsSegmentTextsWithPoints) {
  EXPECT_EQ(join_path_segments(std::vector<PathSegment>{key("x")}), "x");
  EXPECT_EQ(join_path_segments(std::vector<PathSegment>{key("items"), idx("0", 0)}), "items.0");
  // The join uses the segment's text, not its number: "+007" is not rewritten as 7, and an empty
  // last key leaves a trailing point.
  EXPECT_EQ(join_path_segments(std::vector<PathSegment>{key("a"), idx("+007", 7), key("")}), "a.+007.");
  EXPECT_EQ(join_path_segments({}), "");
}

TEST(VarFallback, MissWithoutDefaultFollowsMissingVar) {
  CompiledNode node = root_var(3, {key("a"), key("b")});
  Direct lenient(R"({"a":{}})");
  EXPECT_EQ(*lenient.eval(node, engine_default()), static_null());
  Direct strict(R"({"a":{}})");
  auto r = strict.eval(node, strict_engine());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(error_kind_text(r.error().kind), "Variable not found: a.b");
  // An empty path cannot miss at the root; the message of one is the empty text.
  EXPECT_EQ(error_kind_text(variable_not_found_error(join_path_segments({})).kind), "Variable not found: ");
}

TEST(VarFallback, LiteralDefaultCostsNothing) {
  CompiledNode d = lit(1, "7");
  CompiledNode node = root_var(2, {key("x")}, &d);
  Direct run("{}");
  EXPECT_EQ(text_of(run.eval(node, strict_engine())), "7");
  // The one operation is the variable's own; the literal adds none.
  EXPECT_EQ(run.ctx->op_count, 1u);
  // Found (even as null): the default is not used.
  Direct found(R"({"x":null})");
  EXPECT_EQ(text_of(found.eval(node, strict_engine())), "null");
}

TEST(VarFallback, OperatorDefaultIsChargedLikeAnyNode) {
  auto sum = sum_op();
  EngineCore engine = strict_engine({{"sum", sum}});
  CompiledNode d = custom(3, "sum", nodes(lit(1, "2"), lit(2, "3")), &engine);
  CompiledNode node = root_var(4, {key("x")}, &d);
  Direct run("{}");
  EXPECT_EQ(text_of(run.eval(node, engine)), "5");
  EXPECT_EQ(run.ctx->op_count, 2u);  // the var and its default

  // The variable's charge brings the counter to 1, which the budget allows; the default's brings
  // it to 2. The error therefore starts at node 3 and passes its parent, 4.
  Direct tight("{}", 1);  // the default's charge is the one too many
  auto r = tight.eval(node, engine);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(tight.ctx->error_node_ids, (std::vector<uint32_t>{3, 4}));
}

TEST(VarFallback, MissingDefaultVariableNamesItsOwnPath) {
  CompiledNode d = root_var(1, {key("y"), key("z")});
  CompiledNode node = root_var(2, {key("x")}, &d);
  Direct run("{}");
  auto r = run.eval(node, strict_engine());
  ASSERT_FALSE(r.has_value());
  // The error names y.z, the path that failed last, not the outer x.
  EXPECT_EQ(eval_error_text(r.error()), "Variable not found: y.z (in operator: var)");
  EXPECT_EQ(run.ctx->error_node_ids, (std::vector<uint32_t>{1, 2}));
}

}  // namespace
}  // namespace keldra
