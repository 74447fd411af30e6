#include <gtest/gtest.h>

#include "eval/eval_fixture.h"
#include "rules/eval/error_locations.h"

namespace keldra {
namespace {

using namespace evaltest;

std::string show(const std::vector<ErrorLocation>& locs) {
  std::string s;
  for (const ErrorLocation& l : locs) {
    s.append("[").append(std::to_string(l.node_id)).append(" '").append(l.json_pointer).append("' ");
    s.append(l.operator_name ? *l.operator_name : "-").append(" ");
    s.append(l.arg_index ? std::to_string(*l.arg_index) : "-").append("]");
  }
  return s;
}

// Locations of `ids` in a program whose root is made by `make`.
struct Recorded {
  uint32_t id;
  const char* pointer;
  uint32_t arg_index;
};
template <class Make>
std::string locate(Make make, std::vector<uint32_t> ids, std::vector<Recorded> recorded = {}) {
  CompiledProgram p;
  p.root = make();
  for (const Recorded& r : recorded) p.source_pointers.add(r.id, r.pointer, r.arg_index);
  return show(resolve_error_locations(p, ids));
}

TEST(ErrorLocations, RootAndArguments) {
  auto root = [] { return builtin(4, OperatorId::If, nodes(root_var(1, {key("x")}), lit(2, "1"), lit(3, "2"))); };
  EXPECT_EQ(locate(root, {4}), "[4 '' if -]");
  EXPECT_EQ(locate(root, {1, 4}), "[4 '' if -][1 '/if/0' var 0]");
  EXPECT_EQ(locate(root, {}), "");
}

TEST(ErrorLocations, BareArgumentGetsAPositionAndNamesAreEscaped) {
  auto plus = [] { return builtin(2, OperatorId::Add, nodes(custom(1, "nope", {}))); };
  EXPECT_EQ(locate(plus, {1, 2}), "[2 '' + -][1 '/+/0' nope 0]");
  auto div = [] { return builtin(3, OperatorId::Divide, nodes(lit(1, "1"), root_var(2, {key("d")}))); };
  EXPECT_EQ(locate(div, {2, 3}), "[3 '' / -][2 '/~1/1' var 1]");
}

TEST(ErrorLocations, ContainersDefaultsAndTemplateKeys) {
  auto root = [] {
    CompiledNode d = root_var(1, {key("y")});
    std::vector<std::pair<std::string, CompiledNode>> entries;
    entries.emplace_back("plain", lit(2, "0"));
    entries.emplace_back("a/b~c", root_var(3, {key("x")}, &d));
    return CompiledNode::array(5, nodes(lit(6, "0"), template_object(4, std::move(entries))));
  };
  EXPECT_EQ(locate(root, {1, 3, 4, 5}),
            "[5 '' - -][4 '/1' - 1][3 '/1/a~1b~0c' var 1][1 '/1/a~1b~0c/var/1' var 1]");
}

TEST(ErrorLocations, SharedSubtreeReportsItsLastUseAndUnknownIdsAreSkipped) {
  auto occurrence = [] { return shared(0, builtin(2, OperatorId::Not, nodes(root_var(1, {key("a")})))); };
  auto root = [&] { return builtin(5, OperatorId::And, nodes(occurrence(), lit(3, "1"), occurrence())); };
  EXPECT_EQ(locate(root, {1, 2, 99, 5}), "[5 '' and -][2 '/and/2' ! 2][1 '/and/2/!/0' var 0]");
}

TEST(ErrorLocations, RecordedPointersNameTheSourceElement) {
  // {"and": [true, {"var":"x"}, {"var":"y"}]} after the constant was
  // dropped: y sits at position 1 of the compiled node but 2 of the rule.
  auto root = [] { return builtin(4, OperatorId::And, nodes(root_var(2, {key("x")}), root_var(3, {key("y")}))); };
  const uint32_t none = SourcePointers::kNoArgIndex;
  std::vector<Recorded> recorded = {{1, "/and/0", 0}, {2, "/and/1", 1}, {3, "/and/2", 2}, {4, "", none}};
  EXPECT_EQ(locate(root, {3, 4}, recorded), "[4 '' and -][3 '/and/2' var 2]");
  EXPECT_EQ(locate(root, {3, 4}), "[4 '' and -][3 '/and/1' var 1]");
}

TEST(ErrorLocations, FollowAnErrorFromEvaluation) {
  EngineConfig cfg = default_engine_config();
  cfg.missing_var = MissingVar::Error;
  EngineCore engine = engine_with({}, cfg);
  auto program = program_of(CompiledNode::array(3, nodes(lit(1, "1"), root_var(2, {key("gone")}))), engine);
  Arena arena;
  auto r = eval_entry_text(engine, *program, JsonValue(nullptr), arena, kNoBudget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(show(error_locations(r.error(), *program)), "[3 '' - -][2 '/1' var 1]");
}

}  // namespace
}  // namespace keldra
