/*
 * Turns engine errors, internal faults and type mismatches into JavaScript `Error` objects. Each
 * entry point first fills a `JsErrorRecord`, which mostly borrows its text and ids, and then
 * passes it to `js_error_new`, either directly to get an object or through `throw_error_record` to
 * have it thrown. The throwing functions return a `RuntimeError` that says whether an exception is
 * now pending or the caller must report the fallback text itself. The borrowed data must therefore
 * stay alive until the object is built.
 */
#include "addon/js_error.h"

#include <array>

#include "addon/convert.h"
#include "addon/registry.h"
#include "bind/panic.h"
#include "bind/structured_error.h"

namespace keldra::addon {
namespace {

// The length is passed explicitly, so `s` needs no terminating null and may contain one.
JsResult<napi_value> make_string(napi_env env, std::string_view s) {
  napi_value v = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(env, s.data(), s.size(), &v), "Failed to create string");
  return v;
}

JsResult<void> define(napi_env env, napi_value object, const char* key, napi_value value) {
  KELDRA_NAPI(define_named(env, object, key, value), std::string("Failed to set property ") + key);
  return {};
}

}  // namespace

JsResult<napi_value> js_error_new(napi_env env, const JsErrorRecord& r) {
  KELDRA_JS_ASSIGN(napi_value code, make_string(env, "GenericFailure"));
  KELDRA_JS_ASSIGN(napi_value message, make_string(env, r.message));
  napi_value error = nullptr;
  KELDRA_NAPI(napi_create_error(env, nullptr, message, &error), "Failed to create error");

  // The field values, `code` first as napi_create_error would give it, made
  // before any is defined: making them runs no code. In the order the
  // helper takes them (addon/protocol.h).
  namespace fields_call = protocol::calls::errorFields;
  // The references below alias slots of this array, so assigning to `name` or `op` fills the
  // argument that is passed on. The `budget` and `spent` slots stay null unless the record is a
  // budget failure, and `count` then keeps them from being used.
  napi_value fields[fields_call::kArguments] = {};
  fields[fields_call::error] = error;
  fields[fields_call::code] = code;
  napi_value& name = fields[fields_call::name];
  napi_value& type = fields[fields_call::errorType];
  napi_value& op = fields[fields_call::op];
  napi_value& ids = fields[fields_call::nodeIds];
  napi_value& path = fields[fields_call::path];
  napi_value& budget = fields[fields_call::budget];
  napi_value& spent = fields[fields_call::spent];
  KELDRA_JS_ASSIGN(name, make_string(env, r.name));
  KELDRA_JS_ASSIGN(type, make_string(env, r.error_type));
  if (r.op) {
    KELDRA_JS_ASSIGN(op, make_string(env, *r.op));
  } else {
    KELDRA_NAPI(napi_get_null(env, &op), "Failed to create napi null value");
  }
  // Without node ids this is still an array, of length 0; for ids 7 and 3 it becomes [7, 3].
  KELDRA_NAPI(napi_create_array_with_length(env, r.node_ids.size(), &ids), "Failed to create napi Array");
  for (size_t i = 0; i < r.node_ids.size(); ++i) {
    napi_value id = nullptr;
    KELDRA_NAPI(napi_create_uint32(env, r.node_ids[i], &id), "Failed to create number");
    KELDRA_JS_TRY(define_element(env, ids, static_cast<uint32_t>(i), id));
  }
  // A null handle is not a JavaScript value, so it is replaced by JavaScript's `null` before use.
  path = r.path;
  if (!path) KELDRA_NAPI(napi_get_null(env, &path), "Failed to create napi null value");
  if (r.is_budget) {
    // Doubles hold integers exactly up to 2^53; a larger count may be rounded, as 2^53 + 1 becomes
    // 2^53.
    KELDRA_NAPI(napi_create_double(env, static_cast<double>(r.budget), &budget), "Failed to create number");
    KELDRA_NAPI(napi_create_double(env, static_cast<double>(r.spent), &spent), "Failed to create number");
  }
  // The budget's fields come last, and go only with a budget.
  static_assert(fields_call::budget + 1 == fields_call::spent && fields_call::spent + 1 == fields_call::kArguments);
  const size_t count = r.is_budget ? fields_call::kArguments : fields_call::budget;

  // One call defines them all (own data properties, as an assignment makes
  // them, but no prototype's setter runs). When the call finds the stack
  // exhausted, the definitions below take its place.
  bool pending = false;
  // If an exception is already pending, or the query fails, the helper is skipped and the fields
  // are defined one by one below.
  if (napi_is_exception_pending(env, &pending) == napi_ok && !pending) {
    KELDRA_JS_ASSIGN(const napi_value defined,
                     call_helper_passing(env, Helper::ErrorFields, count, fields, "Failed to set property code"));
    if (defined) return error;
  }
  // The fields' keys, by their places in `fields`.
  static constexpr auto kFields = [] {
    // The slot of the error object itself keeps a null key, which is why the loop below must skip
    // it.
    std::array<const char*, fields_call::kArguments> keys{};
    keys[fields_call::code] = "code";
    keys[fields_call::name] = "name";
    keys[fields_call::errorType] = "errorType";
    keys[fields_call::op] = "operator";
    keys[fields_call::nodeIds] = "nodeIds";
    keys[fields_call::path] = "path";
    keys[fields_call::budget] = "budget";
    keys[fields_call::spent] = "spent";
    return keys;
  }();
  for (size_t i = 0; i < count; ++i)
    if (i != fields_call::error) KELDRA_JS_TRY(define(env, error, kFields[i], fields[i]));
  return error;
}

