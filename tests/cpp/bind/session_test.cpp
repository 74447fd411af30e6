/*
 * Exercises compiled programs run through a SessionState, which holds an engine and one arena
 * reused from run to run. The tests cover single runs, runs that return a value or JSON text,
 * batches that settle item by item, and data already converted into arena values. A result of
 * session_run lives in the session's arena and stays readable afterwards, but the next run rewinds
 * that arena, so it must be read before then. A program may come from another engine; the session
 * engine's configuration governs the run.
 */
#include "bind/session.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bind/rule_input.h"
#include "eval/eval_fixture.h"
#include "value/json_bridge.h"
#include "value/parser.h"

namespace keldra {
namespace {

using evaltest::engine_with;
using evaltest::TestOp;

// The rule goes in as a string JsonValue, so it is parsed as JSON text and not compiled as a
// string literal.
std::shared_ptr<const CompiledProgram> compile(const EngineCore& engine, const char* rule) {
  auto p = compile_rule_with_mode(engine, CheckMode::Engine, JsonValue(rule));
  EXPECT_TRUE(p) << rule;
  return std::make_shared<const CompiledProgram>(std::move(p).value());
}

EngineConfig config_of(const char* text) { return *engine_config_from_json(text); }

// Data held in an arena of its own, as a DataHandle holds it.
struct Data {
  explicit Data(std::string_view text) : value(*parse_json_arena(text, arena)) {}
  // The arena must stay declared before value: members are initialised in declaration order, and
  // the initialiser of value parses into this arena.
  Arena arena;
  ArenaValue value;
};

// Writes one JSON line per settled item, so a whole batch, order included, is compared in a single
// expectation.
std::string texts(const std::vector<JsonValue>& settled) {
  std::string out;
  for (const JsonValue& s : settled) out += json_value_text(s) + "\n";
  return out;
}

TEST(Session, AnEvaluationRewindsBeforeItRunsAndKeepsItsValues) {
  SessionState session(std::make_shared<const EngineCore>(engine_default()));
  EXPECT_EQ(session.arena.allocated_bytes(), 0u);
  // Three growing requests leave three chunks behind. The run rewinds before it evaluates and
  // keeps just the newest chunk, which is why one chunk with 4032 allocated bytes remains below.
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
  // The failure points at the very program object the caller passed, not at a copy, so that
  // program has to outlive any use of the error's program pointer.
  EXPECT_EQ(r.error().program, program.get());
  EXPECT_EQ(*session_evaluate_value(session, *program, Datum::from_text(R"({"x":{"b":1,"a":2}})")),
            *parse_json_value(R"([1,{"a":2,"b":1}])"));
  // The text form keeps members in the order of the data, b before a, whereas the value form above
  // is compared as a parsed JsonValue.
  EXPECT_EQ(*session_evaluate_text(session, *program, Datum::from_text(R"({"x":{"b":1,"a":2}})")),
            R"([1,{"b":1,"a":2}])");
}

TEST(SessionBatch, SettlesEveryItemInOrder) {
  SessionState session(std::make_shared<const EngineCore>(engine_with({}, config_of(R"({"missing_var":"error"})"))));
  auto program = compile(*session.engine, R"({"var":"a"})");
  Data abc(R"({"a":"abc"})");
  Data missing("{}");
  Data object(R"({"a":{"z":null,"y":1}})");
  // A batch item holds plain pointers, so the programs and the Data objects must stay alive until
  // the batch call returns.
  const BatchItem items[] = {{program.get(), &abc.value}, {program.get(), &missing.value}, {program.get(), &object.value}};
  // The middle item fails without stopping the one after it and settles as rejected in its own
  // place. A fulfilled value is JSON text carried inside a JSON string, which is why the quotes
  // around abc come out escaped.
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
  // The first rule costs 3, the array plus two var reads, which is exactly the budget. The second
  // has one more read and is refused when its last var brings the count to 4. The third item
  // repeats the first rule and passes only because its count starts from zero again.
  const BatchItem items[] = {{fits.get(), &data.value}, {over.get(), &data.value}, {fits.get(), &data.value}};
  EXPECT_EQ(texts(session_evaluate_batch(session, items)),
            R"({"status":"fulfilled","value":"[1,2]"})" "\n"
            R"j({"reason":{"message":"Operation budget exceeded: 4 operations charged against a budget of 3 (in operator: var)","operator":"var","tag":"BudgetExceeded"},"status":"rejected"})j" "\n"
            R"({"status":"fulfilled","value":"[1,2]"})" "\n");
}

TEST(SessionBatch, AFaultEndsTheBatchAndLeavesTheSessionUsable) {
  // Throws a C++ exception where an ordinary failure would be returned as an EvalResult, so the
  // batch lets it out and does not settle the item as rejected.
  auto fault = std::make_shared<TestOp>([](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
    throw std::runtime_error("fault in an operator");
  });
  SessionState session(std::make_shared<const EngineCore>(engine_with({{"fault", fault}})));
  auto faulty = compile(*session.engine, R"({"fault":[]})");
  auto fine = compile(*session.engine, R"({"var":""})");
  Data data("7");
  const BatchItem items[] = {{fine.get(), &data.value}, {faulty.get(), &data.value}};
  // The item before the faulty one has a valid rule, yet its result is lost as well: the call
  // throws and returns no partial list.
  EXPECT_THROW((void)session_evaluate_batch(session, items), std::runtime_error);
  EXPECT_EQ(evaluation_nesting(), 0u);  // the engine has custom operators: the guard was entered
  const BatchItem again[] = {{fine.get(), &data.value}};
  EXPECT_EQ(texts(session_evaluate_batch(session, again)), R"({"status":"fulfilled","value":"7"})" "\n");
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

// Runs each datum through one session as a JsonValue and through a second
// session as the same value already converted into an arena of its own, as
// the module converts JavaScript values: results, failures and the
// sessions' allocated bytes agree after every step.
void expect_same_as_json(const std::shared_ptr<const EngineCore>& engine, const EngineCore& compiler) {
  // many is an array of 400 small objects and big holds it twice, while the rule run over it reads
  // one string at index 1 of the first copy. The large unread part would show up in the byte
  // counts if the two paths imported different amounts.
  std::string many = "[";
  for (int i = 0; i < 400; ++i) {
    if (i) many += ',';
    many += R"({"k":)";
    many += std::to_string(i);
    many += R"(,"s":"x"})";
  }
  many += ']';
  std::string big = R"({"big":)";
  big += many;
  big += R"(,"other":)";
  big += many;
  big += '}';
  // The cases vary how much of the datum a rule needs: one path, the whole value, key names,
  // presence checks or the items of a map. The later ones use data that is not an object or that
  // lacks the path.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"var":"a.b"})", R"({"a":{"b":[1,2,{"c":"x"}],"z":1},"q":"unused","a2":{"b":0}})"},
      {R"({"var":""})", R"({"b":1,"a":[{"y":2,"x":1}],"":{}})"},
      {R"({"keys":{"var":"o"}})", R"({"o":{"k":1,"j":2},"p":[1,2,3]})"},
      {R"({"var":"big.1.s"})", big},
      {R"({"missing":["a","b.c"]})", R"({"b":{"c":null,"d":[]}})"},
      {R"({"map":[{"var":"xs"},{"*":[{"var":""},2]}]})", R"({"xs":[1,2.5,-3],"ys":[]})"},
      {R"({"var":"a"})", "[1,2]"},
      {R"({"var":"a"})", "5"},
      {R"({"var":"a"})", "{}"},
      {R"({"var":"a.b"})", R"({"a":"not an object"})"},
      {R"({"+":[{"var":"a"},"x"]})", R"({"a":[1]})"},
  };
  SessionState by_json(engine);
  SessionState converted(engine);
  for (const auto& [rule, text] : cases) {
    auto program = compile(compiler, rule);
    const JsonValue json = *parse_json_value(text);
    // The converted data lives here, apart from both session arenas, so scratch must stay alive
    // through both rounds.
    Arena scratch;
    const ArenaValue data = json_value_to_arena(json, scratch);
    // The second round meets arenas that the first one has already used, so the rewind is compared
    // as well as a fresh start.
    for (int round = 0; round < 2; ++round) {
      auto a = session_run(by_json, *program, Datum::from_json(json));
      auto b = session_run_converted(converted, *program, data);
      // The two outcomes must agree before going on, because the branches below test a alone and
      // then access b the same way.
      ASSERT_EQ(a.has_value(), b.has_value()) << rule << " over " << text;
      if (a) {
        EXPECT_EQ(json_text(**a), json_text(**b)) << rule;
      } else {
        EXPECT_EQ(eval_error_text(a.error().error), eval_error_text(b.error().error)) << rule;
        EXPECT_EQ(b.error().program, program.get());
      }
      EXPECT_EQ(by_json.arena.allocated_bytes(), converted.arena.allocated_bytes()) << rule << " over " << text;
      EXPECT_EQ(by_json.arena.chunk_count(), converted.arena.chunk_count()) << rule;
    }
  }
}

TEST(SessionConvertedData, ArrivesAsItsJsonValueWould) {
  const auto engine = std::make_shared<const EngineCore>(engine_default());
  expect_same_as_json(engine, *engine);  // the rule's own program, projected
  const EngineCore same_settings = engine_default();
  expect_same_as_json(engine, same_settings);  // another engine's program: imported whole
  const auto configured = std::make_shared<const EngineCore>(engine_with({}, config_of(R"({"missing_var":"error"})")));
  expect_same_as_json(configured, same_settings);  // a program made for the session engine
}

TEST(SessionConvertedData, ARefusedNestingImportsNothing) {
  // The rule never calls sum. It is there to give the engine a custom operator, which is what
  // makes an evaluation enter the recursion guard.
  auto engine = std::make_shared<const EngineCore>(
      engine_with({{"sum", evaltest::sum_op()}}, config_of(R"({"max_recursion_depth":1})")));
  auto program = compile(*engine, R"({"var":"a"})");
  const JsonValue json = *parse_json_value(R"({"a":[1,2,3],"b":{"c":[4,5]}})");
  Arena scratch;
  const ArenaValue data = json_value_to_arena(json, scratch);
  SessionState by_json(engine);
  SessionState converted(engine);
  // The depth limit is 1 and this guard takes that single level, so both runs below are refused.
  // The equal byte counts then show that the refused converted run holds no more arena memory than
  // its JSON counterpart.
  RecursionGuard outer;
  ASSERT_TRUE(outer.enter(*engine));
  auto a = session_run(by_json, *program, Datum::from_json(json));
  auto b = session_run_converted(converted, *program, data);
  ASSERT_FALSE(a);
  ASSERT_FALSE(b);
  EXPECT_EQ(eval_error_text(a.error().error), eval_error_text(b.error().error));
  EXPECT_EQ(by_json.arena.allocated_bytes(), converted.arena.allocated_bytes());
}

}  // namespace
}  // namespace keldra
