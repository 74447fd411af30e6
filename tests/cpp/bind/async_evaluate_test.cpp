/*
 * Checks evaluation split between a worker and its host: a compute step runs on its own thread and
 * leaves result text or a failure in the task, then a settle step turns the task and the host's
 * work status into one settlement. The worker is joined before settling, so the two steps never
 * touch a task at the same time. Settling can take the failure out of the task, so the order of
 * settle calls on one task matters. The tests also watch whether the worker thread keeps its
 * arena.
 */
#include "bind/async_evaluate.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "bind/rule_input.h"
#include "bind/thread_arena.h"
#include "eval/eval_fixture.h"

namespace keldra {
namespace {

using evaltest::engine_with;
using evaltest::TestOp;
using Form = AsyncSettlement::Form;

std::shared_ptr<const EngineCore> engine_of(EngineCore e) { return std::make_shared<const EngineCore>(std::move(e)); }

// Compiles against the engine before the shared pointer is moved into the task. The rule must
// compile: EXPECT_TRUE records a failure but does not stop, and the program is taken right after.
EvaluateStrTask task_for(std::shared_ptr<const EngineCore> engine, const char* rule, std::string data) {
  auto p = compile_rule_with_mode(*engine, CheckMode::Engine, JsonValue(rule));
  EXPECT_TRUE(p) << rule;
  auto program = std::make_shared<const CompiledProgram>(std::move(p).value());
  return EvaluateStrTask(std::move(data), std::move(engine), std::move(program));
}

// Runs the compute step on a thread of its own, as a pool worker would, and
// reports whether that thread kept an arena afterwards.
bool compute_on_worker(EvaluateStrTask& task) {
  bool kept = false;
  std::thread worker([&] {
    evaluate_str_task_compute(task);
    kept = ThreadArena::cached();
    EXPECT_EQ(evaluation_nesting(), 0u);
  });
  // The join makes the worker's writes to the task and to `kept` visible here before either is
  // read.
  worker.join();
  return kept;
}

TEST(AsyncEvaluate, SettlesWithTheResultTextOrTheEngineError) {
  // With a budget of 2, a lone `var` costs 1 and passes, while the array of two costs 3: one for
  // the array and one for each `var`.
  auto engine = engine_of(engine_with({}, *engine_config_from_json(R"({"missing_var":"error","ops_budget":2})")));
  struct Case {
    const char* rule;
    const char* data;
    Form form;
    const char* text;  // the result, or the compute step's host error text
    ErrorType type;
  };
  // Byte positions in parse errors count from zero: in "1 2" the stray 2 is at byte 2, and "{"
  // ends at byte 1. The error type in the Resolve rows is not checked, since the loop moves on
  // first.
  const Case cases[] = {
      {R"({"var":"a"})", R"({"a":"abc"})", Form::Resolve, R"("abc")", ErrorType::Custom},
      {R"({"var":"a"})", R"({"a":{"b":1.0,"a":[]}})", Form::Resolve, R"({"b":1.0,"a":[]})", ErrorType::Custom},
      {R"({"var":"a"})", "{", Form::EngineError,
       "ParseError: Parse error: json parse error at byte 1: unexpected end of input", ErrorType::ParseError},
      {R"({"var":"a"})", "1 2", Form::EngineError,
       "ParseError: Parse error: json parse error at byte 2: unexpected data after JSON value", ErrorType::ParseError},
      {R"({"var":"b"})", "{}", Form::EngineError,
       "VariableNotFound: Variable not found: b (in operator: var)", ErrorType::VariableNotFound},
      {R"([{"var":"a"},{"var":"a"}])", R"({"a":1})", Form::EngineError,
       "BudgetExceeded: Operation budget exceeded: 3 operations charged against a budget of 2 (in operator: var)",
       ErrorType::BudgetExceeded},
  };
  for (const Case& c : cases) {
    EvaluateStrTask task = task_for(engine, c.rule, c.data);
    EXPECT_TRUE(compute_on_worker(task)) << c.data;
    AsyncSettlement s = evaluate_str_task_settle(task, WorkStatus::Completed);
    ASSERT_EQ(s.form, c.form) << c.data;
    if (c.form == Form::Resolve) {
      EXPECT_EQ(s.text, c.text);
      continue;
    }
    EXPECT_EQ(s.error.type(), c.type);
    EXPECT_EQ(s.fallback, c.text);
    // Settling moved the failure into the settlement, so the task holds none afterwards.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(task.failure)) << "the failure was taken";
    // A parse error arises before any node runs, so it has neither path nor operator; the
    // evaluation errors have a path.
    if (c.type == ErrorType::ParseError) {
      EXPECT_TRUE(s.error.path.empty());
      EXPECT_FALSE(s.error.operator_name.present());
    } else {
      EXPECT_FALSE(s.error.path.empty());
    }
  }
}

TEST(AsyncEvaluate, AFaultBecomesAnInternalErrorAndReleasesTheWorkersArena) {
  auto std_fault = std::make_shared<TestOp>([](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
    throw std::runtime_error("fault in an operator");
  });
  // An int is no std::exception and has no message of its own, so the fixed panic text is expected
  // instead.
  auto odd_fault = std::make_shared<TestOp>(
      [](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult { throw 42; });
  auto engine = engine_of(engine_with({{"std_fault", std_fault}, {"odd_fault", odd_fault}}));
  struct Case {
    const char* rule;
    const char* message;
  };
  const Case cases[] = {
      {R"({"std_fault":[]})", "fault in an operator"},
      {R"({"odd_fault":[]})", "the engine panicked (non-string panic payload)"},
  };
  for (const Case& c : cases) {
    EvaluateStrTask task = task_for(engine, c.rule, "null");
    EXPECT_FALSE(compute_on_worker(task)) << c.rule;
    // The compute step stores the text with its error prefix; settling gives the bare message as
    // text and the prefixed form as fallback.
    EXPECT_EQ(task.outcome, std::string("InternalError: ") + c.message);
    AsyncSettlement s = evaluate_str_task_settle(task, WorkStatus::Completed);
    EXPECT_EQ(s.form, Form::InternalError);
    EXPECT_EQ(s.text, c.message);
    EXPECT_EQ(s.fallback, task.outcome);
  }
}

// The rule "1" reads no data, yet the data is still parsed into the arena: 200001 elements of 24
// bytes are 4800024 bytes, past the 4194304 of 4 MiB. All three computations share one thread
// because the arena is kept per thread.
TEST(AsyncEvaluate, TheWorkerDropsAnArenaPastFourMiB) {
  auto engine = engine_of(engine_default());
  std::string big = "[0";
  for (int i = 0; i < 200000; ++i) big += ",0";  // 24 bytes per parsed element
  big += "]";
  EvaluateStrTask large = task_for(engine, "1", big);
  EvaluateStrTask small = task_for(engine, "1", "[0]");
  // Starts as true so that the check after the join fails if the worker leaves early; an ASSERT in
  // the lambda returns from the lambda alone.
  bool kept_after_large = true;
  size_t kept_bytes = 0;
  std::thread worker([&] {
    evaluate_str_task_compute(small);
    ASSERT_TRUE(ThreadArena::cached());
    evaluate_str_task_compute(large);
    kept_after_large = ThreadArena::cached();
    evaluate_str_task_compute(small);
    kept_bytes = ThreadArena::cached_bytes();
  });
  worker.join();
  EXPECT_FALSE(kept_after_large);
  EXPECT_EQ(kept_bytes, 448u) << "the next evaluation starts with a new arena";
  // The result text outlives the dropped arena.
  EXPECT_EQ(evaluate_str_task_settle(large, WorkStatus::Completed).text, "1");
}

TEST(AsyncEvaluate, CancellationAndHostFailuresOverrideTheComputeStep) {
  auto engine = engine_of(engine_default());
  EvaluateStrTask done = task_for(engine, R"({"var":""})", "5");
  EvaluateStrTask failed = task_for(engine, R"({"var":""})", "{");
  (void)compute_on_worker(done);
  (void)compute_on_worker(failed);

  // The cancelled settlements must come first: they leave the failure in the task, which the later
  // steps need.
  EXPECT_EQ(evaluate_str_task_settle(done, WorkStatus::Cancelled).form, Form::Abort);
  EXPECT_EQ(evaluate_str_task_settle(failed, WorkStatus::Cancelled).form, Form::Abort);
  EXPECT_TRUE(std::holds_alternative<EvalError>(failed.failure)) << "a cancelled task's outcome is not looked at";

  EXPECT_EQ(evaluate_str_task_settle(done, WorkStatus::Failed).form, Form::HostFailure);
  // A host failure outranks the computed outcome, but unlike a cancellation it takes the failure
  // out of the task. That sets up the last two checks, where a completed task has error text but
  // no failure.
  AsyncSettlement s = evaluate_str_task_settle(failed, WorkStatus::Failed);
  EXPECT_EQ(s.form, Form::HostFailure);
  EXPECT_TRUE(s.text.empty());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(failed.failure));

  // A failed compute step without a failure to report rejects with its own host error.
  EXPECT_EQ(evaluate_str_task_settle(failed, WorkStatus::Completed).form, Form::HostError);
  // Settling again gives the same answer, so the stored text is still there after the call before.
  EXPECT_EQ(evaluate_str_task_settle(failed, WorkStatus::Completed).text,
            "ParseError: Parse error: json parse error at byte 1: unexpected end of input");
}

}  // namespace
}  // namespace keldra
