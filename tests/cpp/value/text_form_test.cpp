/*
 * Checks the text value_to_text gives for values of different kinds, and when that text needs
 * arena memory. A string's own text comes out raw, without quotes or escapes, while datetimes and
 * durations come out quoted. Numbers take a second path as well, through number_fmt into a
 * StringSink, and both must give the same text.
 */
#include "value/text_form.h"

#include <gtest/gtest.h>

#include <limits>

#include "value/datetime.h"
#include "value/parser.h"

namespace keldra {
namespace {

struct TextCase {
  ArenaValue value;
  std::string text;
};

TEST(ValueText, ByKind) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Arena arena;
  // The result is dereferenced unchecked, so the texts passed in must be valid JSON.
  auto parsed = [&](const char* t) { return *parse_json_arena(t, arena); };
  auto when = parse_datetime("2024-01-01T00:00:00Z");
  ASSERT_TRUE(when);
  // The duration of -90 seconds splits into -1 minute and -30 seconds, with the sign on both
  // parts. The repeated key "a" stays in the object's text twice.
  const TextCase cases[] = {
      {ArenaValue::null(), ""},
      {ArenaValue::string("null"), "null"},
      {ArenaValue::string("a\"b"), "a\"b"},
      {ArenaValue::boolean(true), "true"},
      {ArenaValue::boolean(false), "false"},
      {ArenaValue::integer(5), "5"},
      {ArenaValue::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {ArenaValue::float64(5.0), "5.0"},
      {ArenaValue::float64(1e16), "10000000000000000.0"},
      {ArenaValue::float64(1e20), "1e20"},
      {ArenaValue::float64(-1e19), "-1e19"},
      {ArenaValue::float64(1.5e300), "1.5e300"},
      {ArenaValue::float64(1e-7), "0.0000001"},
      {ArenaValue::float64(2.5), "2.5"},
      {ArenaValue::float64(0.30000000000000004), "0.30000000000000004"},
      {ArenaValue::float64(-0.0), "0.0"},
      {ArenaValue::float64(kNaN), "null"},
      {ArenaValue::float64(-std::numeric_limits<double>::infinity()), "null"},
      {parsed("[]"), "[]"},
      {parsed("{}"), "{}"},
      {parsed("[1,\"a\"]"), "[1,\"a\"]"},
      {parsed("{\"a\":1,\"a\":2.0}"), "{\"a\":1,\"a\":2.0}"},
      {ArenaValue::datetime(*when), "\"2024-01-01T00:00:00Z\""},
      {ArenaValue::duration({-90, 0}), "\"0d:0h:-1m:-30s\""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(value_to_text(c.value, arena), c.text);
    if (c.value.is_number()) {
      std::string out;
      StringSink sink(out);
      ASSERT_TRUE(number_fmt(c.value.as_number(), sink));
      EXPECT_EQ(out, c.text);
    }
  }
}

TEST(ValueText, BorrowsStringsAndStatics) {
  Arena arena;
  const ArenaValue s = ArenaValue::string("hello");
  // Equal addresses, not just equal text, show that the result borrows the value's own bytes and
  // so depends on their lifetime.
  EXPECT_EQ(value_to_text(s, arena).data(), s.string_data());
  EXPECT_EQ(value_to_text(ArenaValue::float64(std::numeric_limits<double>::quiet_NaN()), arena).data(),
            static_null_text()->string_data());
  // The arena is new, so zero means neither call above took memory from it.
  EXPECT_EQ(arena.allocated_bytes(), 0u);
}

}  // namespace
}  // namespace keldra
