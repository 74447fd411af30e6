#include "addon/runtime.h"

#include <string_view>

namespace keldra::addon {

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

void throw_runtime_error(napi_env env, const RuntimeError& error) noexcept {
  bool pending_now = false;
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
      napi_create_error(env, code, message, &object) == napi_ok &&
      napi_throw(env, object) == napi_ok)
    return;
  napi_throw_error(env, name, error.reason.c_str());
}

void clear_pending_exception(napi_env env) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

bool take_stack_overflow(napi_env env) noexcept {
  napi_value exception = nullptr;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok || !exception) return false;
  bool is_error = false;
  napi_value message = nullptr;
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
