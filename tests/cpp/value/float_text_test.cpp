/*
 * Checks number to text and text to number in both directions. Small helpers run the formatters on
 * stack buffers, and the results are compared with literal texts, with a read back through
 * parse_decimal_double, or with std::to_chars and std::from_chars. The quick conversions return
 * false to decline a value, which the tests treat as a handover to the general path and not as an
 * error. Random inputs come from fixed seeds, so a failure repeats on the next run.
 */
#include "value/float_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^63 is one past the largest int64_t, while its negative is exactly the smallest, so the two
// signs fall on different sides of the integer range.
constexpr double kTwo63 = 9223372036854775808.0;

// The formatter returns a length, which the string constructor needs because nothing here relies
// on a terminator. With `plus` set, a positive exponent gets its sign, as in "1e+16"; negative
// exponents look the same either way.
std::string json_text(double v, bool plus = false) {
  char buf[kJsonFloatTextMax];
  return std::string(buf, format_json_float(v, buf, plus));
}

// Needs its own buffer size, since small values are written out in full zeros instead of with an
// exponent.
std::string display_text(double v) {
  char buf[kDisplayFloatTextMax];
  return std::string(buf, format_display_float(v, buf));
}

// One value with its expected text in each layout; the JSON text also labels the case in failure
// output.
struct FloatCase {
  double value;
  const char* json;     // JSON text
  const char* compact;  // JsonValue compact writer
  const char* display;  // display text
};

