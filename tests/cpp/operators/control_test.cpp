// `if`, `switch`, `exists`, `??` and `type`: results by argument count and
// form, laziness (arguments that are not needed are never evaluated), the
// operations charged and the trace steps recorded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "operators/rule_run.h"
#include "rules/arena/context/tracer.h"
#include "rules/operators/control.h"

namespace keldra {
namespace {

using namespace ruletest;

// With this configuration a read of an absent variable is an error instead of null. Rows pair it
// with `{"var":"nope"}` as a probe: an ordinary answer proves the argument was left unevaluated,
// while the message below proves it was reached.
constexpr const char* kMissingError = R"({"missing_var":"error"})";
constexpr const char* kNotFoundNope = "Variable not found: nope";

// Arguments are taken as condition and result pairs, and one left over at the end is the else
// value. For `[false,1,"",2,3]`, false skips 1, the empty text is falsy and skips 2, and 3 stands
// alone, so the answer is 3. A single argument follows the same rule and comes back as it is,
// which is why `[0]` gives 0 and not null. An operand that is not written as an array is rejected,
// even a `var` that could yield one.
TEST(ControlIf, ArgumentCounts) {
  run_cases({
      {R"({"if":[]})", "null"},
      {R"({"if":[0]})", "0"},
      {R"({"if":[false]})", "false"},
      {R"({"if":[{"var":"a"}]})", "7", R"({"a":7})"},
      {R"({"if":[true,1]})", "1"},
      {R"({"if":[false,1]})", "null"},
      {R"({"if":[true,1,2]})", "1"},
      {R"({"if":[false,1,2]})", "2"},
      {R"({"if":[false,1,null,2]})", "null"},
      {R"({"if":[false,1,"x",2]})", "2"},
      {R"({"if":[false,1,"x",2,3]})", "2"},
      {R"({"if":[false,1,"",2,3]})", "3"},
      {R"({"?:":[false,1,"",2,3]})", "3"},
      {R"({"if":[{"var":"c"},{"var":"a"},{"var":"b"}]})", "[1]", R"({"c":"yes","a":[1],"b":2})"},
      {R"({"if":true})", kInvalid},
      {R"({"if":"x"})", kInvalid},
      {R"({"?:":{"var":"c"}})", kInvalid},
  });
}

// Runs one condition under three evaluators. In the table javascript and python agree on each row,
// empty arrays and objects being falsy for both; the NaN rule at the end is what tells them apart.
// The strict_boolean column treats only null and false as falsy, so 0, empty text and empty
// containers choose "t".
TEST(ControlIf, Truthiness) {
  constexpr const char* kPython = R"({"truthy_evaluator":"python"})";
  constexpr const char* kStrictBool = R"({"truthy_evaluator":"strict_boolean"})";
  // The condition is pasted into a JSON object as raw text, so a text condition needs its own
  // escaped quotes. The results are JSON too, hence the quoted "t" and "f".
  struct Row {
    const char* condition;  // JSON data
    const char* results[3];  // javascript, python, strict_boolean
  };
  const Row rows[] = {
      {"null", {"\"f\"", "\"f\"", "\"f\""}},
      {"false", {"\"f\"", "\"f\"", "\"f\""}},
      {"true", {"\"t\"", "\"t\"", "\"t\""}},
      {"0", {"\"f\"", "\"f\"", "\"t\""}},
      {"-0.0", {"\"f\"", "\"f\"", "\"t\""}},
      {"0.5", {"\"t\"", "\"t\"", "\"t\""}},
      {"\"\"", {"\"f\"", "\"f\"", "\"t\""}},
      {"\"0\"", {"\"t\"", "\"t\"", "\"t\""}},
      {"\"false\"", {"\"t\"", "\"t\"", "\"t\""}},
      {"\" \"", {"\"t\"", "\"t\"", "\"t\""}},
      {"[]", {"\"f\"", "\"f\"", "\"t\""}},
      {"[0]", {"\"t\"", "\"t\"", "\"t\""}},
      {"{}", {"\"f\"", "\"f\"", "\"t\""}},
  };
  // The order must match the columns of Row::results, since one index m picks both the
  // configuration and the expected answer.
  const char* configs[3] = {"", kPython, kStrictBool};
  for (const Row& row : rows) {
    // Kept in a named string because the case rows take only a pointer to its characters, which
    // has to stay valid while run_cases works.
    const std::string data = std::string(R"({"c":)") + row.condition + "}";
    for (int m = 0; m < 3; ++m) {
      // The condition sits in the only pair here, so a falsy value goes straight to the else.
      run_cases({{R"({"if":[{"var":"c"},"t","f"]})", row.results[m], data.c_str(), configs[m]}});
      // A falsy value must now pass a second pair, whose condition is false, before it reaches
      // "f". This covers the step from one pair to the next as well as the truth test itself.
      run_cases({{R"({"if":[{"var":"c"},"t",false,1,"f"]})", row.results[m], data.c_str(), configs[m]}});
    }
  }
  // NaN: falsy for javascript, truthy for python.
  const char* nan_rule = R"({"if":[{"*":[{"*":[1e308,10]},0]},"t","f"]})";
  // 1e308 times 10 overflows to infinity, and infinity times 0 is NaN. The rule has to compute it
  // because JSON has no way to write NaN.
  run_cases({{nan_rule, "\"f\""}, {nan_rule, "\"t\"", "null", kPython}});
}

// Accepts only texts with an even number of bytes. It disagrees on purpose with the built-in
// evaluators, for which "abc" and true are truthy, so a falsy answer for those shows that this
// predicate was asked.
class EvenLength final : public TruthyPredicate {
 public:
  bool test(const OwnedValue& v) const override { return v.is_string() && v.as_string().size() % 2 == 0; }
};

TEST(ControlIf, CustomTruthiness) {
  EngineSetup setup = default_engine_setup();
  // The predicate has to be in the configuration before the next statement, which moves the whole
  // setup into the engine.
  setup.config.truthy_evaluator = TruthyEvaluator::with_predicate(std::make_shared<EvenLength>());
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  EXPECT_EQ(run_rule(R"({"if":[{"var":"c"},"t","f"]})", R"({"c":"ab"})", engine).text, "\"t\"");
  EXPECT_EQ(run_rule(R"({"if":[{"var":"c"},"t","f"]})", R"({"c":"abc"})", engine).text, "\"f\"");
  EXPECT_EQ(run_rule(R"({"if":[{"var":"c"},"t","f"]})", R"({"c":true})", engine).text, "\"f\"");
}

// The first three rows put a failing argument where the walk must not go: the else after a true
// condition, the result of a false one, and whatever follows the chosen pair. The last two put it
// in a condition that the walk does reach, first or later, and there the error becomes the result
// of the whole `if`.
TEST(ControlIf, OnlyTheChosenBranchRuns) {
  run_cases({
      {R"({"if":[true,1,{"var":"nope"}]})", "1", "null", kMissingError},
      {R"({"if":[false,{"var":"nope"},2]})", "2", "null", kMissingError},
      {R"({"if":[false,{"var":"nope"},true,3,{"throw":"x"}]})", "3", "null", kMissingError},
      {R"({"if":[{"var":"nope"},1,2]})", kNotFoundNope, "null", kMissingError},
      {R"({"if":[false,1,{"var":"nope"},2,3]})", kNotFoundNope, "null", kMissingError},
  });
}

// A case is an array of a value and a result; the first case equal to the subject wins, then the
// default, then null. Texts that read as durations or date-times are compared by what they mean:
// "24h" equals "1d", and 01:00 at +01:00 is the same instant as 00:00Z. That holds only at the top
// level, for inside arrays `["24h"]` and `["1d"]` differ and the default is taken. Numbers match
// by value, so 1 equals 1.0, and objects match whatever the order of their keys.
TEST(ControlSwitch, Cases) {
  constexpr const char* kAB = R"([["a",1],["b",2]])";
  // These three strings are named so that they outlive the run_cases call below, which receives
  // pointers into them.
  const std::string with_default = std::string(R"({"switch":[{"var":"s"},)") + kAB + ",0]}";
  const std::string without = std::string(R"({"switch":[{"var":"s"},)") + kAB + "]}";
  const std::string matched = std::string(R"({"match":[{"var":"s"},)") + kAB + ",0]}";
  // In the row that starts its list with 5, `[1]` and `[]`, none of the three has both a value and
  // a result, so the walk passes over them to `[1,"A","B"]`. The `nope` probes show what stays
  // unevaluated: an argument after the default, a case list that is itself an expression, a list
  // element that is not an array, and the result of a case that did not match.
  run_cases({
      {with_default.c_str(), "2", R"({"s":"b"})"},
      {with_default.c_str(), "0", R"({"s":"c"})"},
      {without.c_str(), "null", R"({"s":"c"})"},
      {matched.c_str(), "2", R"({"s":"b"})"},
      {matched.c_str(), "0", R"({"s":"c"})"},
      // Strict equality, no coercion.
      {R"({"switch":[1,[["1","A"],[true,"B"],[1,"C"]]]})", R"("C")"},
      {R"({"switch":[1,[[1.0,"A"]]]})", R"("A")"},
      {R"({"switch":[null,[[0,"A"],["","B"],[null,"C"]]]})", R"("C")"},
      {R"({"switch":["24h",[["1d","A"]],"D"]})", R"("A")"},
      {R"({"switch":["2024-01-01T01:00:00+01:00",[["2024-01-01T00:00:00Z","A"]],"D"]})", R"("A")"},
      {R"({"switch":[[1,2],[[[1,2],"A"]],"D"]})", R"("A")"},
      {R"({"switch":[{"var":"p"},[[{"var":"o"},"A"]],"D"]})", R"("A")", R"({"p":{"a":1,"b":2},"o":{"b":2,"a":1}})"},
      {R"({"switch":[["24h"],[[["1d"],"A"]],"D"]})", R"("D")"},
      {R"({"switch":[1,[[1,"A"],[1,"B"]]]})", R"("A")"},
      // Elements that are no cases are skipped; a case's third element is ignored.
      {R"({"switch":[1,[5,[1],[],[1,"A","B"]],"D"]})", R"("A")"},
      {R"({"switch":[1,[[2,"A"]],"D",{"var":"nope"}]})", R"("D")", "null", kMissingError},
      // A case list that is not written as an array is never evaluated.
      {R"({"switch":[1,{"var":"nope"},"D"]})", R"("D")", R"({"cases":[[1,"A"]]})", kMissingError},
      {R"({"switch":[1,[{"var":"nope"},[1,"A"]],"D"]})", R"("A")", "null", kMissingError},
      {R"({"switch":[1,[[2,{"var":"nope"}],[1,"A"]]]})", R"("A")", "null", kMissingError},
  });
}

// With fewer than two arguments there is no case list, so the answer is null and not even the
// subject is evaluated: the `nope` rows would fail otherwise. An operand that is not an array
// counts as a lone subject and, unlike with `if`, is no error.
TEST(ControlSwitch, TooFewArgumentsAndOperandForms) {
  run_cases({
      {R"({"switch":[]})", "null"},
      {R"({"switch":[{"var":"nope"}]})", "null", "null", kMissingError},
      {R"({"switch":5})", "null"},
      {R"({"switch":{"var":"nope"}})", "null", "null", kMissingError},
      {R"({"match":[1]})", "null"},
  });
}

// One rule is driven to a different depth by each row. With x = 1 the literal case matches and the
// absent y is not read; with x = 2 the second case needs y; with x = 3 both cases fail and z is
// read. In the last row y is needed but absent, and the error ends the switch instead of moving on
// to the default.
TEST(ControlSwitch, ComputedCasesAreEvaluatedOnlyWhenReached) {
  const char* rule = R"({"switch":[{"var":"x"},[[1,"A"],[{"var":"y"},"B"]],{"var":"z"}]})";
  run_cases({
      {rule, R"("A")", R"({"x":1})", kMissingError},
      {rule, R"("B")", R"({"x":2,"y":2})", kMissingError},
      {rule, R"("Z")", R"({"x":3,"y":2,"z":"Z"})", kMissingError},
      {rule, "Variable not found: y", R"({"x":2})", kMissingError},
  });
}

// Records the id of each traced node, in the order the steps end.
class IdRecorder final : public TraceRecorder {
 public:
  // Starts are ignored because a node ends after the nodes it evaluates, so the order of the ends
  // alone puts the operator last.
  void begin_node(const ArenaValue&) override {}
  // Only the id is kept. The result is dropped, so a failed step would be recorded like a
  // successful one.
  void end_node(uint32_t id, const Result<const ArenaValue*>&) override { ids.push_back(id); }
  std::vector<uint32_t> ids;
};

// Ties the lazy walk to what can be observed from outside: which nodes leave a trace step, and how
// many operations are charged for nodes and for comparing values. The literal parts of the rule
// neither leave a step nor cost a node.
TEST(ControlSwitch, TraceAndCharges) {
  const char* rule = R"({"switch":[{"var":"x"},[[1,"A"],[{"var":"y"},"B"]],{"var":"z"}]})";
  const EngineCore& engine = engine_for("", false);
  IdRecorder two;
  const Outcome second = run_rule(rule, R"({"x":2,"y":2})", engine, kNoBudget, &two);
  EXPECT_EQ(second.text, R"("B")");
  EXPECT_EQ(two.ids.size(), 3u);  // x, y, then the switch itself
  IdRecorder one;
  const Outcome first = run_rule(rule, R"({"x":1})", engine, kNoBudget, &one);
  EXPECT_EQ(first.text, R"("A")");
  // An ASSERT, because the next line indexes the second id and must not run on a shorter list.
  ASSERT_EQ(one.ids.size(), 2u);  // x and the switch
  // The switch reports the same id in both runs although it is the second step in one and the
  // third in the other, so an id belongs to the node in the rule and not to its turn in the run.
  EXPECT_EQ(one.ids[1], two.ids[2]);

  // Constant cases cost nothing: the switch and the subject.
  const char* constant = R"({"switch":[{"var":"x"},[[1,"a"],[2,"b"]],"d"]})";
  // One for the switch and one for `x`. The literal case values 1 and 2 and the result "b" add
  // nothing, though both cases are compared.
  EXPECT_EQ(run_rule(constant, R"({"x":2})", engine).ops, 2u);
  EXPECT_EQ(run_rule(constant, R"({"x":2})", engine, 1).text,
            "Operation budget exceeded: 2 operations charged against a budget of 1");
  // A budget is exceeded only by going past it: 2 operations against a budget of 2 still succeed.
  EXPECT_EQ(run_rule(constant, R"({"x":2})", engine, 2).text, R"("b")");
  // Two objects of three entries compared: 3 + 3 + 9 on top of the nodes.
  const Outcome objects =
      run_rule(R"({"switch":[{"var":"p"},[[{"var":"o"},"A"]]]})",
               R"({"p":{"a":1,"b":2,"c":3},"o":{"c":3,"b":2,"a":1}})", engine);
  EXPECT_EQ(objects.text, R"("A")");
  // The first 3 are the switch, `p` and `o`. The other 15 are the comparison, 3 + 3 + 9 for two
  // objects of three entries, which makes 18.
  EXPECT_EQ(objects.ops, 3u + 15u);
  // Texts compared: the shorter of each pair per 64 bytes, up to the match;
  // a constant case as a computed one.
  const std::string x200(200, 'x'), x100(100, 'x');
  // The two texts differ in length, so each comparison below has a cost of its own: 100 bytes hold
  // one full block of 64, and 200 bytes hold three.
  const std::string texts = R"({"s":")" + x200 + R"(","t":")" + x100 + R"("})";
  const std::string computed = R"({"switch":[{"var":"s"},[[{"var":"t"},"A"],[{"var":"s"},"B"]]]})";
  EXPECT_EQ(run_rule(computed, texts, engine).text, R"("B")");
  // Four nodes are the switch, the subject `s`, `t` and the second `s`. Comparing 200 with 100
  // bytes charges 100 / 64 = 1, and 200 with 200 bytes charges 200 / 64 = 3, both rounded down,
  // for a total of 8.
  EXPECT_EQ(run_rule(computed, texts, engine).ops, 4u + 1u + 3u);
  // Holds the same two texts as literals, so the comparisons cost what they did before and only
  // the two case nodes fall away, leaving 2 + 1 + 3 = 6.
  const std::string literal = R"({"switch":[{"var":"s"},[[")" + x100 + R"(","A"],[")" + x200 + R"(","B"]]]})";
  EXPECT_EQ(run_rule(literal, texts, engine).text, R"("B")");
  EXPECT_EQ(run_rule(literal, texts, engine).ops, 2u + 1u + 3u);
  // After the first comparison 3 operations are charged; the 3 of the matching one bring the count
  // to 6, so a comparison can exhaust the budget just as a node can.
  EXPECT_EQ(run_rule(literal, texts, engine, 5).text,
            "Operation budget exceeded: 6 operations charged against a budget of 5");
}

// Arguments whose keys are known only at run time. Each one is a key or an array of keys, and the
// walk goes through objects alone: "0" does not index an array, and the number 1 does not stand
// for the key "1". A key whose value is null still exists. An empty array as the argument gives
// false, whereas an empty argument list, tested below, gives true.
TEST(ControlExists, DynamicArguments) {
  run_cases({
      {R"({"exists":[{"var":"k"}]})", "true", R"({"k":"a","a":0})"},
      {R"({"exists":[{"var":"k"}]})", "false", R"({"k":"b","a":0})"},
      {R"({"exists":[["a","b"]]})", "true", R"({"a":{"b":1}})"},
      {R"({"exists":[["a","c"]]})", "false", R"({"a":{"b":1}})"},
      {R"({"exists":[["c","b"]]})", "false", R"({"a":{"b":1}})"},
      {R"({"exists":[["a","b","c"]]})", "true", R"({"a":{"b":{"c":null}}})"},
      {R"({"exists":[["a","0"]]})", "false", R"({"a":["x"]})"},
      {R"({"exists":[["a",1]]})", "false", R"({"a":{"1":2}})"},
      {R"({"exists":[[]]})", "false", R"({"a":1})"},
      {R"({"exists":[1]})", "false", R"({"1":1})"},
      {R"({"exists":[null]})", "false", R"({"a":1})"},
      {R"({"exists":[1,"a"]})", "false", R"({"1":{"a":1}})"},
      {R"({"exists":["a",{"var":"k"}]})", "true", R"({"a":{"b":1},"k":"b"})"},
      {R"({"exists":["b",{"var":"k"}]})", "false", R"({"a":{"b":1},"k":"b"})"},
      {R"({"exists":["a",{"var":"n"},"c"]})", "false", R"({"a":{"b":{"c":1}},"n":7})"},
      // A text that is not a key stops the walk; a missing key does not.
      {R"({"exists":[1,{"throw":"x"}]})", "false"},
      {R"({"exists":["b",{"throw":"x"}]})", R"(Thrown: {"type":"x"})", R"({"a":1})"},
  });
}

// With no keys at all the answer is true for any base, even the number 5. A text is one whole key
// and is not split at dots, so "a.b" finds only an entry of that exact name. The empty text is a
// key like others.
TEST(ControlExists, ConstantKeys) {
  run_cases({
      {R"({"exists":[]})", "true", R"({"a":1})"},
      {R"({"exists":[]})", "true", "5"},
      {R"({"exists":"a"})", "true", R"({"a":null})"},
      {R"({"exists":"a.b"})", "false", R"({"a":{"b":1}})"},
      {R"({"exists":"a.b"})", "true", R"({"a.b":1})"},
      {R"({"exists":["a","b"]})", "true", R"({"a":{"b":null}})"},
      {R"({"exists":["a","b"]})", "false", R"({"a":5})"},
      {R"({"exists":["a","0"]})", "false", R"({"a":["x"]})"},
      {R"({"exists":["a",1]})", "false", R"({"a":{"1":2}})"},
      {R"({"exists":""})", "true", R"({"":1})"},
      {R"({"exists":""})", "false", R"({"a":1})"},
      {R"({"exists":"a"})", "false", "[1]"},
      {R"({"exists":"a"})", "false", R"("a")"},
      {R"({"exists":"a"})", "true", R"({"a":1,"a":2})"},
  });
  // Objects of 32 entries or more answer as small ones do, in any order.
  std::string big = "{";
  // Writes k40 down to k1, so the keys are not in ascending order, and closes the brace after the
  // last one. Forty entries lie above the size of 32 named above, and k41 is just outside the
  // range.
  for (int i = 40; i > 0; --i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i > 1 ? "," : "}");
  // In the third row the data has no entry `k`, so the argument is null, which is no key, and the
  // answer is false.
  run_cases({
      {R"({"exists":"k17"})", "true", big.c_str()},
      {R"({"exists":"k41"})", "false", big.c_str()},
      {R"({"exists":[{"var":"k"}]})", "false", big.c_str()},
  });
}

// Inside an iteration the base is the current scope's data.
TEST(ControlExists, CurrentScope) {
  const EngineCore& engine = engine_for("", false);
  Arena arena;
  // The root has only `x` and the item has `y`, so looking for `y` tells which of the two served
  // as the base.
  ArenaValue root = parse_json_arena(R"({"x":1})", arena).value();
  ArenaValue item = parse_json_arena(R"({"y":1,"k":"y"})", arena).value();
  EvalContext ctx(&root, kNoBudget, false);
  ctx.current_frame = ScopeFrame::item(0, &item);

  auto compiled = std::make_unique<ExistsPath>();
  // The node is built by hand so that its scope can be set directly, without a surrounding
  // iteration operator.
  compiled->path.push_back(PathSegment::key("y"));
  compiled->scope = VarScope::CurrentFrame;
  CompiledNode at_item = CompiledNode::exists(std::move(compiled));
  EXPECT_EQ(text_of(eval_node(at_item, ctx, engine, arena)), "true");
  // Only the scope changes; node, context and frame stay the same. The lookup now starts at the
  // root, which has no `y`, so the answer flips to false.
  at_item.exists_path().scope = VarScope::Root;
  EXPECT_EQ(text_of(eval_node(at_item, ctx, engine, arena)), "false");

  std::vector<CompiledNode> dynamic_args;
  // A literal array as the argument makes this an ordinary operator node instead of a compiled
  // path. The same answer shows that this route starts at the current item as well.
  dynamic_args.push_back(CompiledNode::literal(3, OwnedValue::array({OwnedValue::string("y")})));
  CompiledNode dynamic = CompiledNode::builtin(4, OperatorId::Exists, std::move(dynamic_args));
  EXPECT_EQ(text_of(eval_node(dynamic, ctx, engine, arena)), "true");
}

// Only null is passed over; false, 0, empty text and an empty array are answers. An absent
// variable falls through just because it reads as null by default: under the error configuration
// it ends the operator instead of reaching the fallback. A variable that is there but holds null
// still falls through in that configuration.
TEST(ControlCoalesce, FirstPresentValue) {
  run_cases({
      {R"({"??":[]})", "null"},
      {R"({"??":5})", "5"},
      {R"({"??":null})", "null"},
      {R"({"??":[null,null]})", "null"},
      {R"({"??":[null,false]})", "false"},
      {R"({"??":[null,0]})", "0"},
      {R"({"??":[null,""]})", R"("")"},
      {R"({"??":[null,[]]})", "[]"},
      {R"({"??":[[null],{"throw":"x"}]})", "[null]"},
      {R"({"??":[1,{"var":"nope"}]})", "1", "null", kMissingError},
      {R"({"??":[1,{"throw":"x"}]})", "1"},
      {R"({"??":[{"var":"nope"},1]})", kNotFoundNope, "null", kMissingError},
      {R"({"??":[{"var":"nope"},1]})", "1"},
      {R"({"??":[{"var":["nope",4]},1]})", "4"},
      {R"({"??":[{"var":["nope",null]},1]})", "1"},
      {R"({"??":[{"var":"a"},2]})", "2", R"({"a":null})", kMissingError},
  });
  const Outcome three =
      run_rule(R"({"??":[{"var":"nope"},{"var":"a"},{"var":"b"}]})", R"({"a":1})", engine_for("", false));
  EXPECT_EQ(three.text, "1");
  // One for the operator, one for `nope` and one for `a`. Evaluating `b` as well would make it 4.
  EXPECT_EQ(three.ops, 3u);
}

// Every kind but null is present, the kinds only the host puts into data
// included; the answer is the value itself, not a copy.
TEST(ControlCoalesce, EveryKindButNullIsPresent) {
  const EngineCore& engine = engine_for("", false);
  Result<CompiledProgram> program = compile_rule(parse_json_owned(R"({"??":[{"var":"v"},"fallback"]})").value(), engine);
  // An ASSERT, because the loop below dereferences the program; it is compiled once and run on
  // each value.
  ASSERT_TRUE(program.has_value());
  // A shape with a 0 in it has no elements, so this tensor is as empty as the object and the
  // duration beside it: being empty or zero must not count as being null.
  const uint64_t shape[2] = {3, 0};
  // C++ has no arrays of length zero, so one unused byte is declared while the view is given a
  // length of 0. The object entry below serves the same purpose.
  const uint8_t no_bytes[1] = {0};
  const TensorView empty_tensor{shape, 2, no_bytes, 0, DType::U8};
  const ObjectEntry none[1] = {ObjectEntry("unused", ArenaValue::null())};
  const ArenaValue values[] = {
      ArenaValue::object(none, 0),
      ArenaValue::datetime(parse_datetime("2024-01-01T00:00:00Z").value()),
      ArenaValue::duration(Duration{0, 0}),
      ArenaValue::tensor(&empty_tensor),
  };
  for (const ArenaValue& v : values) {
    Arena arena;
    // The root object points at this entry, so it must stay alive until the result has been
    // checked.
    const ObjectEntry entry("v", v);
    const ArenaValue root = ArenaValue::object(&entry, 1);
    EvalContext ctx(&root, kNoBudget, false);
    EvalResult r = eval_node(program->root, ctx, engine, arena);
    ASSERT_TRUE(r.has_value()) << type_name_value(v)->as_string();
    EXPECT_EQ(*r, &entry.value) << type_name_value(v)->as_string();
  }
}

// A text is named after what it parses as. A date-time needs both date and time, so "2024-01-15"
// stays a string, as does a month of 13. An object counts as a date-time or duration only if its
// one key is exactly `datetime` or `timestamp` and holds a text; that text is not parsed, so "not
// a date" still passes. Only the first argument is evaluated: `[1,2]` is two arguments and gives
// "number", while `[[1,2]]` is one array.
TEST(ControlType, Names) {
  run_cases({
      {R"({"type":[]})", R"("null")"},
      {R"({"type":null})", R"("null")"},
      {R"({"type":[1,2]})", R"("number")"},
      {R"({"type":[[1,2]]})", R"("array")"},
      {R"({"type":true})", R"("boolean")"},
      {R"({"type":-2.5})", R"("number")"},
      {R"({"type":0})", R"("number")"},
      {R"({"type":""})", R"("string")"},
      {R"({"type":"7"})", R"("string")"},
      {R"({"type":"abc"})", R"("string")"},
      {R"({"type":"2024"})", R"("string")"},
      {R"({"type":"12:30"})", R"("string")"},
      {R"({"type":"2024-01-15T10:30:00Z"})", R"("datetime")"},
      {R"({"type":"2024-01-15T10:30:00+02:00"})", R"("datetime")"},
      {R"({"type":"2024-01-15T10:30:00"})", R"("datetime")"},
      {R"({"type":"2024-01-15"})", R"("string")"},
      {R"({"type":"2024-13-15T10:30:00Z"})", R"("string")"},
      {R"({"type":"90s"})", R"("duration")"},
      {R"({"type":"5d"})", R"("duration")"},
      {R"({"type":"1d12h"})", R"("duration")"},
      {R"({"type":"1d:2h:3m:4s"})", R"("duration")"},
      {R"({"type":"0d:0h:-1m:-30s"})", R"("duration")"},
      {R"({"type":"5D"})", R"("string")"},
      {R"({"type":"1st"})", R"("string")"},
      {R"({"type":"5 days"})", R"("string")"},
      {R"({"type":"-1d:0h:0m:0s"})", R"("string")"},
      {R"({"type":{"var":"o"}})", R"("datetime")", R"({"o":{"datetime":"not a date"}})"},
      {R"({"type":{"var":"o"}})", R"("duration")", R"({"o":{"timestamp":"x"}})"},
      {R"({"type":{"var":"o"}})", R"("object")", R"({"o":{"datetime":5}})"},
      {R"({"type":{"var":"o"}})", R"("object")", R"({"o":{"datetime":"x","b":1}})"},
      {R"({"type":{"var":"o"}})", R"("object")", R"({"o":{"Datetime":"x"}})"},
      {R"({"type":{"var":"o"}})", R"("object")", R"({"o":{"tensor":{"dtype":"u8","shape":[1],"data":"AA=="}}})"},
      {R"({"type":{"var":"o"}})", R"("object")", R"({"o":{}})"},
      {R"({"type":{"var":"nope"}})", R"("null")"},
      {R"({"type":{"var":"nope"}})", kNotFoundNope, "null", kMissingError},
      {R"({"type":[1,{"throw":"x"}]})", R"("number")"},
      {R"({"type":{"+":["2024-01-01T00:00:00Z","1d"]}})", R"("datetime")"},
  });
}

// Date-time, duration and tensor values, which only the host puts into data.
TEST(ControlType, ValueKinds) {
  Arena arena;
  const uint64_t shape[1] = {2};
  const uint8_t bytes[2] = {1, 2};
  const TensorView view{shape, 1, bytes, 2, DType::U8};
  const ArenaValue values[] = {
      ArenaValue::datetime(parse_datetime("2024-01-01T00:00:00Z").value()),
      ArenaValue::duration(Duration{90, 0}),
      ArenaValue::tensor(&view),
  };
  // Parallel to the values above: the loop pairs them by index, so both lists must keep the same
  // order.
  const char* names[] = {"datetime", "duration", "tensor"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(type_name_value(values[i])->as_string(), names[i]);
}

// Operations charged: the operator's node, then each non-literal argument
// it evaluates; a compiled `exists` costs its one operation.
TEST(ControlCharges, OperationsAndBudget) {
  // In the second row `a` is 0, so its result, the second argument, is skipped; the literal false
  // costs nothing, and the else reads `b`. That makes 3: the `if`, `a` and `b`. A `type` with two
  // arguments costs 2, because the second is not evaluated.
  expect_operations("", {
      {R"({"if":[{"var":"a"},1,2]})", R"({"a":1})", 2},
      {R"({"if":[{"var":"a"},{"var":"a"},false,2,{"var":"b"}]})", R"({"a":0,"b":1})", 3},
      {R"({"exists":["a","b"]})", R"({"a":{"b":1}})", 1},
      {R"({"exists":["a",{"var":"k"}]})", R"({"a":{"b":1},"k":"b"})", 2},
      {R"({"type":[{"var":"a"},{"var":"b"}]})", R"({"a":1})", 2},
      {R"({"type":[]})", "null", 1},
  });
  // The `if` is charged first and fits the budget of 1; evaluating `a` makes it 2 and stops the
  // run before a branch is chosen.
  EXPECT_EQ(run_rule(R"({"if":[{"var":"a"},1,2]})", R"({"a":1})", engine_for("", false), 1).text,
            "Operation budget exceeded: 2 operations charged against a budget of 1");
  // Constant applications are computed when the rule is compiled.
  for (const char* rule :
       {R"({"??":[null,5]})", R"({"if":[true,5,6]})", R"({"type":"1d"})", R"({"switch":[1,[[1,5]]]})"})
    EXPECT_EQ(run_rule(rule, "null", engine_for("", true)).ops, 0u) << rule;
}

}  // namespace
}  // namespace keldra
