/*
 * Checks `!`, `!!`, `and` and `or` by running JSON rules over JSON data and comparing the result
 * text, the operation count or the error with its path. Configurations that differ in truthiness
 * or in the handling of missing variables are turned into engines first, and the rules then run on
 * those. Where text cannot show the point, as with NaN, the identity of a result or the number of
 * predicate calls, a test compiles the rule and evaluates it against a context it holds itself.
 * Each test builds its own engines, so their order does not matter.
 */
#include "rules/operators/logical.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "operators/frames_fixture.h"
#include "operators/operator_fixture.h"
#include "rules/arena/value/lookup.h"

namespace keldra {
namespace {

using namespace optest;

EngineConfig with_truthiness(TruthyEvaluator::Kind kind) {
  EngineConfig c = default_engine_config();
  c.truthy_evaluator = TruthyEvaluator::of(kind);
  return c;
}

TEST(Logical, TruthOfDataValuesUnderEachEvaluator) {
  using K = TruthyEvaluator::Kind;
  const Engines js = engines(with_truthiness(K::Javascript));
  const Engines py = engines(with_truthiness(K::Python));
  const Engines strict = engines(with_truthiness(K::StrictBoolean));
  struct Case {
    const char* value;
    bool javascript, python, strict_boolean;
  };
  // The Javascript and Python columns agree on every row here; NaN, which separates them, has its
  // own test below. StrictBoolean takes only null and false as false, so 0, the empty text and
  // empty containers are true in the last column.
  const Case cases[] = {
      {"null", false, false, false},
      {"false", false, false, false},
      {"true", true, true, true},
      {"0", false, false, true},
      {"0.0", false, false, true},
      {"-0.0", false, false, true},
      {"1", true, true, true},
      {"-1", true, true, true},
      {"0.5", true, true, true},
      {"1e400", true, true, true},  // infinity
      {R"("")", false, false, true},
      {R"("0")", true, true, true},
      {R"("false")", true, true, true},
      {R"(" ")", true, true, true},
      {R"("2024-01-01T00:00:00Z")", true, true, true},  // a text, however it reads
      {"[]", false, false, true},
      {"[0]", true, true, true},
      {"[[]]", true, true, true},
      {"{}", false, false, true},
      {R"({"a":null})", true, true, true},
      {R"({"datetime":"2024-01-01T00:00:00Z"})", true, true, true},
  };
  for (const Case& c : cases) {
    // Each value is read through a variable, so the operators meet it as data and not as a literal
    // in the rule.
    const std::string data = std::string(R"({"v":)") + c.value + "}";
    const std::pair<const Engines*, bool> evaluators[] = {{&js, c.javascript}, {&py, c.python}, {&strict, c.strict_boolean}};
    for (auto [e, truth] : evaluators) {
      EXPECT_EQ(run(*e, R"({"!!":[{"var":"v"}]})", data).text, truth ? "true" : "false") << c.value;
      EXPECT_EQ(run(*e, R"({"!":{"var":"v"}})", data).text, truth ? "false" : "true") << c.value;
      // `and` answers the first false operand, `or` the first true one.
      EXPECT_EQ(run(*e, R"({"and":[{"var":"v"},"next"]})", data).text, truth ? R"("next")" : run(*e, R"({"var":"v"})", data).text)
          << c.value;
      // When the operand itself is the answer, the expected text comes from running the bare
      // variable on the same engine. The row's spelling will not do: 1e400, for one, is read as
      // infinity.
      EXPECT_EQ(run(*e, R"({"or":[{"var":"v"},"next"]})", data).text, truth ? run(*e, R"({"var":"v"})", data).text : R"("next")")
          << c.value;
    }
  }
}

TEST(Logical, NaNDecidesDifferentlyUnderJavascriptAndPython) {
  // JSON has no spelling for NaN, so it is built directly and made the root, which the empty path
  // in the rule then reads. Javascript counts it false, so `and` stops and answers it; the other
  // two count it true and go on to "one".
  const ArenaValue nan = ArenaValue::float64(std::nan(""));
  for (auto [kind, and_answer] : {std::pair{TruthyEvaluator::Kind::Javascript, "NaN"},
                                  std::pair{TruthyEvaluator::Kind::Python, "one"},
                                  std::pair{TruthyEvaluator::Kind::StrictBoolean, "one"}}) {
    const EngineCore engine = engines(with_truthiness(kind)).plain;
    const CompiledProgram p = compile(R"({"and":[{"var":""},"one"]})", engine);
    Arena arena;
    EvalContext ctx(&nan, kNoBudget, false);
    EvalResult r = eval_node(p.root, ctx, engine, arena);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)->is_number() ? "NaN" : "one", std::string(and_answer)) << static_cast<int>(kind);
  }
}

