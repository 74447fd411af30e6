// A value or an error, for operations that fail without exceptions.
// `Result<T>` (value or EvalError) in rules/error takes `Unexpected` from here.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace keldra {

// Carries a result or an error back to the caller without throwing. A failing function returns
// unexpected(e), which converts implicitly into the Expected return type and moves its error into
// the error slot; a plain value converts into the value slot. Callers test has_value() first,
// since the accessors don't check which slot is filled.
template <class E>
struct Unexpected {
  E error;
};

// Decaying E makes the wrapper own its error: an lvalue is copied in, a temporary moved.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // The exclusions leave copies and wrapped errors to the other constructors, even when T could be
  // built from them.
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, Expected> &&
                                                  !std::is_same_v<std::decay_t<U>, Unexpected<E>>>>
  Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  Expected(Unexpected<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // On an error get_if yields null, so dereferencing is undefined behaviour, not an exception.
  T& value() & { return *std::get_if<0>(&v_); }
  const T& value() const& { return *std::get_if<0>(&v_); }
  T&& value() && { return std::move(*std::get_if<0>(&v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return std::get_if<0>(&v_); }
  const T* operator->() const { return std::get_if<0>(&v_); }

  E& error() & { return *std::get_if<1>(&v_); }
  const E& error() const& { return *std::get_if<1>(&v_); }
  E&& error() && { return std::move(*std::get_if<1>(&v_)); }

 private:
  // Reached by index, not by type, so T and E may coincide.
  std::variant<T, E> v_;
};

// Expected<void, E>: success carries nothing, and makes no E.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(Unexpected<G> e) : e_(std::in_place, std::move(e.error)) {}

  bool has_value() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  // Empty means success; error() then has nothing to refer to.
  std::optional<E> e_;
};

}  // namespace keldra
