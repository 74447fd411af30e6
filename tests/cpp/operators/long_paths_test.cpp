// Paths and keys of 64 bytes or more, written in the rule or computed, are
// charged their bytes before they are looked up, on every way a path is
// read: constant paths, paths computed at run time, item paths of the array
// operators (whose fast ways do not take them) and the compiled forms of
// `missing`, `missing_some` and `exists`. The answers are those of the same
// rule with a short key; only the charge differs.
#include <gtest/gtest.h>

#include <string>

#include "operators/rule_run.h"
#include "rules/operators/arguments.h"

namespace keldra {
namespace {

using namespace ruletest;

// Every `from` in `text` replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, from.size()) == from) {
      out += to;
      i += from.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// `K` in a row's rule and data stands for the key.
std::string with_key(std::string_view text, std::string_view key) { return replaced(text, "K", key); }

struct Row {
  const char* rule;
  const char* data;
  uint64_t lookups;  // of the key, each charged its bytes
  // Input paths that a short key lets the operator read without evaluating
  // their node (free of charge), and a long one evaluates: one operation.
  uint64_t evaluated = 0;
};

TEST(LongPaths, EveryLookupOfALongKeyIsChargedItsBytes) {
  const Row rows[] = {
      {R"({"missing":["K","x"]})", R"({"K":1})", 1},
      {R"({"missing":[{"var":"p"}]})", R"({"p":"K","K":1})", 1},
      {R"({"missing":[{"var":"l"}]})", R"({"l":["K","x"],"K":1})", 1},
      {R"({"missing_some":[1,["x","K","y"]]})", R"({"K":1})", 1},
      {R"({"missing_some":[1,{"var":"l"}]})", R"({"l":["x","K","y"],"K":1})", 1},
      {R"({"exists":"K"})", R"({"K":1})", 1},
      {R"({"exists":["o","K"]})", R"({"o":{"K":1}})", 1},
      {R"({"exists":{"var":"p"}})", R"({"p":"K","K":1})", 1},
      {R"({"exists":[{"var":"p"},"z"]})", R"({"p":"K","K":{"z":1}})", 1},
      {R"({"var":"K"})", R"({"K":1})", 1},
      {R"({"var":"o.K"})", R"({"o":{"K":1}})", 1},
      {R"({"var":["K",7]})", R"({"o":1})", 1},
      {R"({"val":["o","K"]})", R"({"o":{"K":1}})", 1},
      {R"({"val":{"var":"p"}})", R"({"p":"K","K":1})", 1},
      {R"({"val":[{"var":"p"},"z"]})", R"({"p":"K","K":{"z":1}})", 1},
      {R"({"val":[{"var":"lv"},{"var":"p"}]})", R"({"lv":[0],"p":"K","K":1})", 1},
      {R"({"var":[{"var":"p"},0]})", R"({"p":"K","K":1})", 1},
      {R"({"<":[{"var":"K"},2]})", R"({"K":1})", 1},
      {R"({"max":{"var":"K"}})", R"({"K":[1,2]})", 1, 1},
      {R"({"map":[{"var":"xs"},{"var":"K"}]})", R"({"xs":[{"K":1},{"K":2}]})", 2},
      {R"({"map":[{"var":"K"},{"var":""}]})", R"({"K":[1,2]})", 1, 1},
      {R"({"map":[{"var":"xs"},{"val":[[1],"K"]}]})", R"({"xs":[1,2],"K":5})", 2},
      {R"({"filter":[{"var":"xs"},{"==":[{"var":"K"},1]}]})", R"({"xs":[{"K":1},{"K":2}]})", 2},
      {R"({"all":[{"var":"xs"},{"var":"K"}]})", R"({"xs":[{"K":1},{"K":2}]})", 2},
      {R"({"reduce":[{"var":"xs"},{"+":[{"var":"accumulator"},{"var":"current.K"}]},0]})",
       R"({"xs":[{"K":1},{"K":2}]})", 2},
      {R"({"sort":[{"var":"xs"},true,{"var":"K"}]})", R"({"xs":[{"K":2},{"K":1}]})", 2},
      {R"({"map":[{"var":"xs"},{"missing":["K"]}]})", R"({"xs":[{"K":1},{}]})", 2},
  };
  const std::string key(1000, 'k');
  const uint64_t cost = byte_cost(key.size());
  for (const Row& row : rows) {
    for (const bool optimise : {false, true}) {
      const EngineCore& engine = engine_for("", optimise);
      const Outcome short_key = run_rule(with_key(row.rule, "k"), with_key(row.data, "k"), engine);
      const Outcome long_key = run_rule(with_key(row.rule, key), with_key(row.data, key), engine);
      ASSERT_TRUE(short_key.ok) << row.rule << ": " << short_key.text;
      ASSERT_TRUE(long_key.ok) << row.rule << ": " << long_key.text.substr(0, 200);
      EXPECT_EQ(short_key.text, replaced(long_key.text, key, "k")) << row.rule;
      EXPECT_EQ(long_key.ops, short_key.ops + row.lookups * cost + row.evaluated)
          << row.rule << (optimise ? " (optimised)" : "");
    }
  }
}

// Under a budget, a long path fails before it is looked up; one of 63
// bytes costs what a short one costs.
TEST(LongPaths, TheChargeComesFirstAndStartsAtSixtyFourBytes) {
  const EngineCore& engine = engine_for("", false);
  for (const char* rule : {R"({"missing":["K"]})", R"({"var":"K"})", R"({"exists":"K"})"}) {
    const uint64_t short_ops = run_rule(with_key(rule, "k"), "{}", engine).ops;
    EXPECT_EQ(run_rule(with_key(rule, std::string(63, 'k')), "{}", engine).ops, short_ops) << rule;
    const std::string long_rule = with_key(rule, std::string(64 * 40, 'k'));
    const uint64_t ops = short_ops + 40;
    const Outcome over = run_rule(long_rule, "{}", engine, ops - 1);
    std::string want = "Operation budget exceeded: ";
    want.append(std::to_string(ops)).append(" operations charged against a budget of ").append(std::to_string(ops - 1));
    EXPECT_EQ(over.text, want) << rule;
    EXPECT_TRUE(run_rule(long_rule, "{}", engine, ops).ok) << rule;
  }
}

}  // namespace
}  // namespace keldra
