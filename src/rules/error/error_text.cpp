/*
 * Allocates and copies error texts: an owned text gets its own terminated buffer, while a static
 * or absent one shares the pointer.
 */
#include "rules/error/error_text.h"

#include <cstring>

namespace keldra {

ErrorText ErrorText::owned(std::string_view text) {
  ErrorText t;
  char* buf = new char[text.size() + 1];
  if (!text.empty()) std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  t.data_ = buf;
  t.size_ = text.size();
  t.state_ = State::Owned;
  return t;
}

ErrorText& ErrorText::operator=(const ErrorText& other) {
  if (this == &other) return *this;
  if (other.state_ == State::Owned) {
    // Copied before the release, so a failed allocation leaves this text unchanged.
    ErrorText copy = owned(other.view());
    release();
    steal(copy);
  } else {
    release();
    data_ = other.data_;
    size_ = other.size_;
    state_ = other.state_;
  }
  return *this;
}

}  // namespace keldra
