#include "addon/call.h"

#include <charconv>
#include <cstring>

#include "addon/fast_calls.h"
#include "addon/native_box.h"
#include "value/utf8.h"

namespace keldra::addon {

const char* js_type_name(napi_valuetype type) noexcept {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

namespace {

JsResult<napi_valuetype> type_of(napi_env env, napi_value v) {
  napi_valuetype t = napi_undefined;
  KELDRA_NAPI(napi_typeof(env, v, &t), "Failed to get the type of a value");
  return t;
}

std::string unwrap_failed(const ClassInfo& info) {
  return std::string("Failed to unwrap exclusive reference of `") + info.js_name + "` type from napi value";
}

Unexpected<RuntimeError> not_an_instance(const char* class_name) {
  return fail(napi_invalid_arg, std::string("Value is not an instance of class `") + class_name + "`");
}

// The box behind `value` once napi_unwrap gave `native`; a class mismatch
// names the class as `class_name`. The type tag is checked before the box is
// read: an object of another copy of this module carries a box too.
JsResult<NativeBox*> checked_box(Call& call, napi_value value, void* native, const ClassInfo& info,
                                 const char* class_name) {
  bool tagged = false;
  KELDRA_NAPI(napi_check_object_type_tag(call.env, value, &info.tag, &tagged), "type tag check failed");
  if (!tagged) return not_an_instance(class_name);
  if (!native) return fail(napi_invalid_arg, "Cannot borrow a null native value");
  return static_cast<NativeBox*>(native);
}

JsResult<void*> borrowed(Call& call, NativeBox* box, napi_value value, BorrowKind kind) {
  if (kind != BorrowKind::None) KELDRA_JS_TRY(call.borrows.take(box, value, kind));
  return box->record;
}

// The box behind `value`: the one napi_unwrap gives, checked by its tag;
// for an object the module's script made, known by its id alone, its box
// (addon/registry.h); for one that another copy of the module adopts, the
// one it wraps then. `unwrap_failure()` is the message for a value that
// none holds.
template <class Message>
JsResult<NativeBox*> box_behind(Call& call, napi_value value, const ClassInfo& info, const char* class_name,
                                Message unwrap_failure) {
  void* native = nullptr;
  napi_status s = napi_unwrap(call.env, value, &native);
  if (s != napi_ok) {
    KELDRA_JS_ASSIGN(NativeBox* const own, box_by_id_of(call.env, value));
    if (own) {
      if (own->cls != &info) return not_an_instance(class_name);
      return own;
    }
    KELDRA_JS_ASSIGN(const bool theirs, adopted(call.env, value, false));
    if (theirs) s = napi_unwrap(call.env, value, &native);
    if (s != napi_ok) return fail(s, unwrap_failure());
  }
  return checked_box(call, value, native, info, class_name);
}

}  // namespace

JsResult<void*> recover_this(Call& call, const ClassInfo& info, BorrowKind kind) {
  KELDRA_JS_ASSIGN(NativeBox* box, box_behind(call, call.self, info, info.js_name, [&] { return unwrap_failed(info); }));
  return borrowed(call, box, call.self, kind);
}

JsResult<void*> recover_arg(Call& call, napi_value value, const ClassInfo& info) {
  KELDRA_JS_ASSIGN(NativeBox* box, box_behind(call, value, info, info.js_name, [&] {
                     return std::string("Failed to recover `") + info.js_name + "` type from napi value";
                   }));
  return box->record;
}

JsResult<void*> recover_element(Call& call, napi_value value, const ClassInfo& info) {
  KELDRA_JS_ASSIGN(NativeBox* box, box_behind(call, value, info, info.type_path, [&] {
                     return std::string("Unwrap value [") + info.type_path + "] from class failed";
                   }));
  return box->record;
}

Unexpected<RuntimeError> no_record_for_id(const ClassInfo& info) { return not_an_instance(info.js_name); }

namespace {

// Reads a string into the buffer that `room(n)` gives for n bytes and a
// terminator; returns the text's byte length. Most strings (keys, short
// values) fit a stack buffer: one call instead of a length query and a copy.
// Node-API writes whole characters only, so a text that stops more than 3
// bytes before the buffer's end was not cut.
template <class Room>
JsResult<size_t> read_utf8(napi_env env, napi_value value, Room room) {
  char buf[256];
  size_t len = 0;
  if (napi_status s = napi_get_value_string_utf8(env, value, buf, sizeof buf, &len); s != napi_ok) {
    auto t = type_of(env, value);
    return fail(s, std::string("expected a string, got ") + (t ? js_type_name(*t) : "an unknown value"));
  }
  if (len + 4 < sizeof buf) {
    std::memcpy(room(len), buf, len);
    return len;
  }
  KELDRA_NAPI(napi_get_value_string_utf8(env, value, nullptr, 0, &len), "Failed to read a string");
  KELDRA_NAPI(napi_get_value_string_utf8(env, value, room(len), len + 1, &len), "Failed to read a string");
  return len;
}

}  // namespace

JsResult<std::string> string_from_js(napi_env env, napi_value value) {
  std::string out;
  KELDRA_JS_ASSIGN(const size_t len, read_utf8(env, value, [&](size_t n) {
                     out.resize(n + 1);
                     return out.data();
                   }));
  out.resize(len);
  return out;
}

JsResult<std::string_view> string_into_arena(napi_env env, napi_value value, Arena& arena) {
  char* text = nullptr;
  KELDRA_JS_ASSIGN(const size_t len, read_utf8(env, value, [&](size_t n) {
                     text = static_cast<char*>(arena.alloc(n + 1, 1));
                     return text;
                   }));
  return std::string_view(text, len);
}

std::string with_index(const char* prefix, uint64_t i) { return std::string(prefix) + " `" + std::to_string(i) + "`"; }

JsResult<double> number_from_js(napi_env env, napi_value value) {
  KELDRA_JS_ASSIGN(napi_valuetype t, type_of(env, value));
  if (t != napi_number) return fail(napi_number_expected, std::string("expected a Number, got ") + js_type_name(t));
  double d = 0;
  KELDRA_NAPI(napi_get_value_double(env, value, &d), "Failed to read a number");
  return d;
}

JsResult<bool> bool_from_js(napi_env env, napi_value value) {
  bool b = false;
  KELDRA_NAPI(napi_get_value_bool(env, value, &b), "expected a boolean");
  return b;
}

JsResult<bool> is_absent(napi_env env, napi_value value, const char* type_name) {
  napi_valuetype t = napi_undefined;
  KELDRA_NAPI(napi_typeof(env, value, &t), std::string("Failed to get the type of an optional ") + type_name);
  return t == napi_undefined || t == napi_null;
}

JsResult<napi_value> string_to_js(napi_env env, std::string_view s) {
  // ASCII text is its own Latin-1: V8 copies it without decoding UTF-8.
  napi_value v = nullptr;
  KELDRA_NAPI(is_ascii(s) ? napi_create_string_latin1(env, s.data(), s.size(), &v)
                          : napi_create_string_utf8(env, s.data(), s.size(), &v),
              "Failed to create string");
  return v;
}

JsResult<void> define_element(napi_env env, napi_value array, uint32_t index, napi_value value) {
  KELDRA_NAPI(define_index(env, array, index, value), with_index("Failed to set element with index", index));
  return {};
}

JsResult<napi_value> strings_to_js(napi_env env, const std::vector<std::string_view>& items) {
  napi_value array = nullptr;
  KELDRA_NAPI(napi_create_array_with_length(env, items.size(), &array), "Failed to create napi Array");
  for (size_t i = 0; i < items.size(); ++i) {
    KELDRA_JS_ASSIGN(napi_value item, string_to_js(env, items[i]));
    KELDRA_JS_TRY(define_element(env, array, static_cast<uint32_t>(i), item));
  }
  return array;
}

JsResult<napi_value> undefined_to_js(napi_env env) {
  napi_value v = nullptr;
  KELDRA_NAPI(napi_get_undefined(env, &v), "Failed to create napi undefined value");
  return v;
}

namespace detail {

JsResult<void> fetch(Call& call, napi_callback_info info) {
  size_t argc = kMaxArgs;
  KELDRA_NAPI(napi_get_cb_info(call.env, info, &argc, call.argv.data(), &call.self, &call.data),
              kCallSetUpFailed);
  return {};
}

namespace {

JsResult<void> take_ids(Call& call) {
  const auto* state = static_cast<const FastState*>(call.data);
  if (!state || !state->ids) return fail(napi_generic_failure, kCallSetUpFailed);
  for (size_t i = 0; i < call.ids.size(); ++i) call.ids[i] = state->ids[i];
  return {};
}

}  // namespace

JsResult<void> fetch_fast(Call& call, napi_callback_info info, size_t slots) {
  size_t argc = slots;
  KELDRA_NAPI(napi_get_cb_info(call.env, info, &argc, call.argv.data(), nullptr, &call.data),
              kCallSetUpFailed);
  return take_ids(call);
}

RuntimeError fault_to_error(napi_env env, Catcher catcher) noexcept {
  bool oom = false;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    oom = true;
  } catch (...) {
  }
  std::string message = panic_message();
  try {
    if (oom || catcher == Catcher::Internal) return throw_internal_error(env, message);
    return RuntimeError{napi_generic_failure, std::move(message)};
  } catch (...) {
    // Reporting needs memory too; fall back to a static text.
    throw_error_with_code(env, "GenericFailure", "InternalError: out of memory");
    return RuntimeError{napi_pending_exception, {}};
  }
}

napi_value on_fault(napi_env env) noexcept {
  RuntimeError e = fault_to_error(env, Catcher::Plain);
  return finish_failed(env, e);
}

}  // namespace detail
}  // namespace keldra::addon
