// `reduce`: argument forms and inputs, the numeric fold and the fused
// `reduce` over `map` on the same cases as the general loop, the operations
// charged (and where the fused way charges otherwise), and the accumulator
// nesting guard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "operators/fast_paths.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";
constexpr const char* kSum = R"({"+":[{"var":"accumulator"},{"var":"current"}]})";
constexpr const char* kTooDeep = "Invalid arguments: reduce: the accumulator nests deeper than 1024 levels";

std::string reduce_of(const std::string& input, const std::string& body, const std::string& initial = "") {
  std::string rule = R"({"reduce":[)";
  rule.append(input).append(",").append(body);
  if (!initial.empty()) rule.append(",").append(initial);
  rule.append("]}");
  return rule;
}

// {"xs":[0,0,...]} with `n` items.
std::string zeros(size_t n) {
  std::string s = R"({"xs":[)";
  for (size_t i = 0; i < n; ++i) s.append(i == 0 ? "0" : ",0");
  s.append("]}");
  return s;
}

TEST(ArrayReduce, ArgumentFormsAndInputs) {
  const std::string sum = reduce_of(R"({"var":"xs"})", kSum, "0");
  const std::string sum2 = reduce_of(R"({"var":"xs"})", kSum);
  run_array_cases({
      {sum.c_str(), "6", R"({"xs":[1,2,3]})"},
      {sum2.c_str(), "6", R"({"xs":[1,2,3]})"},
      {sum.c_str(), "0", R"({"xs":[]})"},
      {sum2.c_str(), "null", R"({"xs":[]})"},
      {sum.c_str(), "0", R"({"xs":null})"},
      {sum.c_str(), "0", "{}"},
      {sum.c_str(), "Variable not found: xs", "{}", kMissingError},
      {sum.c_str(), "0", R"({"xs":"abc"})"},
      {sum.c_str(), "0", R"({"xs":5})"},
      {sum.c_str(), "0", R"({"xs":true})"},
      // An object folds its values in order, a repeated key's too.
      {sum.c_str(), "3", R"({"xs":{"a":1,"b":2}})"},
      {sum.c_str(), "3", R"({"xs":{"a":1,"a":2}})"},
      {sum.c_str(), "0", R"({"xs":{}})"},
      {reduce_of(R"({"var":"xs"})", R"({"-":[{"var":"accumulator"},{"var":"current"}]})", "10").c_str(), "1",
       R"({"xs":{"a":4,"b":5}})"},
      // The first step sees a null accumulator without a third argument.
      {reduce_of("[1]", R"({"var":"accumulator"})").c_str(), "null"},
      {reduce_of("[1,2]", R"([{"var":"accumulator"},{"var":"current"}])").c_str(), "[[null,1],2]"},
      // A default of the input path.
      {reduce_of(R"({"var":["nope",[1,2]]})", kSum, "0").c_str(), "3"},
      // Other counts.
      {R"({"reduce":[[1]]})", kInvalid},
      {R"({"reduce":[[1],1,2,3]})", kInvalid},
      {R"({"reduce":[]})", kInvalid},
      // The initial value is evaluated first, even for an empty input.
      {reduce_of(R"({"var":"a"})", kSum, R"({"var":"b"})").c_str(), "Variable not found: b", "{}", kMissingError},
      {reduce_of("[]", kSum, R"({"var":"b"})").c_str(), "Variable not found: b", "{}", kMissingError},
      // A failing step.
      {reduce_of("[1,2,3]", R"({"+":[{"var":"accumulator"},{"var":"current.x"}]})", "0").c_str(),
       "Variable not found: current.x", "null", kMissingError},
  });
}

