// `Result<T>`: a value or an `EvalError`, for everything in the engine that
// can fail, and the two propagation macros.
//
//   KELDRA_TRY(expr);                      // return expr's error, if any
//   KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(...));
//   KELDRA_TRY_ASSIGN(existing, expr);     // assign to a declared variable
//
// Failures are rare and an `EvalError` is large, so a result keeps its error
// on the heap and holds only a pointer to it: the success path carries the
// value and one word. The evaluator's own result, a pointer to a value,
// is a single word in total. Once made, an error travels outward by handing
// that pointer on (`forward_error`, used by the macros); it is never copied
// or moved field by field on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include "rules/error/eval_error.h"
#include "value/expected.h"

namespace keldra {

template <class T>
class Result;

// An error leaving one result for the next: owns the heap-held EvalError.
class [[nodiscard]] ErrorHandoff {
 public:
  explicit ErrorHandoff(std::unique_ptr<EvalError> box) noexcept : box_(std::move(box)) {}

  std::unique_ptr<EvalError> take() && noexcept { return std::move(box_); }

 private:
  std::unique_ptr<EvalError> box_;
};

namespace result_detail {

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

template <class T>
inline constexpr bool is_unexpected_v = false;
template <class E>
inline constexpr bool is_unexpected_v<Unexpected<E>> = true;

// Whether `U` is meant as the value of a Result<T>.
template <class T, class U>
inline constexpr bool value_arg_v = std::is_constructible_v<T, U&&> && !is_result_v<std::decay_t<U>> &&
                                    !is_unexpected_v<std::decay_t<U>> &&
                                    !std::is_same_v<std::decay_t<U>, ErrorHandoff>;

// Pointers to objects with at least 2-byte alignment have a free low bit.
template <class T>
inline constexpr bool taggable_pointer_v = false;
template <class T>
inline constexpr bool taggable_pointer_v<T*> = std::is_object_v<T> && alignof(T) >= 2;

}  // namespace result_detail

// The general form: the value, or the pointer to the error.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = EvalError;

  template <class U = T, std::enable_if_t<result_detail::value_arg_v<T, U>, int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT(google-explicit-constructor)
  template <class G>
  Result(Unexpected<G> e)  // NOLINT(google-explicit-constructor)
      : v_(std::in_place_index<1>, std::make_unique<EvalError>(std::move(e.error))) {}
  Result(ErrorHandoff h) noexcept : v_(std::in_place_index<1>, std::move(h).take()) {}  // NOLINT

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return *std::get_if<0>(&v_); }
  const T& value() const& { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return std::get_if<0>(&v_); }
  const T* operator->() const { return std::get_if<0>(&v_); }

  EvalError& error() & { return **std::get_if<1>(&v_); }
  const EvalError& error() const& { return **std::get_if<1>(&v_); }
  EvalError&& error() && { return std::move(**std::get_if<1>(&v_)); }

  // The error, handed on without being moved out of its box.
  ErrorHandoff take_error() && noexcept { return ErrorHandoff(std::move(*std::get_if<1>(&v_))); }

 private:
  std::variant<T, std::unique_ptr<EvalError>> v_;
};

// Success carries nothing: the result is the error pointer alone.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  using error_type = EvalError;

  Result() noexcept = default;
  template <class G>
  Result(Unexpected<G> e) : error_(std::make_unique<EvalError>(std::move(e.error))) {}  // NOLINT
  Result(ErrorHandoff h) noexcept : error_(std::move(h).take()) {}                      // NOLINT

  bool has_value() const noexcept { return error_ == nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  EvalError& error() & { return *error_; }
  const EvalError& error() const& { return *error_; }
  EvalError&& error() && { return std::move(*error_); }

  ErrorHandoff take_error() && noexcept { return ErrorHandoff(std::move(error_)); }

 private:
  std::unique_ptr<EvalError> error_;
};

