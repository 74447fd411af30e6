// `group_by` and `distinct`: strict equality of items and keys, groups and
// kept items in first-seen order, the input's forms and refusals, the
// charges, and the scope given back on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "operators/rule_run.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

TEST(ArrayGroupBy, Groups) {
  const char* people = R"({"p":[{"n":"a","t":1},{"n":"b","t":2},{"n":"c","t":1.0},{"n":"d","t":"1"},{"n":"e"}]})";
  run_cases({
      {R"({"group_by":[{"var":"p"},{"var":"t"}]})",
       R"([{"key":1,"items":[{"n":"a","t":1},{"n":"c","t":1.0}]},{"key":2,"items":[{"n":"b","t":2}]},)"
       R"({"key":"1","items":[{"n":"d","t":"1"}]},{"key":null,"items":[{"n":"e"}]}])",
       people},
      {R"({"group_by":[[1.0,1,2],{"var":""}]})", R"([{"key":1.0,"items":[1.0,1]},{"key":2,"items":[2]}])"},
      {R"({"group_by":[[3,1,2],"k"]})", R"([{"key":"k","items":[3,1,2]}])"},
      {R"({"group_by":[{"var":"xs"},{"var":""}]})",
       R"([{"key":{"a":1,"b":2},"items":[{"a":1,"b":2},{"b":2,"a":1}]},{"key":[1],"items":[[1]]}])",
       R"({"xs":[{"a":1,"b":2},{"b":2,"a":1},[1]]})"},
      {R"({"group_by":[["2024-01-01T00:00:00Z","2024-01-01T01:00:00+01:00"],{"var":""}]})",
       R"([{"key":"2024-01-01T00:00:00Z","items":["2024-01-01T00:00:00Z","2024-01-01T01:00:00+01:00"]}])"},
      {R"({"group_by":[[0,0],{"*":[1e308,10,{"var":""}]}]})",  // NaN keys equal nothing
       R"([{"key":null,"items":[0]},{"key":null,"items":[0]}])"},  // NaN is written as null
      // many groups and a long group: the lists grow past their first room
      {R"({"group_by":[[1,2,3,4,5,6,7,8,9,10,1,1,1,1,1],{"var":""}]})",
       R"([{"key":1,"items":[1,1,1,1,1,1]},{"key":2,"items":[2]},{"key":3,"items":[3]},{"key":4,"items":[4]},)"
       R"({"key":5,"items":[5]},{"key":6,"items":[6]},{"key":7,"items":[7]},{"key":8,"items":[8]},)"
       R"({"key":9,"items":[9]},{"key":10,"items":[10]}])"},
      {R"({"group_by":[[],{"var":"nope"}]})", "[]", "null", kMissingError},
      {R"({"group_by":[null,{"var":""}]})", "[]"},
      {R"({"group_by":[{"var":"absent"},{"var":""}]})", "[]"},
      {R"({"group_by":[{"var":"absent"},{"var":""}]})", "Variable not found: absent", "null", kMissingError},
      {R"({"group_by":[{"var":"o"},{"var":""}]})", kInvalid, R"({"o":{"a":1}})"},
      {R"({"group_by":["abc",{"var":""}]})", kInvalid},
      {R"({"group_by":[[1,2]]})", kInvalid},
      {R"({"group_by":[{"var":"xs"},{"var":"a"}]})", "Variable not found: a", R"({"xs":[{"a":1},{"b":1}]})",
       kMissingError},
  });
}

TEST(ArrayDistinct, Kept) {
  run_cases({
      {R"({"distinct":[[3,1,3,2,1]]})", "[3,1,2]"},
      {R"({"distinct":[[1,1.0,"1",1]]})", R"([1,"1"])"},
      {R"({"distinct":[[1.0,1]]})", "[1.0]"},
      {R"({"distinct":[[0.0,-0.0]]})", "[0.0]"},
      {R"({"distinct":[[[1,2],[1,2],[2,1]]]})", "[[1,2],[2,1]]"},
      {R"({"distinct":[{"var":"xs"}]})", R"([{"a":1,"b":2}])", R"({"xs":[{"a":1,"b":2},{"b":2,"a":1}]})"},
      {R"({"distinct":[{"var":"xs"}]})", "[1,2]", R"({"xs":[1,2,2,1]})"},
      {R"({"distinct":[[0,0],{"*":[1e308,10,{"var":""}]}]})", "[0,0]"},  // NaN keys equal nothing
      {R"({"distinct":[{"var":"xs"},{"var":"k"}]})", R"([{"k":1,"v":"a"},{"k":2,"v":"b"}])",
       R"({"xs":[{"k":1,"v":"a"},{"k":2,"v":"b"},{"k":1,"v":"c"}]})"},
      {R"({"distinct":[{"var":"xs"},{"var":"absent"}]})", R"([{"k":1}])", R"({"xs":[{"k":1},{"k":2}]})"},
      {R"({"distinct":[[3,1,2],"same"]})", "[3]"},
      {R"({"distinct":[[5,6,7],{"var":""},{"var":"nope"}]})", "[5,6,7]", "null", kMissingError},
      // the key sees the item's index, which counts dropped items too
      {R"({"distinct":[[5,5,6],{"val":[[0],"index"]}]})", "[5,5,6]"},
      {R"({"distinct":[[]]})", "[]"},
      {R"({"distinct":[[],{"var":"nope"}]})", "[]", "null", kMissingError},
      {R"({"distinct":[null]})", "[]"},
      {R"({"distinct":[{"var":"absent"}]})", "[]"},
      {R"({"distinct":[{"var":"absent"}]})", "Variable not found: absent", "null", kMissingError},
      {R"({"distinct":[{"var":"o"}]})", kInvalid, R"({"o":{"a":1}})"},
      {R"({"distinct":[7]})", kInvalid},
      {R"({"distinct":[]})", kInvalid},
      {R"({"distinct":[{"var":"xs"},{"var":"a"}]})", "Variable not found: a", R"({"xs":[{"a":1},{"b":1}]})",
       kMissingError},
  });
}

