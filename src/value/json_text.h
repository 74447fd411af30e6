// Pieces of compact JSON text shared by every writer: string text with its
// escapes, found with the block scan of simd.h and copied in clean runs.
//
// `Out` has one operation, `bool put(const char*, size_t)`, which writes one
// piece; a false return stops the writer and is passed on.
#pragma once

#include <cstddef>
#include <string>

#include "value/simd.h"

namespace keldra {

// Appends to a std::string; cannot fail.
struct StringOut {
  std::string& s;
  bool put(const char* p, size_t n) {
    s.append(p, n);
    return true;
  }
};

// The escape of one byte that needs it ('"', '\\' or below 0x20) into `out`
// (6 bytes of room); returns its length.
inline size_t json_escape_byte(unsigned char c, char* out) {
  out[0] = '\\';
  switch (c) {
    case '"': out[1] = '"'; return 2;
    case '\\': out[1] = '\\'; return 2;
    case '\b': out[1] = 'b'; return 2;
    case '\f': out[1] = 'f'; return 2;
    case '\n': out[1] = 'n'; return 2;
    case '\r': out[1] = 'r'; return 2;
    case '\t': out[1] = 't'; return 2;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 15];
      return 6;
    }
  }
}

// A quote, the bytes of `s` with '"', '\\' and control bytes escaped, a quote.
// Everything else (the solidus, DEL, bytes of 0x80 and above) is copied as is.
template <class Out>
bool put_json_string(Out& out, const char* s, size_t n) {
  if (!out.put("\"", 1)) return false;
  const char* end = s + n;
  for (;;) {
    const char* q = scan_special(s, end);
    if (q > s && !out.put(s, static_cast<size_t>(q - s))) return false;
    if (q == end) break;
    char esc[6];
    if (!out.put(esc, json_escape_byte(static_cast<unsigned char>(*q), esc))) return false;
    s = q + 1;
  }
  return out.put("\"", 1);
}

}  // namespace keldra