// A pointer result in one word: the pointer itself, or the error's address
// with the low bit set. This is what every evaluation step returns.
template <class P>
  requires result_detail::taggable_pointer_v<P>
class [[nodiscard]] Result<P> {
 public:
  using value_type = P;
  using error_type = EvalError;

  Result(P v) noexcept : bits_(reinterpret_cast<uintptr_t>(v)) {}  // NOLINT(google-explicit-constructor)
  Result(std::nullptr_t) noexcept : bits_(0) {}                     // NOLINT(google-explicit-constructor)
  template <class G>
  Result(Unexpected<G> e)  // NOLINT(google-explicit-constructor)
      : bits_(tag(std::make_unique<EvalError>(std::move(e.error)).release())) {}
  Result(ErrorHandoff h) noexcept : bits_(tag(std::move(h).take().release())) {}  // NOLINT

  Result(Result&& other) noexcept : bits_(std::exchange(other.bits_, 0)) {}
  Result& operator=(Result&& other) noexcept {
    if (this != &other) {
      drop();
      bits_ = std::exchange(other.bits_, 0);
    }
    return *this;
  }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() { drop(); }

  bool has_value() const noexcept { return (bits_ & 1) == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  P value() const noexcept { return reinterpret_cast<P>(bits_); }
  P operator*() const noexcept { return value(); }

  EvalError& error() & noexcept { return *box(); }
  const EvalError& error() const& noexcept { return *box(); }
  EvalError&& error() && noexcept { return std::move(*box()); }

  ErrorHandoff take_error() && noexcept {
    EvalError* e = box();
    bits_ = 0;
    return ErrorHandoff(std::unique_ptr<EvalError>(e));
  }

  // The result as one plain word and back, for the evaluator's dispatch
  // table, whose routines so return their results in a register. The word
  // owns what the result owned until `from_word` takes it back.
  uintptr_t into_word() && noexcept { return std::exchange(bits_, 0); }
  static Result from_word(uintptr_t word) noexcept {
    Result r(nullptr);
    r.bits_ = word;
    return r;
  }

 private:
  static uintptr_t tag(EvalError* e) noexcept { return reinterpret_cast<uintptr_t>(e) | 1; }
  EvalError* box() const noexcept { return reinterpret_cast<EvalError*>(bits_ & ~uintptr_t{1}); }
  void drop() noexcept {
    if (!has_value()) [[unlikely]]
      free_box(box());
  }
  [[gnu::cold, gnu::noinline]] static void free_box(EvalError* e) noexcept { delete e; }

  uintptr_t bits_;
};

// The error of a failed result, ready to be returned from a function whose
// own result is a `Result` of any type; the error of another `Expected`, as
// its `Unexpected`.
template <class T>
ErrorHandoff forward_error(Result<T>&& r) noexcept {
  return std::move(r).take_error();
}
template <class T, class E>
Unexpected<E> forward_error(Expected<T, E>&& r) {
  return Unexpected<E>{std::move(r).error()};
}

}  // namespace keldra

#define KELDRA_CONCAT_IMPL(a, b) a##b
#define KELDRA_CONCAT(a, b) KELDRA_CONCAT_IMPL(a, b)

#define KELDRA_TRY(expr)                                             \
  do {                                                               \
    auto&& keldra_try_result_ = (expr);                              \
    if (!keldra_try_result_.has_value()) [[unlikely]]                \
      return ::keldra::forward_error(std::move(keldra_try_result_)); \
  } while (0)

#define KELDRA_TRY_ASSIGN_IMPL(tmp, lhs, expr)        \
  auto tmp = (expr);                                  \
  if (!tmp.has_value()) [[unlikely]]                  \
    return ::keldra::forward_error(std::move(tmp));   \
  lhs = std::move(tmp).value()

#define KELDRA_TRY_ASSIGN(lhs, expr) KELDRA_TRY_ASSIGN_IMPL(KELDRA_CONCAT(keldra_try_tmp_, __COUNTER__), lhs, expr)
