// The scopes of `map`, `filter`, `reduce` and the quantifiers: the current
// item, index and key read through `val` levels inside nested iterations,
// and the context as it was before the operator on every way out.
#include <gtest/gtest.h>

#include <string>

#include "operators/fast_paths.h"
#include "operators/frames_fixture.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";
constexpr const char* kGroups = R"({"xs":[{"n":"a","ys":[1,2]},{"n":"b","ys":[3]}],"top":"T"})";

TEST(ArrayScopes, LevelsInsideNestedIterations) {
  run_array_cases({
      // Inner item, outer item's field, inner index, outer index, root data.
      {R"({"map":[{"var":"xs"},{"map":[{"var":"ys"},[{"var":""},{"val":[[1],"n"]},{"val":[[0],"index"]},{"val":[[3],"index"]},{"val":[[4],"top"]}]]}]})",
       R"([[[1,"a",0,0,"T"],[2,"a",1,0,"T"]],[[3,"b",0,1,"T"]]])", kGroups},
      // After the inner map the outer item is current again.
      {R"({"map":[{"var":"xs"},[{"map":[{"var":"ys"},{"var":""}]},{"var":"n"}]]})", R"([[[1,2],"a"],[[3],"b"]])",
       kGroups},
      // A reduce inside a map reads the map's item one level up.
      {R"({"map":[{"var":"xs"},{"reduce":[{"var":"ys"},{"merge":[{"var":"accumulator"},[{"val":[[1],"n"]}]]},[]]}]})",
       R"([["a","a"],["b"]])", kGroups},
      {R"({"map":[{"var":"xs"},{"reduce":[{"var":"ys"},{"+":[{"var":"accumulator"},{"var":"current"}]},0]}]})", "[3,3]",
       kGroups},
      // A filter's index against its outer map's index.
      {R"({"map":[[[1,2,3],[4,5]],{"filter":[{"var":""},{"!==":[{"val":[[0],"index"]},{"val":[[3],"index"]}]}]}]})",
       "[[2,3],[4]]"},
      // Keys of an object inside an array's items.
      {R"({"map":[{"var":"os"},{"filter":[{"var":""},{"==":[{"val":[[0],"key"]},{"val":[[3],"index"]}]}]}]})",
       R"([{"0":"x"},{"1":"y"}])", R"({"os":[{"0":"x","1":"z"},{"0":"w","1":"y"}]})"},
      // Inside an iteration the input is evaluated, even a plain path.
      {R"({"map":[{"var":"xs"},{"map":[{"var":"ys"},{"*":[{"var":""},2]}]}]})", "[[2,4],[6]]", kGroups},
      {R"({"map":[{"var":"xs"},{"map":[{"var":"zs"},1]}]})", "Variable not found: zs", kGroups, kMissingError},
  });
}

struct ContextState {
  ScopeFrameKind kind;
  const ArenaValue* data;
  uint64_t index;
  size_t stack;
  uint32_t depth;

  static ContextState of(const EvalContext& ctx) {
    return {ctx.current_frame.kind, ctx.current_frame.data, ctx.current_frame.index, ctx.frame_stack.size(),
            ctx.depth};
  }
  bool operator==(const ContextState&) const = default;
};

// Each rule runs inside a hand-built iteration scope, as the body of an
// outer operator would; afterwards the scope is exactly as before.
TEST(ArrayScopes, TheContextIsRestoredOnEveryWayOut) {
  // Failures come from missing data under "error" or from the budget;
  // successes run with the fast ways open.
  struct Row {
    const char* rule;
    bool ok;
    uint64_t budget = kNoBudget;
  };
  const Row rows[] = {
      {R"({"map":[{"val":[[2],"xs"]},{"*":[{"var":""},2]}]})", true},
      {R"({"map":[{"val":[[2],"xs"]},[{"var":""}]]})", true},
      {R"({"map":[{"val":[[2],"o"]},[{"var":""}]]})", true},
      {R"({"map":[{"val":[[2],"xs"]},{"if":[{"==":[{"var":""},3]},{"var":"nope"},1]}]})", false},
      {R"({"map":[{"val":[[2],"xs"]},{"*":[{"var":""},2]}]})", false, 8},
      {R"({"filter":[{"val":[[2],"xs"]},{">":[{"var":""},1]}]})", true},
      {R"({"filter":[{"val":[[2],"o"]},{"var":"nope"}]})", false},
      {R"({"filter":[{"val":[[2],"xs"]},{"===":[{"var":"a"},1]}]})", true},
      {R"({"reduce":[{"val":[[2],"xs"]},{"+":[{"var":"accumulator"},{"var":"current"}]},0]})", true},
      {R"({"reduce":[{"val":[[2],"xs"]},[{"var":"accumulator"}]]})", true},
      {R"({"reduce":[{"val":[[2],"xs"]},{"var":"current.nope"}]})", false},
      {R"({"reduce":[{"map":[{"val":[[2],"xs"]},{"var":""}]},{"+":[{"var":"accumulator"},{"var":"current"}]},0]})",
       false, 6},
      {R"({"map":[{"val":[[2],"xs"]},{"map":[{"val":[[4],"xs"]},{"var":"nope"}]}]})", false},
      {R"({"all":[{"val":[[2],"xs"]},{">":[{"var":""},0]}]})", true},
      {R"({"some":[{"val":[[2],"o"]},{"==":[{"var":""},2]}]})", true},
      {R"({"some":[{"val":[[2],"o"]},{"var":"nope"}]})", false},
      {R"({"none":[{"val":[[2],"xs"]},{"if":[{"==":[{"var":""},3]},{"var":"nope"},false]}]})", false},
      {R"({"all":[{"val":[[2],"xs"]},{">":[{"var":""},0]}]})", false, 8},
  };
  for (const Row& row : rows) {
    const optest::Engines& engines = engines_for(row.ok || row.budget != kNoBudget ? "" : kMissingError);
    for (bool track : {true, false}) {
      optest::Frames frames(R"({"xs":[1,2,3,4,5],"o":{"a":1,"b":2}})", track, row.budget);
      frames.item(7, R"("outer")");
      const ContextState before = ContextState::of(frames.ctx());
      const CompiledProgram program = optest::compile(row.rule, engines.plain);
      const EvalResult r = frames.eval(program.root, engines.plain);
      EXPECT_EQ(r.has_value(), row.ok) << row.rule;
      EXPECT_TRUE(ContextState::of(frames.ctx()) == before) << row.rule << " track " << track;
    }
  }
}

}  // namespace
}  // namespace keldra
