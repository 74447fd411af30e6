// Byte scanning shared by the JSON reader and writer: find the first byte that
// is a quote, a backslash or a control byte (below 0x20). 16-byte SSE2 blocks
// while at least 32 bytes remain, then 8-byte words, then single bytes. Bytes
// of 0x80 and above are never flagged. The answer never depends on the path;
// building with KELDRA_SCALAR leaves out the SSE2 step.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(KELDRA_SCALAR)
#include <emmintrin.h>
#define KELDRA_HAVE_SSE2 1
#endif

namespace keldra {

namespace simd_detail {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

// Bit 7 of each byte is set where the byte is '"', '\\' or below 0x20 (and the
// byte itself is below 0x80); exact per byte, with no borrow across bytes.
inline uint64_t special_mask(uint64_t w) {
  uint64_t low7 = w & ~kHighs;
  uint64_t q = (low7 ^ (kOnes * 0x22)) + (kOnes * 0x7f);    // bit 7 clear iff byte == 0x22
  uint64_t b = (low7 ^ (kOnes * 0x5c)) + (kOnes * 0x7f);    // bit 7 clear iff byte == 0x5c
  uint64_t c = low7 + (kOnes * 0x60);                       // bit 7 clear iff byte < 0x20
  return ~(q & b & c) & ~w & kHighs;
}

inline bool is_special(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

}  // namespace simd_detail

// Single bytes only.
inline const char* scan_special_bytes(const char* p, const char* end) {
  while (p < end && !simd_detail::is_special(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// 8-byte words, then single bytes.
inline const char* scan_special_swar(const char* p, const char* end) {
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if (uint64_t m = simd_detail::special_mask(w)) return p + (std::countr_zero(m) >> 3);
    p += 8;
  }
  return scan_special_bytes(p, end);
}

#ifdef KELDRA_HAVE_SSE2
// 16-byte blocks while at least 32 bytes remain, then the word path.
inline const char* scan_special_sse2(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(0x20 ^ 0x80));
  while (end - p >= 32) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ctrl = _mm_cmplt_epi8(_mm_xor_si128(v, bias), limit);  // unsigned v < 0x20
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), ctrl);
    if (int m = _mm_movemask_epi8(hit)) return p + std::countr_zero(static_cast<unsigned>(m));
    p += 16;
  }
  return scan_special_swar(p, end);
}
#endif

// The scan used by the reader and the writer.
inline const char* scan_special(const char* p, const char* end) {
#ifdef KELDRA_HAVE_SSE2
  return scan_special_sse2(p, end);
#else
  return scan_special_swar(p, end);
#endif
}

}  // namespace keldra