TEST(ArrayGrouping, OperationsCharged) {
  const char* four = R"({"xs":[1,2,3,4]})";
  const char* same = R"({"xs":[7,7,7,7]})";
  expect_operations("", {
                            // node, input (direct: no charge for the path), then per item the count kept
                            {R"({"distinct":[{"var":"xs"}]})", four, 1 + 4 + (0 + 1 + 2 + 3)},
                            {R"({"distinct":[{"var":"xs"}]})", same, 1 + 4 + (0 + 1 + 1 + 1)},
                            {R"({"distinct":[{"var":"xs"},{"var":""}]})", four, 1 + 4 + 4 + (0 + 1 + 2 + 3)},
                            {R"({"distinct":[{"var":"xs"},"k"]})", four, 1 + 4 + (0 + 1 + 1 + 1)},
                            {R"({"distinct":[null]})", "null", 1 + 1},
                            {R"({"distinct":[{"var":"xs"}]})", R"({"xs":[]})", 1},
                            {R"({"group_by":[{"var":"xs"},{"var":""}]})", four, 1 + 4 + 4 + (0 + 1 + 2 + 3)},
                            {R"({"group_by":[{"var":"xs"},{"var":""}]})", same, 1 + 4 + 4 + (0 + 1 + 1 + 1)},
                            {R"({"group_by":[{"var":"xs"},"k"]})", four, 1 + 4 + (0 + 1 + 1 + 1)},
                            {R"({"group_by":[null,{"var":""}]})", "null", 1 + 1},
                        });
  for (const char* rule : {R"({"distinct":[{"var":"xs"}]})", R"({"group_by":[{"var":"xs"},{"var":""}]})"}) {
    const uint64_t total = run_rule(rule, four, engine_for("", false)).ops;
    EXPECT_TRUE(run_rule(rule, four, engine_for("", false), total).ok) << rule;
    const Outcome out = run_rule(rule, four, engine_for("", false), total - 1);
    ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded) << rule;
  }
  // Long texts: each comparison the shorter text's bytes per 64, up to the
  // first equal value kept.
  const std::string x200(200, 'x'), y200 = std::string(199, 'x') + "y";
  const std::string texts = R"({"xs":[")" + x200 + R"(",")" + y200 + R"(",")" + x200 + R"(",")" + y200 + R"("]})";
  const std::string keyed = R"({"xs":[{"k":")" + x200 + R"("},{"k":")" + std::string(100, 'x') + R"("}]})";
  expect_operations(
      "",
      {
          {R"({"distinct":[{"var":"xs"}]})", texts.c_str(), 1 + 4 + (0 + 1 + 2 + 2) + 3 * (1 + 1 + 2)},
          {R"({"group_by":[{"var":"xs"},{"var":""}]})", texts.c_str(), 1 + 4 + 4 + (0 + 1 + 2 + 2) + 3 * (1 + 1 + 2)},
          {R"({"group_by":[{"var":"xs"},{"var":"k"}]})", keyed.c_str(), 1 + 2 + 2 + (0 + 1) + 1},
          {R"({"distinct":[{"var":"xs"},{"var":"k"}]})", keyed.c_str(), 1 + 2 + 2 + (0 + 1) + 1},
      });
  // An object input is charged its entries before it is refused.
  const Outcome out = run_rule(R"({"distinct":[{"var":"o"}]})", R"({"o":{"a":1,"b":2,"c":3}})", engine_for("", false), 3);
  ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(out.error.kind.budget().spent, 4u);
  // A keyless call over a constant is computed when the rule is compiled.
  const Outcome folded = run_rule(R"({"distinct":[[1,2,3,1]]})", "null", engine_for("", true));
  EXPECT_EQ(folded.text, "[1,2,3]");
  EXPECT_EQ(folded.ops, 0u);
}

