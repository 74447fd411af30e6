#include "rules/engine/quote.h"

#include <algorithm>
#include <cstdint>
#include <span>

namespace keldra {
namespace {

struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

#include "rules/engine/escaped_code_points.inc"

bool is_escaped(std::span<const CodePointRange> ranges, uint32_t cp) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                                   [](uint32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges.begin() && cp <= (it - 1)->last;
}

void append_unicode_escape(std::string& out, uint32_t cp) {
  static constexpr char kHex[] = "0123456789abcdef";
  char buf[8];
  size_t n = 0;
  do {
    buf[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  out += "\\u{";
  while (n > 0) out += buf[--n];
  out += '}';
}

}  // namespace

size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n;
  uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

namespace {

void append_quoted_escaping(std::string& out, std::string_view text, std::span<const CodePointRange> escaped) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = decode_utf8(text, i, cp);
    if (n == 0) {
      append_unicode_escape(out, 0xFFFD);
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_escaped(escaped, cp)) {
          append_unicode_escape(out, cp);
        } else {
          out.append(text.data() + i, n);
        }
    }
    i += n;
  }
  out += '"';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) { append_quoted_escaping(out, text, kEscaped); }

void append_quoted_keeping_marks(std::string& out, std::string_view text) {
  append_quoted_escaping(out, text, kEscapedKeepingMarks);
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace keldra