// The rows sit on both sides of each switch of layout. JSON text stays positional for 1e15 and
// 0.00001 and takes an exponent at 1e16 and 0.000001. Display text keeps small fractions
// positional and writes 1e16 in full, but 2^63 gets an exponent while -2^63, which still fits
// int64_t, prints exact integer digits. Only display drops the sign of -0.0, and non-finite values
// become null in each layout.
TEST(FloatText, ThreeLayouts) {
  const FloatCase cases[] = {
      {1.0, "1.0", "1.0", "1.0"},
      {100.0, "100.0", "100.0", "100.0"},
      {3.0, "3.0", "3.0", "3.0"},
      {1.5, "1.5", "1.5", "1.5"},
      {123.456, "123.456", "123.456", "123.456"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000.0"},
      {1e16, "1e16", "1e+16", "10000000000000000.0"},
      {1.5e16, "1.5e16", "1.5e+16", "15000000000000000.0"},
      {1234567890123456.7, "1234567890123456.8", "1234567890123456.8", "1234567890123456.8"},
      {0.1, "0.1", "0.1", "0.1"},
      {0.001, "0.001", "0.001", "0.001"},
      {0.00001, "0.00001", "0.00001", "0.00001"},
      {0.000001, "1e-6", "1e-6", "0.000001"},
      {1e-7, "1e-7", "1e-7", "0.0000001"},
      {1.25e-10, "1.25e-10", "1.25e-10", "0.000000000125"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {1.5e300, "1.5e300", "1.5e+300", "1.5e300"},
      {1e20, "1e20", "1e+20", "1e20"},
      {-1e19, "-1e19", "-1e+19", "-1e19"},
      {kTwo63, "9.223372036854776e18", "9.223372036854776e+18", "9.223372036854776e18"},
      {-kTwo63, "-9.223372036854776e18", "-9.223372036854776e+18", "-9223372036854775808.0"},
      {-2.5, "-2.5", "-2.5", "-2.5"},
      {0.0, "0.0", "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0", "0.0"},
      {kNaN, "null", "null", "null"},
      {kInf, "null", "null", "null"},
      {-kInf, "null", "null", "null"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308", "1.7976931348623157e+308",
       "1.7976931348623157e308"},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_text(c.value), c.json);
    EXPECT_EQ(json_text(c.value, true), c.compact);
    EXPECT_EQ(display_text(c.value), c.display);
  }
}

// The display text of 5e-324 has 323 zeros after the point and then the 5, 326 characters in all.
// Three times the smallest subnormal needs two digits and a sign, so it is one character longer
// and must still fit the buffer limit.
TEST(FloatText, SmallestSubnormal) {
  EXPECT_EQ(json_text(5e-324), "5e-324");
  std::string display = display_text(5e-324);
  EXPECT_EQ(display, "0." + std::string(323, '0') + "5");
  std::string neg = display_text(-std::numeric_limits<double>::denorm_min() * 3);
  EXPECT_EQ(neg.substr(0, 3), "-0.");
  EXPECT_LE(neg.size(), kDisplayFloatTextMax);
}

// The smallest int64_t has no positive counterpart in its own type, so plain negation before
// writing digits would overflow. Zero must still yield one digit.
TEST(FloatText, Integers) {
  char buf[kIntegerTextMax];
  EXPECT_EQ(std::string(buf, format_int64(std::numeric_limits<int64_t>::min(), buf)), "-9223372036854775808");
  EXPECT_EQ(std::string(buf, format_int64(0, buf)), "0");
  EXPECT_EQ(std::string(buf, format_uint64(18446744073709551615ull, buf)), "18446744073709551615");
}

// A text and the double it must produce, compared by bits.
struct ParseCase {
  const char* text;
  double value;
};

// Magnitudes beyond the double range succeed as signed infinity or signed zero instead of failing.
// 2.4703282292062327e-324 lies just below half the smallest subnormal and goes to zero, while
// 3e-324 lies above half and becomes 5e-324. The twenty-digit exponent does not fit 64 bits, so it
// must saturate instead of wrapping, and zero digits stay zero whatever the exponent.
TEST(FloatText, ParseIncludingOutOfRange) {
  const ParseCase cases[] = {
      {"0.1", 0.1},
      {"-2.5e3", -2500.0},
      {"1E2", 100.0},
      {"9223372036854775808", kTwo63},
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1.7976931348623159e308", kInf},
      {"1e99999999999999999999", kInf},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2e-324", 0.0},
      {"2.4703282292062327e-324", 0.0},
      {"0.00000000001e-320", 0.0},
      {"-0.0", -0.0},
      {"3e-324", 5e-324},
      {"0e999999", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at a value that no case expects, so a parser that returns true without storing a
    // result is noticed.
    double d = 42;
    ASSERT_TRUE(parse_decimal_double(c.text, c.text + std::strlen(c.text), d));
    // Comparing bits tells -0.0 from 0.0, which == would not.
    EXPECT_EQ(std::bit_cast<uint64_t>(d), std::bit_cast<uint64_t>(c.value)) << d;
  }
  double d;
  // The number must fill the whole range: a valid prefix followed by another character is
  // rejected.
  const char bad[] = "1x";
  EXPECT_FALSE(parse_decimal_double(bad, bad + 2, d));
}

// Every layout reads back to the same double.
TEST(FloatText, RandomRoundTrip) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double v = std::bit_cast<double>(rng());
    // Infinities and NaN print as null, so they have no value to read back.
    if (!std::isfinite(v)) continue;
    for (const std::string& s : {json_text(v), json_text(v, true), display_text(v)}) {
      double back;
      ASSERT_TRUE(parse_decimal_double(s.data(), s.data() + s.size(), back)) << s;
      // Compared with == and not by bits, because display text writes -0.0 as "0.0" and loses the
      // sign.
      ASSERT_EQ(back, v) << s;
    }
  }
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

// Simple decimals take an exact shortcut; it must agree with the general
// conversion bit for bit.
TEST(FloatText, SimpleDecimalsAgreeWithTheGeneralConversion) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 50000; ++i) {
    std::string t = (rng() & 1) ? "-" : "";
    // At most 18 digits, so the digits without their point always fit a 64-bit integer.
    const int digits = 1 + static_cast<int>(rng() % 18);
    std::string d = std::to_string(rng() % 9 + 1);
    while (static_cast<int>(d.size()) < digits) d += static_cast<char>('0' + rng() % 10);
    // About a quarter of the inputs become zero, which brings in forms such as "-0" and "0e-12".
    if (rng() % 4 == 0) d.assign(1, '0');
    const int point = static_cast<int>(rng() % (d.size() + 1));
    // With digits "1234", point 2 gives "12.34", point 4 gives "1234", and point 0 keeps just "1",
    // so the text never starts with a bare point.
    t.append(d, 0, static_cast<size_t>(point == 0 ? 1 : point));
    if (point > 0 && point < static_cast<int>(d.size())) {
      t.push_back('.');
      t.append(d, static_cast<size_t>(point));
    }
    if (rng() % 2) {
      t.push_back('e');
      // Exponents run from -30 to 30. Nonzero values therefore stay between 1e-30 and 1e48, and
      // from_chars cannot report a range error.
      t.append(std::to_string(static_cast<int>(rng() % 61) - 30));
    }
    double fast = 0, general = 0;
    ASSERT_TRUE(parse_decimal_double(t.data(), t.data() + t.size(), fast)) << t;
    auto r = std::from_chars(t.data(), t.data() + t.size(), general);
    ASSERT_TRUE(r.ec == std::errc() && r.ptr == t.data() + t.size()) << t;
    ASSERT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(general)) << t;
  }
}

