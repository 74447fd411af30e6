// `max` and `min`: candidates from the arguments or from one array, the
// comparison through doubles, the answers for empty input and for values
// that never win, the input read straight from the data against the input
// evaluated, and the charges.
#include <gtest/gtest.h>

#include <string>

#include "eval/eval_fixture.h"
#include "operators/rule_run.h"
#include "rules/arena/value/walk_path.h"
#include "rules/eval/operator_entries.h"
#include "rules/operators/math/min_max.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";
// inf, -inf and NaN, as arithmetic makes them.
constexpr const char* kInf = R"({"*":[1e308,10]})";
constexpr const char* kNegInf = R"({"*":[-1e308,10]})";
constexpr const char* kNan = R"({"+":[{"*":[1e308,10]},{"*":[-1e308,10]}]})";

TEST(MinMax, SeveralArguments) {
  run_cases({
      {R"({"max":[1,2,3]})", "3"},
      {R"({"min":[1,2.5,-4]})", "-4"},
      {R"({"max":[1,{"var":"b"},2.5]})", "7", R"({"b":7})"},
      // Of equal values the first stays: 2 and 2.0, 0 and -0.0, integers
      // beyond 2^53 that meet in one double.
      {R"({"max":[2,2.0]})", "2"},
      {R"({"max":[2.0,2]})", "2.0"},
      {R"({"max":[0,-0.0]})", "0"},
      {R"({"min":[-0.0,0]})", "-0.0"},
      {R"({"max":[9007199254740993,9007199254740992]})", "9007199254740993"},
      {R"({"max":[9007199254740992,9007199254740993]})", "9007199254740992"},
      {R"({"min":[9223372036854775807,9223372036854775806]})", "9223372036854775807"},
      // Texts are no numbers, numeric or not; arrays are spread only alone.
      {R"({"max":[1,"5"]})", kInvalid},
      {R"({"max":[1,null]})", kInvalid},
      {R"({"max":[[1,2,3],3]})", kInvalid},
      {R"({"min":[1,{"throw":"x"},{"var":"nope"}]})", R"(Thrown: {"type":"x"})", "{}", kMissingError},
      {R"({"min":[true,{"throw":"x"}]})", kInvalid},
      {R"({"max":[]})", kInvalid},
      {R"({"min":[]})", kInvalid},
  });
}

TEST(MinMax, OneArgument) {
  run_cases({
      {R"({"max":5})", "5"},
      {R"({"min":[2.5]})", "2.5"},
      {R"({"max":"5"})", kInvalid},
      {R"({"max":[[1,2,3]]})", kInvalid},
      {R"({"max":[[]]})", kInvalid},
      {R"({"max":{"var":"a"}})", "9", R"({"a":[4,9,2]})"},
      {R"({"min":{"var":"a"}})", "2", R"({"a":[4,9,2]})"},
      {R"({"max":{"var":"a.1"}})", "3.5", R"({"a":[0,[1,3.5]]})"},
      {R"({"max":{"var":""}})", "3", "[3,1]"},
      {R"({"max":{"var":"a"}})", kInvalid, R"({"a":[]})"},
      {R"({"max":{"var":"a"}})", kInvalid, R"({"a":null})"},
      {R"({"max":{"var":"a"}})", kInvalid, R"({"a":{"b":1}})"},
      {R"({"max":{"var":"a"}})", kInvalid, R"({"a":true})"},
      {R"({"max":{"var":"a"}})", kInvalid, R"({"a":[1,"2"]})"},
      {R"({"max":{"var":"a"}})", kInvalid, "{}"},
      {R"({"max":{"var":"a"}})", "Variable not found: a", "{}", kMissingError},
      {R"({"max":{"var":["a",[7]]}})", "7", "{}"},
      // Inside a `try` handler the data is the caught value, not the root.
      {R"({"try":[{"throw":{"var":"e"}},{"max":{"var":"xs"}}]})", "5", R"({"xs":[100],"e":{"xs":[1,5]}})"},
      {R"({"try":[{"throw":{"var":"e"}},{"max":{"var":""}}]})", kInvalid, R"({"e":{"xs":[1]}})"},
  });
}

