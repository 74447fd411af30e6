#include <gtest/gtest.h>

#include "compile/compile_fixture.h"
#include "eval/eval_fixture.h"
#include "rules/eval/error_locations.h"

namespace keldra {
namespace {

using namespace evaltest;
using testing_compile::compiled;
using testing_compile::unoptimised_engine;

std::string show(const std::vector<ErrorLocation>& locs) {
  std::string s;
  for (const ErrorLocation& l : locs) {
    s.append("[").append(std::to_string(l.node_id)).append(" '").append(l.json_pointer).append("' ");
    s.append(l.operator_name ? *l.operator_name : "-").append(" ");
    s.append(l.arg_index ? std::to_string(*l.arg_index) : "-").append("]");
  }
  return s;
}

// Locations of `ids` in the program of `rule`, compiled without optimisation
// unless an engine is given.
std::string locate(std::string_view rule, std::vector<uint32_t> ids, const EngineCore& engine = unoptimised_engine(),
                   bool templating = false) {
  return show(resolve_error_locations(compiled(rule, engine, templating), ids));
}

TEST(ErrorLocations, RootAndArguments) {
  const char* rule = R"({"if": [{"var": "x"}, 1, 2]})";  // ids: "x" 1, var 2, 1 3, 2 4, if 5
  EXPECT_EQ(locate(rule, {5}), "[5 '' if -]");
  EXPECT_EQ(locate(rule, {2, 5}), "[5 '' if -][2 '/if/0' var 0]");
  EXPECT_EQ(locate(rule, {}), "");
}

TEST(ErrorLocations, BareArgumentGetsAPositionAndNamesAreEscaped) {
  EXPECT_EQ(locate(R"({"+": {"nope": []}})", {1, 2}), "[2 '' + -][1 '/+/0' nope 0]");
  EXPECT_EQ(locate(R"({"/": [1, {"var": "d"}]})", {3, 4}), "[4 '' / -][3 '/~1/1' var 1]");
}

TEST(ErrorLocations, ContainersDefaultsAndTemplateKeys) {
  // ids: 0 1, 0 2, "x" 3, "y" 4, var y 5, var x 6, the template 7, the array 8
  const char* rule = R"([0, {"plain": 0, "a/b~c": {"var": ["x", {"var": "y"}]}}])";
  EXPECT_EQ(locate(rule, {5, 6, 7, 8}, unoptimised_engine(), true),
            "[8 '' - -][7 '/1' - 1][6 '/1/a~1b~0c' var 1][5 '/1/a~1b~0c/var/1' var 1]");
}

TEST(ErrorLocations, OptimisedProgramsKeepTheRulesPlacesAndSkipIdsTheyDropped) {
  // The constant `true` (id 1) is dropped: y sits at position 1 of the
  // compiled node but 2 of the rule. Id 99 was never handed out.
  const EngineCore engine = engine_default();
  const char* rule = R"({"and": [true, {"var": "x"}, {"var": "y"}]})";  // ids: true 1, x 3, y 5, and 6
  EXPECT_EQ(locate(rule, {1, 5, 99, 6}, engine), "[6 '' and -][5 '/and/2' var 2]");
  EXPECT_EQ(locate(rule, {1, 5, 99, 6}), "[6 '' and -][5 '/and/2' var 2][1 '/and/0' - 0]");
}

TEST(ErrorLocations, FollowAnErrorFromEvaluation) {
  EngineConfig cfg = default_engine_config();
  cfg.missing_var = MissingVar::Error;
  const EngineCore engine = engine_with({}, cfg);
  const CompiledProgram program = compiled(R"([1, {"var": "gone"}])", engine);
  Arena arena;
  auto r = eval_entry_text(engine, program, JsonValue(nullptr), arena, kNoBudget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(show(error_locations(r.error(), program)), "[4 '' - -][3 '/1' var 1]");
}

// A shared subexpression's nodes are located where the rule first wrote them.
TEST(ErrorLocations, SharedSubexpressionsAreLocatedAtTheirFirstPlace) {
  EngineConfig cfg = default_engine_config();
  cfg.missing_var = MissingVar::Error;
  const EngineCore engine = engine_with({}, cfg);
  const std::string sum = R"({"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]})";
  const CompiledProgram program = compiled(R"({"==": [)" + sum + ", " + sum + "]}", engine);
  ASSERT_GT(program.slot_count, 0u);
  Arena arena;
  auto r = eval_entry_text(engine, program, JsonValue(nullptr), arena, kNoBudget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(show(error_locations(r.error(), program)),
            "[27 '' == -][13 '/==/0' + 0][5 '/==/0/+/0' * 0][2 '/==/0/+/0/*/0' var 0]");
}

// Locations are read from what the compiler recorded, never from the tree:
// they come out the same after the tree is gone, so an error costs no walk
// of the rule.
TEST(ErrorLocations, NeedNoWalkOfTheRule) {
  CompiledProgram program = compiled(R"({"if": [{"var": "x"}, 1, [0, {"!": {"var": "y"}}]]})");
  const std::vector<uint32_t> ids = {6, 7, 8, 9};  // var y, !, the array, if
  const std::string before = show(resolve_error_locations(program, ids));
  EXPECT_EQ(before, "[9 '' if -][8 '/if/2' - 2][7 '/if/2/1' ! 1][6 '/if/2/1/!/0' var 0]");
  program.root = CompiledNode();
  EXPECT_EQ(show(resolve_error_locations(program, ids)), before);
}

}  // namespace
}  // namespace keldra
