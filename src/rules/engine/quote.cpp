#include "rules/engine/quote.h"

#include <cstdint>
#include <iterator>

#include "value/cut_text.h"
#include "value/utf8.h"

namespace keldra {
namespace {

#include "rules/engine/escaped_code_points.inc"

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

template <size_t N>
void append_quoted_escaping(std::string& out, std::string_view text, const CodePointRange (&escaped)[N]) {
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
        if (in_code_point_ranges(escaped, N, cp)) {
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

void append_quoted_cut(std::string& out, std::string_view text) {
  const QuotedPart part = quoted_part(text);
  append_quoted(out, part.kept);
  if (part.cut) out += kCutMark;
}

std::string quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace keldra
