// Evaluation of JSON text on a worker thread, for hosts that answer with a
// promise. The host makes a task on its own thread, runs the compute step on
// a worker, and settles with what `evaluate_str_task_settle` decides back on
// its own thread. The task holds only owned text and shares of the engine and
// program, so it may outlive the host object of the rule and cross threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "rules/engine/engine.h"
#include "rules/error/eval_error.h"
#include "rules/node/compiled_program.h"

namespace keldra {

struct EvaluateStrTask {
  EvaluateStrTask(std::string text, std::shared_ptr<const EngineCore> e, std::shared_ptr<const CompiledProgram> p)
      : data(std::move(text)), engine(std::move(e)), program(std::move(p)) {}

  std::string data;
  // Set by a failing compute step: the engine error, or a fault's message.
  std::variant<std::monostate, EvalError, std::string> failure;
  std::shared_ptr<const EngineCore> engine;
  std::shared_ptr<const CompiledProgram> program;
  // The compute step's own outcome: the result's JSON text when `computed`,
  // else the host error text "TYPE: MESSAGE".
  bool computed = false;
  std::string outcome;
};

// The compute step, on a worker: parses the text into the thread's arena,
// evaluates with the task's engine and its budget, and writes the result as
// compact JSON text. Faults are caught here and become the failure "InternalError";
// the arena such a fault leaves behind is released, not kept for the thread.
void evaluate_str_task_compute(EvaluateStrTask& task) noexcept;

// How the host finished the work.
enum class WorkStatus : uint8_t { Completed, Cancelled, Failed };

// What the promise is settled with.
struct AsyncSettlement {
  enum class Form : uint8_t {
    Resolve,        // text: the result's JSON text
    Abort,          // the work was cancelled: "AbortError"
    HostFailure,    // the host failed the work: its own status, empty message
    EngineError,    // error: the engine error, located against the task's program
    InternalError,  // text: the fault's message
    HostError,      // text: the compute step's host error text (code "GenericFailure")
  };
  Form form = Form::HostError;
  std::string text;
  EvalError error;
  // For EngineError and InternalError: the host error text to reject with
  // when the error object cannot be built.
  std::string fallback;
};

// The completion step's decision, on the host's thread. Cancellation wins
// over everything the compute step did, a host failure over the compute
// step's failure. Takes the task's failure, leaving it empty.
AsyncSettlement evaluate_str_task_settle(EvaluateStrTask& task, WorkStatus status);

}  // namespace keldra
