/*
 * Runs whole programs through the evaluation entries, which return JSON text or a JsonValue, each
 * also in a session form that rewinds its arena. The first part builds its programs from nodes
 * with chosen ids, so operation counts and error paths can be predicted; the last part compiles
 * rules from JSON text. In between, an operator that starts another evaluation on the same thread
 * tests the recursion limit. The nesting count belongs to the thread and has to be back at 0 after
 * success, error and exception alike, or later evaluations would be refused.
 */
#include <gtest/gtest.h>

#include "eval/eval_fixture.h"
#include "rules/compile/compile_program.h"
#include "rules/eval/error_locations.h"
#include "value/json_value.h"

namespace keldra {
namespace {

using namespace evaltest;

// Text that does not parse marks the test as failed but still returns a value: the ASSERT macros
// return without one and cannot be used in a function with a result.
JsonValue jv(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() ? std::move(v).value() : JsonValue();
}

// {"v": a, "l": [1, b]} as a template.
CompiledNode sample_rule() {
  // The key v is put before l on purpose. Text output keeps this order while a JsonValue sorts its
  // keys, so the two kinds of result can be told apart.
  std::vector<std::pair<std::string, CompiledNode>> entries;
  entries.emplace_back("v", root_var(1, {key("a")}));
  entries.emplace_back("l", CompiledNode::array(4, nodes(lit(2, "1"), root_var(3, {key("b")}))));
  return template_object(5, std::move(entries));
}

TEST(Entries, RunRulesEndToEnd) {
  EngineCore engine = engine_default();
  auto program = program_of(sample_rule(), engine);
  const JsonValue data = jv(R"({"a":1,"b":"x","c":[2]})");
  const char* expected_sorted = R"({"l":[1,"x"],"v":1})";  // general JSON values sort their keys
  const char* expected_text = R"({"v":1,"l":[1,"x"]})";

  Arena arena;
  auto v = eval_entry_value(engine, *program, data, arena);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_value_text(*v), expected_sorted);

  auto t = eval_entry_text(engine, *program, data, arena, kNoBudget);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->json, expected_text);
  // The literal 1 inside the array is not charged.
  EXPECT_EQ(t->ops, 4.0);  // template, array, two variables

  // Session entries get an arena of their own because they rewind it, which would invalidate
  // results still held there.
  Arena session;
  auto sv = eval_entry_session_value(engine, *program, data, session);
  ASSERT_TRUE(sv.has_value());
  EXPECT_EQ(json_value_text(*sv), expected_sorted);
  auto st = eval_entry_session_text(engine, *program, data, session);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(*st, expected_text);

  // Data already in an arena (a data handle's) is used as it is.
  Arena handle;
  // The datum lives in handle and the result in arena. As the datum is used in place, handle has
  // to stay alive until the result has been read.
  auto held = parse_json_arena(R"({"a":true,"b":null})", handle);
  ASSERT_TRUE(held.has_value());
  auto d = evaluate_program(engine, *program, Datum::from_arena(held.value()), arena, {});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(json_text(*d->value), R"({"v":true,"l":[1,null]})");
}

TEST(Entries, LiteralRuleCostsNothingEvenUnderBudgetZero) {
  EngineCore engine = engine_default();
  auto program = program_of(lit(1, R"([1,{"a":"b"}])"), engine);
  Arena arena;
  // With a budget of 0 the first charge would fail, so success proves that nothing was charged,
  // not even for the nested object.
  auto t = eval_entry_text(engine, *program, jv("null"), arena, 0);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->json, R"([1,{"a":"b"}])");
  EXPECT_EQ(t->ops, 0.0);
}

TEST(Entries, BudgetZeroFailsAtTheRoot) {
  EngineCore engine = engine_default();
  auto program = program_of(root_var(7, {key("a")}), engine);
  Arena arena;
  // Reading the variable is the first operation: 1 charged is more than 0 allowed. The missing key
  // plays no part, as the error is about the budget.
  auto t = eval_entry_text(engine, *program, jv("{}"), arena, 0);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(eval_error_text(t.error()),
            "Operation budget exceeded: 1 operations charged against a budget of 0 (in operator: var)");
  EXPECT_EQ(t.error().path, std::vector<uint32_t>{7});
}

