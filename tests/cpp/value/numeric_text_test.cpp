/*
 * Checks which texts the two numeric parsers accept as a whole; a refused text gives an empty
 * optional. Both are looser than JSON in taking a leading plus and leading zeros, but neither
 * skips spaces.
 */
#include "value/numeric_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace keldra {
namespace {

TEST(NumericText, ShapesTheReaderAcceptsAndRefuses) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // The two ends of the range differ: "1e-400" is accepted as zero with its sign kept, while
  // "1e400" is refused and does not become infinity. A point needs a digit on at least one side,
  // so "5." and ".5" pass and "." fails.
  const Case cases[] = {
      {"5", 5.0},       {"-5", -5.0},     {"+5", 5.0},      {"5.", 5.0},        {".5", 0.5},
      {"+.5", 0.5},     {"-.5", -0.5},    {"1e3", 1000.0},  {"1E+3", 1000.0},   {"2.5e-1", 0.25},
      {"007", 7.0},     {"1e-400", 0.0},  {"-1e-400", -0.0}, {"4.9e-324", 4.9e-324},
      {"0.30000000000000004", 0.30000000000000004},
      {"9007199254740993", 9007199254740992.0},  // nearest double, ties to even
      {"", std::nullopt},        {"+", std::nullopt},        {"-", std::nullopt},    {".", std::nullopt},
      {"+-5", std::nullopt},     {"++5", std::nullopt},      {"-+5", std::nullopt},  {" 5", std::nullopt},
      {"5 ", std::nullopt},      {"0x10", std::nullopt},     {"1_000", std::nullopt}, {"1e", std::nullopt},
      {"1e+", std::nullopt},     {"5a", std::nullopt},       {"1e400", std::nullopt}, {"-1e400", std::nullopt},
      {"inf", std::nullopt},     {"-Infinity", std::nullopt}, {"NaN", std::nullopt},  {"nan(123)", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> v = parse_numeric_text(c.text);
    // Stops at a mismatch, so *c.value below is read only when it exists.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(*v, *c.value) << c.text;
      // Needed because -0.0 equals 0.0 in the comparison above.
      EXPECT_EQ(std::signbit(*v), std::signbit(*c.value)) << c.text;
    }
  }
}

TEST(NumericText, IntegerTexts) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  // The spelling decides, so "1.0" and "1e3" are refused although their values are whole. A number
  // past the int64_t range is refused, not clamped.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_integer_text(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace keldra
