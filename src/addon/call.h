// The call trampoline behind every JavaScript entry point:
//   1. fetch the arguments (missing ones read as `undefined`) and `this`;
//   2. convert the arguments in order, class-typed ones unwrapped, checked
//      for their class (native_box.h) and borrowed shared; the first failure
//      ends the call;
//   3. for methods, recover `this` and borrow it (shared or exclusive);
//   4. run the body, inside the panic catcher when the entry has one;
//   5. release the borrows, convert the result or throw the error.
// No C++ exception leaves a trampoline: a fault in a body with the catcher
// becomes an "InternalError", elsewhere a plain Error with code
// "GenericFailure"; allocation failure is always "InternalError" "out of memory".
#pragma once

#include <node_api.h>

#include <array>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "addon/borrow.h"
#include "addon/js_error.h"
#include "addon/registry.h"
#include "addon/runtime.h"
#include "bind/thread_arena.h"
#include "value/arena.h"

namespace keldra::addon {

inline constexpr size_t kMaxArgs = 4;

struct Call {
  explicit Call(napi_env e) noexcept : env(e), borrows(e) {}
  napi_env env;
  napi_value self = nullptr;
  std::array<napi_value, kMaxArgs> argv{};
  BorrowScope borrows;

  // The calling thread's arena, leased for the rest of the call on first use
  // (by an argument converted into it and the evaluation that reads it).
  Arena& thread_arena() {
    if (!lease_) lease_.emplace();
    return lease_->arena();
  }

