// The addon's failure value: a Node-API status with a reason text. Bodies and
// conversions return it; the call trampoline throws it as an `Error` whose
// `code` is the status name. The status `napi_pending_exception` with an empty
// reason means a JavaScript exception has already been thrown for it.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "value/expected.h"

namespace keldra::addon {

struct RuntimeError {
  napi_status status = napi_generic_failure;
  std::string reason;
};

// A value or a RuntimeError. Failures are rare and a RuntimeError holds a
// string, so the error lives on the heap and the result holds the value and
// one pointer: a success makes and destroys no string on its way out
// through the trampoline's layers.
template <class T>
class [[nodiscard]] JsResult {
 public:
  using value_type = T;

  template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, JsResult> &&
                                              !std::is_same_v<std::decay_t<U>, Unexpected<RuntimeError>>,
                                          int> = 0>
  JsResult(U&& v) : error_(nullptr) {  // NOLINT(google-explicit-constructor)
    ::new (static_cast<void*>(&value_)) T(std::forward<U>(v));
  }
  JsResult(Unexpected<RuntimeError> e) : error_(new RuntimeError(std::move(e.error))) {}  // NOLINT
  JsResult(JsResult&& o) noexcept(std::is_nothrow_move_constructible_v<T>) : error_(o.error_) {
    if (error_)
      o.error_ = nullptr;
    else
      ::new (static_cast<void*>(&value_)) T(std::move(o.value_));
  }
  JsResult& operator=(JsResult&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &o) {
      this->~JsResult();
      ::new (static_cast<void*>(this)) JsResult(std::move(o));
    }
    return *this;
  }
  JsResult(const JsResult&) = delete;
  JsResult& operator=(const JsResult&) = delete;
  ~JsResult() {
    if (error_)
      delete error_;
    else
      value_.~T();
  }

  bool has_value() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return value_; }
  const T& value() const& { return value_; }
  T&& value() && { return std::move(value_); }
  T& operator*() & { return value_; }
  const T& operator*() const& { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

  RuntimeError& error() & { return *error_; }
  const RuntimeError& error() const& { return *error_; }
  RuntimeError&& error() && { return std::move(*error_); }

 private:
  union {
    T value_;
  };
  RuntimeError* error_;
};

template <>
class [[nodiscard]] JsResult<void> {
 public:
  using value_type = void;

  JsResult() noexcept = default;
  JsResult(Unexpected<RuntimeError> e) : error_(std::make_unique<RuntimeError>(std::move(e.error))) {}  // NOLINT

  bool has_value() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  RuntimeError& error() & { return *error_; }
  const RuntimeError& error() const& { return *error_; }
  RuntimeError&& error() && { return std::move(*error_); }

 private:
  std::unique_ptr<RuntimeError> error_;
};

// The name JavaScript sees in `code` ("InvalidArg", ...; "Unknown" past the known range).
const char* status_name(napi_status status) noexcept;

inline Unexpected<RuntimeError> fail(napi_status status, std::string reason) {
  return Unexpected<RuntimeError>{RuntimeError{status, std::move(reason)}};
}
// A JavaScript exception is pending; nothing more is to be thrown.
inline Unexpected<RuntimeError> pending() { return fail(napi_pending_exception, {}); }
inline bool is_pending(const RuntimeError& e) noexcept { return e.status == napi_pending_exception; }

// Stores by definition. Every value the module puts on an object or an
// array goes there as an own data property, writable, enumerable and
// configurable (what an assignment makes), defined rather than assigned: an
// assignment (Node-API's `napi_set_*` calls) runs a setter that
// a prototype holds for the key (user code's `Object.prototype.x`,
// `Array.prototype[0]`) instead of storing the value, and hands the value
// to it (addon/fast_calls.h, the module's invariant).
napi_status define_named(napi_env env, napi_value object, const char* name, napi_value value) noexcept;
napi_status define_index(napi_env env, napi_value array, uint32_t index, napi_value value) noexcept;

// napi_create_error's Error of `message` with the `code` (a string) defined
// in the same place: napi_create_error assigns it. `code` null: none.
napi_status create_error_with_code(napi_env env, napi_value code, napi_value message, napi_value* result) noexcept;
// Throws such an Error of `code` and `message`; when that cannot be made,
// napi_throw_error's Error of the message alone.
void throw_error_with_code(napi_env env, const char* code, const char* message) noexcept;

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
