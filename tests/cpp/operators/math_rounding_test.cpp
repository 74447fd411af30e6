// `abs`, `ceil` and `floor`: numbers and numeric texts, the number form of
// results, several arguments, the arguments refused whatever the coercion
// settings, laziness, constant calls, charges and trace steps.
#include <gtest/gtest.h>

#include <string>

#include "eval/eval_fixture.h"
#include "operators/rule_run.h"
#include "rules/operators/math/rounding.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

TEST(Rounding, Numbers) {
  run_cases({
      {R"({"abs":-5})", "5"},
      {R"({"abs":-2.5})", "2.5"},
      {R"({"abs":"-3"})", "3"},
      {R"({"ceil":1.2})", "2"},
      {R"({"floor":-1.2})", "-2"},
      {R"({"floor":3.0})", "3"},
      {R"({"ceil":-0.5})", "0"},
      {R"({"abs":-0.0})", "0"},
      {R"({"floor":{"var":"x"}})", "7", R"({"x":7.9})"},
      // Integers pass through their nearest double.
      {R"({"abs":-9223372036854775808})", "9.223372036854776e18"},
      {R"({"abs":9223372036854775807})", "9.223372036854776e18"},
      {R"({"floor":-9223372036854775808})", "-9223372036854775808"},
      {R"({"floor":9007199254740993})", "9007199254740992"},
      {R"({"abs":9007199254740993})", "9007199254740992"},
      {R"({"floor":1e300})", "1e300"},
      // Infinities and NaN pass through.
      {R"({"abs":{"*":[-1e308,10]}})", "inf"},
      {R"({"floor":{"*":[1e308,10]}})", "inf"},
      {R"({"ceil":{"+":[{"*":[1e308,10]},{"*":[-1e308,10]}]}})", "nan"},
  });
}

TEST(Rounding, SeveralArguments) {
  run_cases({
      {R"({"abs":[-1,-2.5,"4"]})", "[1,2.5,4]"},
      {R"({"ceil":[1.1,"-1.1",{"var":"x"}]})", "[2,-1,3]", R"({"x":2.5})"},
      {R"({"floor":[0.5,-0.5]})", "[0,-1]"},
      {R"({"abs":[1,null]})", kInvalid},
      {R"({"abs":[1,true]})", kInvalid},
      {R"({"abs":[1,[2]]})", kInvalid},
      {R"({"abs":[1,"1e400"]})", kInvalid},
      {R"({"abs":[1,"inf"]})", kInvalid},
      {R"({"abs":[1,{"throw":"x"},{"var":"nope"}]})", R"(Thrown: {"type":"x"})", "{}", kMissingError},
      {R"({"abs":[1,"x",{"var":"nope"}]})", kInvalid, "{}", kMissingError},
      {R"({"abs":["x",{"var":"nope"}]})", kInvalid, "{}", kMissingError},
  });
}

// A text is a number when all of it reads as a finite decimal number.
TEST(Rounding, NumberTexts) {
  const struct {
    const char* op;
    const char* text;
    const char* expect;
  } rows[] = {
      {"floor", "2.7", "2"},
      {"floor", "+2.7", "2"},
      {"floor", "-2.7", "-3"},
      {"ceil", "2.7e0", "3"},
      {"ceil", "-0", "0"},
      {"abs", ".5", "0.5"},
      {"abs", "5.", "5"},
      {"abs", "1e-400", "0"},
      {"abs", "-1e-400", "0"},
      {"abs", "007", "7"},
      {"abs", "1E2", "100"},
      {"abs", "1e+2", "100"},
      {"abs", "-.5e1", "5"},
      {"abs", "1.5e308", "1.5e308"},
      {"abs", " 1", kInvalid},
      {"abs", "1 ", kInvalid},
      {"abs", "", kInvalid},
      {"abs", "-", kInvalid},
      {"abs", "+", kInvalid},
      {"abs", ".", kInvalid},
      {"abs", "++1", kInvalid},
      {"abs", "1.2.3", kInvalid},
      {"abs", "0x10", kInvalid},
      {"abs", "1_000", kInvalid},
      {"abs", "1e", kInvalid},
      {"abs", "1e+", kInvalid},
      {"abs", "e5", kInvalid},
      {"abs", "five", kInvalid},
      {"abs", "inf", kInvalid},
      {"abs", "-Infinity", kInvalid},
      {"abs", "NaN", kInvalid},
      {"abs", "1e400", kInvalid},
  };
  for (const auto& row : rows) {
    std::string rule = R"({")";
    rule += row.op;
    rule += R"(":{"var":"s"}})";
    std::string data = R"({"s":")";
    data += row.text;
    data += R"("})";
    run_cases({{rule.c_str(), row.expect, data.c_str()}});
  }
}

