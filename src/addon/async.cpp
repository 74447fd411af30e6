// `Rule.evaluateStrAsync`: the data text is evaluated on a worker of the
// Node.js pool and the returned promise settled back on the JavaScript
// thread. The work holds its own shares of the engine and program, and a
// reference to the `Rule` object, so a rule dropped right after the call
// still settles.
//
// A Worker may end while evaluations are queued or running: Node still runs
// every completion before the environment goes, but no JavaScript then, so a
// promise can no longer be settled. The promise is therefore settled through
// its own resolving functions held by a plain reference, which the
// completion deletes whether it could settle or not.
#include <memory>
#include <string>
#include <utility>

#include "addon/call.h"
#include "addon/engine.h"
#include "addon/js_error.h"
#include "addon/registry.h"
#include "bind/async_evaluate.h"

namespace keldra::addon {
namespace {

struct AsyncEvaluation {
  explicit AsyncEvaluation(EvaluateStrTask t) : task(std::move(t)) {}
  EvaluateStrTask task;
  napi_async_work work = nullptr;
  // The `settleable` object (registry.h) with the Rule object in it; without
  // that helper, the Rule object alone and the promise's `deferred`.
  napi_ref held = nullptr;
  napi_deferred deferred = nullptr;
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
  KELDRA_NAPI(create_error_with_code(env, code_value, message_value, &error), "Failed to create error");
  return error;
}

JsResult<napi_value> abort_error(napi_env env) {
  KELDRA_JS_ASSIGN(napi_value error, plain_error(env, status_name(napi_cancelled), "AbortError"));
  napi_value name = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(env, "AbortError", NAPI_AUTO_LENGTH, &name), "Failed to create string");
  KELDRA_NAPI(define_named(env, error, "name", name), "Failed to set property name");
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

// Settles the promise once with `value`: resolved, else rejected.
JsResult<void> conclude(napi_env env, AsyncEvaluation& a, bool resolved, napi_value value, const char* failure) {
  if (a.deferred) {
    const napi_deferred d = std::exchange(a.deferred, nullptr);
    KELDRA_NAPI(resolved ? napi_resolve_deferred(env, d, value) : napi_reject_deferred(env, d, value), failure);
    return {};
  }
  napi_value held = nullptr;
  napi_value settle = nullptr;
  napi_value undefined = nullptr;
  napi_value ignored = nullptr;
  KELDRA_NAPI(napi_get_reference_value(env, a.held, &held), failure);
  KELDRA_NAPI(napi_get_named_property(env, held, resolved ? "resolve" : "reject", &settle), failure);
  KELDRA_NAPI(napi_get_undefined(env, &undefined), failure);
  KELDRA_NAPI(napi_call_function(env, undefined, settle, 1, &value, &ignored), failure);
  return {};
}

JsResult<void> reject(napi_env env, AsyncEvaluation& a, JsResult<napi_value> error, const char* failure) {
  if (!error) return Unexpected<RuntimeError>{std::move(error).error()};
  return conclude(env, a, false, *error, failure);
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
        return reject(env, a, plain_error(env, status_name(e.status), e.reason), "Reject promise failed");
      }
      return conclude(env, a, true, *text, "Resolve promise failed");
    }
    case Form::Abort:
      return reject(env, a, abort_error(env), "Reject AbortError failed");
    case Form::HostFailure:
      return reject(env, a, plain_error(env, status_name(status), ""), "Reject promise failed");
    case Form::EngineError:
    case Form::InternalError:
    case Form::HostError:
      break;
  }
  return reject(env, a, failure_error(env, s, *a.task.program), "Reject promise failed");
}

// A failure of the host to settle or clean up surfaces as an exception of the
// completion step itself, outside any caller's frame.
void raise(napi_env env, const RuntimeError& e) noexcept { throw_runtime_error(env, e); }

