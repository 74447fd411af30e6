// The call trampoline behind every JavaScript entry point:
//   1. fetch the arguments (missing ones read as `undefined`) and `this`;
//   2. convert the arguments in order, class-typed ones unwrapped and checked
//      for their class by its type tag; the first failure ends the call;
//   3. for methods, recover `this` and, for a `Session`, borrow it (shared
//      or exclusive);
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
#include "addon/fast_calls.h"
#include "addon/js_error.h"
#include "addon/registry.h"
#include "addon/runtime.h"
#include "bind/thread_arena.h"
#include "value/arena.h"

namespace keldra::addon {

inline constexpr size_t kMaxArgs = 8;

struct Call {
  explicit Call(napi_env e) noexcept : env(e), borrows(e) {}
  napi_env env;
  napi_value self = nullptr;
  std::array<napi_value, kMaxArgs> argv;  // as many as fetched
  void* data = nullptr;  // the function's data (the fast calls' FastState)
  // A fast call's ids and its data's form (addon/protocol.h): `this` first,
  // then the class-typed arguments, taken from `next_id` on.
  std::array<int32_t, protocol::kFormSlot + 1> ids;
  uint32_t next_id = protocol::kId1;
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
// A class-typed argument (of an immutable class: not borrowed).
JsResult<void*> recover_arg(Call& call, napi_value value, const ClassInfo& info);
// The box of class `info` under `id` in `boxes`, or null. A negative id
// reads as one past every id in use (ids stay below 2^31).
inline NativeBox* id_box(const IdTable& boxes, int32_t id, const ClassInfo& info) noexcept {
  auto* box = static_cast<NativeBox*>(boxes.find(static_cast<uint32_t>(id)));
  return box && box->cls == &info ? box : nullptr;
}

// The native record of a fast call's object by the id its JavaScript passed
// (addon/fast_calls.h); `kind` as for recover_this. Only the module's
// JavaScript calls with ids, and only with those of live objects of the
// class expected, so a miss is a fault of the module.
Unexpected<RuntimeError> no_record_for_id(const ClassInfo& info);
inline JsResult<void*> recover_by_id(Call& call, int32_t id, const ClassInfo& info, BorrowKind kind) {
  const auto* state = static_cast<const FastState*>(call.data);
  NativeBox* box = state && state->boxes ? id_box(*state->boxes, id, info) : nullptr;
  if (!box) return no_record_for_id(info);
  if (kind != BorrowKind::None) KELDRA_JS_TRY(call.borrows.take(box, nullptr, kind));
  return box->record;
}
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

// ---- the arguments of a fast call: FastFrom<T>::convert(call, cursor) ----
// The module's JavaScript hands each argument over in the form its type
// takes there, in `kSlots` arguments from `at`, which the conversion moves
// past: class-typed arguments as ids, in the call's ids; every other type
// as the value itself.

template <class T, class = void>
struct FastFrom {
  static constexpr size_t kSlots = 1;
  static JsResult<T> convert(Call& c, const napi_value*& at) { return FromJs<T>::convert(c, *at++); }
};
template <class T>
struct FastFrom<Ref<T>> {
  static constexpr size_t kSlots = 0;
  static JsResult<Ref<T>> convert(Call& c, const napi_value*&) {
    const int32_t id = c.next_id < c.ids.size() ? c.ids[c.next_id++] : -1;
    KELDRA_JS_ASSIGN(void* p, recover_by_id(c, id, T::kClass, BorrowKind::None));
    return Ref<T>{static_cast<T*>(p)};
  }
};

// ---- result conversions: ToJs<T>::convert(env, value) ----

template <class T, class = void>
struct ToJs;

JsResult<napi_value> string_to_js(napi_env env, std::string_view s);
// Makes `value` the element `index` of `array` as an own data property, as
// JSON.parse makes it: an assignment would run a setter that the array's
// prototype holds for the index instead of storing the value.
JsResult<void> define_element(napi_env env, napi_value array, uint32_t index, napi_value value);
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
// A fast call's: `slots` arguments, the function's data and the ids.
JsResult<void> fetch_fast(Call& call, napi_callback_info info, size_t slots);
// The failure of a call's set-up (its arguments or the fast calls' state).
inline constexpr const char* kCallSetUpFailed = "Failed to initialize napi function call.";

template <class T>
using Stored = std::remove_cvref_t<T>;

// Argument conversions in order, the first failure ending them: `read(slot)`
// converts one argument into its slot.
template <class... A, size_t... I, class Read>
JsResult<std::tuple<Stored<A>...>> convert_in_order(std::index_sequence<I...>, Read read) {
  std::tuple<Stored<A>...> out;
  std::optional<RuntimeError> err;
  auto one = [&](auto& slot) -> bool {
    auto r = read(slot);
    if (!r) {
      err = std::move(r).error();
      return false;
    }
    slot = std::move(r).value();
    return true;
  };
  (void)one;  // unused by entries without arguments
  (void)(... && one(std::get<I>(out)));
  if (err) return Unexpected<RuntimeError>{std::move(*err)};
  return out;
}

template <class... A>
JsResult<std::tuple<Stored<A>...>> convert_args(Call& c) {
  static_assert(sizeof...(A) <= kMaxArgs);
  size_t i = 0;
  return convert_in_order<A...>(std::index_sequence_for<A...>{}, [&](auto& slot) {
    return FromJs<std::remove_reference_t<decltype(slot)>>::convert(c, c.argv[i++]);
  });
}

template <class... A>
JsResult<std::tuple<Stored<A>...>> convert_fast_args(Call& c) {
  static_assert((0 + ... + FastFrom<Stored<A>>::kSlots) <= kMaxArgs);
  const napi_value* at = c.argv.data();
  return convert_in_order<A...>(std::index_sequence_for<A...>{}, [&](auto& slot) {
    return FastFrom<std::remove_reference_t<decltype(slot)>>::convert(c, at);
  });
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
  static constexpr int kSlots = static_cast<int>((0 + ... + FastFrom<Stored<A>>::kSlots));
};

template <class F>
struct MethodSig;
template <class T>
inline constexpr bool is_ref_v = false;
template <class T>
inline constexpr bool is_ref_v<Ref<T>> = true;

template <class Self, class R, class... A>
struct MethodSig<JsResult<R> (*)(Call&, Self&, A...)> {
  using Ret = R;
  static constexpr int kSlots = static_cast<int>((0 + ... + FastFrom<Stored<A>>::kSlots));
  static constexpr bool kAllRefs = (true && ... && is_ref_v<Stored<A>>);
};

template <Catcher K, class Body>
auto run_body(Call& c, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return Unexpected<RuntimeError>{fault_to_error(c.env, K)};
  }
}

// The function's arguments converted, then the body.
template <Catcher K, class R, class... A>
JsResult<R> run_function(Call& c, JsResult<R> (*fn)(Call&, A...), JsResult<std::tuple<Stored<A>...>>&& args) {
  if (!args) return Unexpected<RuntimeError>{std::move(args).error()};
  return run_body<K>(c, [&]() -> JsResult<R> {
    return std::apply([&](auto&... a) { return fn(c, std::move(a)...); }, *args);
  });
}

template <Catcher K, class R, class... A>
JsResult<R> call_function(Call& c, JsResult<R> (*fn)(Call&, A...)) {
  return run_function<K>(c, fn, convert_args<A...>(c));
}

// The method's arguments converted, then `this` recovered, then the body.
template <Catcher K, class Self, class R, class... A, class Recover>
JsResult<R> run_method(Call& c, JsResult<R> (*fn)(Call&, Self&, A...), JsResult<std::tuple<Stored<A>...>>&& args,
                       Recover recover) {
  if (!args) return Unexpected<RuntimeError>{std::move(args).error()};
  auto self = recover(c);
  if (!self) return Unexpected<RuntimeError>{std::move(self).error()};
  Self& rec = *static_cast<Self*>(*self);
  return run_body<K>(c, [&]() -> JsResult<R> {
    return std::apply([&](auto&... a) { return fn(c, rec, std::move(a)...); }, *args);
  });
}

template <Catcher K, BorrowKind B, class Self, class R, class... A>
JsResult<R> call_method(Call& c, JsResult<R> (*fn)(Call&, Self&, A...)) {
  return run_method<K>(c, fn, convert_args<A...>(c),
                       [](Call& call) { return recover_this(call, Self::kClass, B); });
}

template <Catcher K, BorrowKind B, class Self, class R, class... A>
JsResult<R> call_fast_method(Call& c, JsResult<R> (*fn)(Call&, Self&, A...)) {
  return run_method<K>(c, fn, convert_fast_args<A...>(c),
                       [](Call& call) { return recover_by_id(call, call.ids[protocol::kId0], Self::kClass, B); });
}

template <Catcher K, class R, class... A>
JsResult<R> call_fast_function(Call& c, JsResult<R> (*fn)(Call&, A...)) {
  return run_function<K>(c, fn, convert_fast_args<A...>(c));
}

// Fetches the call, runs `invoke` (conversions and body), releases the
// borrows and returns or throws. `Slots` tells a fast call's arguments.
template <class R, class Invoke, int Slots = -1>
napi_value trampoline(napi_env env, napi_callback_info info, Invoke&& invoke) noexcept {
  try {
    Call call(env);
    auto fetched = Slots < 0 ? fetch(call, info) : fetch_fast(call, info, static_cast<size_t>(Slots));
    if (!fetched) return finish_failed(env, fetched.error());
    JsResult<R> result = invoke(call);
    call.borrows.release_all();
    return finish<R>(env, std::move(result));
  } catch (...) {
    return on_fault(env);
  }
}

// The records of a fast call's class-typed arguments and `this`, straight
// from the ids in `state` (the environment's), which are read where the
// JavaScript wrote them, before anything can run JavaScript again: the box
// of `this` and the arguments.
// False once the failure is thrown; the first object without a record
// (the arguments in order, then `this`) names the class.
template <class Self, class... A>
bool records_of_ids(napi_env env, const FastState* state, NativeBox*& box, std::tuple<Stored<A>...>& args) noexcept {
  if (!state || !state->ids || !state->boxes) {
    finish_failed(env, fail(napi_generic_failure, kCallSetUpFailed).error);
    return false;
  }
  const int32_t* ids = state->ids;
  const IdTable& boxes = *state->boxes;
  const ClassInfo* missing = nullptr;
  size_t next = protocol::kId1;
  auto one = [&](auto& slot) {
    using T = std::remove_pointer_t<decltype(slot.ptr)>;
    NativeBox* b = id_box(boxes, ids[next++], T::kClass);
    if (!b && !missing) missing = &T::kClass;
    slot.ptr = b ? static_cast<T*>(b->record) : nullptr;
  };
  std::apply([&](auto&... a) { (one(a), ...); }, args);
  box = id_box(boxes, ids[protocol::kId0], Self::kClass);
  if (!missing && !box) missing = &Self::kClass;
  if (missing) {
    finish_failed(env, no_record_for_id(*missing).error);
    return false;
  }
  return true;
}

// The records of a fast call whose arguments are all class-typed, then
// `then(use, self, args...)` with `this` borrowed by its box's flags (`use`,
// which `then` may release early); a failure before is thrown (null).
template <class Self, BorrowKind B, class... A, class Then>
napi_value with_records(napi_env env, Then then) {
  NativeBox* box = nullptr;
  std::tuple<Stored<A>...> args;
  if (!records_of_ids<Self, A...>(env, fast_state(env), box, args)) return nullptr;
  static_assert(B != BorrowKind::Shared, "a shared borrow of `this` takes the general fast call");
  ExclusiveUse use(B == BorrowKind::Exclusive ? box : nullptr);
  if (!use) return finish_failed(env, borrow_conflict().error);
  return std::apply([&](auto&... a) { return then(use, *static_cast<Self*>(box->record), a...); }, args);
}

// A fast call whose arguments are all class-typed and whose body makes the
// JavaScript value itself, `napi_value body(napi_env, Self&, A...)`, null
// once it has thrown: no layer between the evaluation and the value. A
// fault in the body is reported by the catcher `K`.
template <auto Body, Catcher K, BorrowKind B, class Self, class... A>
napi_value direct_method(napi_env env, napi_value (*)(napi_env, Self&, A...)) noexcept {
  try {
    return with_records<Self, B, A...>(env, [&](ExclusiveUse&, Self& self, auto&... a) -> napi_value {
      try {
        return Body(env, self, a...);
      } catch (...) {
        return finish_failed(env, fault_to_error(env, K));
      }
    });
  } catch (...) {
    return on_fault(env);
  }
}

// The same for a body of the general form, `JsResult<R> body(Call&, Self&, A...)`.
template <auto Body, Catcher K, BorrowKind B, class Self, class R, class... A>
napi_value lean_method(napi_env env, JsResult<R> (*)(Call&, Self&, A...)) noexcept {
  try {
    return with_records<Self, B, A...>(env, [&](ExclusiveUse& use, Self& self, auto&... a) -> napi_value {
      Call call(env);
      call.data = const_cast<FastState*>(fast_state(env));
      JsResult<R> result = run_body<K>(call, [&]() -> JsResult<R> { return Body(call, self, a...); });
      use.release();
      return finish<R>(env, std::move(result));
    });
  } catch (...) {
    return on_fault(env);
  }
}

}  // namespace detail

