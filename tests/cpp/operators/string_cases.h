// What the text operator tests share: data holding long texts, and rows of
// a rule run under a budget with the outcome and the operations charged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "operators/frames_fixture.h"
#include "operators/rule_run.h"

namespace keldra::stringtest {

// `piece` repeated until the text has `bytes` bytes (cut there).
inline std::string filled(size_t bytes, std::string_view piece = "a") {
  std::string s;
  while (s.size() < bytes) s += piece;
  s.resize(bytes);
  return s;
}

// The data {"key": "text"}; `text` holds no character JSON must escape.
inline std::string text_data(std::string_view key, std::string_view text) {
  return "{\"" + std::string(key) + "\":\"" + std::string(text) + "\"}";
}

// A rule over data, the budget it runs under, the outcome (JSON text, or the
// error's text with its operator) and the operations charged (for
// BudgetExceeded, the counter after the failed charge). Arguments come from
// the data, so that no optimisation computes them before the run.
struct ChargeRow {
  std::string rule;
  std::string data;
  uint64_t budget;
  std::string expect;
  uint64_t ops;
};

inline void expect_charges(std::initializer_list<ChargeRow> rows) {
  for (const ChargeRow& row : rows) {
    const optest::Outcome out = optest::run(ruletest::engines_for(""), row.rule, row.data, row.budget);
    EXPECT_EQ(out.text, row.expect) << row.rule << " with budget " << row.budget;
    EXPECT_EQ(out.ops, row.ops) << row.rule << " with budget " << row.budget;
  }
}

// The text of BudgetExceeded for a counter and a budget, in operator `op`.
inline std::string over_budget(uint64_t spent, uint64_t budget, std::string_view op) {
  return "Operation budget exceeded: " + std::to_string(spent) + " operations charged against a budget of " +
         std::to_string(budget) + " (in operator: " + std::string(op) + ")";
}

// Evaluates `rule` (unoptimised) over `data` in a hand-built context and
// hands the result and the data to `check`.
template <class Check>
void with_result(std::string_view rule, std::string_view data, Check&& check) {
  const EngineCore& engine = ruletest::engine_for("", false);
  const CompiledProgram program = optest::compile(rule, engine);
  optest::Frames f(data, false);
  const EvalResult r = f.eval(program.root, engine);
  ASSERT_TRUE(r.has_value()) << rule;
  check(**r, *f.root());
}

// The configuration under which a missing variable is an error: an
// argument reading one fails if it is evaluated at all.
inline constexpr const char* kMissingIsError = R"({"missing_var":"error"})";

// A call that its operator `op` refuses for its number of arguments, which
// read missing variables: InvalidArguments naming `op`, with the call's node
// first in the error's path and only the call itself charged, so no
// argument was evaluated.
inline void expect_refused(std::string_view rule, std::string_view op) {
  const optest::Engines& e = ruletest::engines_for(kMissingIsError);
  const optest::Outcome out = optest::run(e, rule, "{}");
  EXPECT_EQ(out.text, "Invalid arguments: Invalid Arguments (in operator: " + std::string(op) + ")") << rule;
  const CompiledProgram program = optest::compile(rule, e.plain);
  ASSERT_FALSE(out.error.path.empty()) << rule;
  EXPECT_EQ(out.error.path.front(), node_id_of(program.root)) << rule;
  optest::Frames f("{}", false);
  EXPECT_FALSE(f.eval(program.root, e.plain).has_value()) << rule;
  EXPECT_EQ(f.ctx().op_count, 1u) << rule;
}

}  // namespace keldra::stringtest
