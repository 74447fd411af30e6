#include "value/float_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>

#include "value/simd.h"

namespace keldra {
namespace {

using u128 = unsigned __int128;

// 10^k ~ M x 2^(floor(log2 10^k) - 127) with 2^127 <= M < 2^128, M rounded
// down (so M <= the exact scaled power < M + 1).
struct Pow10Mantissa {
  uint64_t hi, lo;
};
constexpr int kPow10Min = -326;
constexpr int kPow10Max = 341;
constexpr Pow10Mantissa kPow10[] = {
#include "value/pow10_table.inc"
};
static_assert(std::size(kPow10) == kPow10Max - kPow10Min + 1);

// Both formulas hold over the ranges used here (checked by the generator).
constexpr int floor_log2_pow10(int k) { return (k * 1741647) >> 19; }
constexpr int floor_log10_pow2(int x) { return (x * 1262611) >> 22; }

constexpr uint64_t kPow10U64[] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull,
                                  1000000000000000000ull,
                                  10000000000000000000ull};

// x * 10^k * 2^e as a fixed-point number with 64 fraction bits, rounded down;
// the exact value lies below the result plus 3 units of its last bit, as long
// as x < 2^56 and the integer part fits 62 bits (true for every call below).
u128 scale_by_pow10(uint64_t x, int k, int e) {
  const Pow10Mantissa& m = kPow10[k - kPow10Min];
  // x * M / 2^shift is the result; at least 58.
  const int shift = 63 - e - floor_log2_pow10(k);
  if (shift <= 64) x <<= 64 - shift;  // then the top 128 bits of x * M are the result
  const u128 lo = static_cast<u128>(x) * m.lo;
  const u128 hi = static_cast<u128>(x) * m.hi;
  const u128 mid = (lo >> 64) + static_cast<uint64_t>(hi);
  const u128 top = ((hi >> 64) + (mid >> 64)) << 64 | static_cast<uint64_t>(mid);
  return shift <= 64 ? top : top >> (shift - 64);
}

// 5^-s modulo 2^64.
constexpr uint64_t inverse_pow5(int s) {
  uint64_t r = 1;
  for (int i = 0; i < s; ++i) r *= 0xCCCCCCCCCCCCCCCDull;  // 5 x this = 1 modulo 2^64
  return r;
}

// Divides q by 10^S when it divides evenly; returns whether it did. With
// q x 5^-S modulo 2^64 turned right by S bits: when 10^S divides q that is
// q / 10^S; otherwise it exceeds (2^64 - 1) / 10^S (a remainder modulo 2^S
// lands in the top bits; one modulo 5^S leaves a product above that bound).
// One multiply instead of a division and a remainder.
template <int S>
[[gnu::always_inline]] inline bool divide_if_multiple_of_pow10(uint64_t& q) {
  constexpr uint64_t kInverse = inverse_pow5(S);
  constexpr uint64_t kBound = ~uint64_t{0} / kPow10U64[S];
  const uint64_t r = std::rotr(q * kInverse, S);
  if (r > kBound) return false;
  q = r;
  return true;
}

// Divides q > 0 by 10 as often as it divides evenly; returns how often.
int strip_trailing_zeros(uint64_t& q) {
  int z = 0;
  if (divide_if_multiple_of_pow10<16>(q)) z += 16;
  if (divide_if_multiple_of_pow10<8>(q)) z += 8;
  if (divide_if_multiple_of_pow10<4>(q)) z += 4;
  if (divide_if_multiple_of_pow10<2>(q)) z += 2;
  if (divide_if_multiple_of_pow10<1>(q)) z += 1;
  return z;
}

// True when a fraction (64 bits) may stand for an integer once the error of
// scale_by_pow10 is added: then the decision it feeds is left to the general
// path.
bool near_integer(uint64_t frac) { return frac - 8 >= ~uint64_t{0} - 15; }

}  // namespace

int decimal_length(uint64_t q) {
  const int t = ((64 - std::countl_zero(q)) * 1233) >> 12;  // floor(log10 2^bits)
  return t + (q >= kPow10U64[t]);
}

