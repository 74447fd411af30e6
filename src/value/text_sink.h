// A text sink: the one operation "write a run of bytes", which may fail. The
// display forms of values and errors write to sinks; a failure stops the
// writer and is handed back to its caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldra {

class TextSink {
 public:
  virtual ~TextSink() = default;
  // Returns false when the bytes could not be written.
  virtual bool write(const char* data, size_t len) = 0;
  bool write(std::string_view s) { return write(s.data(), s.size()); }
};

// Appends to a std::string; never fails.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool write(const char* data, size_t len) override {
    out_.append(data, len);
    return true;
  }
  using TextSink::write;

 private:
  std::string& out_;
};

}  // namespace keldra