TEST(ArrayReduce, NumericFoldGivesTheGeneralResults) {
  auto fold = [](const char* body, const char* initial) { return reduce_of(R"({"var":"xs"})", body, initial); };
  const std::string plus = fold(kSum, "0");
  const std::string acc_minus = fold(R"({"-":[{"var":"accumulator"},{"var":"current"}]})", "10");
  const std::string minus_acc = fold(R"({"-":[{"var":"current"},{"var":"accumulator"}]})", "10");
  const std::string times = fold(R"({"*":[{"var":"current"},{"var":"accumulator"}]})", "1");
  const std::string field = fold(R"({"+":[{"var":"accumulator"},{"var":"current.x"}]})", "0");
  const std::string val_field = fold(R"({"+":[{"val":["accumulator"]},{"val":["current","x"]}]})", "0");
  run_array_cases({
      {plus.c_str(), "6", R"({"xs":[1,2,3]})"},
      {acc_minus.c_str(), "4", R"({"xs":[1,2,3]})"},
      {minus_acc.c_str(), "-8", R"({"xs":[1,2,3]})"},
      {plus.c_str(), "9.223372036854776e18", R"({"xs":[9223372036854775807,1]})"},
      {fold(R"({"-":[{"var":"accumulator"},{"var":"current"}]})", "-9223372036854775808").c_str(),
       "-9223372036854775808", R"({"xs":[1]})"},
      {fold(kSum, "2.0").c_str(), "5", R"({"xs":[1,2]})"},
      {plus.c_str(), "0.30000000000000004", R"({"xs":[0.1,0.2]})"},
      {plus.c_str(), "1", R"({"xs":[0.5,0.5]})"},
      {times.c_str(), "nan", R"({"xs":[1e308,10,0]})"},
      {times.c_str(), "inf", R"({"xs":[1e308,10]})"},
      {field.c_str(), "4", R"({"xs":[{"x":1},{"y":0,"x":3}]})"},
      {val_field.c_str(), "4", R"({"xs":[{"x":1},{"y":0,"x":3}]})"},
      {field.c_str(), "1", R"({"xs":[{"x":1},{}]})"},
      // Declines: the general loop coerces.
      {plus.c_str(), "3", R"({"xs":[1,"2"]})"},
      {plus.c_str(), "2", R"({"xs":[1,true]})"},
      {plus.c_str(), "1", R"({"xs":[1,null]})"},
      {plus.c_str(), kNaN, R"({"xs":[1,[2]]})"},
      {fold(kSum, "\"1\"").c_str(), "4", R"({"xs":[1,2]})"},
      {fold(kSum, "null").c_str(), "3", R"({"xs":[1,2]})"},
      // A number literal for the item: a count, a product, past the integers.
      {fold(R"({"+":[{"var":"accumulator"},1]})", "0").c_str(), "2", R"({"xs":[5,6]})"},
      {fold(R"({"+":[1,{"var":"accumulator"}]})", "0").c_str(), "3", R"({"xs":[5,"x",{}]})"},
      {fold(R"({"-":[2.5,{"var":"accumulator"}]})", "1").c_str(), "1", R"({"xs":[5,6]})"},
      {fold(R"({"*":[{"var":"accumulator"},-2]})", "3").c_str(), "-24", R"({"xs":[0,0,0]})"},
      {fold(R"({"*":[{"var":"accumulator"},4294967296]})", "1").c_str(), "7.922816251426434e28",
       R"({"xs":[0,0,0]})"},
      {fold(R"({"+":[{"var":"accumulator"},0.5]})", "9223372036854775807").c_str(), "9.223372036854776e18",
       R"({"xs":[0]})"},
      // Declines: a literal that is no number, a start that is none.
      {fold(R"({"+":[{"var":"accumulator"},"1"]})", "0").c_str(), "2", R"({"xs":[5,6]})"},
      {fold(R"({"+":[{"var":"accumulator"},1]})", "null").c_str(), "2", R"({"xs":[5,6]})"},
      {fold(R"({"+":[{"var":"accumulator"},1]})", "[]").c_str(), kNaN, R"({"xs":[5,6]})"},
      // Bodies without the numeric fold.
      {fold(R"({"+":[{"var":"current"},{"var":"current"}]})", "0").c_str(), "12", R"({"xs":[5,6]})"},
      {fold(R"({"+":[{"var":"accumulator"},{"var":"accumulator"}]})", "1").c_str(), "4", R"({"xs":[5,6]})"},
      {fold(R"({"+":[{"var":"accumulator.n"},{"var":"current"}]})", "0").c_str(), "6", R"({"xs":[5,6]})"},
      {fold(R"({"+":[{"var":"accumulator"},{"var":"current"},1]})", "0").c_str(), "13", R"({"xs":[5,6]})"},
      {fold(R"({"/":[{"var":"accumulator"},{"var":"current"}]})", "8").c_str(), "2", R"({"xs":[2,2]})"},
  });
}