namespace detail {

namespace {

// With kStrip false, a result may keep trailing zeros in `digits` (and
// count them in `n`), for a writer that finds them in the digit text.
template <bool kStrip = true>
[[gnu::always_inline]] inline bool shortest_digits_quick(double magnitude, DecimalDigits& out) {
  const uint64_t bits = std::bit_cast<uint64_t>(magnitude);
  const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  const int biased = static_cast<int>(bits >> 52);
  // magnitude = f x 2^e with bit 52 of f set (subnormals shifted up by z).
  int z = 0;
  uint64_t f;
  int e;
  if (biased == 0) {
    z = std::countl_zero(frac) - 11;
    f = frac << z;
    e = -1074 - z;
  } else {
    f = frac | uint64_t{1} << 52;
    e = biased - 1075;
  }
  // The doubles next to it are 2^(e+z) away (half that below a power of two
  // that is not the smallest normal); every decimal strictly between the two
  // midpoints reads back as this double. In units of 2^(e-2):
  const uint64_t up = uint64_t{2} << z;
  const uint64_t down = (frac == 0 && biased > 1) ? 1 : up;
  const uint64_t center = f << 2;
  // Scale by 10^k so that the value lies in [10^17, 2 x 10^18): every
  // candidate of at most 17 digits is then an integer.
  const int k = 17 - floor_log10_pow2(e + 52);
  const u128 lo = scale_by_pow10(center - down, k, e - 2);
  const u128 hi = scale_by_pow10(center + up, k, e - 2);
  // A midpoint on an integer would make the rounding rule (ties to even)
  // decide; those rare values take the general path.
  if (near_integer(static_cast<uint64_t>(lo)) || near_integer(static_cast<uint64_t>(hi))) return false;
  // The candidates at scale 10^r are the integers in (qa, qb].
  uint64_t qa = static_cast<uint64_t>(lo >> 64);
  uint64_t qb = static_cast<uint64_t>(hi >> 64);
  if (qb <= qa) return false;
  // The largest r that leaves a candidate gives the fewest digits. With
  // w = qb - qa integers in the interval and 10^t <= w < 10^(t+1), scale
  // 10^t still has a candidate, and scale 10^(t+1) at most one: every
  // candidate further up is that one with trailing zeros removed. The
  // interval holds a multiple of 10^(t+1) when qb mod 10^(t+1) < w. w is
  // below 1000 except for subnormals, whose intervals are wide.
  const uint64_t w = qb - qa;
  int t;
  uint64_t q;
  bool coarser;  // a candidate at scale 10^(t+1), then q = qb / 10^(t+1)
  if (w < 10) {
    t = 0;
    q = qb / 10;
    coarser = qb - q * 10 < w;
  } else if (w < 100) {
    t = 1;
    q = qb / 100;
    coarser = qb - q * 100 < w;
  } else if (w < 1000) {
    t = 2;
    q = qb / 1000;
    coarser = qb - q * 1000 < w;
  } else {
    t = decimal_length(w) - 1;
    q = qb / kPow10U64[t + 1];
    coarser = qb - q * kPow10U64[t + 1] < w;
  }
  if (coarser) {
    // q >= 1, so qb >= 10^(t+1) and q has t + 1 digits fewer than qb: the
    // counts come from qb, alongside the division rather than after it.
    const int len = decimal_length(qb);
    // Unstripped, eight zeros still go at once, so that short digits fit one
    // digit word; the writer finds the rest in that word.
    const int z = kStrip ? strip_trailing_zeros(q) : divide_if_multiple_of_pow10<8>(q) ? 8 : 0;
    out.digits = q;
    out.n = len - (t + 1) - z;
    out.kk = len - k;
    return true;
  }
  // Constant divisors for the common widths.
  if (t == 1) {
    qa /= 10;
    qb /= 10;
  } else if (t == 2) {
    qa /= 100;
    qb /= 100;
  } else if (t > 2) {
    qa /= kPow10U64[t];
    qb /= kPow10U64[t];
  }
  q = qb;
  if (qb - qa > 1) {
    // Several candidates: the one nearest to the value itself.
    const u128 c = scale_by_pow10(center, k - t, e - 2);
    const uint64_t cf = static_cast<uint64_t>(c);
    constexpr uint64_t kHalf = uint64_t{1} << 63;
    if (cf - (kHalf - 8) <= 16) return false;  // at or too close to a tie
    q = static_cast<uint64_t>(c >> 64) + (cf >> 63);
    if (q <= qa) q = qa + 1;
    if (q > qb) q = qb;
  }
  out.digits = q;
  out.n = decimal_length(q);
  out.kk = out.n + t - k;
  return true;
}

}  // namespace

bool shortest_digits_fast(double magnitude, DecimalDigits& out) { return shortest_digits_quick(magnitude, out); }

DecimalDigits shortest_digits_general(double magnitude) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  DecimalDigits out{0, 0, 0};
  out.digits = static_cast<uint64_t>(*p++ - '0');
  out.n = 1;
  if (p < end && *p == '.') {
    ++p;
    for (; p < end && *p != 'e'; ++p, ++out.n) out.digits = out.digits * 10 + static_cast<uint64_t>(*p - '0');
  }
  while (out.n > 1 && out.digits % 10 == 0) {
    out.digits /= 10;
    --out.n;
  }
  ++p;  // 'e'
  const bool neg = *p++ == '-';
  int exp = 0;
  while (p < end) exp = exp * 10 + (*p++ - '0');
  out.kk = (neg ? -exp : exp) + 1;
  return out;
}

