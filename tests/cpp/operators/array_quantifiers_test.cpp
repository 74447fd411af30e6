// `all`, `some` and `none`: inputs and their fixed answers, the size charge,
// the early stop, truthiness under each evaluator, errors, traced
// evaluation, and the fast path against the general loop on every case.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "operators/fast_paths.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

TEST(ArrayQuantifiers, InputsAndFixedAnswers) {
  run_array_cases({
      {R"({"all":[{"var":"xs"},{">":[{"var":""},0]}]})", "true", R"({"xs":[1,2,3]})"},
      {R"({"all":[{"var":"xs"},{">":[{"var":""},1]}]})", "false", R"({"xs":[1,2,3]})"},
      {R"({"some":[{"var":"xs"},{">":[{"var":""},2]}]})", "true", R"({"xs":[1,2,3]})"},
      {R"({"some":[{"var":"xs"},{">":[{"var":""},3]}]})", "false", R"({"xs":[1,2,3]})"},
      {R"({"none":[{"var":"xs"},{">":[{"var":""},3]}]})", "true", R"({"xs":[1,2,3]})"},
      {R"({"none":[{"var":"xs"},{">":[{"var":""},2]}]})", "false", R"({"xs":[1,2,3]})"},
      // The current data itself, and an input that is evaluated.
      {R"({"some":[{"var":""},{"==":[{"var":""},"b"]}]})", "true", R"(["a","b"])"},
      {R"({"all":[{"merge":[[1],[2]]},{"<":[{"var":""},3]}]})", "true"},
      // Empty inputs and null: P is never evaluated.
      {R"({"all":[[],{"var":"nope"}]})", "false", "null", kMissingError},
      {R"({"some":[[],{"var":"nope"}]})", "false", "null", kMissingError},
      {R"({"none":[[],{"var":"nope"}]})", "true", "null", kMissingError},
      {R"({"all":[null,{"var":"nope"}]})", "false", "null", kMissingError},
      {R"({"none":[{"var":"missing"},{"var":"nope"}]})", "true", "{}"},
      // Values that are not iterated.
      {R"({"all":["abc",true]})", "false"},
      {R"({"some":[5,true]})", "false"},
      {R"({"none":[true,true]})", "true"},
      {R"({"some":[{"var":"d"},true]})", "false", R"({"d":"2024-01-01T00:00:00Z"})"},
      // An object's entry values, in order; no entries.
      {R"({"all":[{"var":"o"},{">":[{"var":""},0]}]})", "true", R"({"o":{"a":1,"b":2}})"},
      {R"({"some":[{"var":"o"},{">":[{"var":""},1]}]})", "true", R"({"o":{"a":1,"b":2}})"},
      {R"({"none":[{"var":"o"},{"==":[{"val":[[0],"key"]},"b"]}]})", "false", R"({"o":{"a":1,"b":2}})"},
      {R"({"all":[{"var":"o"},true]})", "false", R"({"o":{}})"},
      {R"({"none":[{"var":"o"},true]})", "true", R"({"o":{}})"},
      // The index of the current item.
      {R"({"some":[["a","b"],{"===":[{"val":[[0],"index"]},1]}]})", "true"},
      // Any other argument count, before anything is evaluated.
      {R"({"all":[{"var":"nope"}]})", kInvalid, "null", kMissingError},
      {R"({"some":[{"var":"nope"},true,true]})", kInvalid, "null", kMissingError},
      {R"({"none":[]})", kInvalid},
  });
}

TEST(ArrayQuantifiers, StopAtTheFirstDecidingItem) {
  // The item after the deciding one would fail.
  const char* data = R"({"xs":[{"a":1},{"a":0},{}]})";
  run_array_cases({
      {R"({"all":[{"var":"xs"},{"var":"a"}]})", "false", data, kMissingError},
      {R"({"some":[{"var":"xs"},{"!":{"var":"a"}}]})", "true", data, kMissingError},
      {R"({"none":[{"var":"xs"},{"!":{"var":"a"}}]})", "false", data, kMissingError},
      {R"({"none":[{"var":"xs"},{"!!":{"var":"a"}}]})", "false", data, kMissingError},
      // Without a deciding item the failure comes.
      {R"({"all":[{"var":"xs"},{"!==":[{"var":"a"},5]}]})", "true", data},
      {R"({"all":[{"var":"xs"},{"var":"b"}]})", "Variable not found: b", data, kMissingError},
      {R"({"some":[{"var":"xs"},{"+":[{"var":"a"},"x"]}]})", kNaN, data},
  });
}

