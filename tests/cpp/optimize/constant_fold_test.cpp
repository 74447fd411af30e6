/*
 * Tests what the compiler computes or removes before a rule ever runs: decided branches, literal
 * operands, double negations, constant arrays and calls whose result depends on their arguments
 * alone. Most tests compile a rule, then write the program back as text or inspect its root's
 * kind, node ids and cache. The cache pointer shows whether folding used the engine's
 * configuration. Other tests run the folded program to show that failures, and the places they are
 * reported at, stay those of the source rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "optimize/optimize_fixture.h"
#include "rules/compile/optimize/constant_fold.h"
#include "rules/compile/optimize/dead_code.h"
#include "rules/compile/prelit.h"
#include "rules/eval/error_locations.h"

namespace keldra {
namespace {

using namespace optimizetest;
using optimizetest::program;

// One rule and the text expected after folding; equal texts mean that the rule must be left alone.
struct RewriteCase {
  const char* rule;
  const char* text;  // the optimised program written back
};

// Rewrites that need no operator to run: dead branches, operand folding and
// double negation.
TEST(ConstantFold, RewritesAsWritten) {
  // A false condition drops its pair, and a true one turns its branch into the final else. `and`
  // and `or` drop leading operands that cannot decide the result and cut everything after one that
  // does, but a trailing `true` stays because it is the value returned. `+` and `*` join leading
  // integers only in some shapes: [1, 2, a, b] becomes [3, a, b], while [1, 2, a] stays. A sum or
  // product beyond 64 bits, such as 9223372036854775807 + 1, is left for run time, as is a list
  // with 2.0 in it. `cat` joins neighbouring strings but not the number 1.
  const RewriteCase cases[] = {
      {R"({"if": [true, "a", "b"]})", R"("a")"},
      {R"({"if": [false, "a"]})", "null"},
      {R"({"if": []})", "null"},
      {R"({"if": [{"var": "x"}]})", R"({"var": "x"})"},
      {R"({"if": [false, "a", {"var": "e"}]})", R"({"var": "e"})"},
      {R"({"if": [{"var": "x"}, "a", false, "b", "c"]})", R"({"if": [{"var": "x"}, "a", "c"]})"},
      {R"({"if": [{"var": "c"}, 1, true, 2, 3]})", R"({"if": [{"var": "c"}, 1, 2]})"},
      {R"({"if": [{"var": "c"}, 1, false, 2]})", R"({"if": [{"var": "c"}, 1]})"},
      {R"({"if": [{"var": "c"}, 1, {"var": "d"}, 2]})", R"({"if": [{"var": "c"}, 1, {"var": "d"}, 2]})"},
      {R"({"and": [true, {"var": "x"}, true]})", R"({"and": [{"var": "x"}, true]})"},
      {R"({"or": [false, {"var": "x"}]})", R"({"var": "x"})"},
      {R"({"and": [{"var": "x"}, false, {"var": "y"}]})", R"({"and": [{"var": "x"}, false]})"},
      {R"({"and": [0, {"var": "x"}]})", "0"},
      {R"({"or": [{"var": "x"}, {"var": "y"}]})", R"({"or": [{"var": "x"}, {"var": "y"}]})"},
      {R"({"+": [1, 2, {"var": "a"}, {"var": "b"}]})", R"({"+": [3, {"var": "a"}, {"var": "b"}]})"},
      {R"({"*": [2, 3, 4, {"var": "a"}, {"var": "b"}]})", R"({"*": [24, {"var": "a"}, {"var": "b"}]})"},
      {R"({"+": [1, 2, {"var": "a"}]})", R"({"+": [1, 2, {"var": "a"}]})"},
      {R"({"+": [1, 2, 3, {"var": "a"}]})", R"({"+": [1, 2, 3, {"var": "a"}]})"},
      {R"({"-": [5, 1, {"var": "a"}, {"var": "b"}]})", R"({"-": [5, 1, {"var": "a"}, {"var": "b"}]})"},
      {R"({"+": [9223372036854775807, 1, {"var": "a"}, {"var": "b"}]})",
       R"({"+": [9223372036854775807, 1, {"var": "a"}, {"var": "b"}]})"},
      {R"({"*": [-9223372036854775807, 2, {"var": "a"}, {"var": "b"}]})",
       R"({"*": [-9223372036854775807, 2, {"var": "a"}, {"var": "b"}]})"},
      {R"({"+": [1, 2.0, 3, {"var": "a"}, {"var": "b"}]})", R"({"+": [1, 2.0, 3, {"var": "a"}, {"var": "b"}]})"},
      {R"({"cat": ["a", "b", {"var": "x"}, "c", "d"]})", R"({"cat": ["ab", {"var": "x"}, "cd"]})"},
      {R"({"cat": ["a", {"var": "x"}, "b"]})", R"({"cat": ["a", {"var": "x"}, "b"]})"},
      {R"({"cat": ["a", 1, "b", "c", {"var": "x"}]})", R"({"cat": ["a", 1, "bc", {"var": "x"}]})"},
      {R"({"!": [{"!": [{"var": "x"}]}]})", R"({"!!": {"var": "x"}})"},
      {R"({"!!": [{"!!": [{"var": "x"}]}]})", R"({"!!": {"var": "x"}})"},
      {R"({"!": [{"!!": [{"var": "x"}]}]})", R"({"!": {"var": "x"}})"},
      {R"({"!!": {"!": {"var": "x"}}})", R"({"!": {"var": "x"}})"},
      {R"({"!": [{"!": [{"!": [{"var": "x"}]}]}]})", R"({"!": {"var": "x"}})"},
      // A decided `if` inside `and` is folded first, then the `and` around it.
      {R"({"and": [{"if": [true, true, 0]}, {"var": "x"}]})", R"({"var": "x"})"},
  };
  for (const RewriteCase& c : cases) EXPECT_EQ(optimised(c.rule), c.text) << c.rule;
}

// Each of these rules would be rewritten by the optimising engine, so a root that is still a call
// shows that the pass did not run.
TEST(ConstantFold, NothingIsRewrittenWithOptimisationOff) {
  const char* rules[] = {
      R"({"if": [true, "a", "b"]})",
      R"({"+": [1, 2, {"var": "a"}, {"var": "b"}]})",
      R"({"cat": ["a", "b", {"var": "x"}]})",
      R"({"!": {"!": {"var": "x"}}})",
  };
  for (const char* rule : rules) {
    const CompiledProgram p = compiled(rule, unoptimised_engine());
    EXPECT_TRUE(p.root.is(NodeKind::Builtin)) << rule;
    // Without folding nothing was taken from the configuration, so no cache is attached.
    EXPECT_EQ(p.cache, nullptr) << rule;
  }
}

TEST(ConstantFold, WrittenBackAsCompiled) {
  // A constant array argument becomes one literal, written compactly.
  EXPECT_EQ(optimised(R"({"max": [[1, 2, 3]]})"), R"({"max": [[1,2,3]]})");
  // Here the inner array stays a node with three children, written with a space after each comma.
  // The spacing is thus what tells a literal from an array node in these texts.
  EXPECT_EQ(optimised(R"({"max": [[1, 2, 3]]})", unoptimised_engine()), R"({"max": [[1, 2, 3]]})");
  // Path arguments are compiled unfolded.
  EXPECT_EQ(optimised(R"({"var": {"cat": ["a", "b"]}})"), R"({"val": {"cat": ["a", "b"]}})");
}

// Folding works from the inside out: an array becomes a literal only when each of its elements
// already is one.
TEST(ConstantFold, NestedArrays) {
  struct Case {
    const char* rule;
    const char* text;
    NodeKind kind;
  };
  // Text and kind are checked together, because a literal and an array node can differ in the text
  // by no more than their spacing.
  const Case cases[] = {
      {R"([[1, [2, [3, "a"]]], {}])", R"([[1,[2,[3,"a"]]],{}])", NodeKind::Literal},
      // An array holding a constant that fails stays, and so do the arrays around it.
      {R"([[{"/": [1, 0]}], [1]])", R"([[{"/": [1, 0]}], [1]])", NodeKind::Array},
      // Unfolded arguments: only the arrays without a call inside are computed.
      {R"({"+": [[[1, 2], [3, {"var": "x"}]]]})", R"({"+": [[[1,2], [3, {"var": "x"}]]]})", NodeKind::Builtin},
      {R"({"+": [[[{"+": [1, 2]}]]]})", R"({"+": [[[{"+": [1, 2]}]]]})", NodeKind::Builtin},
      {R"({"max": [[1, [2]]]})", R"({"max": [[1,[2]]]})", NodeKind::Builtin},
  };
  for (const Case& c : cases) {
    const CompiledProgram p = program(c.rule);
    EXPECT_EQ(written(p.root), c.text) << c.rule;
    EXPECT_EQ(p.root.kind(), c.kind) << c.rule;
  }
  // A literal array as deep as a rule may be: one literal, with its arena form.
  std::string deep = "1";
  // Each round puts the previous text first and adds a number, so two rounds give [[1, 0], 1]. The
  // first number takes one id and each of the 250 levels three, hence 1 + 750 = 751 below.
  for (int i = 0; i < 250; ++i) deep = "[" + deep + ", " + std::to_string(i) + "]";
  const CompiledProgram p = program(deep);
  ASSERT_TRUE(p.root.is(NodeKind::Literal));
  ASSERT_NE(p.root.literal_cell(), nullptr);
  // The literal is held twice, as an owned value and as an arena value, and both must describe the
  // same data.
  EXPECT_EQ(json_text(p.root.literal_cell()->value), json_text(p.root.literal_value()));
  EXPECT_EQ(node_id_of(p.root), 751u);  // a number, then each level's number, array and literal
}

TEST(ConstantFold, RewrittenNodesKeepTheirIdsAndNewLiteralsHaveNone) {
  // Ids of the same rule compiled without folding: the rewrite keeps the
  // operator's id and those of the arguments it keeps.
  const char* rule = R"({"+": [1, 2, {"var": "a"}, {"var": "b"}]})";
  const CompiledProgram plain = compiled(rule, unoptimised_engine());
  const CompiledProgram folded = program(rule);
  std::vector<uint32_t> plain_ids, folded_ids;
  collect_ids(plain.root, plain_ids);
  collect_ids(folded.root, folded_ids);
  // [+, 1, 2, a, b] before; [+, 3, a, b] after.
  ASSERT_EQ(plain_ids.size(), 5u);
  // The ids at places 1 and 2 belonged to the literals 1 and 2 and vanish with them. The merged 3
  // matches no single element of the rule, so it carries kNoNodeId instead of borrowing one of
  // theirs.
  EXPECT_EQ(folded_ids, (std::vector<uint32_t>{plain_ids[0], kNoNodeId, plain_ids[3], plain_ids[4]}));

  const CompiledProgram merged = program(R"({"cat": ["a", "b", {"var": "x"}]})");
  EXPECT_EQ(node_id_of(merged.root.args()[0]), kNoNodeId);

  // The surviving branch of an `if` is the node compiled for it.
  const CompiledProgram branch = program(R"({"if": [true, {"var": "x"}, 0]})");
  EXPECT_EQ(node_id_of(branch.root), 3u);  // "x" took 1, then the Var
  // A literal that folding leaves is computed again and takes a fresh id.
  EXPECT_EQ(node_id_of(program(R"({"if": [false, 1]})").root), 4u);
}

// A fold that relied on truthiness or ran an operator holds only for the configuration it was made
// under. The program records this through its cache, which stays null when no such fold took
// place.
TEST(ConstantFold, ARewriteMakesTheProgramDependOnTheConfiguration) {
  EXPECT_NE(program(R"({"if": [true, {"var": "x"}, 0]})").cache, nullptr);
  EXPECT_NE(program(R"({"cat": ["a", "b", {"var": "x"}]})").cache, nullptr);
  // The condition is read from the data, so nothing could be decided and the program fits any
  // configuration.
  EXPECT_EQ(program(R"({"if": [{"var": "c"}, {"var": "x"}, 0]})").cache, nullptr);
  // Arrays computed at compile time depend on no configuration.
  const CompiledProgram array = program("[1, 2, 3]");
  EXPECT_TRUE(array.root.is(NodeKind::Literal));
  // Three numbers take ids 1 to 3, the array 4, and the literal that replaces it 5.
  EXPECT_EQ(node_id_of(array.root), 5u);
  EXPECT_EQ(array.cache, nullptr);
  const CompiledProgram empty = program("[]");
  EXPECT_TRUE(empty.root.is(NodeKind::Literal));
  // With no elements the array takes id 1 and its literal 2.
  EXPECT_EQ(node_id_of(empty.root), 2u);
  EXPECT_TRUE(program(R"([1, {"var": "x"}])").root.is(NodeKind::Array));
}

// If the folder judged a literal differently from the evaluator, an optimised rule would take
// another branch than an unoptimised one. The table holds the expected answer for each value under
// the three built-in evaluators.
TEST(ConstantFold, LiteralTruthinessFollowsTheEvaluator) {
  using K = TruthyEvaluator::Kind;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    OwnedValue value;
    bool javascript, python, strict;
  };
  std::vector<Case> cases;
  cases.push_back({OwnedValue::null(), false, false, false});
  cases.push_back({OwnedValue::boolean(false), false, false, false});
  cases.push_back({OwnedValue::boolean(true), true, true, true});
  cases.push_back({OwnedValue::integer(0), false, false, true});
  cases.push_back({OwnedValue::integer(-3), true, true, true});
  cases.push_back({OwnedValue::float64(0.0), false, false, true});
  cases.push_back({OwnedValue::float64(-0.0), false, false, true});
  // NaN is the one row where the JavaScript and Python rules differ: falsy in the first, truthy in
  // the second.
  cases.push_back({OwnedValue::float64(nan), false, true, true});
  cases.push_back({OwnedValue::float64(0.5), true, true, true});
  cases.push_back({OwnedValue::string(""), false, false, true});
  cases.push_back({OwnedValue::string("0"), true, true, true});
  cases.push_back({OwnedValue::array({}), false, false, true});
  cases.push_back({OwnedValue::object({}), false, false, true});
  cases.push_back({OwnedValue::duration(Duration{0, 0}), true, true, true});
  OwnedTensor empty;
  empty.dtype = DType::I32;
  // A dimension of 0 leaves the tensor without elements, so it counts as empty like [] and "".
  empty.shape = {2, 0};
  cases.push_back({OwnedValue::tensor(std::move(empty)), false, false, true});
  // No shape is set, so this is a single element with the value 7.
  OwnedTensor scalar;
  scalar.dtype = DType::U8;
  scalar.words = {7};
  scalar.byte_len = 1;
  cases.push_back({OwnedValue::tensor(std::move(scalar)), true, true, true});

  const K kinds[] = {K::Javascript, K::Python, K::StrictBoolean};
  for (size_t i = 0; i < cases.size(); ++i) {
    // The node takes ownership of its literal, so it gets a clone and the table keeps its own
    // value.
    const CompiledNode node = CompiledNode::literal(1, owned_value_clone(cases[i].value));
    // The order must match kinds above, since one index k serves both arrays.
    const bool expected[] = {cases[i].javascript, cases[i].python, cases[i].strict};
    for (int k = 0; k < 3; ++k) {
      EngineConfig config = default_engine_config();
      config.truthy_evaluator = TruthyEvaluator::of(kinds[k]);
      EXPECT_EQ(literal_truthiness(node, config), expected[k] ? LiteralTruth::Truthy : LiteralTruth::Falsy)
          << "case " << i << " evaluator " << k;
    }
  }
  EngineConfig config = default_engine_config();
  // A variable has no value until the rule runs, so the answer is Unknown and callers must keep
  // the branch.
  EXPECT_EQ(literal_truthiness(program(R"({"var": "x"})").root, config), LiteralTruth::Unknown);
}

TEST(ConstantFold, BranchesAreDecidedUnderTheCompilingEnginesTruthiness) {
  // Under this evaluator only null and false are falsy, so 0 and the empty string select the first
  // branch. The default engine takes "b" for the same rule.
  const EngineCore strict = engine_with_truthiness(TruthyEvaluator::of(TruthyEvaluator::Kind::StrictBoolean));
  EXPECT_EQ(optimised(R"({"if": [0, "a", "b"]})", strict), R"("a")");
  EXPECT_EQ(optimised(R"({"if": ["", "a", "b"]})", strict), R"("a")");
  EXPECT_EQ(optimised(R"({"and": [0, {"var": "x"}]})", strict), R"({"var": "x"})");
  EXPECT_EQ(optimised(R"({"if": [0, "a", "b"]})"), R"("b")");

  // A custom predicate is asked about each literal condition.
  std::vector<std::string> asked;
  // The predicate notes what it is asked, which shows which literals were judged and how often.
  // Anything that is not a string is noted as "?".
  const EngineCore custom = engine_with_truthiness(custom_truthiness([&asked](const OwnedValue& v) {
    asked.push_back(v.is_string() ? v.as_string() : "?");
    return v.is_string() && v.as_string() == "yes";
  }));
  EXPECT_EQ(optimised(R"({"if": ["no", 1, "yes", 2, 3]})", custom), "2");
  // Only the two conditions were asked about, once each and in order. The branch values 1, 2 and 3
  // never reach the predicate.
  EXPECT_EQ(asked, (std::vector<std::string>{"no", "yes"}));
}

// A custom predicate need not agree with itself on booleans. This one calls everything truthy, so
// `!` of x gives false and `!` of that false gives false again, whereas `!!` of x would give true.
// Merging the two negations would therefore change the result.
TEST(ConstantFold, DoubleNegationStaysUnderACustomTruthiness) {
  const EngineCore custom = engine_with_truthiness(custom_truthiness([](const OwnedValue&) { return true; }));
  EXPECT_EQ(optimised(R"({"!": [{"!": [{"var": "x"}]}]})", custom), R"({"!": {"!": {"var": "x"}}})");
}

TEST(ConstantFold, ConstantOperatorCallsBecomeLiterals) {
  const CompiledProgram sum = program(R"({"+": [1, 2]})");
  ASSERT_TRUE(sum.root.is(NodeKind::Literal));
  EXPECT_EQ(written(sum.root), "3");
  EXPECT_EQ(node_id_of(sum.root), 4u);  // the literals 1 and 2, the `+`, then its value
  // The sum was computed by running the operator under this engine's configuration, so the program
  // is tied to it.
  EXPECT_NE(sum.cache, nullptr);

  // The inner calls are folded first: 2 * 3 and 7 - 1 both give 6, and the comparison then sees
  // two literals.
  EXPECT_EQ(optimised(R"({"==": [{"*": [2, 3]}, {"-": [7, 1]}]})"), "true");
  EXPECT_EQ(optimised(R"({"if": [{"<": [1, 2]}, {"var": "a"}, {"var": "b"}]})"), R"({"var": "a"})");
  // The computed 2 is a number, so it is not joined with a neighbour as strings would be.
  EXPECT_EQ(optimised(R"({"cat": [{"+": [1, 1]}, {"var": "x"}]})"), R"({"cat": [2, {"var": "x"}]})");
  // Never computed at compile time, whatever the arguments.
  EXPECT_EQ(optimised(R"({"max": [1, 2]})"), R"({"max": [1, 2]})");

  // A failure at compile time leaves the call to fail the same way when it runs.
  EngineSetup setup = default_engine_setup();
  // With this setting the division by zero fails, both when the compiler tries it and later when
  // the rule runs.
  setup.config.division_by_zero = DivisionByZero::ThrowError;
  const EngineCore throwing = engine_build_with_operators(std::move(setup));
  const CompiledProgram div = program(R"({"/": [1.5, 0]})", throwing);
  ASSERT_TRUE(div.root.is(NodeKind::Builtin));
  // The failed attempt left nothing behind in the program, so there is no dependence on the
  // configuration either.
  EXPECT_EQ(div.cache, nullptr);
  Arena arena;
  const evaltest::Run run = evaltest::run_program(throwing, div, "null", arena);
  // This copy is compiled without folding, so its division is tried for the first time when
  // throwing_plain runs it. Equal texts show that the failed attempt at compile time did not alter
  // the error.
  const CompiledProgram plain = program(R"({"/": [1.5, 0]})", unoptimised_engine());
  Arena plain_arena;
  EngineSetup plain_setup = testing_compile::unoptimised_setup();
  plain_setup.config.division_by_zero = DivisionByZero::ThrowError;
  const EngineCore throwing_plain = engine_build_with_operators(std::move(plain_setup));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.text, evaltest::run_program(throwing_plain, plain, "null", plain_arena).text);

  // The saturating default computes the same division at compile time.
  EXPECT_EQ(optimised(R"({"/": [1.5, 0]})"), "1.7976931348623157e308");
}

// Compile-time evaluation through a custom operator that declares itself a
// pure function of its arguments.
TEST(ConstantFold, PureCustomCallsAreComputedAtCompileTime) {
  // The two operators add in the same way and differ only in the arity they declare, so any
  // difference in folding comes from that declaration.
  auto sum = evaltest::sum_op(kPureArity);
  auto impure = evaltest::sum_op();
  auto failing = std::make_shared<evaltest::TestOp>(
      [](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
        return unexpected(type_error(ErrorText::borrowed("boom")));
      },
      kPureArity);
  const EngineCore engine = evaltest::engine_with({{"sum", sum}, {"impure", impure}, {"failing", failing}});

  const CompiledProgram p = compiled(R"({"sum": [1, 2]})", engine);
  ASSERT_TRUE(p.root.is(NodeKind::Literal));
  EXPECT_EQ(written(p.root), "3");
  EXPECT_EQ(node_id_of(p.root), 4u);  // 1 and 2, the call, then the literal
  EXPECT_NE(p.cache, nullptr);
  EXPECT_NE(p.root.literal_cell(), nullptr);
  // One call in total: the compiler ran the operator and the literal now stands for its result.
  EXPECT_EQ(sum->calls.load(), 1);

  // The inner sum becomes 5 first, which makes the outer call constant too: 1 + 5 = 6.
  EXPECT_EQ(written(compiled(R"({"sum": [1, {"sum": [2, 3]}]})", engine).root), "6");
  // A single argument from the data is enough to keep the whole call for run time.
  EXPECT_TRUE(compiled(R"({"sum": [1, {"var": "x"}]})", engine).root.is(NodeKind::Custom));
  EXPECT_TRUE(compiled(R"({"impure": [1, 2]})", engine).root.is(NodeKind::Custom));
  // An operator that does not declare itself pure must not be run by the compiler, even on
  // constant arguments, because it could have effects or change its answer.
  EXPECT_EQ(impure->calls.load(), 0);

  // A failure at compile time leaves the call to fail when it runs.
  const CompiledProgram f = compiled(R"({"failing": [1]})", engine);
  ASSERT_TRUE(f.root.is(NodeKind::Custom));
  EXPECT_EQ(f.cache, nullptr);
  Arena arena;
  const evaltest::Run run = evaltest::run_program(engine, f, "null", arena);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.error.type(), ErrorType::TypeError);
}

// Running out of memory inside a compile-time evaluation ends that
// compilation only: the engine compiles and evaluates the next rule.
TEST(ConstantFold, AllocationFailureInsideACompilationLeavesTheEngineUsable) {
  // Asking for one byte more than the arena's largest request fails at once, so the test does not
  // need to use up real memory.
  auto greedy = std::make_shared<evaltest::TestOp>(
      [](std::span<const ArenaValue* const>, EvalContext&, Arena& arena) -> EvalResult {
        arena.alloc(Arena::kMaxRequest + 1, 8);  // throws OutOfMemory
        return static_null();
      },
      kPureArity);
  auto sum = evaltest::sum_op(kPureArity);
  const EngineCore engine = evaltest::engine_with({{"greedy", greedy}, {"sum", sum}});

  // The failure leaves the compiler as an exception and not as an error value, so it must not be
  // taken for an ordinary failed fold that leaves the call in place.
  EXPECT_THROW((void)compile_rule(rule_value(R"({"sum": [1, {"greedy": [2]}]})"), engine), std::bad_alloc);
  EXPECT_EQ(greedy->calls.load(), 1);
  // The nesting count has to return to zero while the exception unwinds; a leftover level would
  // count against later evaluations on this thread.
  EXPECT_EQ(evaluation_nesting(), 0u);

  EXPECT_EQ(written(compiled(R"({"sum": [1, 2]})", engine).root), "3");
  // The variable keeps this call out of the folder, so the operator is tried at run time as well:
  // 5 + 2 = 7.
  const CompiledProgram p = compiled(R"({"sum": [{"var": "a"}, 2]})", engine);
  Arena arena;
  const evaltest::Run run = evaltest::run_program(engine, p, R"({"a": 5})", arena);
  ASSERT_TRUE(run.ok) << run.text;
  EXPECT_EQ(run.text, "7");
}

TEST(ConstantFold, WhatCountsAsConstant) {
  // Folding is off so that the calls are still in the tree and is_constant can judge them.
  const EngineCore engine =
      unoptimised_engine_with({{"sum", evaltest::sum_op(kPureArity)}, {"impure", evaltest::sum_op()}});
  struct Case {
    const char* rule;
    bool constant;
  };
  // A call is constant when its arguments are and its operator may be run early. `now`, `throw`
  // and `try` are refused whatever their arguments, and so are operators that read the data, such
  // as `var`, `exists` and `missing`. `map` is refused once it has a body but accepted with the
  // array alone. A name that no operator has, like `nobody`, is never constant.
  const Case cases[] = {
      {"1", true},
      {"[1, [2, 3]]", true},
      {R"([1, {"var": "x"}])", false},
      {R"({"==": [1, 2]})", true},
      {R"({"max": [1, 2]})", false},
      {R"({"merge": [[1], [2]]})", false},
      {R"({"now": []})", false},
      {R"({"throw": "x"})", false},
      {R"({"try": [1]})", false},
      {R"({"map": [[1, 2], 1]})", false},
      {R"({"map": [[1, 2]]})", true},
      {R"({"reduce": [[1], 0, 0]})", false},
      {R"({"var": "x"})", false},
      {R"({"var": {"cat": ["a", "b"]}})", false},
      {R"({"exists": "x"})", false},
      {R"({"missing": ["x"]})", false},
      {R"({"shape": [1]})", false},
      {R"({"fractional": ["a"]})", false},
      {R"({"sum": [1, 2]})", true},
      {R"({"impure": [1, 2]})", false},
      {R"({"nobody": [1]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_constant(compiled(c.rule, engine).root), c.constant) << c.rule;

  EngineSetup setup = testing_compile::unoptimised_setup();
  // The same test for output templates: an object of constant fields is constant, but one with an
  // escaped key is not.
  setup.template_key_escape = '#';
  const EngineCore templating = engine_build_with_operators(std::move(setup));
  EXPECT_TRUE(is_constant(compiled(R"({"a": 1, "b": [2]})", templating, true).root));
  EXPECT_FALSE(is_constant(compiled(R"({"#a": 1, "b": 2})", templating, true).root));
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

using namespace optimizetest;

// Error locations name the rule's own elements after branches are dropped.
TEST(ConstantFold, ErrorsInKeptOperandsAreLocatedInTheSourceRule) {
  EngineConfig config = default_engine_config();
  // A missing variable is an error here, which lets {"var": "y"} serve as the failing operand in
  // the last two cases.
  config.missing_var = MissingVar::Error;
  const EngineCore engine = evaltest::engine_with({{"fail", evaltest::fail_op()}}, config);
  struct Case {
    const char* rule;
    const char* pointer;
    uint32_t arg_index;
  };
  // The expected places are those in the written rule, not in the folded one. In the `+` case 1
  // and 2 merge into 3, so `y` is third in the program, yet it is reported at index 3. In the
  // third case the first pair is dropped, c is 0 and therefore falsy, and the else is still found
  // at /if/4. `?:` is reported under the name `if`.
  const Case cases[] = {
      {R"({"if": [true, {"fail": 1}, 0]})", "/if/1", 1},
      {R"({"?:": [false, 0, {"fail": 1}]})", "/if/2", 2},
      {R"({"if": [false, 0, {"var": "c"}, 1, {"fail": 1}]})", "/if/4", 4},
      {R"({"and": [true, {"var": "x"}, {"var": "y"}]})", "/and/2", 2},
      {R"({"+": [1, 2, {"var": "x"}, {"var": "y"}]})", "/+/3", 3},
  };
  for (const Case& c : cases) {
    const CompiledProgram p = program(c.rule, engine);
    Arena arena;
    // The data has c and x but no y. x is 1, which is truthy, so `and` goes on to the operand that
    // fails.
    const evaltest::Run run = evaltest::run_program(engine, p, R"({"c": 0, "x": 1})", arena);
    ASSERT_FALSE(run.ok) << c.rule;
    const std::vector<ErrorLocation> locations = error_locations(run.error, p);
    // back() on an empty vector is undefined, so the test has to stop here if no location was
    // found.
    ASSERT_FALSE(locations.empty()) << c.rule;
    EXPECT_EQ(locations.back().json_pointer, c.pointer) << c.rule;
    // The index is kept apart from the pointer and must name the same argument as its last part.
    EXPECT_EQ(locations.back().arg_index, std::optional<uint32_t>(c.arg_index)) << c.rule;
  }
}

}  // namespace
}  // namespace keldra