// For bodies that make their JavaScript value themselves: `error` thrown
// (unless it marks an exception already pending), and null for the call.
inline napi_value thrown(napi_env env, const RuntimeError& error) noexcept { return detail::finish_failed(env, error); }
// A value made for JavaScript, or its failure thrown (null).
inline napi_value value_or_thrown(napi_env env, JsResult<napi_value>&& value) noexcept {
  return value ? *value : thrown(env, value.error());
}

// A module function, static method or constructor: `JsResult<R> body(Call&, Args...)`.
// Constructors read `call.self`.
template <auto Body, Catcher K = Catcher::Internal>
napi_value js_function(napi_env env, napi_callback_info info) {
  using R = typename detail::Sig<decltype(Body)>::Ret;
  return detail::trampoline<R>(env, info, [](Call& c) { return detail::call_function<K>(c, Body); });
}

// An instance method: `JsResult<R> body(Call&, Self& self, Args...)`, where
// `Self::kClass` is the class whose instances `this` must be.
template <auto Body, BorrowKind B = BorrowKind::None, Catcher K = Catcher::Internal>
napi_value js_method(napi_env env, napi_callback_info info) {
  using R = typename detail::MethodSig<decltype(Body)>::Ret;
  return detail::trampoline<R>(env, info, [](Call& c) { return detail::call_method<K, B>(c, Body); });
}

