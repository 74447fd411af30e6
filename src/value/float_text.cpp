#include "value/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

namespace keldra {
namespace {

// The shortest digits d1..dn (no trailing zeros) of a finite non-zero |v|,
// with kk such that |v| = 0.d1..dn x 10^kk.
struct Digits {
  char d[24];
  int n = 0;
  int kk = 0;
};

Digits shortest_digits(double magnitude) {
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  Digits out;
  out.d[out.n++] = *p++;
  if (p < end && *p == '.') {
    ++p;
    while (p < end && *p != 'e') out.d[out.n++] = *p++;
  }
  while (out.n > 1 && out.d[out.n - 1] == '0') --out.n;
  // p is at 'e'
  ++p;
  bool neg = *p == '-';
  ++p;
  int exp = 0;
  while (p < end) exp = exp * 10 + (*p++ - '0');
  out.kk = (neg ? -exp : exp) + 1;
  return out;
}

char* put(char* o, const char* s, size_t n) {
  std::memcpy(o, s, n);
  return o + n;
}

char* put_zeros(char* o, int count) {
  std::memset(o, '0', static_cast<size_t>(count));
  return o + count;
}

char* put_exponent_form(char* o, const Digits& g, bool plus) {
  *o++ = g.d[0];
  if (g.n > 1) {
    *o++ = '.';
    o = put(o, g.d + 1, static_cast<size_t>(g.n - 1));
  }
  *o++ = 'e';
  int x = g.kk - 1;
  if (x > 0 && plus) *o++ = '+';
  auto r = std::to_chars(o, o + 8, x);
  return r.ptr;
}

// Positional form of a value with a fractional part (k = kk - n < 0).
char* put_positional_fraction(char* o, const Digits& g) {
  if (g.kk > 0) {
    o = put(o, g.d, static_cast<size_t>(g.kk));
    *o++ = '.';
    return put(o, g.d + g.kk, static_cast<size_t>(g.n - g.kk));
  }
  *o++ = '0';
  *o++ = '.';
  o = put_zeros(o, -g.kk);
  return put(o, g.d, static_cast<size_t>(g.n));
}

constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

size_t format_json_float(double v, char* out, bool plus_exponent) {
  char* o = out;
  if (!std::isfinite(v)) return static_cast<size_t>(put(o, "null", 4) - out);
  if (std::signbit(v)) *o++ = '-';
  if (v == 0) return static_cast<size_t>(put(o, "0.0", 3) - out);
  const double mag = std::fabs(v);
  if (mag < 9007199254740992.0 && mag == std::trunc(mag)) {
    // An integer below 2^53 is its own shortest form, and has at most 16 digits.
    o += format_uint64(static_cast<uint64_t>(mag), o);
    return static_cast<size_t>(put(o, ".0", 2) - out);
  }
  Digits g = shortest_digits(mag);
  int k = g.kk - g.n;
  if (k >= 0 && g.kk <= 16) {
    o = put(o, g.d, static_cast<size_t>(g.n));
    o = put_zeros(o, k);
    o = put(o, ".0", 2);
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
    o = put_exponent_form(o, shortest_digits(std::fabs(v)), false);
    return static_cast<size_t>(o - out);
  }
  if (v < 0) *o++ = '-';
  o = put_positional_fraction(o, shortest_digits(std::fabs(v)));
  return static_cast<size_t>(o - out);
}

size_t format_int64(int64_t v, char* out) {
  return static_cast<size_t>(std::to_chars(out, out + kIntegerTextMax, v).ptr - out);
}

size_t format_uint64(uint64_t v, char* out) {
  return static_cast<size_t>(std::to_chars(out, out + kIntegerTextMax, v).ptr - out);
}

namespace {

// Exact for a decimal of at most 2^53 in its digits and a power of ten of at
// most 22 either way: both are exact doubles, and one multiplication or
// division rounds correctly. Returns false for everything else.
bool parse_simple_decimal(const char* p, const char* last, double& out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr uint64_t kMaxExact = uint64_t{1} << 53;
  bool negative = p < last && *p == '-';
  if (negative) ++p;
  uint64_t m = 0;
  int exp = 0;
  const char* digits = p;
  for (; p < last && *p >= '0' && *p <= '9'; ++p) {
    m = m * 10 + static_cast<uint64_t>(*p - '0');
    if (m > kMaxExact) return false;
  }
  if (p == digits) return false;
  if (p < last && *p == '.') {
    ++p;
    const char* frac = p;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      m = m * 10 + static_cast<uint64_t>(*p - '0');
      if (m > kMaxExact) return false;
      --exp;
    }
    if (p == frac) return false;
  }
  if (p < last && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+')) ++p;
    const char* edigits = p;
    int e = 0;
    for (; p < last && *p >= '0' && *p <= '9'; ++p) {
      if (p - edigits >= 3) return false;
      e = e * 10 + (*p - '0');
    }
    if (p == edigits) return false;
    exp += eneg ? -e : e;
  }
  if (p != last || exp < -22 || exp > 22) return false;
  double v = static_cast<double>(m);
  v = exp < 0 ? v / kPow10[-exp] : v * kPow10[exp];
  out = negative ? -v : v;
  return true;
}

}  // namespace

bool parse_decimal_double(const char* first, const char* last, double& out) {
  if (parse_simple_decimal(first, last, out)) return true;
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
  bool negative = *p == '-';
  if (negative) ++p;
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
  out = negative ? -magnitude : magnitude;
  return true;
}

}  // namespace keldra
