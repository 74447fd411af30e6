// `==`, `===`, `!=` and `!==` as operators: argument counts, laziness,
// pairing, charges and where their errors come from.
#include <gtest/gtest.h>

#include "operators/frames_fixture.h"
#include "operators/operator_fixture.h"

namespace keldra {
namespace {

using namespace optest;

EngineConfig missing_is_error() {
  return config_with([](EngineConfig& c) { c.missing_var = MissingVar::Error; });
}

TEST(EqualsOperators, TooFewArgumentsAreRefusedUnevaluated) {
  const Engines e = engines(missing_is_error());
  for (const char* op : {"==", "===", "!=", "!=="}) {
    for (const char* args : {R"([{"var":"a"}])", "[]"}) {
      const std::string rule = std::string("{\"") + op + "\":" + args + "}";
      Outcome o = run(e, rule, "{}");
      EXPECT_EQ(o.text, std::string("Invalid arguments: Invalid Arguments (in operator: ") + op + ")") << rule;
      EXPECT_EQ(o.error.type(), ErrorType::InvalidArguments);
      const CompiledProgram p = compile(rule, e.plain);
      EXPECT_EQ(o.error.path, std::vector<uint32_t>{node_id_of(p.root)}) << rule;
      Frames f("{}", false);
      EXPECT_FALSE(f.eval(p.root, e.plain).has_value());
      EXPECT_EQ(f.ctx().op_count, 1u) << rule;  // the call only: the argument is never evaluated
    }
  }
}

TEST(EqualsOperators, AnswersAndLaziness) {
  const Engines e = engines(missing_is_error());
  const char* data = R"({"a":1,"b":"1","c":"1.0","x":"abc"})";
  expect_cases(e, {
                      {R"({"==":[1,1]})", "{}", "true"},
                      {R"({"==":[1,2]})", "{}", "false"},
                      {R"({"===":[1,1.0]})", "{}", "true"},
                      {R"({"==":[1,"1"]})", "{}", "true"},
                      {R"({"===":[1,"1"]})", "{}", "false"},
                      {R"({"!=":[1,2]})", "{}", "true"},
                      {R"({"!==":[1,2]})", "{}", "true"},
                      {R"({"!=":[1,1]})", "{}", "false"},
                      {R"({"!=":[1,"1"]})", "{}", "false"},
                      {R"({"!==":[1,"1"]})", "{}", "true"},
                      // every later argument against the first, never its neighbour
                      {R"({"==":[{"var":"a"},{"var":"b"},{"var":"c"}]})", data, "true"},
                      {R"({"==":[{"var":"b"},{"var":"a"},{"var":"c"}]})", data, "false"},
                      // stops at the first difference: the absent c is never read
                      {R"({"==":[1,2,{"var":"absent"}]})", data, "false"},
                      {R"({"===":[1,1,{"var":"absent"}]})", data,
                       "Variable not found: absent (in operator: var)"},
                      // != and !== decide by their first two arguments only
                      {R"({"!=":[1,2,3]})", "{}", "true"},
                      {R"({"!=":[1,1,2]})", "{}", "false"},
                      {R"({"!=":[1,2,{"var":"absent"}]})", data, "true"},
                      // the first failure wins, and nothing after it is evaluated
                      {R"({"!=":[{"var":"absent"},{"var":"gone"}]})", data,
                       "Variable not found: absent (in operator: var)"},
                      // the comparison's own errors carry the operator's name
                      {R"({"==":[1,{"var":"x"}]})", data, "Invalid arguments: NaN (in operator: ==)"},
                      {R"({"!=":[1,{"var":"x"}]})", data, "Invalid arguments: NaN (in operator: !=)"},
                      {R"({"===":[1,{"var":"x"}]})", data, "false"},
                  });
  const Engines quiet = engines(config_with([](EngineConfig& c) { c.loose_equality_errors = false; }));
  EXPECT_EQ(run(quiet, R"({"!=":[1,{"var":"x"}]})", data).text, "true");
  EXPECT_EQ(run(quiet, R"({"==":[1,{"var":"x"}]})", data).text, "false");
}

TEST(EqualsOperators, Charges) {
  const Engines e = engines();
  struct Case {
    const char* rule;
    const char* data;
    uint64_t ops;
  };
  const Case cases[] = {
      {R"({"==":[{"var":"a"},{"var":"b"},{"var":"c"}]})", R"({"a":1,"b":1,"c":1})", 4},
      {R"({"==":[{"var":"a"},{"var":"b"},{"var":"c"}]})", R"({"a":1,"b":2,"c":1})", 3},
      {R"({"==":[{"var":"a"},1]})", R"({"a":1})", 2},
      {R"({"!=":[{"var":"a"},2,{"var":"c"}]})", R"({"a":1})", 2},
      {R"({"!=":[{"var":"a"},{"var":"b"}]})", R"({"a":1,"b":2})", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(run(e, c.rule, c.data).ops, c.ops) << c.rule;
  // A third argument past the deciding one cannot exceed the budget.
  EXPECT_EQ(run(e, R"({"==":[{"var":"a"},2,{"var":"c"}]})", R"({"a":1})", /*budget=*/2).text, "false");
  EXPECT_EQ(run(e, R"({"!=":[{"var":"a"},2,{"var":"c"}]})", R"({"a":1})", /*budget=*/2).text, "true");
}

TEST(EqualsOperators, ErrorPathsListTheArgumentBeforeTheCall) {
  const Engines e = engines();
  const char* rule = R"({"!=":[{"var":"a"},{"var":"b"}]})";
  const CompiledProgram p = compile(rule, e.plain);
  Outcome over = run(e, rule, R"({"a":1,"b":2})", /*budget=*/2);
  ASSERT_EQ(over.error.type(), ErrorType::BudgetExceeded);
  const std::vector<uint32_t> expected = {node_id_of(p.root.args()[1]), node_id_of(p.root)};
  EXPECT_EQ(over.error.path, expected);
  // The comparison's own failure: the call is the innermost node.
  Outcome nan = run(e, R"({"==":[{"var":"a"},"abc"]})", R"({"a":1})");
  EXPECT_EQ(nan.error.path, std::vector<uint32_t>{node_id_of(compile(R"({"==":[{"var":"a"},"abc"]})", e.plain).root)});
}

TEST(EqualsOperators, AnswersAreTheStaticBooleans) {
  const EngineCore engine = engines().plain;
  Frames f(R"({"t":true,"f":false})", false);
  for (const char* rule : {R"({"==":[{"var":"t"},true]})", R"({"!==":[{"var":"f"},true]})"}) {
    EvalResult r = f.eval(compile(rule, engine).root, engine);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, static_true()) << rule;
  }
  EvalResult r = f.eval(compile(R"({"===":[{"var":"f"},true]})", engine).root, engine);
  EXPECT_EQ(*r, static_false());
}

// A path against a literal (or another path) is read in place by the
// comparisons' node routines; a traced run takes the general path. Both must
// give the same value or error, charge the same and fail at the same node,
// at every budget around the rule's cost, including where a path misses,
// has a default or the comparison itself fails or charges.
TEST(ComparisonOperators, OperandsReadInPlaceAgreeWithTheGeneralPath) {
  const Engines e = engines();
  const char* data = R"({"a":{"b":"x","n":18,"f":17.5},"s":"abc","t":"2024-01-01T00:00:00+00:00",)"
                     R"("xs":[1,2,3],"ys":[1,2,3]})";
  const char* rules[] = {
      R"({"==":[{"var":"a.b"},"x"]})",
      R"({"!=":[{"var":"a.b"},"y"]})",
      R"({"===":[{"var":"a.n"},18.0]})",
      R"({"!==":[{"var":"a.b"},{"var":"s"}]})",
      R"({">=":[{"var":"a.n"},18]})",
      R"({"<":[17,{"var":"a.f"}]})",
      R"({">":[{"var":"a.f"},{"var":"a.n"}]})",
      R"({"<=":[{"var":"s"},"abd"]})",
      R"({"==":[{"var":"t"},"2024-01-01T00:00:00Z"]})",
      R"({"===":[{"var":"xs"},{"var":"ys"}]})",
      R"({"==":[{"var":"gone"},null]})",
      R"({"==":[{"var":["gone","d"]},"d"]})",
      R"({"==":[{"var":"a.n"},"abc"]})",
      R"({">":[{"var":"a.n"},"abc"]})",
      R"({"==":[{"var":"a"},{"var":"a.b"}]})",
  };
  for (const char* rule : rules) {
    const CompiledProgram p = compile(rule, e.plain);
    for (uint64_t budget : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{4}, uint64_t{5}, kNoBudget}) {
      const Outcome in_place = run(e, rule, data, budget);  // also held against the traced run
      SilentTracer tracer;
      const Outcome general = run_once(e.plain, p, data, budget, &tracer);
      EXPECT_EQ(in_place.error.path, general.error.path) << rule << " under " << budget;
    }
  }
}

}  // namespace
}  // namespace keldra