TEST(Entries, ErrorsWithoutOperatorTakeTheProgramFallback) {
  EngineCore engine = engine_default();
  auto program = program_of(CompiledNode::array(3, nodes(lit(1, "1"), root_var(2, {key("a")}))), engine);
  Arena arena;
  // The budget of 1 pays for the array and the literal is free, so the variable is the operation
  // that fails.
  auto plain = eval_entry_text(engine, *program, jv("{}"), arena, 1);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().path, (std::vector<uint32_t>{2, 3}));  // innermost first, the root last
  EXPECT_EQ(plain.error().operator_name.view(), "var");

  auto bare = eval_entry_text(engine, *program, jv("{}"), arena, 0);  // fails at the array itself
  ASSERT_FALSE(bare.has_value());
  // An array has no operator name to give, so the error stays without one as long as the program
  // has no fallback.
  EXPECT_FALSE(bare.error().operator_name.present());
  program->fallback_operator = ErrorText::borrowed("if");
  auto fallback = eval_entry_text(engine, *program, jv("{}"), arena, 0);
  ASSERT_FALSE(fallback.has_value());
  EXPECT_EQ(fallback.error().operator_name.view(), "if");
}

TEST(Entries, JsonStringDatumIsReadAsText) {
  EngineCore engine = engine_default();
  auto program = program_of(root_var(1, {key("a")}), engine);
  Arena arena;
  // A datum that is a JSON string is parsed as a JSON document, so the variable finds the key a
  // inside the text.
  auto ok = eval_entry_text(engine, *program, JsonValue(R"({"a":[1,2]})"), arena, kNoBudget);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->json, "[1,2]");

  auto bad = eval_entry_text(engine, *program, JsonValue("{\"a\":"), arena, kNoBudget);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().type(), ErrorType::ParseError);
  // The text {"a": is 5 bytes long and a value is expected next, so the error is placed at its
  // end, byte 5.
  EXPECT_EQ(eval_error_text(bad.error()), "Parse error: json parse error at byte 5: unexpected end of input");
  // Parsing fails before a node runs, so there is neither a path nor an operator to report.
  EXPECT_TRUE(bad.error().path.empty());
  EXPECT_FALSE(bad.error().operator_name.present());
}

TEST(Entries, SessionEntriesRewindTheirArena) {
  EngineCore engine = engine_default();
  auto program = program_of(sample_rule(), engine);
  const JsonValue data = jv(R"({"a":1,"b":"x"})");
  Arena session;
  ASSERT_TRUE(eval_entry_session_text(engine, *program, data, session).has_value());
  // The first run brings the arena to the size this rule needs. If later runs did not reuse that
  // memory, 100 of them would add up.
  const size_t bytes = session.allocated_bytes();
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(eval_entry_session_text(engine, *program, data, session).has_value());
  EXPECT_EQ(session.allocated_bytes(), bytes);
  EXPECT_EQ(session.chunk_count(), 1u);
}

// An operator that evaluates `inner` over `datum` with `engine` on the same
// thread.
struct Nesting {
  // Not owned: the engine has to outlive each evaluation that calls the operator.
  const EngineCore* engine = nullptr;
  std::shared_ptr<CompiledProgram> inner;
  JsonValue datum;
  // Stays -1 if the operator never ran.
  int depth_seen = -1;
};

// The operator keeps a reference to n, so n must outlive the engine that holds it. The reference
// also solves a circle: the engine needs the operator when it is built, and the operator needs the
// engine, so engine and inner are filled in afterwards.
std::shared_ptr<TestOp> nest_op(Nesting& n) {
  return std::make_shared<TestOp>([&n](std::span<const ArenaValue* const>, EvalContext&, Arena& arena) -> EvalResult {
    // Read before the inner entry starts, so it counts only the evaluations already running: 1
    // when called from a single outer one.
    n.depth_seen = static_cast<int>(evaluation_nesting());
    Arena own;
    auto r = eval_entry_text(*n.engine, *n.inner, n.datum, own, kNoBudget);
    if (!r.has_value()) return unexpected(std::move(r).error());
    // The inner text is copied into the outer arena because own and r are gone when the operator
    // returns.
    return arena_cell(arena, ArenaValue::string(arena.copy_text(r->json)));
  });
}