TEST(ArrayReduce, FusedMapGivesTheUnfusedResults) {
  auto over_map = [](const char* map_body, const char* initial = "0", const char* body = kSum) {
    std::string map = R"({"map":[{"var":"os"},)";
    map.append(map_body).append("]}");
    return reduce_of(map, body, initial);
  };
  const char* orders = R"({"os":[{"q":2,"p":3},{"q":1,"p":1.5},{"q":2.0,"p":4}]})";
  run_array_cases({
      {over_map(R"({"var":"p"})").c_str(), "8.5", orders},
      {over_map(R"({"*":[{"var":"q"},{"var":"p"}]})").c_str(), "15.5", orders},
      {over_map(R"({"*":[{"var":"p"},2]})").c_str(), "17", orders},
      {over_map(R"({"-":[10,{"var":"p"}]})", "0", R"({"-":[{"var":"current"},{"var":"accumulator"}]})").c_str(),
       "4.5", orders},
      {over_map(R"({"var":"p"})", "1", R"({"*":[{"var":"accumulator"},{"var":"current"}]})").c_str(), "18", orders},
      {over_map(R"({"var":"p"})", "0.5").c_str(), "9", orders},
      // Not fused: the general path gives the same.
      {over_map(R"({"+":[{"var":"p"},"x"]})").c_str(), kNaN, orders},
      {over_map(R"({"var":"p"})", "").c_str(), "8.5", orders},
      {over_map(R"({"var":"p"})", "\"0\"").c_str(), "8.5", orders},
      {over_map(R"({"var":""})", "0", R"({"+":[{"var":"accumulator"},{"var":"current.p"}]})").c_str(), "8.5", orders},
      // The fold declines at an item without a number; the mapped array is reduced.
      {over_map(R"({"var":"p"})").c_str(), "3", R"({"os":[{"p":3},{}]})"},
      {over_map(R"({"var":"p"})").c_str(), "5", R"({"os":[{"p":3},{"p":"2"}]})"},
      {over_map(R"({"*":[{"var":"q"},{"var":"p"}]})").c_str(), "6", R"({"os":[{"q":2,"p":3},{"q":1}]})"},
      {over_map(R"({"var":"p"})").c_str(), "Variable not found: p", R"({"os":[{"p":3},{}]})", kMissingError},
      {over_map(R"({"var":"p"})", "7").c_str(), "7", R"({"os":[]})"},
      {over_map(R"({"var":"p"})", "7").c_str(), "7", R"({"os":null})"},
      {over_map(R"({"var":"p"})", "7").c_str(), "7", "{}"},
      {over_map(R"({"var":""})", "0").c_str(), "3", R"({"os":{"a":1,"b":2}})"},
      {over_map(R"({"var":""})", "0").c_str(), "5", R"({"os":5})"},
      // A map inside an iteration reads its input through the evaluator.
      {R"({"map":[{"var":"g"},{"reduce":[{"map":[{"var":"os"},{"var":"p"}]},{"+":[{"var":"accumulator"},{"var":"current"}]},0]}]})",
       "[3,1]", R"({"g":[{"os":[{"p":1},{"p":2}]},{"os":[{"p":1}]}]})"},
  });
}