bool decimal_to_double_wide(uint64_t w, int q, bool negative, double& out) {
  if (w == 0) {
    out = negative ? -0.0 : 0.0;
    return true;
  }
  if (q < kPow10Min || q > 308) return false;
  const int s = std::countl_zero(w);
  const uint64_t wn = w << s;
  const Pow10Mantissa& m = kPow10[q - kPow10Min];
  // The top 128 bits of wn x M; the exact w x 10^q is (t + x) x 2^(L - 63 - s)
  // with 0 <= x < 2 (one unit from each truncation).
  const u128 lo = static_cast<u128>(wn) * m.lo;
  const u128 t = static_cast<u128>(wn) * m.hi + (lo >> 64);
  const int shift = static_cast<int>(t >> 127) + 74;  // keeps 53 bits
  uint64_t mant = static_cast<uint64_t>(t >> shift);
  const u128 rest = t & ((u128{1} << shift) - 1);
  const u128 half = u128{1} << (shift - 1);
  if (rest - (half - 4) <= 8) return false;  // too close to a halfway point
  mant += rest > half;
  int exp = shift + floor_log2_pow10(q) - 63 - s;  // value = mant x 2^exp
  if (mant == uint64_t{1} << 53) {
    mant >>= 1;
    ++exp;
  }
  const int biased = exp + 52 + 1023;
  if (biased < 1 || biased > 2046) return false;  // subnormal or overflow
  const uint64_t bits = static_cast<uint64_t>(negative) << 63 | static_cast<uint64_t>(biased) << 52 |
                        (mant & ((uint64_t{1} << 52) - 1));
  out = std::bit_cast<double>(bits);
  return true;
}

DecimalDigits shortest_digits(double magnitude) {
  DecimalDigits d;
  if (shortest_digits_quick(magnitude, d)) return d;
  return shortest_digits_general(magnitude);
}

}  // namespace detail