// A failure to build the object is not passed on: its own status and text are dropped in favour of
// `fallback`, so the caller still reports the original problem.
RuntimeError throw_error_record(napi_env env, const JsErrorRecord& record, std::string_view fallback) {
  auto error = js_error_new(env, record);
  if (error && napi_throw(env, *error) == napi_ok) return RuntimeError{napi_pending_exception, {}};
  return RuntimeError{napi_generic_failure, std::string(fallback)};
}

namespace {

// The record of an engine error; `message` is its display text and must
// outlive the record.
JsErrorRecord engine_error_record(const EvalError& error, const std::string& message) {
  // The record views `error` as well: `node_ids` and `op` point into it, so it must also outlive
  // the record.
  JsErrorRecord r;
  r.name = error.type() == ErrorType::ParseError ? "ParseError" : "EvaluateError";
  r.message = message;
  r.error_type = error_type_name(error.type());
  r.node_ids = error.path;
  if (error.operator_name.present()) r.op = error.operator_name.view();
  // The budget details are read only for this error type; otherwise `is_budget` stays false and
  // the object gets neither field.
  if (error.type() == ErrorType::BudgetExceeded) {
    r.is_budget = true;
    r.budget = error.kind.budget().budget;
    r.spent = error.kind.budget().spent;
  }
  return r;
}

JsErrorRecord internal_error_record(std::string_view message) {
  JsErrorRecord r;
  r.name = "InternalError";
  r.message = message;
  r.error_type = "InternalError";
  return r;
}

// Anything but an array becomes an empty one, so a null `path` on the error object means that no
// program was given, not that no location was found.
JsonValue location_path(const EvalError& error, const CompiledProgram& program) {
  JsonValue path = error_path_to_json(error, program, true);
  if (!path.is_array()) path = JsonValue(JsonArray{});
  return path;
}

}  // namespace

RuntimeError eval_error_to_js(napi_env env, const EvalError& error, const JsonValue* path) {
  const std::string message = eval_error_text(error);
  JsErrorRecord r = engine_error_record(error, message);
  if (path) {
    auto js = json_to_js(env, *path);
    // Nothing has been thrown by this function at this point; the caller gets the display text as
    // a generic failure.
    if (!js) return RuntimeError{napi_generic_failure, message};
    r.path = *js;
  }
  return throw_error_record(env, r, message);
}

RuntimeError error_to_js(napi_env env, const EvalError& error, const CompiledProgram* program) {
  if (!program) return eval_error_to_js(env, error, nullptr);
  const JsonValue path = location_path(error, *program);
  return eval_error_to_js(env, error, &path);
}

// Unlike the throwing variant, a failed path conversion is returned with its own error, not
// replaced by the display text.
JsResult<napi_value> eval_error_object(napi_env env, const EvalError& error, const CompiledProgram* program) {
  const std::string message = eval_error_text(error);
  JsErrorRecord r = engine_error_record(error, message);
  if (program) {
    KELDRA_JS_ASSIGN(r.path, json_to_js(env, location_path(error, *program)));
  }
  return js_error_new(env, r);
}

// The fallback carries the prefix because it has no `name` field: for "x" the thrown object has
// message "x", while the fallback reads "InternalError: x".
RuntimeError throw_internal_error(napi_env env, std::string_view message) {
  return throw_error_record(env, internal_error_record(message), "InternalError: " + std::string(message));
}

JsResult<napi_value> internal_error_object(napi_env env, std::string_view message) {
  return js_error_new(env, internal_error_record(message));
}

// No engine error lies behind this record, so `operator` and `path` are null and `nodeIds` is
// empty.
RuntimeError type_mismatch_error(napi_env env, std::string_view message) {
  JsErrorRecord r;
  r.name = "EvaluateError";
  r.message = message;
  r.error_type = "TypeMismatch";
  return throw_error_record(env, r, message);
}

std::string panic_message() noexcept { return current_panic_message(); }

}  // namespace keldra::addon
