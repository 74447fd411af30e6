// Date-time and duration operands: what reads as one, and the text a result
// is returned as.
#include <gtest/gtest.h>

#include "rules/operators/datetime/arith.h"
#include "value/parser.h"

namespace keldra {
namespace {

// A text must parse in full as one of the two kinds; a space may replace the T, but a bare date or
// a number of seconds is not enough. In the object form the key fixes the kind and the text has to
// parse as that kind, so a `datetime` holding "1d" is neither. This is stricter than the `type`
// operator, which does not parse the text.
TEST(DateTimeArith, ValueToTemporal) {
  struct Row {
    const char* json;
    Temporal::Tag tag;
  };
  const Row rows[] = {
      {R"("2024-01-01T00:00:00Z")", Temporal::Tag::DateTime},
      {R"("2024-01-01 00:00:00+02:00")", Temporal::Tag::DateTime},
      {R"("1d:2h:3m:4s")", Temporal::Tag::Duration},
      {R"("-90s")", Temporal::Tag::Duration},
      {R"({"datetime":"2024-01-01T00:00:00Z"})", Temporal::Tag::DateTime},
      {R"({"timestamp":"1d"})", Temporal::Tag::Duration},
      {R"({"datetime":"1d"})", Temporal::Tag::None},
      {R"({"timestamp":"2024-01-01T00:00:00Z"})", Temporal::Tag::None},
      {R"({"datetime":"2024-01-01T00:00:00Z","x":1})", Temporal::Tag::None},
      {R"({"Datetime":"2024-01-01T00:00:00Z"})", Temporal::Tag::None},
      {R"({"datetime":5})", Temporal::Tag::None},
      {R"("2024-01-01")", Temporal::Tag::None},
      {R"("abc")", Temporal::Tag::None},
      {"86400", Temporal::Tag::None},
      {"null", Temporal::Tag::None},
      {R"(["1d"])", Temporal::Tag::None},
  };
  for (const Row& row : rows) {
    Arena arena;
    auto v = parse_json_arena(row.json, arena);
    // An ASSERT, because the next line takes the parsed value.
    ASSERT_TRUE(v.has_value()) << row.json;
    EXPECT_EQ(value_to_temporal(v.value()).tag, row.tag) << row.json;
  }
  const DateTimeValue dt = parse_datetime("2024-01-01T00:00:00Z").value();
  EXPECT_TRUE(value_to_temporal(ArenaValue::datetime(dt)).is_datetime());
  EXPECT_TRUE(value_to_temporal(ArenaValue::duration(Duration{5, 0})).is_duration());
}

// The text of a result: a date-time's UTC instant in whole seconds, a
// duration's components; neither keeps an offset or a fraction.
TEST(DateTimeArith, TemporalToStringValue) {
  Arena arena;
  // Noon at +02:00 is 10:00 UTC, and the .75 is dropped.
  const DateTimeValue dt = parse_datetime("2024-01-01T12:00:00.75+02:00").value();
  const ArenaValue* t = temporal_to_string_value(Temporal::of(dt), arena);
  ASSERT_TRUE(t->is_string());
  EXPECT_EQ(t->as_string(), "2024-01-01T10:00:00Z");
  // Each component carries the sign: -90 seconds are -1 minute and -30 seconds.
  EXPECT_EQ(temporal_to_string_value(Temporal::of(Duration{-90, 0}), arena)->as_string(), "0d:0h:-1m:-30s");
  // The components add up to 9223372036854775 seconds, so the largest duration prints without
  // overflowing.
  EXPECT_EQ(temporal_to_string_value(Temporal::of(kDurationMax), arena)->as_string(), "106751991167d:7h:12m:55s");
  // Years of more than four digits are written with a plus sign.
  EXPECT_EQ(temporal_to_string_value(Temporal::of(kDateTimeMax), arena)->as_string(), "+262142-12-31T23:59:59Z");
}

// Addition works in either order, but two date-times cannot be added. Subtraction depends on the
// order: a date-time minus a duration is a date-time, the reverse is nothing. An operand that is
// neither kind makes the result none.
TEST(DateTimeArith, Combinations) {
  const Temporal dt = Temporal::of(parse_datetime("2024-01-01T00:00:00Z").value());
  const Temporal day = Temporal::of(Duration{86400, 0});
  EXPECT_TRUE(temporal_add(dt, day).is_datetime());
  EXPECT_TRUE(temporal_add(day, dt).is_datetime());
  EXPECT_TRUE(temporal_add(day, day).is_duration());
  EXPECT_TRUE(temporal_add(dt, dt).is_none());
  EXPECT_TRUE(temporal_add(day, Temporal::none()).is_none());
  EXPECT_TRUE(temporal_sub(dt, dt).is_duration());
  EXPECT_TRUE(temporal_sub(dt, day).is_datetime());
  EXPECT_TRUE(temporal_sub(day, day).is_duration());
  EXPECT_TRUE(temporal_sub(day, dt).is_none());
  EXPECT_TRUE(temporal_sub(Temporal::none(), day).is_none());
}

}  // namespace
}  // namespace keldra
