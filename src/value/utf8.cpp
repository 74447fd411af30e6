#include "value/utf8.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace keldra {

namespace {

using simd_detail::kHighs;
using simd_detail::kOnes;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

uint64_t load_word(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Bit 7 of each byte is set where the byte is a continuation byte.
uint64_t continuation_mask(uint64_t w) { return w & ~(w << 1) & kHighs; }

// Sum of the eight byte lanes of `lanes` (each at most 255).
size_t sum_byte_lanes(uint64_t lanes) {
  constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFull;
  const uint64_t pairs = (lanes & kEvenBytes) + ((lanes >> 8) & kEvenBytes);
  return static_cast<size_t>((pairs * 0x0001000100010001ull) >> 48);
}

}  // namespace

size_t decode_utf8_before(std::string_view s, size_t end, uint32_t& cp) {
  // The sequence starts at the last byte that is not a continuation byte,
  // at most four bytes back.
  const size_t lowest = end > 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lowest && is_continuation(static_cast<unsigned char>(s[start]))) --start;
  const size_t n = decode_utf8(s.substr(0, end), start, cp);
  return n == end - start ? n : 0;
}

size_t advance_code_points(std::string_view text, size_t from, uint64_t count) {
  const size_t n = text.size();
  size_t i = from;
  // Continuation bytes go with the character before them (stray ones at the
  // start with the first), so invalid bytes cannot make the walk skip a
  // character that count_code_points counts.
  for (; count > 0 && i < n; --count) {
    while (i < n && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
    if (i < n) ++i;
    while (i < n && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
  }
  return i;
}

size_t count_code_points_bytes(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += !is_continuation(static_cast<unsigned char>(c));
  return count;
}

size_t count_code_points_swar(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  size_t continuations = 0;
  while (end - p >= 8) {
    // Up to 255 words per round, counted in byte lanes.
    uint64_t lanes = 0;
    for (int k = 0; k < 255 && end - p >= 8; ++k, p += 8) lanes += continuation_mask(load_word(p)) >> 7;
    continuations += sum_byte_lanes(lanes);
  }
  for (; p < end; ++p) continuations += is_continuation(static_cast<unsigned char>(*p));
  return text.size() - continuations;
}

const char* find_non_ascii_bytes(const char* p, const char* end) {
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return p;
}

namespace {

// 8-byte words, then single bytes.
const char* find_non_ascii_words(const char* p, const char* end) {
  while (end - p >= 8) {
    if (const uint64_t m = load_word(p) & kHighs) return p + (std::countr_zero(m) >> 3);
    p += 8;
  }
  return find_non_ascii_bytes(p, end);
}

}  // namespace

const char* find_non_ascii_swar(const char* p, const char* end) {
  while (end - p >= 64) {
    uint64_t any = 0;
    for (int k = 0; k < 64; k += 8) any |= load_word(p + k);
    if (any & kHighs) return find_non_ascii_words(p, p + 64);
    p += 64;
  }
  return find_non_ascii_words(p, end);
}

#ifdef KELDRA_HAVE_SSE2
size_t count_code_points_sse2(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  size_t continuations = 0;
  // As signed bytes, the continuation bytes 0x80-0xBF are exactly those below -64.
  const __m128i limit = _mm_set1_epi8(-64);
  while (end - p >= 16) {
    // Up to 255 blocks per round, counted in byte lanes.
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmplt_epi8(v, limit));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    continuations += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  for (; p < end; ++p) continuations += is_continuation(static_cast<unsigned char>(*p));
  return text.size() - continuations;
}

const char* find_non_ascii_sse2(const char* p, const char* end) {
  while (end - p >= 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p);
    const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
      const uint64_t bits = static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(a))) |
                            static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(b))) << 16 |
                            static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(c))) << 32 |
                            static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(d))) << 48;
      return p + std::countr_zero(bits);
    }
    p += 64;
  }
  return find_non_ascii_words(p, end);
}
#endif

size_t count_code_points(std::string_view text) {
#ifdef KELDRA_HAVE_SSE2
  return count_code_points_sse2(text);
#else
  return count_code_points_swar(text);
#endif
}

const char* find_non_ascii(const char* p, const char* end) {
#ifdef KELDRA_HAVE_SSE2
  return find_non_ascii_sse2(p, end);
#else
  return find_non_ascii_swar(p, end);
#endif
}

bool in_code_point_ranges(const CodePointRange* ranges, size_t n, uint32_t cp) {
  const CodePointRange* end = ranges + n;
  const auto* it = std::upper_bound(ranges, end, cp, [](uint32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges && cp <= (it - 1)->last;
}

}  // namespace keldra
