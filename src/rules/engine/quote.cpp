#include "rules/engine/quote.h"

#include <cstdint>
#include <iterator>

#include "value/utf8.h"

namespace keldra {
namespace {

constexpr CodePointRange kEscaped[] = {
#include "rules/engine/escaped_code_points.inc"
};

bool is_escaped(uint32_t cp) { return in_code_point_ranges(kEscaped, std::size(kEscaped), cp); }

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

void append_quoted(std::string& out, std::string_view text) {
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
        if (is_escaped(cp)) {
          append_unicode_escape(out, cp);
        } else {
          out.append(text.data() + i, n);
        }
    }
    i += n;
  }
  out += '"';
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace keldra
