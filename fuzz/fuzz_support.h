// What the fuzz targets share: the libFuzzer entry, the report of a broken
// property, and the split of one input into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

// libFuzzer calls this once per input; it returns 0 and aborts on a fault.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace keldra::fuzz {

inline std::string_view input_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// A property the target checks did not hold: says which and with what, then
// aborts so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void fail(const char* property, std::string_view a = {}, std::string_view b = {}) {
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  if (!a.empty()) std::fprintf(stderr, "  first:  %.*s\n", static_cast<int>(a.size()), a.data());
  if (!b.empty()) std::fprintf(stderr, "  second: %.*s\n", static_cast<int>(b.size()), b.data());
  std::abort();
}

inline void check(bool ok, const char* property, std::string_view a = {}, std::string_view b = {}) {
  if (!ok) fail(property, a, b);
}

// An input of several parts, one a line: the text before the first line
// feed, and whether there was one and what follows it. JSON text never needs
// a raw line feed, nor do the texts of date-times, patterns and zones.
struct FirstLine {
  std::string_view line;
  std::optional<std::string_view> rest;
};

inline FirstLine split_first_line(std::string_view input) {
  const size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return {input, std::nullopt};
  return {input.substr(0, nl), input.substr(nl + 1)};
}

}  // namespace keldra::fuzz