// Integral floats below 2^53 print as their integer; that is also their
// shortest round-trip form.
TEST(FloatText, IntegralFloatsUseTheirShortestDigits) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves at most 53 bits, so the cast to double is exact. The magnitude stays below
    // 1e16, which keeps the JSON text positional.
    const double v = static_cast<double>(static_cast<int64_t>(rng() >> (11 + rng() % 53))) * ((rng() & 1) ? 1 : -1);
    char sci[40];
    auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    // Reduces the scientific text to bare digits: -1200 gives "-1.2e+03", then "-1.2", then "12"
    // once the point, sign and trailing zeros are gone.
    std::string mantissa(sci, static_cast<size_t>(std::find(sci, r.ptr, 'e') - sci));
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '.'), mantissa.end());
    mantissa.erase(std::remove(mantissa.begin(), mantissa.end(), '-'), mantissa.end());
    while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
    std::string text = json_text(v);
    ASSERT_EQ(text.substr(text.size() - 2), ".0") << v;
    const bool neg = std::signbit(v);
    // Drops the sign and the ".0", hence 3 or 2 characters: "-1200.0" becomes "1200", then "12"
    // after its trailing zeros go. The size test in the next loop keeps the single digit of zero.
    std::string digits = text.substr(neg ? 1 : 0, text.size() - (neg ? 3 : 2));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    ASSERT_EQ(digits, mantissa) << v;
  }
}

}  // namespace
}  // namespace keldra