namespace {

using detail::DecimalDigits;

// shortest_digits, inlined into the writer, except that the digits may end
// in zeros that `n` counts (strip_trailing_zeros removes them).
[[gnu::always_inline]] inline DecimalDigits shortest_of_unstripped(double magnitude) {
  DecimalDigits d;
  if (detail::shortest_digits_quick<false>(magnitude, d)) return d;
  return detail::shortest_digits_general(magnitude);
}

// The eight decimal digits of x < 10^8, leading zeros included, as the bytes
// of a little-endian word (first digit in the lowest byte): halves of four
// digits, quarters of two and single digits, each split per lane with a
// multiply-shift that is exact for the lane's range.
[[gnu::always_inline]] inline uint64_t eight_digits(uint64_t x) {
  const uint32_t x32 = static_cast<uint32_t>(x);
  const uint64_t hi4 = x32 / 10000, lo4 = x32 % 10000;
  uint64_t v = hi4 | lo4 << 32;                                     // 32-bit lanes < 10^4
  const uint64_t q100 = ((v * 10486) >> 20) & 0x0000007F0000007Full;  // floor(lane / 100)
  v = q100 | (v - q100 * 100) << 16;                                // 16-bit lanes < 100
  const uint64_t q10 = ((v * 103) >> 10) & 0x000F000F000F000Full;     // floor(lane / 10)
  v = q10 | (v - q10 * 10) << 8;                                    // bytes < 10
  return v + 0x3030303030303030ull;
}

// The n decimal digits of q (q < 10^n, 1 <= n <= 20) at out[0..n), written
// as whole 8-byte words: out needs room for max(n, 8) bytes, and bytes
// between n and 8 may be overwritten.
[[gnu::always_inline]] inline void put_digits(uint64_t q, int n, char* out) {
  uint64_t w;
  if (n <= 8) {
    w = eight_digits(q) >> (8 * (8 - n));  // leading zero digits dropped
    std::memcpy(out, &w, 8);
    return;
  }
  uint64_t low = q % 100000000;
  q /= 100000000;
  if (n <= 16) {
    w = eight_digits(q) >> (8 * (16 - n));
    std::memcpy(out, &w, 8);
  } else if (n == 17) {
    *out = static_cast<char>('0' + q / 100000000);
    w = eight_digits(q % 100000000);
    std::memcpy(out + 1, &w, 8);
  } else {
    w = eight_digits(q / 100000000) >> (8 * (24 - n));
    std::memcpy(out, &w, 8);
    w = eight_digits(q % 100000000);
    std::memcpy(out + n - 16, &w, 8);
  }
  w = eight_digits(low);
  std::memcpy(out + n - 8, &w, 8);
}

char* put(char* o, const char* s, size_t n) {
  std::memcpy(o, s, n);
  return o + n;
}

char* put_zeros(char* o, int count) {
  std::memset(o, '0', static_cast<size_t>(count));
  return o + count;
}

// "d.ddd" (or "d") and the exponent; needs room for n + 24 bytes.
char* put_exponent_form(char* o, const DecimalDigits& g, bool plus) {
  put_digits(g.digits, g.n, o + 1);
  o[0] = o[1];
  if (g.n > 1) {
    o[1] = '.';
    o += g.n + 1;
  } else {
    o += 1;
  }
  *o++ = 'e';
  int x = g.kk - 1;
  if (x > 0 && plus) *o++ = '+';
  if (x < 0) {
    *o++ = '-';
    x = -x;
  }
  // At most three digits: |x| <= 324.
  if (x >= 100) *o++ = static_cast<char>('0' + x / 100);
  if (x >= 10) *o++ = static_cast<char>('0' + x / 10 % 10);
  *o++ = static_cast<char>('0' + x % 10);
  return o;
}

// The sixteen digits of hi x 10^8 + lo (hi, lo < 10^8) as the bytes of a
// little-endian 128-bit word, first digit in the lowest byte: the two halves
// of eight_digits side by side in one vector register where there is one.
[[gnu::always_inline]] inline u128 sixteen_digits(uint64_t hi, uint64_t lo) {
#ifdef KELDRA_HAVE_SSE2
  const __m128i x = _mm_set_epi64x(static_cast<long long>(lo), static_cast<long long>(hi));
  // 64-bit lanes < 10^8 into 32-bit lanes < 10^4: x / 10^4 = (x x 0xD1B71759) >> 45.
  const __m128i q4 = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi64x(0xD1B71759)), 45);
  __m128i v = _mm_or_si128(q4, _mm_slli_epi64(_mm_sub_epi64(x, _mm_mul_epu32(q4, _mm_set1_epi64x(10000))), 32));
  // 32-bit lanes < 10^4 into 16-bit lanes < 100: x / 100 = (x x 5243) >> 19.
  const __m128i q100 = _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi32(5243)), 3);
  v = _mm_or_si128(q100, _mm_slli_epi32(_mm_sub_epi16(v, _mm_mullo_epi16(q100, _mm_set1_epi32(100))), 16));
  // 16-bit lanes < 100 into bytes < 10: x / 10 = (x x 103) >> 10.
  const __m128i q10 = _mm_srli_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(103)), 10);
  v = _mm_or_si128(q10, _mm_slli_epi16(_mm_sub_epi16(v, _mm_mullo_epi16(q10, _mm_set1_epi16(10))), 8));
  v = _mm_add_epi8(v, _mm_set1_epi8('0'));
  u128 out;
  std::memcpy(&out, &v, 16);
  return out;
#else
  return static_cast<u128>(eight_digits(lo)) << 64 | eight_digits(hi);
#endif
}

// The n <= 16 digits of q (q < 10^n) as the bytes of a little-endian
// 128-bit word, first digit in the lowest byte; bytes from n on are zero.
[[gnu::always_inline]] inline u128 digit_bytes16(uint64_t q, int n) {
  if (n <= 8) return eight_digits(q) >> (8 * (8 - n));
  return sixteen_digits(q / 100000000, q % 100000000) >> (8 * (16 - n));
}

