#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/compile_fixture.h"
#include "rules/compile/node_walk.h"

namespace keldra {
namespace {

using testing_compile::compiled;

// The scope selectors of the Var and Exists nodes, in the order they are met.
void collect_scopes(const CompiledNode& node, std::vector<int>& out) {
  if (node.is(NodeKind::Var)) out.push_back(static_cast<int>(node.scope()));
  if (node.is(NodeKind::Exists)) out.push_back(static_cast<int>(node.exists_path().scope));
  for_each_child(node, [&](const CompiledNode& child) { collect_scopes(child, out); });
}

struct ScopeCase {
  const char* rule;
  std::vector<int> scopes;  // 1 root data, 2 current frame, 3 outer frame
  bool track_frames;
};

TEST(ScopeWalk, SelectorsFollowTheLevelAndTheIterationScopes) {
  const ScopeCase cases[] = {
      {R"({"var": "a"})", {1}, false},
      {R"({"exists": "a"})", {1}, false},
      {R"({"map": [{"var": "xs"}, {"var": "y"}]})", {1, 2}, false},
      {R"({"map": [[], {"exists": "y"}]})", {2}, false},
      {R"({"filter": [[], {"var": ["a", {"var": "b"}]}]})", {2, 2}, false},
      // Level 2 goes one frame up: the root from one scope, an outer frame from two.
      {R"({"map": [[], {"val": [[2], "z"]}]})", {1}, false},
      {R"({"map": [[], {"map": [[], {"val": [[2], "z"]}]}]})", {3}, true},
      {R"({"map": [[], {"map": [[], {"val": [[1], "z"]}]}]})", {3}, true},
      // Index and key of an outer frame need the frame stack; of the current one not.
      {R"({"map": [[], {"val": [[1], "index"]}]})", {1}, false},
      {R"({"map": [[], {"map": [[], {"val": [[3], "index"]}]}]})", {1}, true},
      {R"({"map": [[], {"map": [[], {"val": [[1], "key"]}]}]})", {3}, false},
      // `try` scopes its last argument, when there are several.
      {R"({"try": [{"var": "a"}, {"var": "b"}]})", {1, 2}, false},
      {R"({"try": {"var": "a"}})", {1}, false},
      {R"({"reduce": [{"var": "xs"}, {"var": "accumulator"}, {"var": "z"}]})", {1, 2, 1}, false},
      {R"({"sort": [{"var": "xs"}, true, {"var": "k"}]})", {1, 2}, false},
      {R"({"missing": [{"var": "a"}]})", {1}, false},
      // Paths resolved at run time may reach any frame.
      {R"({"val": {"cat": ["a"]}})", {}, true},
      {R"({"var": [{"cat": ["a"]}, 1]})", {}, true},
  };
  for (const ScopeCase& c : cases) {
    const CompiledProgram p = compiled(c.rule);
    std::vector<int> scopes;
    collect_scopes(p.root, scopes);
    EXPECT_EQ(scopes, c.scopes) << c.rule;
    EXPECT_EQ(p.track_frames != 0, c.track_frames) << c.rule;
  }
}

TEST(ScopeWalk, TemplateValuesAreWalked) {
  const CompiledProgram p = compiled(R"({"map": [[], {"a": {"var": "x"}, "b": {"exists": "y"}}]})",
                                     testing_compile::unoptimised_engine(), true);
  std::vector<int> scopes;
  collect_scopes(p.root, scopes);
  EXPECT_EQ(scopes, (std::vector<int>{2, 2}));
}

}  // namespace
}  // namespace keldra
