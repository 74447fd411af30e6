// The addon's failure value: a Node-API status with a reason text. Bodies and
// conversions return it; the call trampoline throws it as an `Error` whose
// `code` is the status name. The status `napi_pending_exception` with an empty
// reason means a JavaScript exception has already been thrown for it.
#pragma once

#include <node_api.h>

#include <string>
#include <utility>

#include "value/expected.h"

namespace keldra::addon {

struct RuntimeError {
  napi_status status = napi_generic_failure;
  std::string reason;
};

template <class T>
using JsResult = Expected<T, RuntimeError>;

// The name JavaScript sees in `code` ("InvalidArg", ...; "Unknown" past the known range).
const char* status_name(napi_status status) noexcept;

inline Unexpected<RuntimeError> fail(napi_status status, std::string reason) {
  return Unexpected<RuntimeError>{RuntimeError{status, std::move(reason)}};
}
// A JavaScript exception is pending; nothing more is to be thrown.
inline Unexpected<RuntimeError> pending() { return fail(napi_pending_exception, {}); }
inline bool is_pending(const RuntimeError& e) noexcept { return e.status == napi_pending_exception; }

// Throws `error` into JavaScript unless it only marks an exception already
// pending. A different error while one is pending re-throws the pending one.
void throw_runtime_error(napi_env env, const RuntimeError& error) noexcept;

// Clears the pending JavaScript exception, if any: for failures of the
// module's own calls into JavaScript that it answers in another way.
void clear_pending_exception(napi_env env) noexcept;

// When the pending exception is the engine's RangeError for an exhausted
// stack, clears it and returns true; any other stays pending.
bool take_stack_overflow(napi_env env) noexcept;

}  // namespace keldra::addon

// Runs a Node-API call; on a failing status returns that status with `reason`.
#define KELDRA_NAPI(call, reason)                                                   \
  do {                                                                              \
    if (napi_status keldra_napi_status_ = (call); keldra_napi_status_ != napi_ok)   \
      return ::keldra::addon::fail(keldra_napi_status_, (reason));                  \
  } while (0)

// Propagates the failure of a JsResult expression.
#define KELDRA_JS_TRY(expr)                                                         \
  do {                                                                              \
    if (auto keldra_js_r_ = (expr); !keldra_js_r_)                                  \
      return ::keldra::Unexpected<::keldra::addon::RuntimeError>{                   \
          std::move(keldra_js_r_).error()};                                         \
  } while (0)

#define KELDRA_JS_CONCAT_(a, b) a##b
#define KELDRA_JS_CONCAT(a, b) KELDRA_JS_CONCAT_(a, b)
#define KELDRA_JS_ASSIGN_(tmp, lhs, expr)                                           \
  auto tmp = (expr);                                                                \
  if (!tmp)                                                                         \
    return ::keldra::Unexpected<::keldra::addon::RuntimeError>{std::move(tmp).error()}; \
  lhs = std::move(tmp).value()
// `KELDRA_JS_ASSIGN(auto x, f());` declares x from a successful JsResult or returns its failure.
#define KELDRA_JS_ASSIGN(lhs, expr) KELDRA_JS_ASSIGN_(KELDRA_JS_CONCAT(keldra_js_a_, __LINE__), lhs, expr)