TEST(ArrayQuantifiers, Truthiness) {
  const char* items = R"({"xs":[0,"",[],{},null,false,-0.0]})";
  const char* nan = R"({"some":[[{"*":[{"*":[1e308,10]},0]}],{"var":""}]})";
  run_config_rows({"", R"({"truthy_evaluator":"python"})", R"({"truthy_evaluator":"strict_boolean"})",
                   R"({"truthy_evaluator":"javascript"})"},
                  {
                      {R"({"some":[{"var":"xs"},{"var":""}]})", {"false", "false", "true", "false"}, items},
                      {R"({"all":[{"var":"xs"},{"!":{"var":""}}]})", {"true", "true", "false", "true"}, items},
                      {nan, {"false", "true", "true", "false"}},
                      {R"({"none":[{"var":"ys"},{"or":[{"var":"a"},0]}]})", {"true", "true", "false", "true"}, R"({"ys":[{"a":[]}]})"},
                  });
}

TEST(ArrayQuantifiers, OperationsCharged) {
  const char* xs = R"({"xs":[1,2,3,4]})";
  expect_operations("", {
                            // The node (and an evaluated input's), then the input's size:
                            // nothing for an empty array.
                            {R"({"all":[[],true]})", "null", 1 + 1},
                            {R"({"some":[null,true]})", "null", 1 + 1},
                            {R"({"none":["abc",true]})", "null", 1 + 1},
                            {R"({"all":[{"var":"o"},true]})", R"({"o":{"a":1,"b":2}})", 1 + 2},
                            // 2 per tested item for path > literal, up to the deciding one.
                            {R"({"all":[{"var":"xs"},{">":[{"var":""},0]}]})", xs, 1 + 4 + 8},
                            {R"({"some":[{"var":"xs"},{">":[{"var":""},1]}]})", xs, 1 + 4 + 4},
                            {R"({"none":[{"var":"xs"},{"==":[{"var":""},1]}]})", xs, 1 + 4 + 2},
                            // An evaluated input pays for its own node.
                            {R"({"some":[{"var":"ys"},true]})", "{}", 1 + 1 + 1},
                        });
  // The size is charged before any item: a budget below it stops the call.
  const char* rule = R"({"all":[{"var":"xs"},{">":[{"var":""},0]}]})";
  for (const EngineCore* engine : {&engine_for("", false), &general_engine_for("", false)}) {
    const Outcome out = run_rule(rule, xs, *engine, 4);
    ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded);
    EXPECT_EQ(out.error.kind.budget().spent, 5u);
  }
  // Past the size, the fast path charges its tested items in one batch; the
  // general loop stops at the first node beyond the budget.
  const Outcome fast = run_rule(rule, xs, engine_for("", false), 6);
  ASSERT_EQ(fast.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(fast.error.kind.budget().spent, 1u + 4 + 8);
  const Outcome general = run_rule(rule, xs, general_engine_for("", false), 6);
  ASSERT_EQ(general.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(general.error.kind.budget().spent, 7u);
}

TEST(ArrayQuantifiers, NestedQuantifiersSeeTheirOwnItems) {
  const char* data = R"({"xs":[{"n":1,"ys":[1,2]},{"n":2,"ys":[3]}]})";
  run_array_cases({
      {R"({"all":[{"var":"xs"},{"and":[{"some":[{"var":"ys"},{">=":[{"var":""},{"val":[[1],"n"]}]}]},{">":[{"var":"n"},0]}]}]})",
       "true", data},
      {R"({"some":[{"var":"xs"},{"none":[{"var":"ys"},{"<":[{"var":""},3]}]}]})", "true", data},
      {R"({"all":[{"var":"xs"},{"some":[{"var":"ys"},{"==":[{"var":""},{"val":[[1],"n"]}]}]}]})", "false", data},
  });
}

// Integers beyond 2^53 are ordered exactly against a float constant, as `>`
// orders them, though they round to it as doubles.
TEST(ArrayQuantifiers, LargeIntegersCompareExactly) {
  const char* data = R"({"xs":[9007199254740993]})";
  run_array_cases({
      {R"({"some":[{"var":"xs"},{">":[{"var":""},9007199254740992.0]}]})", "true", data},
      {R"({"some":[{"var":"xs"},{"<=":[{"var":""},9007199254740992.0]}]})", "false", data},
      {R"({"some":[{"var":"xs"},{"<":[9007199254740992.0,{"var":""}]}]})", "true", data},
      {R"({"all":[{"var":"xs"},{"!=":[{"var":""},9007199254740992.0]}]})", "true", data},
      {R"({"some":[[-9007199254740993],{"<":[{"var":""},-9007199254740992.0]}]})", "true"},
      {R"({"filter":[{"var":"xs"},{">":[{"var":""},9007199254740992.0]}]})", "[9007199254740993]", data},
      // At 2^53 itself the double is exact.
      {R"({"some":[[9007199254740992],{">=":[{"var":""},9007199254740992.0]}]})", "true"},
      {R"({"some":[[9007199254740992],{">":[{"var":""},9007199254740992.0]}]})", "false"},
  });
}

// Records each traced step's iteration pair (or none) in the order steps end.
class IterationRecorder final : public TraceRecorder {
 public:
  void begin_node(const ArenaValue&) override {}
  void end_node(uint32_t id, const Result<const ArenaValue*>&) override {
    const IterationPair* it = innermost_iteration();
    steps.push_back(Step{id, it != nullptr, it != nullptr ? *it : IterationPair{0, 0}});
  }
  struct Step {
    uint32_t id;
    bool in_iteration;
    IterationPair pair;
  };
  std::vector<Step> steps;
};

TEST(ArrayQuantifiers, TracedEvaluationRecordsEachItem) {
  const EngineCore& engine = engine_for("", false);
  // `all` stops at the second of three items: the path and the predicate
  // are recorded for items 0 and 1 of 3, then the operator; the input, read
  // straight from the data, has no step.
  IterationRecorder all;
  const Outcome out = run_rule(R"({"all":[{"var":"xs"},{"<":[{"var":""},2]}]})", R"({"xs":[1,5,0]})", engine,
                               kNoBudget, &all);
  EXPECT_EQ(out.text, "false");
  ASSERT_EQ(all.steps.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(all.steps[i].in_iteration) << i;
    EXPECT_EQ(all.steps[i].pair.index, i / 2) << i;
    EXPECT_EQ(all.steps[i].pair.total, 3u) << i;
  }
  EXPECT_EQ(all.steps[1].id, all.steps[3].id);  // the predicate's node, twice
  EXPECT_FALSE(all.steps[4].in_iteration);

  // A traced filter over three items records the predicate's step for each.
  IterationRecorder filter;
  const Outcome kept = run_rule(R"({"filter":[{"var":"xs"},{">":[{"var":""},1]}]})", R"({"xs":[1,5,0]})", engine,
                                kNoBudget, &filter);
  EXPECT_EQ(kept.text, "[5]");
  ASSERT_GE(filter.steps.size(), 2u);
  const uint32_t predicate_id = filter.steps[1].id;
  size_t predicate_steps = 0;
  for (const IterationRecorder::Step& s : filter.steps) {
    if (s.id != predicate_id) continue;
    EXPECT_EQ(s.pair.index, predicate_steps);
    EXPECT_EQ(s.pair.total, 3u);
    ++predicate_steps;
  }
  EXPECT_EQ(predicate_steps, 3u);
}

// A custom truthiness may call any value true or false, so the fast path,
// which decides truth without it, stands aside.
TEST(ArrayQuantifiers, CustomTruthinessTakesTheGeneralLoop) {
  const EngineCore engine = engine_with_only_false_truthy();
  const char* data = R"({"xs":[1,2,3]})";
  const Outcome some = run_rule(R"({"some":[{"var":"xs"},{">":[{"var":""},5]}]})", data, engine);
  EXPECT_EQ(some.text, "true");
  EXPECT_EQ(some.ops, 1u + 3 + 2);
  EXPECT_EQ(run_rule(R"({"all":[{"var":"xs"},{">":[{"var":""},0]}]})", data, engine).text, "false");
  const Outcome filter = run_rule(R"({"filter":[{"var":"xs"},{"and":[{"var":""},{">":[{"var":""},1]}]}]})", data,
                                  engine);
  EXPECT_EQ(filter.text, "[]");
}

}  // namespace
}  // namespace keldra
