// The quick float conversions against the general ones (std::to_chars and
// std::from_chars) on the same values: wherever the quick path answers, it
// answers the same; and it answers for all but a few ordinary values.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "value/float_text.h"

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
    double v = std::bit_cast<double>(rng() & ~(uint64_t{1} << 63));
    if (std::isfinite(v) && v != 0) out.push_back(v);
  }
  for (int i = 0; i < 50000; ++i) {
    out.push_back(static_cast<double>(rng() % 10000000) / 100.0 + 0.01);
    out.push_back(static_cast<double>(rng() % 180000000) / 1e6 + 1e-6);
    out.push_back(static_cast<double>(rng() % 1000 + 1) / 7.0);
    out.push_back(static_cast<double>(rng() % 999999 + 1) * std::pow(10.0, static_cast<double>(rng() % 600) - 300));
    out.push_back(static_cast<double>(rng() >> (rng() % 12)));
  }
  for (int e = -1074; e <= 1023; ++e) {
    const double p = std::ldexp(1.0, e);
    out.insert(out.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), 3 * p});
  }
  for (int e = -323; e <= 308; ++e) {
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
    ASSERT_EQ(fast.n, general.n) << v;
    ASSERT_EQ(fast.kk, general.kk) << v;
  }
  EXPECT_LT(declined, fractional / 1000);
}

// Exact ties between two shortest candidates and midpoints that are decimals
// themselves are declined or decided correctly, never guessed.
TEST(FloatFastPath, ShortestDigitsAtExactBoundaries) {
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
  std::string t = std::to_string(rng() % 9 + 1);
  while (static_cast<int>(t.size()) < digits) t += static_cast<char>('0' + rng() % 10);
  return t + "e" + std::to_string(exp);
}

TEST(FloatFastPath, DecimalToDoubleAgreesWithFromChars) {
  std::mt19937_64 rng(99);
  size_t declined = 0, tried = 0;
  for (int i = 0; i < 300000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 19);
    const int exp = static_cast<int>(rng() % 700) - 345;
    const std::string t = random_decimal(rng, digits, exp);
    const uint64_t w = std::stoull(t.substr(0, t.find('e')));
    double general = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), general);
    double fast = 0;
    const bool neg = rng() & 1;
    if (!detail::decimal_to_double_fast(w, exp, neg, fast)) {
      if (r.ec == std::errc() && std::isnormal(general)) ++declined;
      continue;
    }
    ++tried;
    ASSERT_TRUE(r.ec == std::errc()) << t;
    ASSERT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(neg ? -general : general)) << t;
  }
  EXPECT_GT(tried, 250000u);
  EXPECT_LT(declined, 100u);
}

// Halfway points between neighbouring doubles, written with few enough digits
// to reach the quick path, round to even there as they do in from_chars.
TEST(FloatFastPath, DecimalToDoubleAtHalfwayPoints) {
  const char* cases[] = {"9007199254740993",   "9007199254740995",     "18014398509481990", "1.00000000000000011102230246251565404236316680908203125",
                         "4503599627370497.5", "2.2250738585072014e-308", "1.7976931348623157e308", "1e23",
                         "8.98846567431158e307", "5e-324", "2.4703282292062328e-324"};
  for (const char* t : cases) {
    SCOPED_TRACE(t);
    double general = 0, ours = 0;
    auto r = std::from_chars(t, t + std::strlen(t), general);
    ASSERT_TRUE(parse_decimal_double(t, t + std::strlen(t), ours));
    if (r.ec == std::errc()) {
      EXPECT_EQ(std::bit_cast<uint64_t>(ours), std::bit_cast<uint64_t>(general));
    }
  }
}

// Integer text is written eight digits at a time; every four-digit group
// value, the powers of ten and their neighbours, and the extremes agree with
// std::to_chars.
TEST(FloatFastPath, IntegerTextAgreesWithToChars) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 10000; ++i) values.push_back(i * 100010001ull);
  for (uint64_t p = 1, k = 0; k < 20; ++k, p *= 10) values.insert(values.end(), {p - 1, p, p + 1});
  values.push_back(~uint64_t{0});
  std::mt19937_64 rng(17);
  for (int i = 0; i < 20000; ++i) values.push_back(rng() >> (rng() % 64));
  for (uint64_t u : values) {
    char ours[kIntegerTextMax], theirs[kIntegerTextMax];
    const size_t n = format_uint64(u, ours);
    ASSERT_EQ(std::string(ours, n), std::string(theirs, std::to_chars(theirs, theirs + sizeof theirs, u).ptr)) << u;
    const int64_t i = static_cast<int64_t>(u);
    const size_t m = format_int64(i, ours);
    ASSERT_EQ(std::string(ours, m), std::string(theirs, std::to_chars(theirs, theirs + sizeof theirs, i).ptr)) << i;
  }
}

}  // namespace
}  // namespace keldra
