#include "rules/engine/quote.h"

#include <algorithm>
#include <array>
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

// The bytes copied as they are: printable ASCII but the quote and the
// backslash, which no table escapes.
constexpr bool plain_ascii(unsigned char c) noexcept { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }
constexpr auto kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (unsigned c = 0; c < 256; ++c) plain[c] = plain_ascii(static_cast<unsigned char>(c));
  return plain;
}();

template <size_t N>
constexpr bool escapes_no_plain_ascii(const CodePointRange (&ranges)[N]) {
  for (const CodePointRange& r : ranges)
    if (r.first < 0x7F && r.last >= 0x20) return false;
  return true;
}
static_assert(escapes_no_plain_ascii(kEscaped) && escapes_no_plain_ascii(kEscapedKeepingMarks));

template <size_t N>
void append_quoted_escaping(std::string& out, std::string_view text, const CodePointRange (&escaped)[N]) {
  out += '"';
  // Characters copied as they are gather into one run [run, i), appended
  // when an escape or the end comes. The code points [gap_first, gap_end)
  // lie between two ranges of `escaped` (the last search found them): a
  // text of one script stays in one gap, so its characters cost no search.
  size_t run = 0;
  uint32_t gap_first = 0;
  uint32_t gap_end = 0;
  const auto escape = [&](size_t at, std::string_view escaped_text) {
    out.append(text.data() + run, at - run);
    out.append(escaped_text);
  };
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (kPlainAscii[b0]) {
      ++i;
      continue;
    }
    // A two-byte character inside the gap (the letters of most alphabets).
    if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const uint32_t two = (uint32_t{b0} & 0x1F) << 6 | (uint32_t{b1} & 0x3F);
      if ((b1 & 0xC0) == 0x80 && two >= gap_first && two < gap_end) {
        i += 2;
        continue;
      }
    }
    uint32_t cp = 0;
    const size_t n = decode_utf8(text, i, cp);
    if (n == 0) {
      out.append(text.data() + run, i - run);
      append_unicode_escape(out, 0xFFFD);
      run = ++i;
      continue;
    }
    switch (cp) {
      case '"': escape(i, "\\\""); break;
      case '\\': escape(i, "\\\\"); break;
      case '\t': escape(i, "\\t"); break;
      case '\r': escape(i, "\\r"); break;
      case '\n': escape(i, "\\n"); break;
      case '\0': escape(i, "\\0"); break;
      default: {
        if (cp >= gap_first && cp < gap_end) {
          i += n;
          continue;
        }
        // The first range that begins after cp; the one before it holds cp or ends below it.
        const CodePointRange* next = std::upper_bound(escaped, escaped + N, cp,
                                                      [](uint32_t c, const CodePointRange& r) { return c < r.first; });
        if (next == escaped || cp > next[-1].last) {
          gap_first = next == escaped ? 0 : next[-1].last + 1;
          gap_end = next == escaped + N ? 0x110000 : next->first;
          i += n;
          continue;
        }
        out.append(text.data() + run, i - run);
        append_unicode_escape(out, cp);
      }
    }
    i += n;
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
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
