/*
 * Splits a dotted path and sorts each piece into index or key; a piece that fails as an index
 * becomes a key, so no text is rejected.
 */
#include "rules/arena/value/paths.h"

#include <algorithm>

#include <cstdint>
#include <string>

namespace keldra {

PathSegment path_segment_from_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return PathSegment::key(std::string(text));
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return PathSegment::key(std::string(text));
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap to a wrong index: after
    // 1844674407370955161 a digit 5 still fits, a 6 makes the text a key.
    if (value > (UINT64_MAX - d) / 10) return PathSegment::key(std::string(text));
    value = value * 10 + d;
  }
  return PathSegment::index(std::string(text), value);
}

std::vector<PathSegment> split_dotted_path(std::string_view text) {
  std::vector<PathSegment> out;
  if (text.empty()) return out;
  out.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '.')) + 1);
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      // The piece after the last dot, empty for "a.".
      out.push_back(path_segment_from_text(text.substr(start)));
      return out;
    }
    out.push_back(path_segment_from_text(text.substr(start, dot - start)));
    start = dot + 1;
  }
}

}  // namespace keldra
