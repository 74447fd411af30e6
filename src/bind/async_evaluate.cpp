/*
 * Evaluates a rule over JSON text on a worker and later decides how the host's promise ends. The
 * two steps meet only in the task: compute fills `computed`, `outcome` and `failure`, and settle
 * reads them and moves them out. Compute must therefore have finished before settle runs on a
 * completed task, and a second settle would find the task emptied.
 */
#include "bind/async_evaluate.h"

#include <utility>

#include "bind/panic.h"
#include "bind/thread_arena.h"
#include "rules/eval/entries.h"

namespace keldra {
namespace {

std::string host_error_text(std::string_view type, std::string_view message) {
  std::string out(type);
  out.append(": ");
  out.append(message);
  return out;
}

// The result lives in the leased arena, so its JSON text is made before the lease ends. `computed`
// is set last: an exception on the way leaves it false.
void compute(EvaluateStrTask& task) {
  ThreadArena lease;
  const EngineCore& engine = *task.engine;
  auto r = evaluate_program(engine, *task.program, Datum::from_text(task.data), lease.arena(),
                            {engine_budget(engine), nullptr});
  Result<std::string> text = r ? result_json_text(*r->value) : Result<std::string>(unexpected(std::move(r).error()));
  if (text) {
    task.outcome = std::move(text).value();
    task.computed = true;
    return;
  }
  EvalError error = std::move(text).error();
  // The text is built while `error` is still intact; the next line moves it away.
  task.outcome = host_error_text(error_type_name(error.type()), eval_error_text(error));
  task.failure = std::move(error);
}

}  // namespace

void evaluate_str_task_compute(EvaluateStrTask& task) noexcept {
  task.computed = false;
  try {
    compute(task);
  } catch (...) {
    // Read before the inner try, because in the inner handler the current exception would be the
    // second one, not the original fault.
    std::string message = current_panic_message();
    try {
      task.outcome = host_error_text("InternalError", message);
      task.failure = std::move(message);
    } catch (...) {
      // With no memory left for a text, the task settles as a HostError with empty text.
      task.outcome.clear();
      task.failure = std::monostate{};
    }
  }
}

AsyncSettlement evaluate_str_task_settle(EvaluateStrTask& task, WorkStatus status) {
  AsyncSettlement s;
  if (status == WorkStatus::Cancelled) {
    s.form = AsyncSettlement::Form::Abort;
    return s;
  }
  if (!task.computed) {
    // The exchange resets the task to monostate; a plain move would leave the old alternative in
    // place.
    auto failure = std::exchange(task.failure, std::monostate{});
    if (auto* error = std::get_if<EvalError>(&failure)) {
      s.form = AsyncSettlement::Form::EngineError;
      s.error = std::move(*error);
      s.fallback = task.outcome;
    } else if (auto* message = std::get_if<std::string>(&failure)) {
      s.form = AsyncSettlement::Form::InternalError;
      s.text = std::move(*message);
      s.fallback = task.outcome;
    } else {
      s.form = AsyncSettlement::Form::HostError;
      s.text = task.outcome;
    }
  }
  // Tested only after the failure was taken, so the task's failure is emptied here too; what `s`
  // had gathered is dropped.
  if (status == WorkStatus::Failed) return AsyncSettlement{AsyncSettlement::Form::HostFailure, {}, {}, {}};
  if (task.computed) {
    s.form = AsyncSettlement::Form::Resolve;
    s.text = std::move(task.outcome);
  }
  return s;
}

}  // namespace keldra