// The quick float and integer conversions against the general ones
// (std::to_chars and std::from_chars) on the same values: wherever the quick
// path answers, it answers the same; and it answers for all but a few
// ordinary values.
namespace keldra {
namespace {

using detail::DecimalDigits;

// Doubles of every shape the writer meets: random bit patterns over all
// exponents, short decimals (prices, coordinates), quotients with long
// expansions, large integers, powers of two and ten with their neighbours,
// and the ends of the subnormal and normal ranges.
std::vector<double> sample_doubles() {
  std::mt19937_64 rng(2024);
  std::vector<double> out;
  for (int i = 0; i < 200000; ++i) {
    // Clears the sign bit, as the digit routines are compared on positive values; callers that
    // want negatives negate the samples themselves.
    double v = std::bit_cast<double>(rng() & ~(uint64_t{1} << 63));
    if (std::isfinite(v) && v != 0) out.push_back(v);
  }
  for (int i = 0; i < 50000; ++i) {
    // The added cent keeps a remainder of 0 from producing zero; the next line does the same with
    // 1e-6.
    out.push_back(static_cast<double>(rng() % 10000000) / 100.0 + 0.01);
    out.push_back(static_cast<double>(rng() % 180000000) / 1e6 + 1e-6);
    out.push_back(static_cast<double>(rng() % 1000 + 1) / 7.0);
    out.push_back(static_cast<double>(rng() % 999999 + 1) * std::pow(10.0, static_cast<double>(rng() % 600) - 300));
    // Up to 64 bits remain, so many of these integers exceed 2^53 and are rounded by the cast.
    out.push_back(static_cast<double>(rng() >> (rng() % 12)));
  }
  // Starts at the smallest subnormal. At a normal power of two the gap to the double below is half
  // the gap above, so the rounding interval is lopsided. The ends produce a zero below 2^-1074 and
  // an infinity from 3 * 2^1023, which the final filter removes.
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    out.insert(out.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), 3 * p});
  }
  for (int e = -323; e <= 308; ++e) {
    // Converts the decimal text itself, since a computed power could carry its own rounding error.
    const double p = std::strtod(("1e" + std::to_string(e)).c_str(), nullptr);
    out.insert(out.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
  }
  constexpr double kMax = std::numeric_limits<double>::max();
  constexpr double kMinNormal = std::numeric_limits<double>::min();
  out.insert(out.end(), {kMax, std::nextafter(kMax, 0.0), kMinNormal, std::nextafter(kMinNormal, 0.0),
                         std::numeric_limits<double>::denorm_min(), 2 * std::numeric_limits<double>::denorm_min()});
  out.erase(std::remove_if(out.begin(), out.end(), [](double v) { return !std::isfinite(v) || v == 0; }), out.end());
  return out;
}

// Integral floats of 2^53 and more may have midpoints on decimal integers,
// which the quick path declines; it answers nearly every other value.
TEST(FloatFastPath, ShortestDigitsAgreeWithToChars) {
  // Both counters cover non-integral values only, so declined large integers do not count against
  // the limit at the end.
  size_t declined = 0, fractional = 0;
  const std::vector<double> values = sample_doubles();
  for (double v : values) {
    DecimalDigits fast;
    const bool integral = v == std::trunc(v);
    fractional += !integral;
    if (!detail::shortest_digits_fast(v, fast)) {
      declined += !integral;
      continue;
    }
    const DecimalDigits general = detail::shortest_digits_general(v);
    ASSERT_EQ(fast.digits, general.digits) << v;
    // The value reads as 0.digits times 10^kk, with n digits: 123.456 has digits 123456, n 6 and
    // kk 3.
    ASSERT_EQ(fast.n, general.n) << v;
    ASSERT_EQ(fast.kk, general.kk) << v;
  }
  EXPECT_LT(declined, fractional / 1000);
}

// Exact ties between two shortest candidates and midpoints that are decimals
// themselves are declined or decided correctly, never guessed.
TEST(FloatFastPath, ShortestDigitsAtExactBoundaries) {
  // The first literal, 2^53 + 1, lies halfway between two doubles and is stored as 2^53. The
  // decimal 1e23 is 5^23 times 2^23, and 5^23 is an odd 54-bit number, so it too is exactly
  // halfway between neighbours.
  const double cases[] = {9007199254740993.0, 18014398509481988.0, 1e23, 5e-324, 1.5, 0.5, 0.25, 2.5e-5,
                          8.589973e9,         1.1920928955078125e-7, 123456789012345680.0};
  for (double v : cases) {
    SCOPED_TRACE(v);
    DecimalDigits fast;
    if (!detail::shortest_digits_fast(v, fast)) continue;
    const DecimalDigits general = detail::shortest_digits_general(v);
    EXPECT_EQ(fast.digits, general.digits);
    EXPECT_EQ(fast.kk, general.kk);
  }
}