// A numeric fold over a `filter` with a simple predicate folds what the
// predicate keeps without the filtered array; where the predicate or the
// fold cannot be decided the filter's array is made and reduced.
TEST(ArrayReduce, FoldOverAFilterGivesTheUnfusedResults) {
  auto over_filter = [](const char* input, const char* predicate, const char* body, const char* initial = "0") {
    std::string filter = R"({"filter":[)";
    filter.append(input).append(",").append(predicate).append("]}");
    return reduce_of(filter, body, initial);
  };
  const char* os = R"({"var":"os"})";
  const char* count = R"({"+":[{"var":"accumulator"},1]})";
  const char* both = R"({"and":[{">":[{"var":"p"},1]},{">=":[{"var":"q"},2]}]})";
  const char* orders = R"({"os":[{"p":1,"q":5},{"p":2,"q":2},{"p":3,"q":1},{"p":4,"q":3}]})";
  const std::string counted = over_filter(os, both, count);
  const std::string summed = over_filter(os, both, R"({"+":[{"var":"accumulator"},{"var":"current.p"}]})");
  const std::string product = over_filter(os, R"({">":[{"var":"p"},1]})",
                                          R"({"*":[{"var":"current.q"},{"var":"accumulator"}]})", "1");
  struct Row {
    std::string rule;
    const char* expect;
    const char* data;
    const char* config = "";
  };
  const Row rows[] = {
      {counted, "2", orders},
      {summed, "6", orders},
      {product, "6", orders},
      {over_filter(os, both, count, "0.5"), "2.5", orders},
      {over_filter(os, both, count, "9223372036854775806"), "9.223372036854776e18", orders},
      {over_filter(os, both, R"({"*":[3,{"var":"accumulator"}]})", "1"), "9", orders},
      {over_filter(os, both, R"({"-":[{"var":"accumulator"},2.5]})"), "-5", orders},
      {over_filter(os, both, R"({"-":[{"var":"accumulator"},2]})", "1"), "-3", orders},
      {over_filter(os, both, R"({"-":[2,{"var":"accumulator"}]})", "5"), "5", orders},
      {over_filter(os, both, R"({"+":[{"var":"accumulator"},-9223372036854775808]})", "-1"),
       "-1.8446744073709552e19", orders},
      {over_filter(os, R"({"===":[{"var":"p"},2]})", count), "1", orders},
      {over_filter(os, R"({"or":[{"<":[{"var":"p"},2]},{"==":[{"var":"q"},3]}]})", count), "2", orders},
      // Nothing kept, nothing to filter: the start.
      {over_filter(os, R"({">":[{"var":"p"},9]})", count, "7"), "7", orders},
      {counted, "0", R"({"os":[]})"},
      {counted, "0", R"({"os":null})"},
      {counted, "0", "{}"},
      // An object's entries are filtered, then folded.
      {over_filter(os, R"({">":[{"var":""},1]})", count), "2", R"({"os":{"a":1,"b":2,"c":3}})"},
      // Undecided items and kept items without a number: the filter's array.
      {counted, "2", R"({"os":[{"p":"2","q":2},{"p":3,"q":2},{"p":1}]})"},
      {summed, kNaN, R"({"os":[{"p":2,"q":2},{"p":"x","q":2}]})"},
      {summed, "5", R"({"os":[{"p":2,"q":2},{"p":true,"q":2},{"p":3,"q":9}]})"},
      {over_filter(os, both, count, R"("1")"), "3", orders},
      {over_filter(os, both, count, "null"), "2", orders},
      // Errors leave through the filter node, as unfused.
      {counted, kInvalid, R"({"os":5})"},
      {over_filter(R"({"var":"nope"})", both, count), "Variable not found: nope", "{}", kMissingError},
      {over_filter(os, both, R"({"+":[{"var":"accumulator"},{"var":"current.z"}]})"),
       "Variable not found: current.z", orders, kMissingError},
  };
  for (const Row& row : rows) {
    run_array_cases({{row.rule.c_str(), row.expect, row.data, row.config}});
    const Outcome out = expect_paths_agree(row.rule, row.data, row.config);
    if (out.ok && out.ops > 1) {
      for (uint64_t budget : {out.ops, out.ops - 1, out.ops / 2})
        expect_paths_agree(row.rule, row.data, row.config, budget);
    }
  }
  // An error of the filter leaves through its node and the reduce's, as
  // unfused; a budget the predicate's batch passes fails at the filter node.
  const Outcome fast = run_rule(counted, R"({"os":5})", engine_for("", false));
  const Outcome general = run_rule(counted, R"({"os":5})", general_engine_for("", false));
  EXPECT_EQ(fast.error.path, general.error.path);
  EXPECT_EQ(fast.error.operator_name.view(), general.error.operator_name.view());
  EXPECT_EQ(run_rule(counted, orders, engine_for("", false)).ops, 30u);
  const Outcome over = run_rule(counted, orders, engine_for("", false), 8);
  ASSERT_EQ(over.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(over.error.kind.budget().spent, 24u);
  EXPECT_EQ(over.error.path.size(), 2u);
  EXPECT_EQ(over.error.operator_name.view(), "filter");
}

TEST(ArrayReduce, OperationsCharged) {
  const char* orders = R"({"os":[{"q":1,"p":1},{"q":2,"p":2},{"q":3,"p":3}]})";
  expect_operations("", {
                            // The node, the input's size, 3 per item.
                            {reduce_of(R"({"var":"xs"})", kSum, "0").c_str(), R"({"xs":[1,2,3]})", 1 + 3 + 9},
                            {reduce_of(R"({"var":"xs"})", kSum, "0").c_str(), R"({"xs":{"a":1,"b":2}})", 1 + 2 + 6},
                            {reduce_of(R"({"var":"xs"})", kSum, R"({"var":"z"})").c_str(), R"({"xs":[],"z":0})", 1 + 1},
                            {reduce_of("null", kSum, "0").c_str(), "null", 1 + 1},
                            {reduce_of(R"({"var":"xs"})", kSum, "0").c_str(), R"({"xs":"abc"})", 1 + 1},
                            // A literal operand is free: 2 per item.
                            {reduce_of(R"({"var":"xs"})", R"({"+":[{"var":"accumulator"},1]})", "0").c_str(),
                             R"({"xs":[1,2,3]})", 1 + 3 + 6},
                            // Over a filter: its node, its input's size, 2 per item tested by
                            // its comparison, then the kept items' size and 2 per kept item.
                            {reduce_of(R"({"filter":[{"var":"os"},{">":[{"var":"p"},1]}]})",
                                       R"({"+":[{"var":"accumulator"},1]})", "0").c_str(),
                             orders, 1 + 1 + 3 + 6 + 2 + 4},
                            // Over a map: its node, its input's size, 5, 6 or 7 per item.
                            {reduce_of(R"({"map":[{"var":"os"},{"var":"p"}]})", kSum, "0").c_str(), orders,
                             1 + 1 + 3 + 15},
                            {reduce_of(R"({"map":[{"var":"os"},{"*":[{"var":"p"},2]}]})", kSum, "0").c_str(), orders,
                             1 + 1 + 3 + 18},
                            {reduce_of(R"({"map":[{"var":"os"},{"*":[{"var":"q"},{"var":"p"}]}]})", kSum, "0").c_str(),
                             orders, 1 + 1 + 3 + 21},
                            {reduce_of(R"({"map":[{"var":"os"},{"var":"p"}]})", kSum, "0").c_str(), R"({"os":null})",
                             1 + 1 + 1},
                        });
}

TEST(ArrayReduce, FusedBudgetFailureLeavesThroughTheMapNode) {
  const std::string rule = reduce_of(R"({"map":[{"var":"os"},{"var":"p"}]})", kSum, "0");
  const char* data = R"({"os":[{"p":1},{"p":2},{"p":3}]})";
  EXPECT_TRUE(run_rule(rule, data, engine_for("", false), 20).ok);
  const Outcome out = run_rule(rule, data, engine_for("", false), 10);
  ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(out.error.kind.budget().spent, 20u);
  EXPECT_EQ(out.error.path.size(), 2u);  // the map node's id, then the reduce node's
  EXPECT_EQ(out.error.operator_name.view(), "reduce");
  expect_paths_agree(rule, data, "", 10);
}

// A shared `map` (the rule uses it twice) keeps its array in its slot, except
// after a fused fold, which builds none: a later use then evaluates it again.
TEST(ArrayReduce, SharedMapAndTheFusedFold) {
  const char* map = R"({"map":[{"var":"xs"},{"*":[{"var":""},2]}]})";
  const std::string reduce = reduce_of(map, kSum, "0");
  const std::string after = "[" + reduce + "," + map + "]";
  const std::string before = std::string("[") + map + "," + reduce + "]";
  const char* data = R"({"xs":[1,2,3]})";
  const Outcome fast_after = run_rule(after, data, engine_for("", true));
  const Outcome general_after = run_rule(after, data, general_engine_for("", true));
  EXPECT_EQ(fast_after.text, "[12,[2,4,6]]");
  EXPECT_EQ(general_after.text, fast_after.text);
  // The array 1; reduce 1, its map 1 + 3 + 6 per item; the map again 1 + 3 + 6.
  EXPECT_EQ(fast_after.ops, 1u + 1 + 1 + 3 + 18 + 1 + 3 + 6);
  // The array 1; reduce 1, the map 1 + 3 + 6, the mapped input 3, 3 per item; the memo 1.
  EXPECT_EQ(general_after.ops, 1u + 1 + 1 + 3 + 6 + 3 + 9 + 1);
  // Used before the reduce, the map is memoised and nothing is fused.
  const Outcome fast_before = run_rule(before, data, engine_for("", true));
  EXPECT_EQ(fast_before.text, "[[2,4,6],12]");
  expect_paths_agree(before, data);
}

// ---- the nesting guard ----

TEST(ArrayReduce, TheGuardAllows1024LevelsAndNoMore) {
  const std::string wrap = reduce_of(R"({"var":"xs"})", R"([{"var":"accumulator"}])");
  const Outcome deep = run_rule(wrap, zeros(1024), engine_for("", false));
  EXPECT_TRUE(deep.ok) << deep.text;
  EXPECT_EQ(deep.text.substr(0, 4), "[[[[");
  EXPECT_EQ(run_rule(wrap, zeros(1025), engine_for("", false)).text, kTooDeep);
  EXPECT_EQ(run_rule(wrap, zeros(1025), general_engine_for("", true)).text, kTooDeep);
  // Wrapping in an object counts the same.
  const std::string in_object = reduce_of(R"({"var":"xs"})", R"({"merge":[[{"var":"accumulator"}]]})");
  EXPECT_TRUE(run_rule(in_object, zeros(1024), engine_for("", false)).ok);
  EXPECT_EQ(run_rule(in_object, zeros(1025), engine_for("", false)).text, kTooDeep);
}

TEST(ArrayReduce, TheGuardFollowsTheAccumulator) {
  run_array_cases({
      // The accumulator returned unchanged, appended to, or replaced by a number.
      {reduce_of("[1,2,3]", R"({"var":"accumulator"})", "[[1]]").c_str(), "[[1]]"},
      {reduce_of("[1,2,3]", R"({"merge":[{"var":"accumulator"},[[{"var":"current"}]]]})", "[]").c_str(),
       "[[1],[2],[3]]"},
      {reduce_of("[[1],[2]]", R"({"if":[{"var":"accumulator"},1,[{"var":"current"}]]})").c_str(), "1"},
  });
  // Appending stays near linear: the memo knows every child but the new one.
  const std::string append = reduce_of(R"({"var":"xs"})", R"({"merge":[{"var":"accumulator"},[[{"var":"current"}]]]})", "[]");
  const Outcome appended = run_rule(append, zeros(2000), engine_for("", false));
  EXPECT_TRUE(appended.ok);
}

// An accumulator that holds one value twice, step after step: its paths
// double at every step, but every container is walked once.
TEST(ArrayReduce, TheGuardWalksASharedValueOnce) {
  const std::string twice =
      R"({"!!":[)" + reduce_of(R"({"var":"xs"})", R"([{"var":"accumulator"},{"var":"accumulator"}])", "[]") + "]}";
  EXPECT_EQ(run_rule(twice, zeros(1000), engine_for("", false)).text, "true");
  EXPECT_EQ(run_rule(twice, zeros(1100), engine_for("", false)).text, kTooDeep);
}

// The values a body hands back, by the item's number, built once.
class Sequence final : public CustomOperator {
 public:
  explicit Sequence(std::vector<const ArenaValue*> steps) : steps_(std::move(steps)) {}
  Result<const ArenaValue*> evaluate(std::span<const ArenaValue* const> args, EvalContext&, Arena&) const override {
    return steps_[static_cast<size_t>(args[0]->as_number().int_value())];
  }
  CustomArity arity() const override { return kUnknownCustomArity; }
  std::optional<Diagnostic> check(std::span<const OwnedValue>) const override { return std::nullopt; }

 private:
  std::vector<const ArenaValue*> steps_;
};

// The guard keeps each child's own measured depth. It used to count a child
// kept from the last measured accumulator at that accumulator's depth less
// one, and so passed on a depth that only grew: M = [D, s] at 1024 levels,
// then A = [[], s] counted at 1024 instead of 2, then [A] refused.
TEST(ArrayReduce, TheGuardCountsAKeptChildAtItsOwnDepth) {
  Arena values;
  auto array_of = [&](std::vector<const ArenaValue*> items) {
    ArenaValue* cells = values.alloc_array<ArenaValue>(items.size() + 1);  // +1: never a zero-size block
    for (size_t i = 0; i < items.size(); ++i) cells[i] = *items[i];
    return arena_cell(values, ArenaValue::array(cells, items.size()));
  };
  const ArenaValue* d = array_of({});  // 1 level
  for (int i = 1; i < 1023; ++i) d = array_of({d});
  const ArenaValue* s = array_of({});
  const ArenaValue* m = array_of({d, s});       // 1024 levels
  const ArenaValue* a = array_of({array_of({}), s});  // 2 levels
  const ArenaValue* wrapped = array_of({a});         // 3 levels

  EngineSetup setup = default_engine_setup();
  setup.custom_operators.emplace("seq", std::make_shared<Sequence>(std::vector<const ArenaValue*>{m, a, wrapped}));
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  const Outcome out = run_rule(reduce_of("[0,1,2]", R"({"seq":[{"var":"current"}]})"), "null", engine);
  EXPECT_EQ(out.text, "[[[],[]]]");
  // One level more than 1024 is still refused.
  const ArenaValue* too_deep = array_of({m});
  EngineSetup again = default_engine_setup();
  again.custom_operators.emplace("seq", std::make_shared<Sequence>(std::vector<const ArenaValue*>{m, too_deep}));
  const EngineCore engine2 = engine_build_with_operators(std::move(again));
  EXPECT_EQ(run_rule(reduce_of("[0,1]", R"({"seq":[{"var":"current"}]})"), "null", engine2).text, kTooDeep);
}

}  // namespace
}  // namespace keldra