// The same body as a fast call (addon/fast_calls.h): `this` and class-typed
// arguments come as ids, every argument in its FastFrom form.
template <auto Body, BorrowKind B = BorrowKind::None, Catcher K = Catcher::Internal>
napi_value fast_method(napi_env env, napi_callback_info info) {
  using Sig = detail::MethodSig<decltype(Body)>;
  if constexpr (Sig::kAllRefs) {
    (void)info;
    return detail::lean_method<Body, K, B>(env, Body);
  } else {
    auto invoke = [](Call& c) { return detail::call_fast_method<K, B>(c, Body); };
    return detail::trampoline<typename Sig::Ret, decltype(invoke), Sig::kSlots>(env, info, std::move(invoke));
  }
}
// A fast call whose arguments are all class-typed, with a body that makes
// the JavaScript value itself (detail::direct_method).
template <auto Body, BorrowKind B = BorrowKind::None, Catcher K = Catcher::Internal>
napi_value direct_fast_method(napi_env env, napi_callback_info) {
  return detail::direct_method<Body, K, B>(env, Body);
}
template <auto Body, Catcher K = Catcher::Internal>
napi_value fast_function(napi_env env, napi_callback_info info) {
  using Sig = detail::Sig<decltype(Body)>;
  auto invoke = [](Call& c) { return detail::call_fast_function<K>(c, Body); };
  return detail::trampoline<typename Sig::Ret, decltype(invoke), Sig::kSlots>(env, info, std::move(invoke));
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
