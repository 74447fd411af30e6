// The error objects thrown to JavaScript for engine failures, internal faults
// and typed-result mismatches. Each is a real `Error` with `code`
// "GenericFailure" and the fields `name`, `errorType`, `operator`, `nodeIds`,
// `path`, plus `budget` and `spent` for budget failures only.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "addon/runtime.h"
#include "bind/evaluate.h"
#include "rules/error/eval_error.h"
#include "rules/node/compiled_program.h"
#include "value/json_value.h"

namespace keldra::addon {

struct JsErrorRecord {
  std::string_view name;
  std::string_view message;
  std::string_view error_type;
  std::span<const uint32_t> node_ids;
  std::optional<std::string_view> op;
  napi_value path = nullptr;  // a JavaScript array; null means `path` is null
  bool is_budget = false;
  uint64_t budget = 0;
  uint64_t spent = 0;
};

// Builds the error object; fails with the status of the Node-API call that failed.
JsResult<napi_value> js_error_new(napi_env env, const JsErrorRecord& record);

// Builds and throws `record`; returns the pending-exception marker, or when
// building or throwing failed a GenericFailure carrying `fallback`.
RuntimeError throw_error_record(napi_env env, const JsErrorRecord& record, std::string_view fallback);

// Throws an engine error: name "ParseError" for parse errors, else
// "EvaluateError"; `path` is the error's location array, or null when no
// compiled program is known. Returns as `throw_error_record`, with the error's
// display text as fallback.
RuntimeError eval_error_to_js(napi_env env, const EvalError& error, const JsonValue* path);

// Throws an engine error; with `program` (the rule whose evaluation failed)
// the thrown error carries its location path, else `path` is null.
RuntimeError error_to_js(napi_env env, const EvalError& error, const CompiledProgram* program);

// The value of a binding-layer call, or its error thrown to JavaScript.
template <class T>
JsResult<T> thrown_on_failure(napi_env env, BindResult<T>&& r) {
  if (r) return std::move(r).value();
  return Unexpected<RuntimeError>{error_to_js(env, r.error().error, r.error().program)};
}
template <class T>
JsResult<T> thrown_on_failure(napi_env env, Result<T>&& r) {
  if (r) return std::move(r).value();
  return Unexpected<RuntimeError>{error_to_js(env, r.error(), nullptr)};
}

// The object `error_to_js` throws, built but not thrown (for promise rejections).
JsResult<napi_value> eval_error_object(napi_env env, const EvalError& error, const CompiledProgram* program);

// An internal fault: name and errorType "InternalError", the fault's text as message.
RuntimeError throw_internal_error(napi_env env, std::string_view message);
// Its object, built but not thrown.
JsResult<napi_value> internal_error_object(napi_env env, std::string_view message);

// A typed result of the wrong kind: errorType "TypeMismatch".
RuntimeError type_mismatch_error(napi_env env, std::string_view message);

// The text of a fault that is being handled; call only inside a catch handler.
std::string panic_message() noexcept;

}  // namespace keldra::addon