// A decimal text with `digits` significant digits and a power of ten.
std::string random_decimal(std::mt19937_64& rng, int digits, int exp) {
  // A nonzero first digit makes the digit count exact, with no leading zeros.
  std::string t = std::to_string(rng() % 9 + 1);
  while (static_cast<int>(t.size()) < digits) t += static_cast<char>('0' + rng() % 10);
  return t + "e" + std::to_string(exp);
}

TEST(FloatFastPath, DecimalToDoubleAgreesWithFromChars) {
  std::mt19937_64 rng(99);
  size_t declined = 0, tried = 0;
  for (int i = 0; i < 300000; ++i) {
    // Nineteen digits are the most that always fit uint64_t: 9999999999999999999 is below 2^64,
    // but twenty nines are not.
    const int digits = 1 + static_cast<int>(rng() % 19);
    // Runs from -345 to 354, past both ends of the double range, so underflow and overflow are
    // tried too.
    const int exp = static_cast<int>(rng() % 700) - 345;
    const std::string t = random_decimal(rng, digits, exp);
    const uint64_t w = std::stoull(t.substr(0, t.find('e')));
    double general = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), general);
    double fast = 0;
    const bool neg = rng() & 1;
    if (!detail::decimal_to_double_fast(w, exp, neg, fast)) {
      // Declining is expected for subnormal and out-of-range results, so only normal ones count.
      if (r.ec == std::errc() && std::isnormal(general)) ++declined;
      continue;
    }
    ++tried;
    // Where from_chars reports a range error the quick path must have declined, not answered.
    ASSERT_TRUE(r.ec == std::errc()) << t;
    ASSERT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(neg ? -general : general)) << t;
  }
  // Without this lower bound, a quick path that declined nearly everything could pass the
  // comparisons unnoticed.
  EXPECT_GT(tried, 250000u);
  EXPECT_LT(declined, 100u);
}

// Halfway points between neighbouring doubles, written with few enough digits
// to reach the quick path, round to even there as they do in from_chars.
TEST(FloatFastPath, DecimalToDoubleAtHalfwayPoints) {
  // 9007199254740993 lies between ...992 and ...994 and goes down to ...992, while ...995 goes up
  // to ...996: ties pick the even significand. The last text is just above half the smallest
  // subnormal, so it rounds up and not to zero.
  const char* cases[] = {"9007199254740993",   "9007199254740995",     "18014398509481990", "1.00000000000000011102230246251565404236316680908203125",
                         "4503599627370497.5", "2.2250738585072014e-308", "1.7976931348623157e308", "1e23",
                         "8.98846567431158e307", "5e-324", "2.4703282292062328e-324"};
  for (const char* t : cases) {
    SCOPED_TRACE(t);
    double general = 0, ours = 0;
    auto r = std::from_chars(t, t + std::strlen(t), general);
    ASSERT_TRUE(parse_decimal_double(t, t + std::strlen(t), ours));
    // from_chars may report a range error where parse_decimal_double still returns a value, so
    // bits are compared only when both have an answer.
    if (r.ec == std::errc()) {
      EXPECT_EQ(std::bit_cast<uint64_t>(ours), std::bit_cast<uint64_t>(general));
    }
  }
}

// The layouts written with whole-word stores against the same layouts built
// byte by byte from the general shortest digits.
std::string layout_by_bytes(double v, bool display) {
  std::string out = std::signbit(v) ? "-" : "";
  const DecimalDigits g = detail::shortest_digits_general(std::fabs(v));
  const std::string d = std::to_string(g.digits);
  // The JSON layout is positional for kk from -4 to 16. The display branch is positional for any
  // kk, so it models display text for fractional values only.
  if (display || (g.kk > -5 && g.kk <= 16)) {
    // Digits 15 with kk -2 give "0.0015"; with kk 4 the next line gives "1200.0"; 123456 with kk 3
    // splits into "123.456".
    if (g.kk <= 0) return out + "0." + std::string(static_cast<size_t>(-g.kk), '0') + d;
    if (g.kk >= g.n) return out + d + std::string(static_cast<size_t>(g.kk - g.n), '0') + ".0";
    return out + d.substr(0, static_cast<size_t>(g.kk)) + "." + d.substr(static_cast<size_t>(g.kk));
  }
  out += d.substr(0, 1);
  if (g.n > 1) out += "." + d.substr(1);
  // Moving the point behind the first digit lowers the exponent by one: 1.25e-10 has digits 125
  // and kk -9.
  return out + "e" + std::to_string(g.kk - 1);
}