// Inside another operator's scope the input is evaluated there, and the
// enclosing item is the current data again after the call, also after a key
// failed.
TEST(ArrayGrouping, ScopeGivenBack) {
  run_cases({
      {R"({"try":[{"distinct":[[1,2],{"var":"a"}]},{"var":""}]})", R"({"type":"Variable not found: a"})", "null",
       kMissingError},
      {R"({"map":[[10,20],[{"try":[{"distinct":[[1],{"var":"zz"}]},0]},{"var":""}]]})", "[[0,10],[0,20]]", "null",
       kMissingError},
      {R"({"map":[[10,20],[{"try":[{"group_by":[[1],{"var":"zz"}]},0]},{"var":""}]]})", "[[0,10],[0,20]]", "null",
       kMissingError},
      {R"({"map":[[10,20],[{"try":[{"sort":[[2,1],true,{"var":"zz"}]},0]},{"var":""}]]})", "[[0,10],[0,20]]",
       "null", kMissingError},
      {R"({"map":[[[1,2,1],[3,3]],[{"distinct":[{"var":""},{"var":""}]},{"var":"0"}]]})", "[[[1,2],1],[[3],3]]"},
      {R"({"map":[[[1,2,1]],[{"group_by":[{"var":""},{"var":""}]},{"var":"1"}]]})",
       R"([[[{"key":1,"items":[1,1]},{"key":2,"items":[2]}],2]])"},
  });
}

// The steps of a traced run: per node id, how many, and whether any of them
// carried an iteration index.
class StepCounter final : public TraceRecorder {
 public:
  void begin_node(const ArenaValue&) override {}
  void end_node(uint32_t id, const Result<const ArenaValue*>&) override {
    ++steps[id];
    if (const IterationPair* pair = innermost_iteration()) {
      ++iterated;
      totals.push_back(pair->total);
    }
    last = id;
  }
  std::map<uint32_t, int> steps;
  int iterated = 0;
  std::vector<uint32_t> totals;
  uint32_t last = 0;
};

// Keys of `sort` and the key expressions of `group_by` and `distinct` are
// traced as ordinary steps without an iteration index; a plain input path at
// the top is read directly with or without a tracer (no step of its own);
// under a tracer `sort` evaluates a plain path key per item.
TEST(ArrayGrouping, TracedSteps) {
  const char* data = R"({"xs":[{"n":2},{"n":1},{"n":2}]})";
  struct Row {
    const char* rule;
    std::vector<int> counts;  // steps per node, ascending; the operator's own step is the 1
  };
  const Row rows[] = {
      {R"({"sort":[{"var":"xs"},true,{"var":"n"}]})", {1, 3}},
      {R"({"sort":[{"var":"xs"},false,{"+":[{"var":"n"},1]}]})", {1, 3, 3}},
      {R"({"sort":[{"var":"xs"}]})", {1}},
      {R"({"group_by":[{"var":"xs"},{"var":"n"}]})", {1, 3}},
      {R"({"distinct":[{"var":"xs"},{"var":"n"}]})", {1, 3}},
      {R"({"distinct":[{"var":"xs"},{"-":[{"var":"n"}]}]})", {1, 3, 3}},
      {R"({"distinct":[{"var":"xs"}]})", {1}},
  };
  for (bool optimize : {false, true}) {
    const EngineCore& engine = engine_for("", optimize);
    for (const Row& row : rows) {
      StepCounter counter;
      const Outcome traced = run_rule(row.rule, data, engine, kNoBudget, &counter);
      const Outcome plain = run_rule(row.rule, data, engine);
      ASSERT_TRUE(traced.ok) << row.rule << ": " << traced.text;
      EXPECT_EQ(traced.text, plain.text) << row.rule;
      EXPECT_EQ(traced.ops, plain.ops) << row.rule;
      EXPECT_EQ(counter.iterated, 0) << row.rule;
      std::vector<int> counts;
      for (const auto& [id, n] : counter.steps) counts.push_back(n);
      std::sort(counts.begin(), counts.end());
      EXPECT_EQ(counts, row.counts) << row.rule << (optimize ? " (optimised)" : "");
      EXPECT_EQ(counter.steps[counter.last], 1) << row.rule;  // the operator's step ends last
    }
    // Inside `map` the steps carry the map's iteration (2 items), never one
    // of the sort's own (3 items).
    StepCounter counter;
    const char* nested = R"({"map":[{"var":"ys"},{"sort":[{"var":""},true,{"var":"n"}]}]})";
    ASSERT_TRUE(run_rule(nested, R"({"ys":[[{"n":2},{"n":1},{"n":3}],[{"n":0}]]})", engine, kNoBudget, &counter).ok);
    ASSERT_FALSE(counter.totals.empty());
    for (uint32_t total : counter.totals) EXPECT_EQ(total, 2u);
  }
}

}  // namespace
}  // namespace keldra