// NaN never wins, nor a value equal to the starting bound: null.
TEST(MinMax, ValuesThatNeverWin) {
  const std::string inf = kInf, neg = kNegInf, nan = kNan;
  const struct {
    std::string rule;
    const char* expect;
  } rows[] = {
      {R"({"max":[)" + nan + "," + nan + "]}", "null"},
      {R"({"min":[)" + nan + "]}", "nan"},  // one argument: a number is its own answer
      {R"({"max":[)" + neg + "," + neg + "]}", "null"},
      {R"({"min":[)" + inf + "," + inf + "]}", "null"},
      {R"({"max":[)" + inf + "," + neg + "]}", "inf"},
      {R"({"min":[)" + nan + ",1," + neg + "]}", "-inf"},
      {R"({"max":[)" + nan + ",-3]}", "-3"},
  };
  for (const auto& row : rows) run_cases({{row.rule.c_str(), row.expect}});
}

// The input of one argument read from the root data without evaluating the
// path, against the path evaluated: the same answers, one operation less.
TEST(MinMax, DirectInputAgreesWithTheEvaluatedInput) {
  const EngineCore& engine = engine_for("", false);
  const char* data[] = {R"({"a":[4,9,2],"b":{"c":[1.5,-2]}})", R"({"a":[],"b":{"c":7}})", R"({"a":5,"b":[]})",
                        R"({"a":[1,"x"],"b":{"c":null}})", R"({"a":{"x":1},"b":{"c":[0,-0.0]}})", "[8,3]", "{}"};
  for (const char* rule : {R"({"max":{"var":"a"}})", R"({"min":{"var":"b.c"}})", R"({"max":{"var":""}})"}) {
    const CompiledProgram program = optest::compile(rule, engine);
    ASSERT_NE(program.root.input_form(), ArrayInputForm::InputEvaluate) << rule;
    const bool largest = program.root.op() == OperatorId::Max;
    for (const char* d : data) {
      uint64_t ops[2];
      std::string text[2];
      bool found = false;
      for (const ArrayInputForm form : {program.root.input_form(), ArrayInputForm::InputEvaluate}) {
        evaltest::Direct direct(d);
        const std::vector<CompiledNode>& args = program.root.args();
        EvalResult r = largest ? eval_max(args.data(), args.size(), form, *direct.ctx, engine, direct.arena)
                               : eval_min(args.data(), args.size(), form, *direct.ctx, engine, direct.arena);
        const int i = form == ArrayInputForm::InputEvaluate ? 1 : 0;
        text[i] = evaltest::text_of(r);
        ops[i] = direct.ctx->op_count;
        found = walk_path(&direct.data, args[0].path()) != nullptr;
      }
      EXPECT_EQ(text[0], text[1]) << rule << " over " << d;
      // A path that finds nothing is evaluated on both ways.
      EXPECT_EQ(ops[0] + (found ? 1 : 0), ops[1]) << rule << " over " << d;
    }
  }
}

// One argument: its size (items, entries or 1), charged before the scan;
// the path itself is free at the top scope. Several: nothing of their own.
TEST(MinMaxCharges, OperationsAndBudget) {
  expect_operations("", {
      {R"({"max":{"var":"a"}})", R"({"a":[4,9,2]})", 4},
      {R"({"max":5})", "null", 2},
      {R"({"max":[1,{"var":"b"},3]})", R"({"b":2})", 2},
      {R"({"min":{"var":"a"}})", R"({"a":7})", 2},
      {R"({"try":[{"throw":{"var":"e"}},{"max":{"var":"xs"}}]})", R"({"e":{"xs":[1,5]}})", 7},
  });
  const EngineCore& engine = engine_for("", false);
  const char* data = R"({"a":[1,2,3,4,5,6,7,8,9,"x"]})";
  EXPECT_EQ(run_rule(R"({"max":{"var":"a"}})", data, engine, 10).text,
            "Operation budget exceeded: 11 operations charged against a budget of 10");
  EXPECT_EQ(run_rule(R"({"max":{"var":"a"}})", data, engine, 11).text, kInvalid);
  // An object's entries, then the failure.
  EXPECT_EQ(run_rule(R"({"max":{"var":"o"}})", R"({"o":{"a":1,"b":2}})", engine, 2).text,
            "Operation budget exceeded: 3 operations charged against a budget of 2");
  // An array written into the rule fails without being looked at.
  EXPECT_EQ(run_rule(R"({"max":[[1,2,3]]})", "null", engine, 1).text, kInvalid);
}

}  // namespace
}  // namespace keldra