// digit_bytes16, and in `zeros` how many digits of q end it as zeros (q > 0,
// exactly n digits), read from the digit words: no division chain.
[[gnu::always_inline]] inline u128 digit_bytes16_counting_zeros(uint64_t q, int n, int& zeros) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;  // '0' bytes turn to 0
  if (n <= 8) {
    const uint64_t all = eight_digits(q);  // leading '0's in the low bytes
    zeros = std::countl_zero(all ^ kZeros) / 8;
    return all >> (8 * (8 - n));
  }
  // Leading '0's in the low bytes; q >= 10^8, so not every byte is '0'.
  const u128 all = sixteen_digits(q / 100000000, q % 100000000);
  const uint64_t low_marks = static_cast<uint64_t>(all >> 64) ^ kZeros;
  const uint64_t high_marks = static_cast<uint64_t>(all) ^ kZeros;
  zeros = low_marks != 0 ? std::countl_zero(low_marks) / 8 : 8 + std::countl_zero(high_marks) / 8;
  return all >> (8 * (16 - n));
}

// The n <= 16 digit bytes `d` with a point after the first `at` (at < n)
// at o[0..n]: the digits, the point over the first fraction digit, then the
// fraction digits again one place further. Only stores, no reload of bytes
// just written (a load straddling recent stores would stall until they land).
[[gnu::always_inline]] inline void put_point_in_digits(char* o, u128 d, int at) {
  std::memcpy(o, &d, 16);
  o[at] = '.';
  const u128 frac = d >> (8 * at);
  std::memcpy(o + at + 1, &frac, 16);
}

// Positional form of a value with a fractional part (kk < n); needs room
// for 34 bytes, or -kk + n + 10 when kk <= 0.
[[gnu::always_inline]] inline char* put_positional_fraction(char* o, const DecimalDigits& g) {
  if (g.kk > 0) {
    if (g.n <= 16) {
      put_point_in_digits(o, digit_bytes16(g.digits, g.n), g.kk);
    } else {
      // 17 digits: the first one, then the other 16 with the point among
      // them (or right after the first digit).
      *o = static_cast<char>('0' + g.digits / 10000000000000000ull);
      put_point_in_digits(o + 1, digit_bytes16(g.digits % 10000000000000000ull, 16), g.kk - 1);
    }
    return o + g.n + 1;
  }
  *o++ = '0';
  *o++ = '.';
  if (g.kk >= -8) {
    std::memcpy(o, "00000000", 8);
    o -= g.kk;
  } else {
    o = put_zeros(o, -g.kk);
  }
  put_digits(g.digits, g.n, o);
  return o + g.n;
}

// Positional form of a fractional value whose n <= 16 digits may end in
// zeros, kk in (-5, 16): the text stops before them. Needs room for 34 bytes.
[[gnu::always_inline]] inline char* put_positional_fraction_unstripped(char* o, const DecimalDigits& g) {
  int zeros;
  const u128 d = digit_bytes16_counting_zeros(g.digits, g.n, zeros);
  const int n = g.n - zeros;
  if (g.kk > 0) {
    put_point_in_digits(o, d, g.kk);
    return o + n + 1;
  }
  std::memcpy(o, "0.000000", 8);
  o += 2 - g.kk;
  std::memcpy(o, &d, 16);
  return o + n;
}

constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

size_t format_json_float(double v, char* out, bool plus_exponent) {
  char* o = out;
  if (!std::isfinite(v)) return static_cast<size_t>(put(o, "null", 4) - out);
  if (std::signbit(v)) *o++ = '-';
  if (v == 0) return static_cast<size_t>(put(o, "0.0", 3) - out);
  const double mag = std::fabs(v);
  // (The signed conversion is exact and cheaper once mag < 2^53 is known.)
  if (mag < 9007199254740992.0 && static_cast<double>(static_cast<int64_t>(mag)) == mag) {
    // An integer below 2^53 is its own shortest form, and has at most 16 digits.
    o += format_uint64(static_cast<uint64_t>(static_cast<int64_t>(mag)), o);
    return static_cast<size_t>(put(o, ".0", 2) - out);
  }
  DecimalDigits g = shortest_of_unstripped(mag);
  // Below 10^15 the value is not an integer (those were written above), so
  // its digits reach past the point.
  if (g.kk > -5 && g.kk <= 15 && g.n <= 16) {
    o = put_positional_fraction_unstripped(o, g);
    return static_cast<size_t>(o - out);
  }
  g.n -= strip_trailing_zeros(g.digits);
  const int k = g.kk - g.n;
  if (k >= 0 && g.kk <= 16) {
    // The digits, k < 16 zeros, ".0".
    put_digits(g.digits, g.n, o);
    std::memcpy(o + g.n, "0000000000000000", 16);
    o = put(o + g.kk, ".0", 2);
  } else if ((g.kk > 0 && g.kk <= 16) || (g.kk <= 0 && g.kk > -5)) {
    o = put_positional_fraction(o, g);
  } else {
    o = put_exponent_form(o, g, plus_exponent);
  }
  return static_cast<size_t>(o - out);
}

