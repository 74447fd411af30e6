// `Rule.evaluateStrAsync`: the data text is evaluated on a worker of the
// Node.js pool and the returned promise settled back on the JavaScript
// thread. The work holds its own shares of the engine and program, and a
// reference to the `Rule` object, so a rule dropped right after the call
// still settles.
#include <memory>
#include <string>

#include "addon/call.h"
#include "addon/engine.h"
#include "addon/js_error.h"
#include "bind/async_evaluate.h"

namespace keldra::addon {
namespace {

struct AsyncEvaluation {
  explicit AsyncEvaluation(EvaluateStrTask t) : task(std::move(t)) {}
  EvaluateStrTask task;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  napi_ref rule = nullptr;
};

// ---- the worker ----

void execute(napi_env, void* data) noexcept { evaluate_str_task_compute(static_cast<AsyncEvaluation*>(data)->task); }

// ---- settling, on the JavaScript thread ----

JsResult<napi_value> plain_error(napi_env env, const char* code, std::string_view message) {
  napi_value code_value = nullptr;
  napi_value message_value = nullptr;
  napi_value error = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &code_value), "Failed to create string");
  KELDRA_NAPI(napi_create_string_utf8(env, message.data(), message.size(), &message_value), "Failed to create string");
  KELDRA_NAPI(napi_create_error(env, code_value, message_value, &error), "Failed to create error");
  return error;
}

JsResult<napi_value> abort_error(napi_env env) {
  KELDRA_JS_ASSIGN(napi_value error, plain_error(env, status_name(napi_cancelled), "AbortError"));
  napi_value name = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(env, "AbortError", NAPI_AUTO_LENGTH, &name), "Failed to create string");
  KELDRA_NAPI(napi_set_named_property(env, error, "name", name), "Failed to set property name");
  return error;
}

// The rejection value of a failed evaluation: the engine's or the fault's
// error object, else a plain error carrying the compute step's host error.
JsResult<napi_value> failure_error(napi_env env, AsyncSettlement& s, const CompiledProgram& program) {
  using Form = AsyncSettlement::Form;
  if (s.form == Form::HostError) return plain_error(env, status_name(napi_generic_failure), s.text);
  auto built = s.form == Form::EngineError ? eval_error_object(env, s.error, &program)
                                           : internal_error_object(env, s.text);
  if (built) return built;
  return plain_error(env, status_name(napi_generic_failure), s.fallback);
}

JsResult<void> reject(napi_env env, napi_deferred deferred, JsResult<napi_value> error, const char* failure) {
  if (!error) return Unexpected<RuntimeError>{std::move(error).error()};
  KELDRA_NAPI(napi_reject_deferred(env, deferred, *error), failure);
  return {};
}

JsResult<void> settle(napi_env env, napi_status status, AsyncEvaluation& a) {
  using Form = AsyncSettlement::Form;
  const WorkStatus work = status == napi_ok          ? WorkStatus::Completed
                          : status == napi_cancelled ? WorkStatus::Cancelled
                                                     : WorkStatus::Failed;
  AsyncSettlement s = evaluate_str_task_settle(a.task, work);
  switch (s.form) {
    case Form::Resolve: {
      auto text = string_to_js(env, s.text);
      if (!text) {
        const RuntimeError& e = text.error();
        return reject(env, a.deferred, plain_error(env, status_name(e.status), e.reason), "Reject promise failed");
      }
      KELDRA_NAPI(napi_resolve_deferred(env, a.deferred, *text), "Resolve promise failed");
      return {};
    }
    case Form::Abort:
      return reject(env, a.deferred, abort_error(env), "Reject AbortError failed");
    case Form::HostFailure:
      return reject(env, a.deferred, plain_error(env, status_name(status), ""), "Reject promise failed");
    case Form::EngineError:
    case Form::InternalError:
    case Form::HostError:
      break;
  }
  return reject(env, a.deferred, failure_error(env, s, *a.task.program), "Reject promise failed");
}

// A failure of the host to settle or clean up surfaces as an exception of the
// completion step itself, outside any caller's frame.
void raise(napi_env env, const RuntimeError& e) noexcept { throw_runtime_error(env, e); }

void complete(napi_env env, napi_status status, void* data) noexcept {
  std::unique_ptr<AsyncEvaluation> a(static_cast<AsyncEvaluation*>(data));
  try {
    if (auto r = settle(env, status, *a); !r) raise(env, r.error());
  } catch (...) {
    raise(env, RuntimeError{napi_generic_failure, panic_message()});
  }
  const napi_ref rule = a->rule;
  const napi_async_work work = a->work;
  a.reset();  // the task: its text and its shares of engine and program
  if (rule) napi_delete_reference(env, rule);
  if (napi_delete_async_work(env, work) != napi_ok) raise(env, RuntimeError{napi_generic_failure, "Delete async work failed"});
}

// ---- the call ----

JsResult<napi_value> evaluate_str_async(Call& call, Rule& rule, std::string data) {
  auto a = std::make_unique<AsyncEvaluation>(EvaluateStrTask(std::move(data), rule.engine, rule.program));
  KELDRA_NAPI(napi_create_reference(call.env, call.self, 1, &a->rule), "Failed to root JavaScript value for a native borrow");
  struct Unroot {
    napi_env env;
    AsyncEvaluation* a;
    ~Unroot() {
      if (a) napi_delete_reference(env, a->rule);
    }
  } unroot{call.env, a.get()};

  napi_value promise = nullptr;
  KELDRA_NAPI(napi_create_promise(call.env, &a->deferred, &promise), "Create promise failed in async_work::run");
  napi_value name = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(call.env, "evaluateStrAsync", NAPI_AUTO_LENGTH, &name),
              "Create async work failed in async_work::run");
  KELDRA_NAPI(napi_create_async_work(call.env, nullptr, name, &execute, &complete, a.get(), &a->work),
              "Create async work failed in async_work::run");
  if (napi_status s = napi_queue_async_work(call.env, a->work); s != napi_ok) {
    napi_delete_async_work(call.env, a->work);
    return fail(s, "Queue async work failed in async_work::run");
  }
  unroot.a = nullptr;
  a.release();  // the completion step owns it now
  return promise;
}

}  // namespace

napi_value rule_evaluate_str_async(napi_env env, napi_callback_info info) {
  return js_method<&evaluate_str_async, BorrowKind::None, Catcher::Plain>(env, info);
}

}  // namespace keldra::addon