 private:
  std::optional<ThreadArena> lease_;
};

enum class Catcher : uint8_t { Internal, Plain };

// ---- recovering native objects ----

// The native record behind `this` of a method of class `info`; `kind`
// selects the borrow.
JsResult<void*> recover_this(Call& call, const ClassInfo& info, BorrowKind kind);
// A class-typed argument, borrowed shared.
JsResult<void*> recover_arg(Call& call, napi_value value, const ClassInfo& info);
// An element of an array argument of class-typed values; its failures name
// the class by its type path. Elements are not borrowed: they are only read,
// and a borrow per element of a long array would only cost.
JsResult<void*> recover_element(Call& call, napi_value value, const ClassInfo& info);

// A class-typed argument: the native record of `T` (whose ClassInfo is `T::kClass`).
template <class T>
struct Ref {
  T* ptr = nullptr;
  T& operator*() const noexcept { return *ptr; }
  T* operator->() const noexcept { return ptr; }
};

// ---- argument conversions: FromJs<T>::convert(call, value) ----

template <class T, class = void>
struct FromJs;

// The JavaScript type word of a value, for messages ("Undefined", "Number", ...).
const char* js_type_name(napi_valuetype type) noexcept;

JsResult<std::string> string_from_js(napi_env env, napi_value value);
// The same text in `arena`.
JsResult<std::string_view> string_into_arena(napi_env env, napi_value value, Arena& arena);
// A failure message naming an index: `prefix` then the index in backticks.
std::string with_index(const char* prefix, uint64_t i);
JsResult<double> number_from_js(napi_env env, napi_value value);
JsResult<bool> bool_from_js(napi_env env, napi_value value);
// True for `undefined` and `null`, the values an optional argument reads as absent.
JsResult<bool> is_absent(napi_env env, napi_value value, const char* type_name);

// How many elements of an array of `length` to make room for before reading
// any. A length is the caller's word, not what the array holds (a sparse
// array of length 2^32 - 1 holds nothing): a longer list grows as its
// elements are read, and the normal checks refuse the input first.
inline constexpr uint32_t kReservedElements = 1024;
inline uint32_t reserved_elements(uint32_t length) noexcept {
  return length < kReservedElements ? length : kReservedElements;
}

template <>
struct FromJs<std::string> {
  static constexpr const char* kName = "String";
  static JsResult<std::string> convert(Call& c, napi_value v) { return string_from_js(c.env, v); }
};
template <>
struct FromJs<double> {
  static constexpr const char* kName = "Number";
  static JsResult<double> convert(Call& c, napi_value v) { return number_from_js(c.env, v); }
};
template <>
struct FromJs<bool> {
  static constexpr const char* kName = "Boolean";
  static JsResult<bool> convert(Call& c, napi_value v) { return bool_from_js(c.env, v); }
};
template <>
struct FromJs<napi_value> {
  static constexpr const char* kName = "Value";
  static JsResult<napi_value> convert(Call&, napi_value v) { return v; }
};
template <class T>
struct FromJs<std::optional<T>> {
  static JsResult<std::optional<T>> convert(Call& c, napi_value v) {
    KELDRA_JS_ASSIGN(bool absent, is_absent(c.env, v, FromJs<T>::kName));
    if (absent) return std::optional<T>{};
    KELDRA_JS_ASSIGN(T value, FromJs<T>::convert(c, v));
    return std::optional<T>{std::move(value)};
  }
};
template <class T>
struct FromJs<Ref<T>> {
  static JsResult<Ref<T>> convert(Call& c, napi_value v) {
    KELDRA_JS_ASSIGN(void* p, recover_arg(c, v, T::kClass));
    return Ref<T>{static_cast<T*>(p)};
  }
};

// ---- result conversions: ToJs<T>::convert(env, value) ----

template <class T, class = void>
struct ToJs;

JsResult<napi_value> string_to_js(napi_env env, std::string_view s);
JsResult<napi_value> strings_to_js(napi_env env, const std::vector<std::string_view>& items);
JsResult<napi_value> undefined_to_js(napi_env env);

template <>
struct ToJs<napi_value> {
  static JsResult<napi_value> convert(napi_env, napi_value v) { return v; }
};
template <>
struct ToJs<std::string> {
  static JsResult<napi_value> convert(napi_env env, const std::string& s) { return string_to_js(env, s); }
};
template <>
struct ToJs<bool> {
  static JsResult<napi_value> convert(napi_env env, bool b) {
    napi_value v = nullptr;
    KELDRA_NAPI(napi_get_boolean(env, b, &v), "Failed to create boolean");
    return v;
  }
};
template <>
struct ToJs<double> {
  static JsResult<napi_value> convert(napi_env env, double d) {
    napi_value v = nullptr;
    KELDRA_NAPI(napi_create_double(env, d, &v), "Failed to create number");
    return v;
  }
};
template <>
struct ToJs<std::vector<std::string_view>> {
  static JsResult<napi_value> convert(napi_env env, const std::vector<std::string_view>& v) {
    return strings_to_js(env, v);
  }
};
template <>
struct ToJs<std::monostate> {
  static JsResult<napi_value> convert(napi_env env, std::monostate) { return undefined_to_js(env); }
};

// ---- the trampoline ----

namespace detail {

// Steps 1 and 2 of a call failed or the body failed: throw unless already pending.
inline napi_value finish_failed(napi_env env, const RuntimeError& e) noexcept {
  throw_runtime_error(env, e);
  return nullptr;
}

// A fault escaped: report it by the entry's catcher kind. Call inside a catch handler.
RuntimeError fault_to_error(napi_env env, Catcher catcher) noexcept;

// A fault escaped the argument conversions or the trampoline itself: throw the
// plain error for it. Call inside a catch handler.
napi_value on_fault(napi_env env) noexcept;

JsResult<void> fetch(Call& call, napi_callback_info info);

template <class T>
using Stored = std::remove_cvref_t<T>;

template <class... A, size_t... I>
JsResult<std::tuple<Stored<A>...>> convert_args(Call& c, std::index_sequence<I...>) {
  static_assert(sizeof...(A) <= kMaxArgs);
  std::tuple<Stored<A>...> out;
  std::optional<RuntimeError> err;
  auto one = [&](auto& slot, napi_value v) -> bool {
    using S = std::remove_reference_t<decltype(slot)>;
    auto r = FromJs<S>::convert(c, v);
    if (!r) {
      err = std::move(r).error();
      return false;
    }
    slot = std::move(r).value();
    return true;
  };
  (void)one;  // unused by entries without arguments
  (void)(... && one(std::get<I>(out), c.argv[I]));
  if (err) return Unexpected<RuntimeError>{std::move(*err)};
  return out;
}

template <class R>
napi_value finish(napi_env env, JsResult<R>&& result) noexcept {
  try {
    if (!result) return finish_failed(env, result.error());
    auto js = ToJs<R>::convert(env, std::move(result).value());
    if (!js) return finish_failed(env, js.error());
    return *js;
  } catch (...) {
    return on_fault(env);
  }
}

template <class F>
struct Sig;
template <class R, class... A>
struct Sig<JsResult<R> (*)(Call&, A...)> {
  using Ret = R;
};

template <class F>
struct MethodSig;
template <class Self, class R, class... A>
struct MethodSig<JsResult<R> (*)(Call&, Self&, A...)> {
  using Ret = R;
};

template <Catcher K, class Body>
auto run_body(Call& c, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return Unexpected<RuntimeError>{fault_to_error(c.env, K)};
  }
}

template <Catcher K, class R, class... A>
JsResult<R> call_function(Call& c, JsResult<R> (*fn)(Call&, A...)) {
  auto args = convert_args<A...>(c, std::index_sequence_for<A...>{});
  if (!args) return Unexpected<RuntimeError>{std::move(args).error()};
  return run_body<K>(c, [&]() -> JsResult<R> {
    return std::apply([&](auto&... a) { return fn(c, std::move(a)...); }, *args);
  });
}

template <Catcher K, BorrowKind B, class Self, class R, class... A>
JsResult<R> call_method(Call& c, JsResult<R> (*fn)(Call&, Self&, A...)) {
  auto args = convert_args<A...>(c, std::index_sequence_for<A...>{});
  if (!args) return Unexpected<RuntimeError>{std::move(args).error()};
  auto self = recover_this(c, Self::kClass, B);
  if (!self) return Unexpected<RuntimeError>{std::move(self).error()};
  Self& rec = *static_cast<Self*>(*self);
  return run_body<K>(c, [&]() -> JsResult<R> {
    return std::apply([&](auto&... a) { return fn(c, rec, std::move(a)...); }, *args);
  });
}

// Fetches the call, runs `invoke` (conversions and body), releases the
// borrows and returns or throws.
template <class R, class Invoke>
napi_value trampoline(napi_env env, napi_callback_info info, Invoke&& invoke) noexcept {
  try {
    Call call(env);
    auto fetched = fetch(call, info);
    if (!fetched) return finish_failed(env, fetched.error());
    JsResult<R> result = invoke(call);
    call.borrows.release_all();
    return finish<R>(env, std::move(result));
  } catch (...) {
    return on_fault(env);
  }
}

}  // namespace detail