size_t format_display_float(double v, char* out) {
  char* o = out;
  if (!std::isfinite(v)) return static_cast<size_t>(put(o, "null", 4) - out);
  if (v == std::trunc(v)) {
    if (v >= -kTwo63 && v < kTwo63) {
      o += format_int64(static_cast<int64_t>(v), o);
      return static_cast<size_t>(put(o, ".0", 2) - out);
    }
    if (v < 0) *o++ = '-';
    o = put_exponent_form(o, detail::shortest_digits(std::fabs(v)), false);
    return static_cast<size_t>(o - out);
  }
  if (v < 0) *o++ = '-';
  o = put_positional_fraction(o, detail::shortest_digits(std::fabs(v)));
  return static_cast<size_t>(o - out);
}

size_t format_int64(int64_t v, char* out) {
  if (v >= 0) return format_uint64(static_cast<uint64_t>(v), out);
  *out = '-';
  return 1 + format_uint64(0 - static_cast<uint64_t>(v), out + 1);
}

size_t format_uint64(uint64_t v, char* out) {
  const int n = v == 0 ? 1 : decimal_length(v);
  put_digits(v, n, out);
  return static_cast<size_t>(n);
}

namespace {

// A number text in JSON syntax split into at most 19 significant digits w and
// a power of ten q; false for any other text (more digits, other syntax).
bool split_decimal(const char* p, const char* last, uint64_t& w, int& q, bool& negative) {
  negative = p < last && *p == '-';
  if (negative) ++p;
  uint64_t m = 0;
  int digits = 0;  // significant digits taken into m
  int exp = 0;
  const char* int_start = p;
  for (; p < last && static_cast<unsigned char>(*p - '0') < 10; ++p) {
    if (m != 0 || *p != '0') ++digits;
    m = m * 10 + static_cast<uint64_t>(*p - '0');
  }
  if (p == int_start) return false;
  if (p < last && *p == '.') {
    ++p;
    const char* frac_start = p;
    for (; p < last && static_cast<unsigned char>(*p - '0') < 10; ++p) {
      if (m != 0 || *p != '0') ++digits;
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      --exp;
    }
    if (p == frac_start) return false;
  }
  if (digits > 19) return false;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool eneg = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) ++p;
    const char* exp_start = p;
    int e = 0;
    for (; p < last && static_cast<unsigned char>(*p - '0') < 10; ++p) {
      if (e < 100000) e = e * 10 + (*p - '0');
    }
    if (p == exp_start || e >= 100000) return false;
    exp += eneg ? -e : e;
  }
  if (p != last) return false;
  w = m;
  q = exp;
  return true;
}

}  // namespace

bool parse_decimal_double(const char* first, const char* last, double& out) {
  uint64_t w;
  int q;
  bool negative;
  if (split_decimal(first, last, w, q, negative) && detail::decimal_to_double_fast(w, q, negative, out)) return true;
  double v = 0;
  auto res = std::from_chars(first, last, v, std::chars_format::general);
  if (res.ec == std::errc() && res.ptr == last) {
    out = v;
    return true;
  }
  if (res.ec != std::errc::result_out_of_range || res.ptr != last) return false;
  // Out of range: infinity when the first significant digit stands at a
  // positive power of ten, otherwise zero; the sign comes from the text.
  const char* p = first;
  bool neg = *p == '-';
  if (neg) ++p;
  int64_t lead = 0;  // decimal exponent of the first significant digit, plus one
  bool seen = false;
  int64_t int_digits = 0;
  for (; p < last && *p >= '0' && *p <= '9'; ++p) {
    if (!seen && *p != '0') {
      seen = true;
      lead = 0;
    }
    if (seen) ++int_digits;
  }
  if (seen) lead = int_digits;
  if (p < last && *p == '.') {
    ++p;
    int64_t pos = 0;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      --pos;
      if (!seen && *p != '0') {
        seen = true;
        lead = pos + 1;
      }
    }
  }
  int64_t exp = 0;
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p < last && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    constexpr int64_t kCap = int64_t{1} << 40;  // saturate: far beyond any double exponent
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      if (exp < kCap) exp = exp * 10 + (*p - '0');
    }
    if (eneg) exp = -exp;
  }
  double magnitude = (seen && lead + exp > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  out = neg ? -magnitude : magnitude;
  return true;
}

}  // namespace keldra
