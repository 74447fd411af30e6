#include "bind/session.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bind/rule_input.h"
#include "eval/eval_fixture.h"
#include "value/parser.h"

namespace keldra {
namespace {

using evaltest::engine_with;
using evaltest::TestOp;

std::shared_ptr<const CompiledProgram> compile(const EngineCore& engine, const char* rule) {
  auto p = compile_rule_with_mode(engine, CheckMode::Engine, JsonValue(rule));
  EXPECT_TRUE(p) << rule;
  return std::make_shared<const CompiledProgram>(std::move(p).value());
}

EngineConfig config_of(const char* text) { return *engine_config_from_json(text); }

// Data held in an arena of its own, as a DataHandle holds it.
struct Data {
  explicit Data(std::string_view text) : value(*parse_json_arena(text, arena)) {}
  Arena arena;
  ArenaValue value;
};

std::string texts(const std::vector<JsonValue>& settled) {
  std::string out;
  for (const JsonValue& s : settled) out += json_value_text(s) + "\n";
  return out;
}

TEST(Session, AnEvaluationRewindsBeforeItRunsAndKeepsItsValues) {
  SessionState session(std::make_shared<const EngineCore>(engine_default()));
  EXPECT_EQ(session.arena.allocated_bytes(), 0u);
  for (size_t n : {400, 900, 3000}) session.arena.alloc(n, 8);
  ASSERT_EQ(session.arena.chunk_count(), 3u);
  auto program = compile(*session.engine, R"({"var":"a"})");
  auto r = session_run(session, *program, Datum::from_text(R"({"a":[1,2]})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(session.arena.chunk_count(), 1u);
  EXPECT_EQ(session.arena.allocated_bytes(), 4032u);
  EXPECT_EQ(json_text(**r), "[1,2]");  // still readable: nothing is rewound at the end
}

TEST(Session, FailuresAreLocatedAgainstTheRulesOwnProgram) {
  const EngineCore compiler = engine_default();
  auto program = compile(compiler, R"([1,{"var":"x"}])");
  SessionState session(std::make_shared<const EngineCore>(engine_with({}, config_of(R"({"missing_var":"error"})"))));
  auto r = session_evaluate_value(session, *program, Datum::from_text("{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.type(), ErrorType::VariableNotFound);  // the session engine's configuration
  EXPECT_EQ(r.error().program, program.get());
  EXPECT_EQ(*session_evaluate_value(session, *program, Datum::from_text(R"({"x":{"b":1,"a":2}})")),
            *parse_json_value(R"([1,{"a":2,"b":1}])"));
  EXPECT_EQ(*session_evaluate_text(session, *program, Datum::from_text(R"({"x":{"b":1,"a":2}})")),
            R"([1,{"b":1,"a":2}])");
}

TEST(SessionBatch, SettlesEveryItemInOrder) {
  SessionState session(std::make_shared<const EngineCore>(engine_with({}, config_of(R"({"missing_var":"error"})"))));
  auto program = compile(*session.engine, R"({"var":"a"})");
  Data abc(R"({"a":"abc"})");
  Data missing("{}");
  Data object(R"({"a":{"z":null,"y":1}})");
  const BatchItem items[] = {{program.get(), &abc.value}, {program.get(), &missing.value}, {program.get(), &object.value}};
  EXPECT_EQ(texts(session_evaluate_batch(session, items)),
            R"({"status":"fulfilled","value":"\"abc\""})" "\n"
            R"j({"reason":{"message":"Variable not found: a (in operator: var)","operator":"var","tag":"VariableNotFound"},"status":"rejected"})j" "\n"
            R"({"status":"fulfilled","value":"{\"z\":null,\"y\":1}"})" "\n");
  EXPECT_TRUE(session_evaluate_batch(session, {}).empty());
}

TEST(SessionBatch, EveryItemStartsAFreshOperationCount) {
  SessionState session(std::make_shared<const EngineCore>(engine_with({}, config_of(R"({"ops_budget":3})"))));
  auto fits = compile(*session.engine, R"([{"var":"a"},{"var":"b"}])");  // 3 operations
  auto over = compile(*session.engine, R"([{"var":"a"},{"var":"b"},{"var":"c"}])");
  Data data(R"({"a":1,"b":2,"c":3})");
  const BatchItem items[] = {{fits.get(), &data.value}, {over.get(), &data.value}, {fits.get(), &data.value}};
  EXPECT_EQ(texts(session_evaluate_batch(session, items)),
            R"({"status":"fulfilled","value":"[1,2]"})" "\n"
            R"j({"reason":{"message":"Operation budget exceeded: 4 operations charged against a budget of 3 (in operator: var)","operator":"var","tag":"BudgetExceeded"},"status":"rejected"})j" "\n"
            R"({"status":"fulfilled","value":"[1,2]"})" "\n");
}

TEST(SessionBatch, AFaultEndsTheBatchAndLeavesTheSessionUsable) {
  auto fault = std::make_shared<TestOp>([](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
    throw std::runtime_error("fault in an operator");
  });
  SessionState session(std::make_shared<const EngineCore>(engine_with({{"fault", fault}})));
  auto faulty = compile(*session.engine, R"({"fault":[]})");
  auto fine = compile(*session.engine, R"({"var":""})");
  Data data("7");
  const BatchItem items[] = {{fine.get(), &data.value}, {faulty.get(), &data.value}};
  EXPECT_THROW((void)session_evaluate_batch(session, items), std::runtime_error);
  EXPECT_EQ(evaluation_nesting(), 0u);  // the engine has custom operators: the guard was entered
  const BatchItem again[] = {{fine.get(), &data.value}};
  EXPECT_EQ(texts(session_evaluate_batch(session, again)), R"({"status":"fulfilled","value":"7"})" "\n");
}

}  // namespace
}  // namespace keldra
