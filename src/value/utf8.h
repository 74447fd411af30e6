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
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp);

// Decodes the sequence that ends right before s[end] (0 < end <= s.size())
// into `cp`; returns its length, or 0 when the bytes before `end` do not end
// with a valid sequence. Reads nothing before s[0] or from s[end] on.
size_t decode_utf8_before(std::string_view s, size_t end, uint32_t& cp);

// Writes the UTF-8 form of the scalar value `cp` to `out` (room for 4 bytes);
// returns its length.
size_t encode_utf8(uint32_t cp, char* out);

// Width of a character from its first byte: below 0x80 one byte, below 0xE0
// two, below 0xF0 three, else four. A walk by widths lands on every first
// byte of a valid text.
inline size_t utf8_width(unsigned char lead) {
  // By the top four bits: 0-7 one byte, 8-D two, E three, F four.
  return (0x4322222211111111ull >> ((lead >> 4) * 4)) & 0xF;
}

// Byte offset of the character `count` characters after the one at byte
// `from` (from <= text.size()), walking by widths; a walk that comes to the
// end of the text stops there, at text.size().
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