// A call into JavaScript refused with no exception pending: the environment
// is ending and runs no more JavaScript, so there is nothing to raise either.
bool refused_by_ending_env(napi_env env, const RuntimeError& e) noexcept {
  bool pending = false;
  return e.status == napi_pending_exception && napi_is_exception_pending(env, &pending) == napi_ok && !pending;
}

void complete(napi_env env, napi_status status, void* data) noexcept {
  std::unique_ptr<AsyncEvaluation> a(static_cast<AsyncEvaluation*>(data));
  try {
    if (auto r = settle(env, status, *a); !r && !refused_by_ending_env(env, r.error())) raise(env, r.error());
  } catch (...) {
    raise(env, RuntimeError{napi_generic_failure, panic_message()});
  }
  const napi_ref held = a->held;
  const napi_async_work work = a->work;
  a.reset();  // the task: its text and its shares of engine and program
  napi_delete_reference(env, held);
  if (napi_delete_async_work(env, work) != napi_ok) raise(env, RuntimeError{napi_generic_failure, "Delete async work failed"});
}

// ---- the call ----

// The promise, with what settles it held in `a`.
JsResult<napi_value> make_promise(napi_env env, napi_value rule, AsyncEvaluation& a) {
  napi_value promise = nullptr;
  if (napi_value held = call_helper(env, Helper::Settleable, 1, &rule)) {
    KELDRA_NAPI(napi_get_named_property(env, held, "promise", &promise), "Create promise failed in async_work::run");
    KELDRA_NAPI(napi_create_reference(env, held, 1, &a.held), "Failed to root JavaScript value for a native borrow");
    return promise;
  }
  // Without the helper (the realm's Promise was replaced before the module
  // loaded), a Node-API deferred: it is freed only by settling it, so one
  // still pending when the environment ends stays allocated.
  KELDRA_NAPI(napi_create_reference(env, rule, 1, &a.held), "Failed to root JavaScript value for a native borrow");
  if (const napi_status s = napi_create_promise(env, &a.deferred, &promise); s != napi_ok) {
    napi_delete_reference(env, std::exchange(a.held, nullptr));
    return fail(s, "Create promise failed in async_work::run");
  }
  return promise;
}

// Releases what a promise that is never returned holds: its deferred is
// resolved, which nothing can observe, and the reference deleted.
void drop_promise(napi_env env, AsyncEvaluation& a) noexcept {
  napi_value undefined = nullptr;
  if (a.deferred && napi_get_undefined(env, &undefined) == napi_ok) napi_resolve_deferred(env, a.deferred, undefined);
  napi_delete_reference(env, a.held);
}

JsResult<napi_value> evaluate_str_async(Call& call, Rule& rule, std::string data) {
  auto a = std::make_unique<AsyncEvaluation>(EvaluateStrTask(std::move(data), rule.engine, rule.program));
  KELDRA_JS_ASSIGN(const napi_value promise, make_promise(call.env, call.self, *a));
  struct Unsettled {
    napi_env env;
    AsyncEvaluation* a;
    ~Unsettled() {
      if (a) drop_promise(env, *a);
    }
  } unsettled{call.env, a.get()};

  napi_value name = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(call.env, "evaluateStrAsync", NAPI_AUTO_LENGTH, &name),
              "Create async work failed in async_work::run");
  KELDRA_NAPI(napi_create_async_work(call.env, nullptr, name, &execute, &complete, a.get(), &a->work),
              "Create async work failed in async_work::run");
  if (napi_status s = napi_queue_async_work(call.env, a->work); s != napi_ok) {
    napi_delete_async_work(call.env, a->work);
    return fail(s, "Queue async work failed in async_work::run");
  }
  unsettled.a = nullptr;
  a.release();  // the completion step owns it now
  return promise;
}

}  // namespace

napi_value rule_evaluate_str_async(napi_env env, napi_callback_info info) {
  return js_method<&evaluate_str_async, BorrowKind::None, Catcher::Plain>(env, info);
}

}  // namespace keldra::addon
