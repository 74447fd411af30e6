/*
 * Checks what collect_rule_facts reports about a compiled rule: the data paths it reads, the
 * operators it uses, and whether it is deterministic. One table covers built-in operators, while
 * separate tests cover custom or unknown operators and subexpressions wrapped for sharing. Lists
 * are compared as whole vectors, so order and duplicates matter too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimize/optimize_fixture.h"
#include "rules/facts.h"

namespace keldra {
namespace {

using namespace optimizetest;

using Paths = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string_view>;

struct FactsCase {
  const char* rule;
  // A path covers everything beneath it, so reading a.b, a, a.c and b leaves just a and b.
  // Covering goes by whole segments: ab and a.b both stay, with {a, b} sorted before {ab}.
  Paths reads;
  Names operators;
  // True when the path itself is an expression, as in a var of a var. An expression in the default
  // position leaves it false and only adds its own read.
  bool computed_reads = false;
  bool deterministic = true;
};

// Inside a per-item argument a path counts only if it climbs out to the root data: under one map,
// [[2], "y"] is reported as y, while [[1], "index"] adds nothing.
TEST(Facts, ReadsAndOperators) {
  const FactsCase cases[] = {
      {R"({"var": "a.b"})", {{"a", "b"}}, {"val"}},
      {R"({"map": [{"var": "items"}, {"var": "price"}]})", {{"items"}}, {"map", "val"}},
      {R"({"cat": [{"var": "a"}, {"var": "a.b"}]})", {{"a"}}, {"cat", "val"}},
      {R"({"cat": [{"var": "ab"}, {"var": "a.b"}]})", {{"a", "b"}, {"ab"}}, {"cat", "val"}},
      {R"({"cat": [{"var": "a.b"}, {"var": "a"}, {"var": "a.c"}, {"var": "b"}]})", {{"a"}, {"b"}}, {"cat", "val"}},
      {R"({"var": {"var": "k"}})", {{"k"}}, {"val"}, true},
      {R"({"var": {"cat": ["a", "b"]}})", {}, {"cat", "val"}, true},
      {R"({"var": ["x", {"var": "d"}]})", {{"d"}, {"x"}}, {"val"}},
      {R"({"missing": ["a", "b.c"]})", {{"a"}, {"b", "c"}}, {"missing"}},
      {R"({"missing": {"var": "list"}})", {{"list"}}, {"missing", "val"}, true},
      {R"({"missing_some": [1, ["a", "b.c"]]})", {{"a"}, {"b", "c"}}, {"missing_some"}},
      {R"({"fractional": [{"var": "k"}, ["a", 50], ["b", 50]]})", {{"$flagd", "flagKey"}, {"k"}, {"targetingKey"}}, {"fractional", "val"}},
      {R"({"map": [[1], {"fractional": ["x", ["a", 1]]}]})", {{"$flagd", "flagKey"}, {"targetingKey"}}, {"fractional", "map"}},
      {R"({"filter": [{"var": "xs"}, {"var": "x"}]})", {{"xs"}}, {"filter", "val"}},
      {R"({"map": [{"var": "xs"}, {"val": [[2], "y"]}]})", {{"xs"}, {"y"}}, {"map", "val"}},
      {R"({"map": [{"var": "xs"}, {"val": [[1], "index"]}]})", {{"xs"}}, {"map", "val"}},
      {R"({"exists": []})", {}, {"exists"}},
      {R"({"exists": ["a", "b"]})", {{"a", "b"}}, {"exists"}},
      {R"({"throw": "x"})", {}, {"throw"}},
      {R"({"if": true})", {}, {"if"}},
      {R"({"?:": [{"var": "c"}, 1, 2]})", {{"c"}}, {"if", "val"}},
      {R"({"now": []})", {}, {"now"}, false, false},
      {R"({"var": "a.1"})", {{"a", "1"}}, {"val"}},
  };
  for (const FactsCase& c : cases) {
    // The program is a temporary that dies at the end of this statement, so the facts compared
    // below must not point into it.
    const RuleFacts f = collect_rule_facts(program(c.rule)).value();
    EXPECT_EQ(f.reads, c.reads) << c.rule;
    EXPECT_EQ(f.operators, c.operators) << c.rule;
    EXPECT_EQ(f.computed_reads, c.computed_reads) << c.rule;
    EXPECT_EQ(f.deterministic, c.deterministic) << c.rule;
    EXPECT_TRUE(f.custom_operators.empty()) << c.rule;
    EXPECT_FALSE(f.custom_reads) << c.rule;
  }
}

TEST(Facts, CustomOperators) {
  const EngineCore engine = evaltest::engine_with({{"pure", evaltest::sum_op(kPureArity)}, {"host", evaltest::sum_op()}});
  const RuleFacts f =
      collect_rule_facts(program(R"({"cat": [{"pure": [{"var": "x"}]}, {"host": 1}, {"host": 2}]})", engine)).value();
  EXPECT_EQ(f.custom_operators, (std::vector<std::string>{"host", "pure"}));
  EXPECT_EQ(f.reads, (Paths{{"x"}}));
  EXPECT_FALSE(f.deterministic);
  EXPECT_TRUE(f.custom_reads);

  // With pure alone both flags keep their harmless values, so it is host that changed them in the
  // rule above.
  const RuleFacts p = collect_rule_facts(program(R"({"pure": [{"var": "x"}]})", engine)).value();
  EXPECT_TRUE(p.deterministic);
  EXPECT_FALSE(p.custom_reads);
  // An unregistered name is assumed to read its context and not be pure.
  const RuleFacts u = collect_rule_facts(program(R"({"unknown_op": 1})")).value();
  EXPECT_EQ(u.custom_operators, (std::vector<std::string>{"unknown_op"}));
  EXPECT_FALSE(u.deterministic);
  EXPECT_TRUE(u.custom_reads);
}

TEST(Facts, SharedSubexpressionsAreReadThrough) {
  const std::string eight = R"({"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]})";
  const CompiledProgram p = program(R"({"==": [)" + eight + ", " + eight + "]}");
  // If the sum were not shared, the check below would pass without ever meeting a wrapper.
  ASSERT_EQ(p.slot_count, 1u);
  EXPECT_EQ(collect_rule_facts(p).value().reads, (Paths{{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}));
}

}  // namespace
}  // namespace keldra