TEST(FloatFastPath, LayoutsAgreeWithByteByByteLayouts) {
  std::vector<double> values = sample_doubles();
  // Every digit count with the point at every place.
  std::mt19937_64 rng(31);
  for (int n = 1; n <= 17; ++n) {
    // This range crosses both places where JSON text changes between positional and exponent form.
    for (int kk = -6; kk <= 18; ++kk) {
      for (int i = 0; i < 20; ++i) {
        std::string t = std::to_string(rng() % 9 + 1);
        while (static_cast<int>(t.size()) < n) t += static_cast<char>('0' + rng() % 10);
        // With "0." in front and a nonzero first digit, the written exponent is directly the kk of
        // the value.
        values.push_back(std::strtod(("0." + t + "e" + std::to_string(kk)).c_str(), nullptr));
      }
    }
  }
  // Runs of zeros inside the digits, around the eight-digit words the
  // writer counts trailing zeros in.
  values.insert(values.end(), {1.0000001, 10.000001, 1000000.01, 12345678.01, 100000000.5, 0.10000001, 0.0001000001,
                               0.00010000000001, 123.00000000001, 0.0012000000034, 1.000000000000001, 0.1, 0.01,
                               100000.00000001, 9.9e-5, 1e-5, 99999999.99999999});
  for (double v : values) {
    ASSERT_EQ(json_text(v), layout_by_bytes(v, false)) << v;
    ASSERT_EQ(json_text(-v), layout_by_bytes(-v, false)) << v;
    // Integral values are left out because display text may give them an exponent or exact integer
    // digits, which the helper does not reproduce.
    if (v != std::trunc(v)) {
      ASSERT_EQ(display_text(v), layout_by_bytes(v, true)) << v;
    }
  }
}

// Integer text is written eight digits at a time; every four-digit group
// value, the powers of ten and their neighbours, and the extremes agree with
// std::to_chars.
TEST(FloatFastPath, IntegerTextAgreesWithToChars) {
  std::vector<uint64_t> values;
  // The factor is 10^8 + 10^4 + 1, so 1234 becomes 123412341234 and each group value appears at
  // three positions.
  for (uint64_t i = 0; i < 10000; ++i) values.push_back(i * 100010001ull);
  // The last power used is 10^19, which fits; the multiplication after it wraps, but that result
  // is never read.
  for (uint64_t p = 1, k = 0; k < 20; ++k, p *= 10) values.insert(values.end(), {p - 1, p, p + 1});
  values.push_back(~uint64_t{0});
  std::mt19937_64 rng(17);
  for (int i = 0; i < 20000; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t u : values) {
    char ours[kIntegerTextMax], theirs[kIntegerTextMax];
    const size_t n = format_uint64(u, ours);
    ASSERT_EQ(std::string(ours, n), std::string(theirs, std::to_chars(theirs, theirs + sizeof theirs, u).ptr)) << u;
    // Values with the top bit set turn negative here, so one list also covers signed text, such as
    // -1 from the largest uint64_t.
    const int64_t i = static_cast<int64_t>(u);
    const size_t m = format_int64(i, ours);
    ASSERT_EQ(std::string(ours, m), std::string(theirs, std::to_chars(theirs, theirs + sizeof theirs, i).ptr)) << i;
  }
}

}  // namespace
}  // namespace keldra
