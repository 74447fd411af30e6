/*
 * Turns Node-API failures into JavaScript exceptions and defines plain properties on objects. Both
 * throwing functions make their strings, build the error through create_error_with_code and throw
 * it, and fall back to napi_throw_error without a code if a step fails. The last two functions
 * handle an exception that is already pending, which would make many further Node-API calls fail.
 * State lives only in the environment's pending exception.
 */
#include "addon/runtime.h"

#include <charconv>
#include <string_view>

namespace keldra::addon {

// The table is indexed by the numeric status, so its order must follow napi_status: 1 gives
// "InvalidArg". The unsigned cast turns a negative value into a huge one, so a single comparison
// covers both ends.
const char* status_name(napi_status status) noexcept {
  static constexpr const char* kNames[] = {
      "Ok",           "InvalidArg",         "ObjectExpected",        "StringExpected",
      "NameExpected", "FunctionExpected",   "NumberExpected",        "BooleanExpected",
      "ArrayExpected", "GenericFailure",    "PendingException",      "Cancelled",
      "EscapeCalledTwice", "HandleScopeMismatch", "CallbackScopeMismatch", "QueueFull",
      "Closing",      "BigintExpected",     "DateExpected",          "ArrayBufferExpected",
      "DetachableArraybufferExpected", "WouldDeadlock", "NoExternalBuffersAllowed"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == 23);
  const auto index = static_cast<unsigned>(status);
  return index < 23 ? kNames[index] : "Unknown";
}

namespace {
constexpr napi_property_attributes kAssigned =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
}  // namespace

// Defines rather than sets, so a setter inherited from the prototype is not run, yet the property
// gets the attributes of an ordinary assignment.
napi_status define_named(napi_env env, napi_value object, const char* name, napi_value value) noexcept {
  napi_property_descriptor d{};
  d.utf8name = name;
  d.value = value;
  d.attributes = kAssigned;
  return napi_define_properties(env, object, 1, &d);
}

napi_status define_index(napi_env env, napi_value array, uint32_t index, napi_value value) noexcept {
  // A uint32_t has at most 10 digits, so the conversion cannot run out of room; to_chars writes no
  // terminator, hence the byte kept for it.
  char name[16];
  *std::to_chars(name, name + sizeof name - 1, index).ptr = '\0';
  return define_named(env, array, name, value);
}

// A null `code` leaves the property off. `result` is written only on success.
napi_status create_error_with_code(napi_env env, napi_value code, napi_value message, napi_value* result) noexcept {
  napi_value error = nullptr;
  if (const napi_status s = napi_create_error(env, nullptr, message, &error); s != napi_ok) return s;
  if (code) {
    napi_property_descriptor d{};
    d.utf8name = "code";
    d.value = code;
    d.attributes = kAssigned;
    if (const napi_status s = napi_define_properties(env, error, 1, &d); s != napi_ok) return s;
  }
  *result = error;
  return napi_ok;
}

void throw_error_with_code(napi_env env, const char* code, const char* message) noexcept {
  napi_value code_value = nullptr;
  napi_value message_value = nullptr;
  napi_value error = nullptr;
  if (napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &code_value) == napi_ok &&
      napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &message_value) == napi_ok &&
      create_error_with_code(env, code_value, message_value, &error) == napi_ok && napi_throw(env, error) == napi_ok)
    return;
  napi_throw_error(env, nullptr, message);
}

void throw_runtime_error(napi_env env, const RuntimeError& error) noexcept {
  bool pending_now = false;
  // An exception already pending wins over `error`: it stays, or is taken and thrown again, and
  // the reason in `error` is dropped.
  if (napi_is_exception_pending(env, &pending_now) == napi_ok && pending_now) {
    if (is_pending(error)) return;
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value object = nullptr;
  const char* name = status_name(error.status);
  if (napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &code) == napi_ok &&
      napi_create_string_utf8(env, error.reason.data(), error.reason.size(), &message) == napi_ok &&
      create_error_with_code(env, code, message, &object) == napi_ok && napi_throw(env, object) == napi_ok)
    return;
  napi_throw_error(env, nullptr, error.reason.c_str());
}

void clear_pending_exception(napi_env env) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

// Call only with an exception pending: with none, Node-API hands back undefined, which would be
// thrown below. True means the overflow was cleared; any other exception is thrown again.
bool take_stack_overflow(napi_env env) noexcept {
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || !exception) return false;
  bool is_error = false;
  napi_value message = nullptr;
  // The text sought has 32 characters and the buffer holds 39 and a terminator, so a longer
  // message, though cut short, still differs in length.
  char text[40];
  size_t len = 0;
  constexpr std::string_view kOverflow = "Maximum call stack size exceeded";
  const bool overflow = napi_is_error(env, exception, &is_error) == napi_ok && is_error &&
                        napi_get_named_property(env, exception, "message", &message) == napi_ok &&
                        napi_get_value_string_utf8(env, message, text, sizeof text, &len) == napi_ok &&
                        std::string_view(text, len) == kOverflow;
  if (overflow) return true;
  clear_pending_exception(env);  // reading the message may have thrown in turn
  napi_throw(env, exception);
  return false;
}

}  // namespace keldra::addon
