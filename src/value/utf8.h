// UTF-8 text by characters (Unicode scalar values): decoding one character
// forwards or backwards, encoding one, widths, counting and walking
// characters, and the ASCII tests.
//
// Texts from values are valid UTF-8, but every function here stays inside the
// bytes it is given whatever they hold: decoders check each sequence against
// the end, and walks stop at the end of the text.
//
// Block scans (count_code_points, find_non_ascii) come in three paths with
// one answer: single bytes, 8-byte words, and SSE2 (where KELDRA_HAVE_SSE2,
// value/simd.h); the unsuffixed function is the one to call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "value/simd.h"

namespace keldra {

// Decodes the UTF-8 sequence at s[i] (i < s.size()) into `cp`; returns its
// length, or 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates, and a sequence cut off by the end of `s` included).
inline size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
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
  if (n > s.size() - i) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Decodes the sequence that ends right before s[end] (0 < end <= s.size())
// into `cp`; returns its length, or 0 when the bytes before `end` do not end
// with a valid sequence. Reads nothing before s[0] or from s[end] on.
size_t decode_utf8_before(std::string_view s, size_t end, uint32_t& cp);

// Writes the UTF-8 form of the scalar value `cp` to `out` (room for 4 bytes);
// returns its length.
inline size_t encode_utf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Width of a character from its first byte: below 0x80 one byte, below 0xE0
// two, below 0xF0 three, else four. A walk by widths lands on every first
// byte of a valid text.
inline size_t utf8_width(unsigned char lead) {
  // By the top four bits: 0-7 one byte, 8-D two, E three, F four.
  return (0x4322222211111111ull >> ((lead >> 4) * 4)) & 0xF;
}

// Byte offset of the character `count` characters after the one at byte
// `from` (from <= text.size()); a walk that comes to the end of the text
// stops there, at text.size(). The characters are those count_code_points
// counts, each a byte that is no continuation byte with the continuation
// bytes after it, so on any bytes the offsets agree with a walk back from the
// end (for valid UTF-8, a walk by widths).
size_t advance_code_points(std::string_view text, size_t from, uint64_t count);

// Number of characters: the bytes that are not continuation bytes
// (0x80-0xBF). For a valid text, its number of scalar values.
size_t count_code_points(std::string_view text);
size_t count_code_points_bytes(std::string_view text);
size_t count_code_points_swar(std::string_view text);
#ifdef KELDRA_HAVE_SSE2
size_t count_code_points_sse2(std::string_view text);
#endif

// The first byte of [p, end) that is 0x80 or above, or `end`. Tests 64-byte
// blocks while they last (all their high bits at once), then 8-byte words,
// then single bytes.
const char* find_non_ascii(const char* p, const char* end);
const char* find_non_ascii_bytes(const char* p, const char* end);
const char* find_non_ascii_swar(const char* p, const char* end);
#ifdef KELDRA_HAVE_SSE2
const char* find_non_ascii_sse2(const char* p, const char* end);
#endif

// Whether every byte is below 0x80; then characters are bytes.
inline bool is_ascii(std::string_view text) {
  return find_non_ascii(text.data(), text.data() + text.size()) == text.data() + text.size();
}

// A set of code points as inclusive ranges, ascending and disjoint.
struct CodePointRange {
  uint32_t first;
  uint32_t last;
};

// Whether `cp` lies in one of the `n` ranges at `ranges` (binary search).
bool in_code_point_ranges(const CodePointRange* ranges, size_t n, uint32_t cp);

}  // namespace keldra
