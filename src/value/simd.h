// Byte scanning shared by the JSON reader and writer: find the first byte that
// is a quote, a backslash or a control byte (below 0x20). 16-byte SSE2 blocks
// while at least 32 bytes remain, then 8-byte words, then single bytes. Bytes
// of 0x80 and above are never flagged. The answer never depends on the path;
// building with KELDRA_SCALAR leaves out the SSE2 step.
#pragma once

#include <bit>
#include <cstddef>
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
namespace simd_detail {

// Bit i of the result is set where byte i of v is '"', '\\' or below 0x20.
// Flipping bit 1 maps the quote to 0x20 and keeps control bytes below 0x20
// while every other byte stays above 0x20, so one unsigned "at most 0x20"
// test finds both.
inline unsigned special_bits(__m128i v) {
  const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(0x02));
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(flipped, _mm_set1_epi8(0x20)), flipped);
  const __m128i hit = _mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

}  // namespace simd_detail

// 16-byte blocks while at least 32 bytes remain, then the word path.
inline const char* scan_special_sse2(const char* p, const char* end) {
  while (end - p >= 32) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (unsigned m = simd_detail::special_bits(v)) return p + std::countr_zero(m);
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

// Copying scans for a writer: the bytes of [p, end) up to the first special
// byte are copied to `out`, which then points past them, and that byte's
// position (end if none) is returned. Blocks are stored before they are
// tested, so bytes after the copied ones may be overwritten: `out` needs room
// for (end - p) bytes. Nothing is read outside [p, end): fewer than a block's
// bytes are read as two overlapping words. The answer and the copied bytes
// never depend on the path.
namespace simd_detail {

// The r bytes at p (sizeof(W) <= r <= 2 sizeof(W)) copied to out as two
// overlapping words, the first at p and the second ending at p + r.
template <class W>
struct WordPair {
  W first, last;
};
template <class W>
inline WordPair<W> copy_word_pair(const char* p, size_t r, char* out) {
  WordPair<W> w;
  std::memcpy(&w.first, p, sizeof(W));
  std::memcpy(&w.last, p + r - sizeof(W), sizeof(W));
  std::memcpy(out, &w.first, sizeof(W));
  std::memcpy(out + r - sizeof(W), &w.last, sizeof(W));
  return w;
}

// The tail of fewer than 8 bytes, as two overlapping 4-byte words (or
// single bytes below 4).
inline const char* copy_special_tail(const char* p, const char* end, char*& out) {
  const size_t r = static_cast<size_t>(end - p);
  if (r >= 4) {
    const auto [a, b] = copy_word_pair<uint32_t>(p, r, out);
    // Bytes 0-3 are p[0..4), bytes 4-7 are p[r-4..r).
    if (uint64_t m = special_mask(uint64_t{a} | uint64_t{b} << 32)) {
      const size_t k = static_cast<size_t>(std::countr_zero(m) >> 3);
      const size_t at = k < 4 ? k : r - 8 + k;
      out += at;
      return p + at;
    }
    out += r;
    return end;
  }
  for (; p < end && !is_special(static_cast<unsigned char>(*p)); ++p) *out++ = *p;
  return p;
}

// Fewer than 16 bytes: two overlapping words from 8 bytes on.
inline const char* copy_special_short(const char* p, const char* end, char*& out) {
  const size_t r = static_cast<size_t>(end - p);
  if (r < 8) return copy_special_tail(p, end, out);
  const auto [a, b] = copy_word_pair<uint64_t>(p, r, out);
  if (uint64_t m = special_mask(a)) {
    const size_t k = static_cast<size_t>(std::countr_zero(m) >> 3);
    out += k;
    return p + k;
  }
  if (uint64_t m = special_mask(b)) {
    const size_t k = r - 8 + static_cast<size_t>(std::countr_zero(m) >> 3);
    out += k;
    return p + k;
  }
  out += r;
  return end;
}

}  // namespace simd_detail

// 8-byte words, then the short tail.
inline const char* copy_until_special_swar(const char* p, const char* end, char*& out) {
  while (end - p >= 16) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    std::memcpy(out, &w, 8);
    if (uint64_t m = simd_detail::special_mask(w)) {
      const size_t k = static_cast<size_t>(std::countr_zero(m) >> 3);
      out += k;
      return p + k;
    }
    p += 8;
    out += 8;
  }
  return simd_detail::copy_special_short(p, end, out);
}

#ifdef KELDRA_HAVE_SSE2
// 16-byte blocks while a whole block remains; a shorter rest (from 4 bytes)
// as two overlapping words tested in one vector.
inline const char* copy_until_special_sse2(const char* p, const char* end, char*& out) {
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (unsigned m = simd_detail::special_bits(v)) {
      const size_t k = static_cast<size_t>(std::countr_zero(m));
      out += k;
      return p + k;
    }
    p += 16;
    out += 16;
  }
  const size_t r = static_cast<size_t>(end - p);
  size_t half;  // bytes per word
  unsigned m;
  if (r >= 8) {
    const auto [a, b] = simd_detail::copy_word_pair<uint64_t>(p, r, out);
    m = simd_detail::special_bits(_mm_set_epi64x(static_cast<int64_t>(b), static_cast<int64_t>(a)));
    half = 8;
  } else if (r >= 4) {
    const auto [a, b] = simd_detail::copy_word_pair<uint32_t>(p, r, out);
    m = simd_detail::special_bits(_mm_cvtsi64_si128(static_cast<int64_t>(uint64_t{a} | uint64_t{b} << 32))) & 0xFF;
    half = 4;
  } else {
    return simd_detail::copy_special_tail(p, end, out);
  }
  // Bytes [0, half) of the vector are p[0..half), bytes [half, 2 half) are
  // p[r - half..r).
  if (m == 0) {
    out += r;
    return end;
  }
  const size_t k = static_cast<size_t>(std::countr_zero(m));
  const size_t at = k < half ? k : r - 2 * half + k;
  out += at;
  return p + at;
}
#endif

// The copying scan used by the writer.
inline const char* copy_until_special(const char* p, const char* end, char*& out) {
#ifdef KELDRA_HAVE_SSE2
  return copy_until_special_sse2(p, end, out);
#else
  return copy_until_special_swar(p, end, out);
#endif
}

}  // namespace keldra