// Only numbers and number texts, also under the default coercion settings,
// which make null, booleans and the empty text numbers elsewhere.
TEST(Rounding, RefusedArguments) {
  for (const char* config : {"", R"({"numeric_coercion":{"reject_non_numeric":true}})"}) {
    run_cases({
        {R"({"abs":[null]})", kInvalid, "null", config},
        {R"({"abs":true})", kInvalid, "null", config},
        {R"({"abs":[[1]]})", kInvalid, "null", config},
        {R"({"abs":""})", kInvalid, "null", config},
        {R"({"floor":{"var":"o"}})", kInvalid, R"({"o":{"a":1}})", config},
        {R"({"ceil":{"var":"o"}})", kInvalid, R"({"o":[]})", config},
        {R"({"abs":[]})", kInvalid, "null", config},
    });
  }
  const Outcome none = run_rule(R"({"abs":[]})", "null", engine_for("", true));
  EXPECT_EQ(none.error.operator_name.view(), "abs");
  EXPECT_EQ(none.error.path.size(), 1u);
}

TEST(Rounding, DirectValues) {
  const struct {
    ArenaValue value;
    std::optional<double> expect;
  } rows[] = {
      {ArenaValue::integer(-3), -3.0},
      {ArenaValue::integer(9007199254740993), 9007199254740992.0},
      {ArenaValue::float64(-0.5), -0.5},
      {ArenaValue::string("1e3"), 1000.0},
      {ArenaValue::string("1e400"), std::nullopt},
      {ArenaValue::null(), std::nullopt},
      {ArenaValue::boolean(true), std::nullopt},
      {ArenaValue::duration(Duration{1, 0}), std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(strict_number(row.value), row.expect) << describe(row.value);
}

// A single result is a cell of its own, also for a small integer.
TEST(Rounding, SingleResultIsANewCell) {
  const EngineCore& engine = engine_for("", false);
  const CompiledProgram program = optest::compile(R"({"abs":{"var":"x"}})", engine);
  evaltest::Direct d(R"({"x":-3})");
  const EvalResult r = d.eval(program.root, engine);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(evaltest::text_of(r), "3");
  EXPECT_NE(*r, &static_small_integers()[3]);
}

// Constant calls are computed when the rule is compiled, unless they fail;
// literal arguments cost nothing, each computed one 1.
TEST(RoundingCharges, OperationsAndConstants) {
  EXPECT_EQ(run_rule(R"({"abs":-5})", "null", engine_for("", true)).ops, 0u);
  EXPECT_EQ(run_rule(R"({"abs":"five"})", "null", engine_for("", true)).text, kInvalid);
  expect_operations("", {
      {R"({"abs":-5})", "null", 1},
      {R"({"abs":[-5,2,"3"]})", "null", 1},
      {R"({"floor":[{"var":"a"},1,{"var":"b"}]})", R"({"a":1.5,"b":2})", 3},
  });
  const EngineCore& engine = engine_for("", false);
  EXPECT_EQ(run_rule(R"({"abs":{"var":"a"}})", R"({"a":1})", engine, 1).text,
            "Operation budget exceeded: 2 operations charged against a budget of 1");
}

// Each computed argument records its step before it is read, so an
// argument that is no number still has one.
TEST(RoundingTrace, ArgumentStepsBeforeTheFailure) {
  const EngineCore& engine = engine_for("", false);
  const CompiledProgram program = optest::compile(R"({"abs":[1,{"var":"s"},{"var":"t"}]})", engine);
  evaltest::TestRecorder recorder;
  const optest::Outcome out = optest::run_once(engine, program, R"({"s":"x","t":2})", kNoBudget, &recorder);
  EXPECT_EQ(out.text, "Invalid arguments: Invalid Arguments (in operator: abs)");
  ASSERT_EQ(recorder.steps.size(), 2u);
  EXPECT_EQ(recorder.steps[0].id, node_id_of(program.root.args()[1]));
  EXPECT_EQ(recorder.steps[0].outcome, R"("x")");
  EXPECT_EQ(recorder.steps[1].id, node_id_of(program.root));
}

}  // namespace
}  // namespace keldra
