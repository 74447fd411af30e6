// Deep rules on a thread whose stack is small: each walk over the rule fails
// with the stack's ConfigurationError instead of running off the stack, and
// the same call goes through on the main thread's stack.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bind/session.h"
#include "bind/traced_run.h"
#include "rules/check/check.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/facts.h"
#include "rules/node_serialize.h"
#include "rules/parsed_data.h"
#include "small_stack.h"
#include "value/emit.h"
#include "value/parser.h"

namespace keldra {
namespace {

using testing_stack::kSmallStack;
using testing_stack::run_on_stack;

std::string nested(std::string_view open, std::string_view leaf, std::string_view close, int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += open;
  out += leaf;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

OwnedValue rule_value(const std::string& text) { return parse_json_owned(text).value(); }

template <class T>
std::string outcome(const Result<T>& r) {
  return r ? std::string("ok") : eval_error_text(r.error());
}

// 255 levels of `!`, as deep as the compiler goes (the compiler folds them
// away), and 254 of `-` over a variable, which stay for evaluation.
const std::string kNots = nested(R"({"!":)", "true", "}", 255);
const std::string kMinuses = nested(R"({"-":)", R"({"var":"a"})", "}", 254);

TEST(StackBound, EveryWalkOverADeepRuleFailsCleanlyOnASmallStack) {
  const EngineCore engine = engine_default();
  const CompiledProgram program = compile_rule(rule_value(kMinuses), engine).value();
  const JsonValue data = parse_json_value(R"({"a": 1})").value();
  const std::pair<const char*, std::function<std::string()>> walks[] = {
      {"compile", [&] { return outcome(compile_rule(rule_value(kNots), engine)); }},
      {"compile for a trace", [&] { return outcome(compile_rule_for_trace(rule_value(kNots), engine, false)); }},
      {"evaluate", [&] {
         Arena arena;
         return outcome(eval_entry_text(engine, program, data, arena, kNoBudget));
       }},
      {"facts", [&] { return outcome(collect_rule_facts(program)); }},
      {"check", [&] {
         std::string findings = "ok";
         for (const Diagnostic& d : check_rule_value(engine, rule_value(kNots), false)) findings = diagnostic_text(d);
         return findings;
       }},
      {"expression tree", [&] {
         StackWatch watch;
         (void)build_expression_tree(program.root, watch);
         return std::string(watch.hit() ? kRuleTooDeepForStack : "ok");
       }},
      {"traced run", [&] {
         // The document's own "error" member, which a failed run has before its structured error.
         const std::string document = evaluate_with_tracer(engine, kMinuses, R"({"a": 1})", CheckMode::Engine);
         const size_t end = document.rfind(R"(,"structured_error")");
         if (end == std::string::npos) return std::string("ok");
         const size_t start = document.rfind(R"(,"error":)", end);
         return document.substr(start, end - start);
       }},
  };
  for (const auto& named : walks) {
    const char* name = named.first;
    const auto& walk = named.second;
    EXPECT_EQ(walk(), "ok") << name << " on the main thread's stack";
    std::string small;
    run_on_stack(kSmallStack, [&] { small = walk(); });
    EXPECT_NE(small.find(kRuleTooDeepForStack), std::string::npos) << name << ": " << small;
  }
}

TEST(StackBound, AnEvaluationThatRunsOutOfStackNamesTheNodeIdsItPassed) {
  const EngineCore engine = engine_default();
  const CompiledProgram program = compile_rule(rule_value(kMinuses), engine).value();
  run_on_stack(kSmallStack, [&] {
    Arena arena;
    auto r = evaluate_program(engine, program, Datum::from_text(R"({"a": 1})"), arena, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().type(), ErrorType::ConfigurationError);
    EXPECT_EQ(eval_error_text(r.error()),
              "Configuration error: the thread's stack is too small for the rule's nesting (in operator: -)");
    // Innermost first: the node that found no room, then one id per level up to the root.
    ASSERT_GT(r.error().path.size(), 1u);
    EXPECT_EQ(r.error().path.back(), node_id_of(program.root));
  });
}

// 2000 arrays of one item around a number: far deeper than a small stack walks.
ArenaValue deep_array(Arena& arena) {
  ArenaValue deep = ArenaValue::integer(1);
  for (int i = 0; i < 2000; ++i) {
    ArenaValue* item = arena.alloc_array<ArenaValue>(1);
    item[0] = deep;
    deep = ArenaValue::array(item, 1);
  }
  return deep;
}

TEST(StackBound, AResultTooDeepForTheStackFailsAsData) {
  const EngineCore engine = engine_default();
  const CompiledProgram whole = compile_rule(rule_value(R"({"var": ""})"), engine).value();
  Arena data_arena;
  const ArenaValue deep = deep_array(data_arena);
  run_on_stack(kSmallStack, [&] {
    Arena arena;
    auto r = evaluate_program(engine, whole, Datum::from_arena(deep), arena, {});
    ASSERT_TRUE(r.has_value());  // the variable's fast path reads the data without recursing
    const std::string data_error = "Configuration error: the thread's stack is too small for the data's nesting";
    EXPECT_EQ(outcome(result_json_text(*r->value)), data_error);
    EXPECT_EQ(outcome(result_json_value(*r->value)), data_error);
  });
}

// `reduce` measures how deep its accumulator nests (refusing more than 1024
// levels); an accumulator taken deep from the data is measured only as far
// as the stack has room.
TEST(StackBound, ReduceMeasuresADeepAccumulatorWithinTheStack) {
  const EngineCore engine = engine_default();
  const CompiledProgram program =
      compile_rule(rule_value(R"({"reduce":[{"var":"xs"},{"var":"current"}]})"), engine).value();
  Arena data_arena;
  const ArenaValue deep = deep_array(data_arena);
  ObjectEntry* entry = data_arena.alloc_array<ObjectEntry>(1);
  entry[0] = ObjectEntry(std::string_view("xs"), deep);  // xs: one item, 1999 levels deep
  const ArenaValue data = ArenaValue::object(entry, 1);
  const auto run = [&] {
    Arena arena;
    return outcome(evaluate_program(engine, program, Datum::from_arena(data), arena, {}));
  };
  EXPECT_NE(run().find("the accumulator nests deeper than 1024 levels"), std::string::npos) << run();
  std::string small;
  run_on_stack(kSmallStack, [&] { small = run(); });
  EXPECT_NE(small.find(kDataTooDeepForStack), std::string::npos) << small;
}

// A data handle's copy of a value measures and copies it level by level.
TEST(StackBound, ACopyIntoAHandleTooDeepForTheStackFailsAsData) {
  Arena data_arena;
  const ArenaValue deep = deep_array(data_arena);
  auto whole = parsed_data_copied(deep, 0);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(json_text((*whole)->value), json_text(deep));
  std::string small;
  run_on_stack(kSmallStack, [&] { small = outcome(parsed_data_copied(deep, 0)); });
  EXPECT_EQ(small, "Configuration error: the thread's stack is too small for the data's nesting");
}

// A batch writes every result into one text: a result too deep to write is
// rejected with nothing of it left there, and the next item still settles.
TEST(StackBound, ABatchRejectsAResultTooDeepToWrite) {
  SessionState session(std::make_shared<const EngineCore>(engine_default()));
  const CompiledProgram whole = compile_rule(rule_value(R"({"var": ""})"), *session.engine).value();
  Arena data_arena;
  const ArenaValue deep = deep_array(data_arena);
  const ArenaValue seven = ArenaValue::integer(7);
  const BatchItem items[] = {{&whole, &deep}, {&whole, &seven}};
  SettledBatch out;
  run_on_stack(kSmallStack, [&] { session_settle_batch(session, items, out); });
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out.rejected.size(), 1u);
  EXPECT_EQ(out.rejected[0].index, 0u);
  EXPECT_NE(json_value_text(out.rejected[0].reason).find(kDataTooDeepForStack), std::string::npos);
  EXPECT_EQ(out.text(0), "");
  EXPECT_EQ(out.text(1), "7");
}

// `and` and `or` send operator-call operands straight to their routine; a
// deep chain of them, in the last place and before it, still stops at the
// stack's bound: the rule's answer on the main thread's stack, the stack's
// error (or the answer, where the chain fits) on a small one, never a crash.
TEST(StackBound, DeepAndOrChainsStopAtTheStacksBound) {
  const EngineCore engine = engine_default();
  const std::string rules[] = {
      nested(R"({"and":[{"var":"a"},)", R"({"var":"a"})", "]}", 120),
      nested(R"({"or":[)", R"({"var":"z"})", R"(,{"var":"a"}]})", 120),
  };
  for (const std::string& rule : rules) {
    const CompiledProgram program = compile_rule(rule_value(rule), engine).value();
    const auto run = [&] {
      Arena arena;
      auto r = evaluate_program(engine, program, Datum::from_text(R"({"a": 1, "z": 0})"), arena, {});
      return r ? std::string("ok") : eval_error_text(r.error());
    };
    EXPECT_EQ(run(), "ok") << rule.substr(0, 40);
    std::string small;
    run_on_stack(kSmallStack, [&] { small = run(); });
    EXPECT_TRUE(small == "ok" || small.find(kRuleTooDeepForStack) != std::string::npos) << small;
  }
}

}  // namespace
}  // namespace keldra