TEST(Entries, RecursionGuardLimitsNestedEntriesPerThread) {
  Nesting n;
  EngineConfig cfg = default_engine_config();
  // The outer evaluation uses up the single level, so the one started inside the operator is
  // refused.
  cfg.max_recursion_depth = 1;
  EngineCore engine = engine_with({{"nest", nest_op(n)}}, cfg);
  n.engine = &engine;
  n.inner = program_of(lit(1, "1"), engine);
  auto outer = program_of(custom(2, "nest", {}, &engine), engine);
  Arena arena;
  auto r = eval_entry_text(engine, *outer, JsonValue(nullptr), arena, kNoBudget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(n.depth_seen, 1);
  EXPECT_EQ(error_kind_text(r.error().kind), "Configuration error: max recursion depth exceeded (1)");
  // Both the refused inner entry and the failed outer one must have given their level back.
  EXPECT_EQ(evaluation_nesting(), 0u);

  // Once the outer evaluation is over the count is back, and a limit of two
  // admits the nested one.
  EXPECT_TRUE(eval_entry_text(engine, *n.inner, JsonValue(nullptr), arena, kNoBudget).has_value());
  cfg.max_recursion_depth = 2;
  EngineCore roomier = engine_with({{"nest", nest_op(n)}}, cfg);
  // The limit checked for the nested entry is that of n.engine. Left at the old engine, it would
  // still be 1. The inner program can be kept, as it is a literal and calls no operator.
  n.engine = &roomier;
  auto outer2 = program_of(custom(2, "nest", {}, &roomier), roomier);
  auto ok = eval_entry_text(roomier, *outer2, JsonValue(nullptr), arena, kNoBudget);
  ASSERT_TRUE(ok.has_value());
  // The inner result is the text 1. The operator returns it as a string, so the outer entry writes
  // it with quotes.
  EXPECT_EQ(ok->json, "\"1\"");
  EXPECT_EQ(evaluation_nesting(), 0u);
}

TEST(Entries, RecursionGuardComesBeforeTheDatumIsRead) {
  // The inner evaluation's datum is text that does not parse: a refused
  // entry reports the guard, an admitted one the datum.
  struct Case {
    uint32_t max_depth;
    const char* error;
  };
  const Case cases[] = {
      {1, "Configuration error: max recursion depth exceeded (1)"},
      {2, "Parse error: json parse error at byte 1: unexpected end of input"},
  };
  for (const Case& c : cases) {
    Nesting n;
    // An opening brace alone is 1 byte long, so its parse error is placed at byte 1.
    n.datum = JsonValue("{");
    EngineConfig cfg = default_engine_config();
    cfg.max_recursion_depth = c.max_depth;
    EngineCore engine = engine_with({{"nest", nest_op(n)}}, cfg);
    n.engine = &engine;
    n.inner = program_of(root_var(1, {key("a")}), engine);
    auto outer = program_of(custom(2, "nest", {}, &engine), engine);
    Arena arena;
    auto r = eval_entry_text(engine, *outer, JsonValue(nullptr), arena, kNoBudget);
    ASSERT_FALSE(r.has_value());
    // With a limit of 1 the bad text is never looked at; with 2 the entry is admitted and the same
    // text is what fails.
    EXPECT_EQ(error_kind_text(r.error().kind), c.error);
    EXPECT_EQ(evaluation_nesting(), 0u);
  }
}

TEST(Entries, EnginesWithoutCustomOperatorsAreNeverRefused) {
  EngineConfig one = default_engine_config();
  one.max_recursion_depth = 1;
  EngineCore plain = engine_with({}, one);  // no custom operators: no guard
  Nesting n;
  n.engine = &plain;
  // An empty path stands for the whole datum.
  n.inner = program_of(root_var(1, {}), plain);
  // The outer evaluation runs on a second engine with the default limit, so a refusal could come
  // only from plain.
  EngineCore host = engine_with({{"nest", nest_op(n)}});
  auto outer = program_of(custom(2, "nest", {}, &host), host);
  Arena arena;
  auto r = eval_entry_text(host, *outer, JsonValue(nullptr), arena, kNoBudget);
  ASSERT_TRUE(r.has_value());
  // One evaluation was already running, so the entry on plain was the second, above its configured
  // limit of 1, and it still succeeded.
  EXPECT_EQ(n.depth_seen, 1);
}

TEST(Entries, AllocationFailureUnwindsAndLeavesNothingBehind) {
  auto greedy = std::make_shared<TestOp>([](std::span<const ArenaValue* const>, EvalContext&, Arena& arena) -> EvalResult {
    arena.alloc(Arena::kMaxRequest + 1, 8);  // throws OutOfMemory
    return static_null();
  });
  EngineCore engine = engine_with({{"greedy", greedy}, {"sum", sum_op()}});
  // The argument is evaluated before the operator throws, so the exception leaves from the middle
  // of an evaluation.
  auto failing = program_of(custom(2, "greedy", nodes(root_var(1, {key("a")})), &engine), engine);
  auto fine = program_of(custom(4, "sum", nodes(root_var(3, {key("a")})), &engine), engine);
  Arena arena;
  const JsonValue data = jv(R"({"a":3})");
  // Running out of memory is thrown through the entry, not returned as an error, so a caller has
  // to be ready to catch it.
  EXPECT_THROW((void)eval_entry_text(engine, *failing, data, arena, kNoBudget), std::bad_alloc);
  EXPECT_EQ(evaluation_nesting(), 0u);
  // The same engine, arena and thread are used again, which shows that the exception did not spoil
  // them.
  auto again = eval_entry_text(engine, *fine, data, arena, kNoBudget);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->json, "3");
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

using namespace evaltest;

TEST(Entries, CompiledRulesEndToEnd) {
  // Both engines must give the same results and the same operation counts, as literals are free
  // with or without the optimiser.
  for (bool optimize : {true, false}) {
    EngineSetup setup = default_engine_setup();
    setup.optimize = optimize;
    EngineCore engine = engine_build_with_operators(std::move(setup));
    struct Case {
      const char* rule;
      bool templating;
      const char* data;
      const char* text;  // evaluateStr's JSON text
      const char* value; // the general JSON value, keys sorted
      double ops;
    };
    // The counts follow from the rule: the second case is an array and two variables, 3, with the
    // missing c read as null. The third is a template, an array and two variables, 4, and needs
    // templating because its object is output and not an operator call. The empty variable name in
    // the last returns the whole datum for 1.
    const Case cases[] = {
        {R"("text")", false, "{}", R"("text")", R"("text")", 0},
        {R"([1,{"var":"a.b"},{"var":"c"}])", false, R"({"a":{"b":true}})", "[1,true,null]", "[1,true,null]", 3},
        {R"({"z":{"var":"x"},"a":[{"var":"x"},2]})", true, R"({"x":"v"})", R"({"z":"v","a":["v",2]})",
         R"({"a":["v",2],"z":"v"})", 4},
        {R"({"var":""})", false, R"({"k":[1]})", R"({"k":[1]})", R"({"k":[1]})", 1},
    };
    for (const Case& c : cases) {
      auto program = compile_rule_in_mode(json(c.rule), engine, c.templating);
      ASSERT_TRUE(program.has_value()) << c.rule;
      const JsonValue data = jv(c.data);
      Arena arena;
      Arena session;
      auto text = eval_entry_text(engine, *program, data, arena, kNoBudget);
      ASSERT_TRUE(text.has_value()) << c.rule << ": " << eval_error_text(text.error());
      EXPECT_EQ(text->json, c.text) << c.rule;
      EXPECT_EQ(text->ops, c.ops) << c.rule;
      auto value = eval_entry_value(engine, *program, data, arena);
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(json_value_text(*value), c.value) << c.rule;
      auto stext = eval_entry_session_text(engine, *program, data, session);
      ASSERT_TRUE(stext.has_value());
      EXPECT_EQ(*stext, c.text);
      auto svalue = eval_entry_session_value(engine, *program, data, session);
      ASSERT_TRUE(svalue.has_value());
      EXPECT_EQ(json_value_text(*svalue), c.value);
    }
  }
}

// A result whose parts are shared stands for far more values than its
// memory holds: its JsonValue is refused, on both value entries, before it
// is made, past the values a host's value may hold.
TEST(Entries, AJsonValueResultKeepsWithinTheValuesOfAHostValue) {
  EngineCore engine = engine_default();
  // Each step replaces the accumulator by an array holding it twice, and both places share one
  // value. Starting from null, n items give 2^n leaves and 2^n - 1 arrays, while the arena grows
  // by only a small amount per step.
  auto program =
      compile_rule(json(R"({"reduce":[{"var":"items"},[{"var":"accumulator"},{"var":"accumulator"}],null]})"), engine);
  ASSERT_TRUE(program.has_value());
  // Only the number of items matters, since the rule does not read them: items(3) gives
  // {"items":[0,0,0]}.
  auto items = [](int n) {
    std::string text = R"({"items":[0)";
    for (int i = 1; i < n; ++i) text += ",0";
    return jv(text + "]}");
  };
  Arena arena;
  Arena session;
  // 2^18 leaves: 2^19 - 1 values.
  auto fits = eval_entry_value(engine, *program, items(18), arena);
  ASSERT_TRUE(fits.has_value());
  // Each leaf is the 4 characters of null, and each array adds two brackets and a comma: 4 * 2^18
  // + 3 * (2^18 - 1) = 7 * 2^18 - 3. With one item this is [null,null], 11 characters.
  EXPECT_EQ(json_value_text(*fits).size(), 7u * (size_t{1} << 18) - 3);
  // 2^19 leaves.
  const Result<JsonValue> refused[] = {eval_entry_value(engine, *program, items(19), arena),
                                       eval_entry_session_value(engine, *program, items(19), session)};
  // 19 items would make 2^20 - 1 = 1048575 values, above the limit of 1000000; 18 items made
  // 524287.
  for (const Result<JsonValue>& r : refused) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(eval_error_text(r.error()), "Configuration error: the result would hold more than 1000000 values");
  }
}

