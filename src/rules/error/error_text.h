// A text carried by an error: absent, static (borrowed for the life of the
// process, so fixed messages and builtin operator names cost no allocation)
// or owned.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldra {

class ErrorText {
 public:
  // Absent.
  constexpr ErrorText() noexcept = default;
  // A string literal (or other static array): never copied. Immediate, so an
  // array on the stack cannot be passed by mistake.
  template <size_t N>
  consteval ErrorText(const char (&literal)[N]) noexcept  // NOLINT(google-explicit-constructor)
      : data_(literal), size_(N - 1), state_(State::Static) {}
  // Takes the text over.
  ErrorText(std::string&& text) : ErrorText(owned(text)) {}  // NOLINT(google-explicit-constructor)

  // `text` must live as long as the process (literals, static tables).
  static ErrorText borrowed(std::string_view text) noexcept {
    ErrorText t;
    t.data_ = text.data();
    t.size_ = text.size();
    t.state_ = State::Static;
    return t;
  }
  static ErrorText owned(std::string_view text);

  ErrorText(const ErrorText& other) : ErrorText() { *this = other; }
  constexpr ErrorText(ErrorText&& other) noexcept { steal(other); }
  ErrorText& operator=(const ErrorText& other);
  ErrorText& operator=(ErrorText&& other) noexcept {
    if (this != &other) {
      release();
      steal(other);
    }
    return *this;
  }
  constexpr ~ErrorText() { release(); }

  bool present() const noexcept { return state_ != State::Absent; }
  bool is_owned() const noexcept { return state_ == State::Owned; }
  // The empty text when absent.
  std::string_view view() const noexcept { return {data_, size_}; }

 private:
  enum class State : unsigned char { Absent, Static, Owned };

  constexpr void release() noexcept {
    if (state_ == State::Owned) delete[] data_;
    data_ = "";
    size_ = 0;
    state_ = State::Absent;
  }
  constexpr void steal(ErrorText& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    state_ = other.state_;
    other.data_ = "";
    other.size_ = 0;
    other.state_ = State::Absent;
  }

  const char* data_ = "";
  size_t size_ = 0;
  State state_ = State::Absent;
};

}  // namespace keldra