TEST(Logical, TheBooleanShortcutAgreesWithIsTruthy) {
  // Inverts booleans: false tests true and true tests false. A shortcut that answered a boolean by
  // its own value, without asking the predicate, would disagree with is_truthy under this
  // configuration.
  struct Flip final : TruthyPredicate {
    bool test(const OwnedValue& v) const override { return v.is_bool() && !v.as_bool(); }
  };
  EngineConfig custom = default_engine_config();
  custom.truthy_evaluator = TruthyEvaluator::with_predicate(std::make_shared<Flip>());
  for (const EngineConfig& c : {default_engine_config(), with_truthiness(TruthyEvaluator::Kind::Python),
                                with_truthiness(TruthyEvaluator::Kind::StrictBoolean), custom}) {
    for (bool b : {false, true}) {
      const ArenaValue v = ArenaValue::boolean(b);
      EXPECT_EQ(test_truthy(v, c), is_truthy(v, c)) << b;
    }
  }
  EXPECT_TRUE(test_truthy(ArenaValue::boolean(false), custom));  // the predicate decides booleans too
}

TEST(Logical, NotAndDoubleNot) {
  // With missing variables as errors, reading "absent" fails the rule, so a row that holds it and
  // still answers true or false shows that the operand was not evaluated.
  const Engines e = engines(config_with([](EngineConfig& c) { c.missing_var = MissingVar::Error; }));
  // An array after the operator is its argument list: [] means no argument and counts as false,
  // while [[]] passes one empty array and [[0]] a non-empty one.
  expect_cases(e, {
                      {R"({"!":[]})", "null", "true"},
                      {R"({"!!":[]})", "null", "false"},
                      {R"({"!":0})", "null", "true"},
                      {R"({"!":[0]})", "null", "true"},
                      {R"({"!!":"0"})", "null", "true"},
                      {R"({"!!":[[]]})", "null", "false"},
                      {R"({"!!":[[0]]})", "null", "true"},
                      {R"({"!":null})", "null", "true"},
                      {R"({"!":[true,{"throw":"never"}]})", "null", "false"},  // later arguments are ignored
                      {R"({"!!":[1,{"var":"absent"}]})", "{}", "true"},
                      {R"({"!":{"var":"absent"}})", "{}", "Variable not found: absent (in operator: var)"},
                  });
  // Under StrictBoolean 0 and the empty text are true, so the first two answers turn round, while
  // null stays false.
  const Engines strict = engines(with_truthiness(TruthyEvaluator::Kind::StrictBoolean));
  EXPECT_EQ(run(strict, R"({"!":0})").text, "false");
  EXPECT_EQ(run(strict, R"({"!!":""})").text, "true");
  EXPECT_EQ(run(strict, R"({"!":null})").text, "true");
  // One operation for a non-literal argument, none for a literal.
  EXPECT_EQ(run(e, R"({"!":{"var":"a"}})", R"({"a":1})").ops, 2u);
  EXPECT_EQ(run(e, R"({"!":1})").ops, run(e, R"({"!":[]})").ops);
  const CompiledProgram p = compile(R"({"!":{"var":"a"}})", e.plain);
  // The call takes the one operation allowed and the variable needs a second, so the budget runs
  // out in the operand. The error path runs from the inside out, which puts the operand's node at
  // its front.
  Outcome over = run(e, R"({"!":{"var":"a"}})", R"({"a":1})", /*budget=*/1);
  ASSERT_EQ(over.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(over.error.path.front(), node_id_of(p.root.args()[0]));
}

TEST(Logical, AndOrAnswerTheDecidingOperand) {
  // Missing variables are errors here too: {"and":[one,zero,absent]} answers 0 because evaluation
  // stops at zero, while {"and":[true,absent]} has to go on and fails.
  const Engines e = engines(config_with([](EngineConfig& c) { c.missing_var = MissingVar::Error; }));
  const char* data = R"({"one":1,"text":"x","list":[1],"zero":0,"nil":null,"zs":"0","empty":[],"eo":{},"f":0.0,"nf":-0.0})";
  expect_cases(e, {
                      {R"({"and":[]})", "null", "null"},
                      {R"({"or":[]})", "null", "null"},
                      {R"({"and":[{"var":"zero"}]})", data, "0"},  // one operand: itself, never a boolean
                      {R"({"or":[{"var":"nil"}]})", data, "null"},
                      {R"({"and":[{"var":"one"},{"var":"text"},{"var":"list"}]})", data, "[1]"},
                      {R"({"and":[{"var":"one"},{"var":"zero"},{"var":"absent"}]})", data, "0"},
                      {R"({"or":[{"var":"zero"},{"var":"nil"}]})", data, "null"},
                      {R"({"or":[{"var":"zs"},{"var":"absent"}]})", data, R"("0")"},
                      {R"({"or":[true,{"var":"absent"}]})", data, "true"},
                      {R"({"and":[true,{"var":"absent"}]})", data, "Variable not found: absent (in operator: var)"},
                      {R"({"and":[{"var":"empty"},1]})", data, "[]"},
                      {R"({"and":[{"var":"eo"},1]})", data, "{}"},
                      {R"({"or":[{"var":"f"},5]})", data, "5"},
                      {R"({"or":[{"var":"nf"},5]})", data, "5"},
                      {R"({"and":true})", "null", "Invalid arguments: Invalid Arguments (in operator: and)"},
                      {R"({"or":5})", "null", "Invalid arguments: Invalid Arguments (in operator: or)"},
                      {R"({"or":{"var":"one"}})", data, "Invalid arguments: Invalid Arguments (in operator: or)"},
                  });
  const Engines strict = engines(with_truthiness(TruthyEvaluator::Kind::StrictBoolean));
  // The empty list and both zeros are true here, so `and` moves on to 1 and `or` stops at its
  // first operand. The zero comes back as stored, with its fraction and its sign.
  EXPECT_EQ(run(strict, R"({"and":[{"var":"empty"},1]})", data).text, "1");
  EXPECT_EQ(run(strict, R"({"or":[{"var":"f"},5]})", data).text, "0.0");
  EXPECT_EQ(run(strict, R"({"or":[{"var":"nf"},5]})", data).text, "-0.0");
  // Charges: the call and each operand evaluated; literals are free.
  EXPECT_EQ(run(e, R"({"and":[{"var":"one"},{"var":"text"}]})", data).ops, 3u);
  // The false first operand ends the call, so the second is not charged: one for the call and one
  // for "zero", against three in the case above.
  EXPECT_EQ(run(e, R"({"and":[{"var":"zero"},{"var":"text"}]})", data).ops, 2u);
  EXPECT_EQ(run(e, R"({"and":[{"var":"one"},"literal"]})", data).ops, 2u);
  // The answer is the operand's own value, not a copy.
  const CompiledProgram p = compile(R"({"and":[{"var":"one"},{"var":"list"}]})", e.plain);
  Frames f(data, false);
  EvalResult r = f.eval(p.root, e.plain);
  ASSERT_TRUE(r.has_value());
  // Compares pointers, not contents: the result must be the very cell inside the root object. This
  // is why the rule runs on a Frames, whose root the test can reach.
  EXPECT_EQ(*r, object_find(*f.root(), "list"));
}

TEST(Logical, AThrownOperandFailsTheCall) {
  const Engines e = engines();
  const char* rule = R"({"or":[{"throw":"boom"},{"var":"never"}]})";
  const CompiledProgram p = compile(rule, e.plain);
  Outcome o = run(e, rule, "{}");
  ASSERT_EQ(o.error.type(), ErrorType::Thrown);
  // The whole path is compared, from the throwing operand out to the `or`. The ids come from
  // compiling the rule here, while run() is given only its text, so both compilations must number
  // the nodes alike.
  const std::vector<uint32_t> expected = {node_id_of(p.root.args()[0]), node_id_of(p.root)};
  EXPECT_EQ(o.error.path, expected);
}

TEST(Logical, ACustomPredicateIsCalledOncePerTestedOperand) {
  struct Counting final : TruthyPredicate {
    bool test(const OwnedValue& v) const override {
      calls.fetch_add(1);
      return v.is_string() && v.as_string() == "yes";
    }
    // Mutable because test() is const, and cumulative over both rules below.
    mutable std::atomic<int> calls{0};
  };
  // The test keeps its own share of the predicate so that it can read the count after the
  // configuration has taken it.
  auto predicate = std::make_shared<Counting>();
  EngineConfig c = default_engine_config();
  c.truthy_evaluator = TruthyEvaluator::with_predicate(predicate);
  const EngineCore engine = engines(c).plain;
  const CompiledProgram p = compile(R"({"or":[{"var":"a"},{"var":"b"},{"var":"c"}]})", engine);
  Frames f(R"({"a":true,"b":1,"c":"last"})", false);
  EXPECT_EQ(f.text(p.root, engine), R"("last")");
  // true and 1 are not "yes", so both test false, which makes two calls. "last" would fail as
  // well, but `or` answers its final operand untested.
  EXPECT_EQ(predicate->calls.load(), 2);  // never for the last operand
  const CompiledProgram n = compile(R"({"!":[{"var":"c"}]})", engine);
  EXPECT_EQ(f.text(n.root, engine), "true");
  // `!` has to test its only operand, which adds one call to the two before: "last" is not "yes",
  // hence true.
  EXPECT_EQ(predicate->calls.load(), 3);
}

}  // namespace
}  // namespace keldra
