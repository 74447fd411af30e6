/*
 * Checks synchronous evaluation to a JSON value or to text, over JSON data, JSON text and data
 * already in an arena. The tests follow one evaluation's course: the budget is validated first,
 * then the program runs in the calling thread's arena, and a failure comes back with its error and
 * a pointer to the program that locates it. They also pin when that arena is kept for the next
 * evaluation and when it is dropped.
 */
#include "bind/evaluate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "bind/rule_input.h"
#include "bind/structured_error.h"
#include "bind/thread_arena.h"
#include "rules/parsed_data.h"

namespace keldra {
namespace {

// The rule is handed over as a JSON string holding its text. It must compile, since the value is
// taken even after a failed EXPECT_TRUE.
CompiledProgram compile(const EngineCore& engine, const char* rule) {
  auto p = compile_rule_with_mode(engine, CheckMode::Engine, JsonValue(rule));
  EXPECT_TRUE(p) << rule;
  return std::move(p).value();
}

// The text must be valid JSON: the parse result is dereferenced unchecked.
JsonValue json(std::string_view text) { return *parse_json_value(text); }

TEST(Evaluate, BudgetsMustBeWholeCountsFromOne) {
  const EngineCore engine = engine_default();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The largest accepted budget is 2^53 - 1, up to which a double holds every whole number
  // exactly. At 2^53 that ends, as 2^53 + 1 rounds to the same double, so 9007199254740992 is
  // refused below.
  for (double ok : {1.0, 2.0, 9007199254740991.0}) {
    auto b = validate_budget(ok, engine);
    ASSERT_TRUE(b) << ok;
    EXPECT_EQ(*b, static_cast<uint64_t>(ok));
  }
  for (double bad : {0.0, 0.5, 1.5, -1.0, nan, inf, -inf, 9007199254740992.0}) {
    auto b = validate_budget(bad, engine);
    ASSERT_FALSE(b) << bad;
    EXPECT_EQ(eval_error_text(b.error()), "Invalid arguments: budget must be a whole number of operations >= 1");
  }
}

TEST(Evaluate, AnAbsentBudgetIsTheEnginesOrNone) {
  EXPECT_EQ(*validate_budget(std::nullopt, engine_default()), kNoBudget);
  EngineSetup setup = default_engine_setup();
  setup.config.ops_budget = 7;
  EXPECT_EQ(*validate_budget(std::nullopt, engine_build_with_operators(std::move(setup))), 7u);
}

TEST(Evaluate, AnInvalidBudgetFailsBeforeEvaluating) {
  const EngineCore engine = engine_default();
  const CompiledProgram program = compile(engine, R"({"nope":1})");  // would fail when evaluated
  // Budget 0.0 and the unknown operator would each fail; InvalidArguments below, not
  // InvalidOperator, shows that the budget is checked first.
  auto r = evaluate_to_text(engine, program, JsonValue(nullptr), 0.0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.type(), ErrorType::InvalidArguments);
  EXPECT_EQ(r.error().program, nullptr);  // reported without locations
}

TEST(Evaluate, ValueAndTextResults) {
  const EngineCore engine = engine_default();
  const CompiledProgram program = compile(engine, R"({"var":"a"})");
  // The value result has its keys sorted, so "x" comes before "y" although the data has them the
  // other way round.
  auto v = evaluate_to_value(engine, program, json(R"({"a":{"y":1,"x":[2.5]}})"));
  ASSERT_TRUE(v);
  EXPECT_EQ(json_value_text(*v), R"({"x":[2.5],"y":1})");
  auto t = evaluate_to_text(engine, program, JsonValue(R"({"a":{"y":1,"x":[2.0]}})"), std::nullopt);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->json, R"({"y":1,"x":[2.0]})");  // text data keeps its order
  EXPECT_EQ(t->ops, 1);
}

TEST(Evaluate, FailuresCarryTheEvaluatedProgram) {
  const EngineCore engine = engine_default();
  const CompiledProgram program = compile(engine, R"([{"nope":1}])");
  auto r = evaluate_to_value(engine, program, JsonValue(nullptr));
  ASSERT_FALSE(r);
  // Compares addresses: the error points at the caller's program instead of a copy, so the program
  // must outlive the error.
  EXPECT_EQ(r.error().program, &program);
  EXPECT_EQ(r.error().error.type(), ErrorType::InvalidOperator);
  const std::vector<uint32_t>& ids = r.error().error.path;  // innermost first
  ASSERT_EQ(ids.size(), 2u);
  const std::string inner = std::to_string(ids[0]);
  const std::string root = std::to_string(ids[1]);
  // The JSON lists the path from the root inwards, the reverse of the ids, so ids[1] comes first.
  // The root has no argument index and an empty pointer. The last argument picks camelCase keys
  // when true and snake_case when false.
  EXPECT_EQ(json_value_text(error_path_to_json(r.error().error, program, true)),
            R"([{"argIndex":null,"jsonPointer":"","nodeId":)" + root + R"(,"operator":null},)" +
                R"({"argIndex":0,"jsonPointer":"/0","nodeId":)" + inner + R"(,"operator":"nope"}])");
  EXPECT_EQ(json_value_text(error_path_to_json(r.error().error, program, false)),
            R"([{"arg_index":null,"json_pointer":"","node_id":)" + root + R"(,"operator":null},)" +
                R"({"arg_index":0,"json_pointer":"/0","node_id":)" + inner + R"(,"operator":"nope"}])");
}

// Evaluations run on a thread of their own, so the slot starts untouched.
TEST(Evaluate, ThreadArenaIsReusedAndDroppedPastFourMiB) {
  // The ASSERTs in this lambda end the thread's function early, and the join still follows.
  std::thread([] {
    const EngineCore engine = engine_default();
    const CompiledProgram program = compile(engine, R"({"var":"a"})");
    ASSERT_TRUE(evaluate_to_value(engine, program, json(R"({"a":[1,2,3]})")));
    ASSERT_TRUE(ThreadArena::cached());
    const size_t kept = ThreadArena::cached_bytes();
    EXPECT_GT(kept, 0u);
    ASSERT_TRUE(evaluate_to_value(engine, program, json(R"({"a":[4,5,6]})")));
    EXPECT_EQ(ThreadArena::cached_bytes(), kept);  // the same single chunk

    // A failure leaves the slot as a success of the same size would.
    const CompiledProgram failing = compile(engine, R"([{"var":"a"},{"nope":1}])");
    // The `var` item comes before the unknown operator, so the evaluation fails after its data and
    // first item have been handled.
    ASSERT_FALSE(evaluate_to_value(engine, failing, json(R"({"a":[1,2,3]})")));
    EXPECT_EQ(ThreadArena::cached_bytes(), kept);

    // Data of 300000 items needs more than 4 MiB of arena: the arena is dropped.
    JsonArray items(300000, JsonValue(1));
    JsonObject data;
    data.set("a", JsonValue(std::move(items)));
    auto big = evaluate_to_text(engine, program, JsonValue(std::move(data)), std::nullopt);
    ASSERT_TRUE(big);
    EXPECT_FALSE(ThreadArena::cached());
    ASSERT_TRUE(evaluate_to_value(engine, program, json(R"({"a":1})")));
    EXPECT_TRUE(ThreadArena::cached());
    // The new arena starts small again instead of at the size the large data needed.
    EXPECT_LE(ThreadArena::cached_bytes(), kept);
  }).join();
}

// Data already in an arena (a data handle's) is read in place: the same
// results as from JSON data, the engine's budget, the handle untouched.
TEST(Evaluate, DataInAnArenaOfItsOwn) {
  const EngineCore engine = engine_default();
  const CompiledProgram program = compile(engine, R"({"var":"a"})");
  auto text_data = parsed_data_from_text(R"({"a":{"y":1,"x":[2.0]}})");
  ASSERT_TRUE(text_data);
  // Refers into the object that `text_data` owns, which must stay alive through the evaluations
  // below.
  const ParsedData& data = **text_data;
  const size_t bytes = data.arena.allocated_bytes();
  // The second pass reads the same handle again and would show any change the first had made to
  // its data.
  for (int i = 0; i < 2; ++i) {
    auto v = evaluate_data_to_value(engine, program, data.value);
    ASSERT_TRUE(v);
    EXPECT_EQ(json_value_text(*v), R"({"x":[2.0],"y":1})");
    auto t = evaluate_data_to_text(engine, program, data.value);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, R"({"y":1,"x":[2.0]})");
  }
  // An unchanged size shows that the evaluations took their memory from another arena than the
  // handle's.
  EXPECT_EQ(data.arena.allocated_bytes(), bytes);

  EngineSetup limited = default_engine_setup();
  limited.config.ops_budget = 2;
  const EngineCore budgeted = engine_build_with_operators(std::move(limited));
  const CompiledProgram three = compile(budgeted, R"([{"var":"a"},{"var":"b"}])");
  // The parsed data is a temporary that lives until the end of this statement, long enough for the
  // call. The array and its two `var` items charge 3 operations against the budget of 2, so
  // `spent` is 3: it includes the charge that went over.
  auto r = evaluate_data_to_text(budgeted, three, parsed_data_from_json_value(json("{}")).value()->value);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().program, &three);
  EXPECT_EQ(r.error().error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(r.error().error.kind.budget().spent, 3u);
}

}  // namespace
}  // namespace keldra