TEST(Entries, CompiledRuleErrorsAreLocatedInTheRule) {
  EngineConfig cfg = default_engine_config();
  // By default a missing variable reads as null, so this setting is what makes the rule fail on
  // empty data.
  cfg.missing_var = MissingVar::Error;
  EngineCore engine = engine_with({{"nope", sum_op()}}, cfg);
  auto program = compile_rule(json(R"([0, {"nope": {"var": "x"}}])"), engine);
  ASSERT_TRUE(program.has_value());
  Arena arena;
  auto r = eval_entry_text(engine, *program, jv("{}"), arena, kNoBudget);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(eval_error_text(r.error()), "Variable not found: x (in operator: var)");
  // The locations run from the root inwards, the reverse of the error's own path, which starts at
  // the innermost node.
  const auto locs = error_locations(r.error(), *program);
  ASSERT_EQ(locs.size(), 3u);
  // The empty pointer is the whole rule, here the outer array.
  EXPECT_EQ(locs[0].json_pointer, "");
  EXPECT_EQ(locs[1].json_pointer, "/1");
  EXPECT_EQ(locs[1].operator_name, "nope");
  EXPECT_EQ(locs[2].json_pointer, "/1/nope/0");  // an argument written without an array
  EXPECT_EQ(locs[2].arg_index, 0u);
  EXPECT_EQ(locs[2].operator_name, "var");
}

}  // namespace
}  // namespace keldra