// A module function, static method or constructor: `JsResult<R> body(Call&, Args...)`.
// Constructors read `call.self`.
template <auto Body, Catcher K = Catcher::Internal>
napi_value js_function(napi_env env, napi_callback_info info) {
  using R = typename detail::Sig<decltype(Body)>::Ret;
  return detail::trampoline<R>(env, info, [](Call& c) { return detail::call_function<K>(c, Body); });
}

// An instance method: `JsResult<R> body(Call&, Self& self, Args...)`, where
// `Self::kClass` is the class whose instances `this` must be.
template <auto Body, BorrowKind B = BorrowKind::Shared, Catcher K = Catcher::Internal>
napi_value js_method(napi_env env, napi_callback_info info) {
  using R = typename detail::MethodSig<decltype(Body)>::Ret;
  return detail::trampoline<R>(env, info, [](Call& c) { return detail::call_method<K, B>(c, Body); });
}

// A class constructor: `body` as for `js_function`. Called without `new` it
// would attach a native record to whatever `this` is (the module's exports,
// the global object), so like a JavaScript class it throws a TypeError.
template <auto Body, const ClassInfo& Info>
napi_value js_constructor(napi_env env, napi_callback_info info) {
  napi_value target = nullptr;
  if (napi_get_new_target(env, info, &target) == napi_ok && target == nullptr) {
    char message[96];
    std::snprintf(message, sizeof message, "Class constructor %s cannot be invoked without 'new'", Info.js_name);
    napi_throw_type_error(env, nullptr, message);
    return nullptr;
  }
  return js_function<Body>(env, info);
}

}  // namespace keldra::addon
