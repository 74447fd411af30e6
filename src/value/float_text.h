// Float text: shortest round-trip digits laid out in the three forms the
// system writes (JSON text, the JsonValue compact writer, display text), and
// correctly rounded decimal parsing that maps overflow to infinity and
// underflow to a signed zero. Built on <charconv>; never printf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldra {

// Room for any JSON float text ("-1.2345678901234567e-308" and friends),
// with the spare bytes its writer stores whole words into.
inline constexpr size_t kJsonFloatTextMax = 48;
// Room for any display text; the longest is a subnormal in positional form
// ("-0." then 323 zeros then up to 17 digits).
inline constexpr size_t kDisplayFloatTextMax = 352;
// Room for any int64 or uint64 in decimal, with the spare bytes their
// writer stores whole words into.
inline constexpr size_t kIntegerTextMax = 24;

// JSON float text of `v` into `out` (at least kJsonFloatTextMax bytes);
// returns the length. NaN and the infinities give "null"; zero gives "0.0" or
// "-0.0". Positional for decimal exponents up to 16 and down to 0.00001, else
// scientific ("1e16", "1.25e-10"). With `plus_exponent` a positive exponent
// carries "+" ("1e+16"), the style of the JsonValue compact writer.
size_t format_json_float(double v, char* out, bool plus_exponent = false);

// Display text of a float (the text form of a number inside strings and
// paths) into `out` (at least kDisplayFloatTextMax bytes); returns the length.
// Integral values in [-2^63, 2^63) print as their integer with ".0" ("0.0" for
// -0.0); other integral values in exponent form without "+" ("1e20"); fractional
// values always positional ("0.0000001"); NaN and infinities "null".
size_t format_display_float(double v, char* out);

// The number of decimal digits of q > 0.
int decimal_length(uint64_t q);

// Decimal text of an integer into `out` (at least kIntegerTextMax bytes).
size_t format_int64(int64_t v, char* out);
size_t format_uint64(uint64_t v, char* out);

// Correctly rounded value of a decimal number text [first, last) in JSON
// number syntax (sign included). Magnitudes beyond the double range give an
// infinity of the text's sign, magnitudes below the smallest subnormal a zero
// of the text's sign. Returns false only when the text is not a number.
bool parse_decimal_double(const char* first, const char* last, double& out);

namespace detail {

// The shortest round-trip digits of a finite |v| > 0: digits d1..dn as an
// integer without trailing zeros, and kk with |v| = 0.d1..dn x 10^kk. Among
// several shortest strings, the one nearest to |v|.
struct DecimalDigits {
  uint64_t digits;
  int n;
  int kk;
};
DecimalDigits shortest_digits(double magnitude);
// The two ways shortest_digits takes: a fast one that declines (false) the
// few values it cannot decide exactly, and the general one (std::to_chars).
bool shortest_digits_fast(double magnitude, DecimalDigits& out);
DecimalDigits shortest_digits_general(double magnitude);

// The correctly rounded double of w x 10^q (w < 10^19), signed; false when
// the quick computation cannot decide it (subnormal or out-of-range results,
// values too close to a rounding boundary), for the caller to convert the text.
bool decimal_to_double_wide(uint64_t w, int q, bool negative, double& out);
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline bool decimal_to_double_fast(uint64_t w, int q, bool negative, double& out) {
  if (w <= uint64_t{1} << 53 && q >= -22 && q <= 22) {
    // Both operands are exact doubles, so one operation rounds correctly
    // (and 0 gives a zero of the text's sign).
    double v = static_cast<double>(w);
    v = q < 0 ? v / kExactPow10[-q] : v * kExactPow10[q];
    out = negative ? -v : v;
    return true;
  }
  return decimal_to_double_wide(w, q, negative, out);
}

}  // namespace detail

}  // namespace keldra
