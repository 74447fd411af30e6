/*
 * Exercises the date-time and duration value functions, mostly by running a table of inputs
 * through a function and comparing each row with a fixed result. The tests build on each other:
 * calendar day counts first, then reading and writing text, then arithmetic on values that were
 * themselves read from text through dt(). Date-times are held in UTC as day, second of the day and
 * nanoseconds, so expected texts are in UTC while the kind and offset are checked as separate
 * fields. A fraction is not written in the text either, which is why nanos has its own column or
 * check. Rows at the range limits expect arithmetic to stop at the limit, not to wrap or fail.
 */
#include "value/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace keldra {
namespace {

constexpr uint32_t kNaive = kDateTimeNaive;
constexpr uint32_t kOffset = kDateTimeOffset;

// The check here does not stop the test: a literal that fails to parse is reported with its text
// and the caller goes on with a default value. Later mismatches in the same test may therefore
// only be consequences of that first failure.
DateTimeValue dt(std::string_view text) {
  const auto v = parse_datetime(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(DateTimeValue{});
}

// Builds a duration from its raw fields. The nanoseconds add to the seconds even when those are
// negative, so minus half a second is secs(-1, 500000000) and minus one and a half is secs(-2,
// 500000000).
Duration secs(int64_t s, int32_t ns = 0) { return Duration{s, ns}; }

// Prints the raw fields and not a signed decimal, so minus half a second reads "-1s+500000000ns"
// in a failure message.
std::string show(const Duration& d) { return std::to_string(d.secs) + "s+" + std::to_string(d.nanos) + "ns"; }

void expect_duration(const Duration& got, const Duration& want, const std::string& what) {
  EXPECT_TRUE(duration_equals(got, want)) << what << ": got " << show(got) << ", want " << show(want);
}

// ---- calendar ----

TEST(Calendar, KnownDays) {
  struct Case {
    int64_t y;
    uint32_t m, d;
    int64_t days;
    uint32_t weekday;  // 0 = Sunday
  };
  // The rows before 1970 need rounding toward the past: day -1 is a Wednesday (3), one before the
  // Thursday (4) of day 0. Year 0 exists, so 0000-01-01 and the last day of year -1 are
  // neighbours, at -719528 and -719529.
  const Case cases[] = {
      {1970, 1, 1, 0, 4},          {1969, 12, 31, -1, 3},     {2000, 3, 1, 11017, 3},
      {2024, 2, 29, 19782, 4},     {1600, 1, 1, -135140, 6},  {0, 1, 1, -719528, 6},
      {-1, 12, 31, -719529, 5},    {9999, 12, 31, 2932896, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    const CivilDate back = civil_from_days(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(weekday_from_days(c.days), c.weekday) << c.days;
  }
}

TEST(Calendar, ValidDates) {
  struct Case {
    int64_t y;
    uint32_t m, d;
    bool valid;
  };
  // The leap-year rule runs on unchanged below zero: -4 is a leap year and -100 is not, just as
  // 1900 is not and 2000 is. Month 0, month 13, day 0 and day 32 have to be refused, not rolled
  // over into a neighbouring date.
  const Case cases[] = {
      {2024, 2, 29, true}, {2023, 2, 29, false}, {1900, 2, 29, false}, {2000, 2, 29, true},
      {-4, 2, 29, true},   {-100, 2, 29, false}, {2024, 4, 31, false}, {2024, 12, 31, true},
      {2024, 0, 1, false}, {2024, 13, 1, false}, {2024, 1, 0, false},  {2024, 1, 32, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_date(c.y, c.m, c.d), c.valid) << c.y << "-" << c.m << "-" << c.d;
}

// Walking day by day, each next day must be the calendar's next date, the
// weekday must advance by one and the day of the year by one (back to 1 on
// 1 January), across the year 0 and at both ends of the range.
TEST(Calendar, ConsecutiveDaysAgree) {
  // The first span is over 3600 years long, so it passes through several whole 400-year leap
  // cycles on both sides of year 0. The other two cover 800 days at each end of the range, enough
  // to include a change of year.
  const int64_t spans[][2] = {
      {days_from_civil(-801, 1, 1), days_from_civil(2801, 1, 1)},
      {kMinDate, kMinDate + 800},
      {kMaxDate - 800, kMaxDate},
  };
  for (const auto& span : spans) {
    // Only the starting date is taken on trust from civil_from_days; each later one is compared
    // with a date stepped forward separately.
    CivilDate prev = civil_from_days(span[0]);
    for (int64_t z = span[0] + 1; z <= span[1]; ++z) {
      const CivilDate c = civil_from_days(z);
      CivilDate want = prev;
      // Steps the calendar by hand with a carry from day to month to year. From 2023-02-28 the day
      // becomes 29, which exceeds 28, so the wanted date is 1 March.
      if (++want.day > days_in_month(want.year, want.month)) {
        want.day = 1;
        if (++want.month > 12) {
          want.month = 1;
          ++want.year;
        }
      }
      // A fatal check, because after one wrong day the walk of over a million days would otherwise
      // flood the output with follow-on failures.
      ASSERT_TRUE(c.year == want.year && c.month == want.month && c.day == want.day) << z;
      ASSERT_EQ(days_from_civil(c.year, c.month, c.day), z);
      ASSERT_EQ(weekday_from_days(z), (weekday_from_days(z - 1) + 1) % 7) << z;
      const uint32_t yday = day_of_year(c.year, c.month, c.day);
      ASSERT_EQ(yday, c.month == 1 && c.day == 1 ? 1 : day_of_year(prev.year, prev.month, prev.day) + 1) << z;
      if (c.month == 12 && c.day == 31) {
        ASSERT_EQ(yday, is_leap_year(c.year) ? 366u : 365u) << z;
      }
      prev = c;
    }
  }
}

TEST(Calendar, FloorDivision) {
  // The quotient rounds toward minus infinity and the remainder is never negative for these
  // positive divisors: -7 by 2 gives -4 and 1, where the built-in operators give -3 and -1. For
  // INT64_MIN the quotient times 86400 is already below the 64-bit range, so multiplying back and
  // adding the remainder would overflow.
  const int64_t cases[][4] = {
      // a, b, floor_div, floor_mod
      {7, 2, 3, 1},     {-7, 2, -4, 1},   {-8, 2, -4, 0},  {0, 86400, 0, 0},
      {-1, 86400, -1, 86399}, {86400, 86400, 1, 0}, {INT64_MIN, 86400, -106751991167301, 30592},
      {INT64_MAX, 86400, 106751991167300, 55807},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floor_div(c[0], c[1]), c[2]) << c[0];
    EXPECT_EQ(floor_mod(c[0], c[1]), c[3]) << c[0];
  }
}

TEST(Calendar, EpochSeconds) {
  EXPECT_EQ(datetime_epoch_secs(kDateTimeMin), kDateTimeMinSecs);
  EXPECT_EQ(datetime_epoch_secs(kDateTimeMax), kDateTimeMaxSecs);
  EXPECT_EQ(datetime_epoch_secs(dt("1969-12-31T23:59:59Z")), -1);
  // A leap second shares the epoch second of the 23:59:59 before it, because the extra second is
  // held in the nanoseconds.
  EXPECT_EQ(datetime_epoch_secs(dt("2016-12-31T23:59:60Z")), datetime_epoch_secs(dt("2016-12-31T23:59:59Z")));
  struct Case {
    int64_t secs;
    const char* text;  // nullptr: outside the range
  };
  // Each limit is paired with the second just beyond it, so an error of one in the bounds check
  // shows up. The extreme 64-bit inputs must also come back empty.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1710079509, "2024-03-10T14:05:09Z"},
      {kDateTimeMinSecs, "-262143-01-01T00:00:00Z"},
      {kDateTimeMaxSecs, "+262142-12-31T23:59:59Z"},
      {kDateTimeMinSecs - 1, nullptr},
      {kDateTimeMaxSecs + 1, nullptr},
      {INT64_MIN, nullptr},
      {INT64_MAX, nullptr},
  };
  for (const Case& c : cases) {
    // The seconds are taken as UTC and the offset is merely stored: with an offset of 3600, second
    // 0 still prints as midnight UTC.
    const auto v = datetime_from_epoch_secs(c.secs, 5, kOffset, 3600);
    ASSERT_EQ(v.has_value(), c.text != nullptr) << c.secs;
    // The assertion above ties the two together, so past this line c.text is not null either.
    if (!v) continue;
    EXPECT_EQ(datetime_to_string(*v), c.text);
    EXPECT_EQ(v->nanos, 5u);
    EXPECT_EQ(v->offset, 3600);
    EXPECT_EQ(datetime_epoch_secs(*v), c.secs);
  }
  EXPECT_EQ(datetime_from_epoch_secs(0, 0, kNaive, 3600)->offset, 0);  // kind 0 keeps no offset
}

TEST(Calendar, RangeEnds) {
  EXPECT_EQ(datetime_to_string(kDateTimeMin), "-262143-01-01T00:00:00Z");
  EXPECT_EQ(datetime_to_string(kDateTimeMax), "+262142-12-31T23:59:59Z");
  EXPECT_EQ(kDateTimeMax.nanos, 999999999u);
  EXPECT_LT(datetime_compare(kDateTimeMin, kDateTimeMax), 0);
}

// ---- parse_datetime and the text form ----

TEST(ParseDateTime, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t kind;
    int32_t offset;
    const char* utc;  // datetime_to_string of the result
    // Values from 1000000000 up mark a leap second: 23:59:60.5 is stored as second 59 with
    // 1500000000 nanoseconds. In rows with ok set to false this column and the three before it are
    // not read.
    uint32_t nanos;
  };
  // The offset is subtracted to reach UTC, which can change the day, month or year: 23:30 at
  // -01:00 on 31 January is 00:30 on 1 February. Without an offset the form is stricter, and a
  // space separator, a fraction or second 60 is refused. The bytes E2 88 92 are the UTF-8 minus
  // sign, accepted as a sign only when complete. That literal is split in two because the digits
  // of 01:30 would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"2024-01-31T12:00:00Z", true, kOffset, 0, "2024-01-31T12:00:00Z", 0},
      {"2024-01-31T12:00:00.250+02:00", true, kOffset, 7200, "2024-01-31T10:00:00Z", 250000000},
      {"2024-01-31 12:00:00Z", true, kOffset, 0, "2024-01-31T12:00:00Z", 0},
      {"2024-01-31t12:00:00z", true, kOffset, 0, "2024-01-31T12:00:00Z", 0},
      {"2024-01-31T12:00:00", true, kNaive, 0, "2024-01-31T12:00:00Z", 0},
      {"2024-01-31T23:30:00-01:00", true, kOffset, -3600, "2024-02-01T00:30:00Z", 0},
      {"2024-03-01T00:30:00\xE2\x88\x92" "01:30", true, kOffset, -5400, "2024-03-01T02:00:00Z", 0},
      {"2024-03-01T00:30:00+01:00", true, kOffset, 3600, "2024-02-29T23:30:00Z", 0},
      {"0000-01-01T00:00:00+01:00", true, kOffset, 3600, "-0001-12-31T23:00:00Z", 0},
      {"9999-12-31T23:59:59-23:59", true, kOffset, -86340, "+10000-01-01T23:58:59Z", 0},
      {"2024-01-31T12:00:00.123456789123Z", true, kOffset, 0, "2024-01-31T12:00:00Z", 123456789},
      {"2024-01-31T12:00:00.5Z", true, kOffset, 0, "2024-01-31T12:00:00Z", 500000000},
      {"2016-12-31T23:59:60Z", true, kOffset, 0, "2016-12-31T23:59:59Z", 1000000000},
      {"2016-12-31T23:59:60.5+01:00", true, kOffset, 3600, "2016-12-31T22:59:59Z", 1500000000},
      {"2024-02-30T00:00:00Z", false, 0, 0, "", 0},
      {"2023-02-29T00:00:00Z", false, 0, 0, "", 0},
      {"2024-01-31", false, 0, 0, "", 0},
      {"2024-01-31T24:00:00Z", false, 0, 0, "", 0},
      {"2024-01-31T12:60:00Z", false, 0, 0, "", 0},
      {"2024-01-31T12:00:61Z", false, 0, 0, "", 0},
      {"2024-01-31T12:00:60", false, 0, 0, "", 0},  // a leap second needs an offset
      {"2024-01-31 12:00:00", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00.5", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00.Z", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00+24:00", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00+01:60", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00+0100", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00+01", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00Z ", false, 0, 0, "", 0},
      {" 2024-01-31T12:00:00Z", false, 0, 0, "", 0},
      {"2024-01-31x12:00:00Z", false, 0, 0, "", 0},
      {"24-01-31T12:00:00Z", false, 0, 0, "", 0},
      {"+2024-01-31T12:00:00Z", false, 0, 0, "", 0},
      {"2024-1-31T12:00:00Z", false, 0, 0, "", 0},
      {"2024-01-31T12:00:00\xE2\x88", false, 0, 0, "", 0},
      {"", false, 0, 0, "", 0},
  };
  for (const auto& c : cases) {
    const auto v = parse_datetime(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (!v) continue;
    EXPECT_EQ(v->kind, c.kind) << c.text;
    EXPECT_EQ(v->offset, c.offset) << c.text;
    EXPECT_EQ(datetime_to_string(*v), c.utc) << c.text;
    EXPECT_EQ(v->nanos, c.nanos) << c.text;
    // Neither a leap second nor the shift by the offset may leave the second of the day at 86400
    // or more; the overflow belongs in nanos or in the date.
    EXPECT_LT(v->secs, kSecsPerDay) << c.text;
  }
}

TEST(DateTimeText, Table) {
  struct Case {
    DateTimeValue value;
    const char* text;
  };
  const int32_t y10000 = static_cast<int32_t>(days_from_civil(10000, 1, 1));
  const int32_t y_1 = static_cast<int32_t>(days_from_civil(-1, 12, 31));
  const int32_t y_12345 = static_cast<int32_t>(days_from_civil(-12345, 6, 7));
  const int32_t y0 = static_cast<int32_t>(days_from_civil(0, 2, 29));
  // Years 0 to 9999 are written with four digits and no sign; years outside carry a sign and at
  // least four digits, as in -0001 and +10000. The two forms also differ on a leap second: the row
  // in year 9999 prints second 59, while the one in year 10000 prints 60.
  const Case cases[] = {
      {{kOffset, 0, 0, 0, 0}, "1970-01-01T00:00:00Z"},
      {{kOffset, 3600, 0, 0, 0}, "1970-01-01T00:00:00Z"},  // the offset is not written
      {{kNaive, 0, 19753, 45296, 500000000}, "2024-01-31T12:34:56Z"},  // nor the fraction
      {{kOffset, 0, y0, 3661, 0}, "0000-02-29T01:01:01Z"},
      {{kOffset, 0, y10000, 0, 0}, "+10000-01-01T00:00:00Z"},
      {{kOffset, 0, y10000 - 1, 86399, 1000000000}, "9999-12-31T23:59:59Z"},
      {{kOffset, 0, y10000, 86399, 1200000000}, "+10000-01-01T23:59:60Z"},
      {{kOffset, 0, y_1, 86399, 0}, "-0001-12-31T23:59:59Z"},
      {{kOffset, 0, y_12345, 0, 0}, "-12345-06-07T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(datetime_to_string(c.value), c.text);
  char buf[kDateTimeTextMax];
  // datetime_fmt fills buf while the arguments are evaluated, before the string constructor copies
  // from it. The returned length bounds the copy, so no terminator is needed.
  EXPECT_EQ(std::string(buf, datetime_fmt(kDateTimeMax, buf)), "+262142-12-31T23:59:59Z");
}

TEST(DateTimeText, FastFormRoundTrips) {
  for (const char* text : {"2024-01-31T12:00:00Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                           "1969-12-31T23:59:59Z"}) {
    EXPECT_EQ(datetime_to_string(dt(text)), text);
  }
}

TEST(DateTimeCompare, InstantOnly) {
  const DateTimeValue utc = dt("2024-01-31T10:00:00Z");
  const DateTimeValue east = dt("2024-01-31T12:00:00+02:00");
  const DateTimeValue naive = dt("2024-01-31T10:00:00");
  // Equality looks at the instant alone: 12:00 at +02:00 equals 10:00 UTC, and a value without an
  // offset is compared as if it were UTC.
  EXPECT_TRUE(datetime_equals(utc, east));
  EXPECT_TRUE(datetime_equals(utc, naive));
  EXPECT_EQ(datetime_compare(utc, east), 0);
  EXPECT_LT(datetime_compare(utc, dt("2024-01-31T10:00:00.000000001Z")), 0);
  // Both values have the same date and second, so the order comes from nanos: 1000000000 for the
  // leap second against 900000000.
  EXPECT_GT(datetime_compare(dt("2016-12-31T23:59:60Z"), dt("2016-12-31T23:59:59.9Z")), 0);
  // The date is compared before the nanoseconds, so even 1900000000 of them leaves the leap second
  // ahead of the following midnight.
  EXPECT_LT(datetime_compare(dt("2016-12-31T23:59:60.9Z"), dt("2017-01-01T00:00:00Z")), 0);
  EXPECT_GT(datetime_compare(dt("2024-02-01T00:00:00Z"), dt("2024-01-31T23:59:59Z")), 0);
  EXPECT_LT(duration_compare(secs(-1, 500000000), secs(0)), 0);
  EXPECT_GT(duration_compare(secs(1, 1), secs(1)), 0);
  EXPECT_FALSE(duration_equals(secs(1, 1), secs(1)));
}

// ---- parse_duration and its text form ----

TEST(ParseDuration, Table) {
  struct Case {
    const char* text;
    std::optional<Duration> want;
  };
  // Units may come in any order but only once each, joined throughout by colons or throughout by
  // nothing. Each part has its own sign, so 1d-2h is 86400 - 7200 = 79200 seconds. Two kinds of
  // excess differ: a total that fits in 64 bits but lies beyond the duration range is clamped to
  // the limit, while a number, product or sum that overflows 64 bits gives no value. The magnitude
  // 9223372036854775808 therefore passes with a minus sign and fails without one.
  const Case cases[] = {
      {"1d:2h:3m:4s", secs(93784)},
      {"4s:3m", secs(184)},
      {"1d2h", secs(93600)},
      {"90m", secs(5400)},
      {"-5s", secs(-5)},
      {"1d-2h", secs(79200)},
      {"-1d:-1h:-1m:-1s", secs(-90061)},
      {"+5s:1m", secs(65)},
      {"0s", secs(0)},
      {"007s", secs(7)},
      {"9223372036854775s", secs(9223372036854775)},
      {"-9223372036854775s", secs(-9223372036854775)},
      {"9999999999999999s", kDurationMax},
      {"-9999999999999999s", kDurationMin},
      {"9223372036854775807s", kDurationMax},
      {"-9223372036854775808s", kDurationMin},
      {"106751991167d:7h:12m:55s", secs(9223372036854775)},
      {"", std::nullopt},
      {"+5s", std::nullopt},
      {"1d:1d", std::nullopt},
      {"1d1d", std::nullopt},
      {"1d::2h", std::nullopt},
      {"1d:", std::nullopt},
      {":1d", std::nullopt},
      {":", std::nullopt},
      {"5", std::nullopt},
      {"d", std::nullopt},
      {"-s", std::nullopt},
      {"+:1s", std::nullopt},
      {"1s:+m", std::nullopt},
      {"1.5h", std::nullopt},
      {"1H", std::nullopt},
      {"1w", std::nullopt},
      {"1d 2h", std::nullopt},
      {"1d2h:3m", std::nullopt},
      {"--5s", std::nullopt},
      {"1d:2x3h", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"9223372036854775808s", std::nullopt},
      {"999999999999999999d", std::nullopt},
      {"-106751991167d:-7h:-12m:-9223372036854775808s", std::nullopt},  // the sum overflows
  };
  for (const auto& c : cases) {
    const auto got = parse_duration(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) expect_duration(*got, *c.want, c.text);
  }
}

TEST(DurationText, Table) {
  struct Case {
    Duration value;
    const char* text;
  };
  // The fraction is dropped toward zero, so minus 1.5 seconds prints as -1s and minus 0.5 as 0s.
  // Every nonzero part repeats the sign: -90 seconds becomes -1m:-30s, which the parser adds up
  // again to -90.
  const Case cases[] = {
      {secs(0), "0d:0h:0m:0s"},
      {secs(90061), "1d:1h:1m:1s"},
      {secs(-90061), "-1d:-1h:-1m:-1s"},
      {secs(-90), "0d:0h:-1m:-30s"},
      {secs(-2, 500000000), "0d:0h:0m:-1s"},
      {secs(-1, 500000000), "0d:0h:0m:0s"},
      {secs(1, 999999999), "0d:0h:0m:1s"},
      {secs(86400), "1d:0h:0m:0s"},
      {kDurationMax, "106751991167d:7h:12m:55s"},
      {kDurationMin, "-106751991167d:-7h:-12m:-55s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(duration_to_string(c.value), c.text);
    // The text reads back to the same whole seconds.
    const auto back = parse_duration(c.text);
    ASSERT_TRUE(back.has_value()) << c.text;
    // The comparison uses duration_whole_secs and not the secs field, because for minus 1.5
    // seconds the field holds -2 while the text reads back as -1.
    EXPECT_EQ(back->secs, duration_whole_secs(c.value)) << c.text;
  }
  char buf[kDurationTextMax];
  EXPECT_EQ(duration_fmt(kDurationMin, buf), std::string("-106751991167d:-7h:-12m:-55s").size());
}

// ---- date-time arithmetic ----

TEST(DateTimeArithmetic, AddAndSubtract) {
  struct Case {
    const char* start;
    Duration d;
    bool add;
    const char* want;
    uint32_t nanos;
  };
  // These rows force carries and borrows through the fraction, the second and the day. Adding 0.5
  // to 23:59:59.75 gives 60.25 seconds, hence midnight with .25 left; taking 0.5 from 00:00:00.25
  // borrows a second and leaves 23:59:59.75 on the day before.
  const Case cases[] = {
      {"2024-01-31T12:00:00Z", secs(3600), true, "2024-01-31T13:00:00Z", 0},
      {"2024-01-31T12:00:00Z", secs(-3600), false, "2024-01-31T13:00:00Z", 0},
      {"2024-02-28T23:59:59.75Z", secs(0, 500000000), true, "2024-02-29T00:00:00Z", 250000000},
      {"2024-03-01T00:00:00Z", secs(-1, 500000000), true, "2024-02-29T23:59:59Z", 500000000},
      {"2024-03-01T00:00:00.25Z", secs(0, 500000000), false, "2024-02-29T23:59:59Z", 750000000},
      {"1970-01-01T00:00:00Z", secs(86400 * 366), false, "1968-12-31T00:00:00Z", 0},
      {"2024-01-31T12:00:00Z", secs(365LL * 86400 * 10000), true, "+12017-06-11T12:00:00Z", 0},
  };
  for (const auto& c : cases) {
    const DateTimeValue start = dt(c.start);
    const DateTimeValue r = c.add ? datetime_add_duration(start, c.d) : datetime_sub_duration(start, c.d);
    EXPECT_EQ(datetime_to_string(r), c.want) << c.start;
    EXPECT_EQ(r.nanos, c.nanos) << c.start;
  }
}

TEST(DateTimeArithmetic, SaturatesAtBothEnds) {
  const DateTimeValue max_naive{kNaive, 0, kMaxDate, kSecsPerDay - 1, 999999999};
  const DateTimeValue max_east{kOffset, 3600, kMaxDate, kSecsPerDay - 1, 999999999};
  const DateTimeValue min_west{kOffset, -7200, kMinDate, 0, 0};
  struct Case {
    DateTimeValue start;
    Duration d;
    bool add;
    const DateTimeValue& limit;
  };
  // The smallest overshoot counts too: secs(-1, 999999999) is one nanosecond backwards and already
  // leaves the range. Subtracting a negative duration moves forward, so it stops at the upper
  // limit. That includes subtracting kDurationMin, the most negative duration there is.
  const Case cases[] = {
      {max_naive, secs(1), true, kDateTimeMax},
      {max_naive, secs(0, 500000000), true, kDateTimeMax},
      {max_east, secs(-1), false, kDateTimeMax},
      {max_east, kDurationMax, true, kDateTimeMax},
      {dt("2024-01-31T12:00:00Z"), kDurationMax, true, kDateTimeMax},
      {dt("2024-01-31T12:00:00Z"), kDurationMin, false, kDateTimeMax},
      {min_west, secs(1), false, kDateTimeMin},
      {min_west, secs(-1, 999999999), true, kDateTimeMin},
      {dt("2024-01-31T12:00:00Z"), kDurationMin, true, kDateTimeMin},
      {dt("2024-01-31T12:00:00Z"), kDurationMax, false, kDateTimeMin},
  };
  for (const auto& c : cases) {
    const DateTimeValue r = c.add ? datetime_add_duration(c.start, c.d) : datetime_sub_duration(c.start, c.d);
    // Equality ignores kind and offset, so a result can match the limit and still carry the offset
    // of its start; those fields get their own checks below.
    EXPECT_TRUE(datetime_equals(r, c.limit)) << datetime_to_string(r);
    EXPECT_EQ(r.nanos, c.limit.nanos);
    EXPECT_EQ(r.kind, c.start.kind);  // kind and offset are copied from the input
    EXPECT_EQ(r.offset, c.start.offset);
  }
  // Just inside the range nothing saturates.
  const DateTimeValue r = datetime_sub_duration(max_naive, secs(0, 999999999));
  EXPECT_EQ(r.nanos, 0u);
  EXPECT_EQ(datetime_to_string(r), "+262142-12-31T23:59:59Z");
}

TEST(DateTimeArithmetic, KeepsKindAndOffset) {
  const DateTimeValue naive = dt("2024-01-31T12:00:00");
  const DateTimeValue east = dt("2024-01-31T12:00:00+05:30");
  EXPECT_EQ(datetime_add_duration(naive, secs(60)).kind, kNaive);
  EXPECT_EQ(datetime_add_duration(naive, secs(60)).offset, 0);
  EXPECT_EQ(datetime_sub_duration(east, secs(60)).kind, kOffset);
  EXPECT_EQ(datetime_sub_duration(east, secs(60)).offset, 19800);
}

TEST(DateTimeArithmetic, LeapSecond) {
  // Stored as 23:59:59 with 1250000000 nanoseconds.
  const DateTimeValue leap = dt("2016-12-31T23:59:60.25Z");
  // A zero move keeps the value as it is.
  for (const DateTimeValue& r : {datetime_add_duration(leap, secs(0)), datetime_sub_duration(leap, secs(0))}) {
    EXPECT_EQ(r.secs, leap.secs);
    EXPECT_EQ(r.nanos, leap.nanos);
  }
  // Any other move first folds the leap second into the next one.
  struct Case {
    Duration d;
    bool add;
    const char* want;
    uint32_t nanos;
  };
  // Folding turns 23:59:60.25 into 00:00:00.25 on 1 January, and the move starts from there.
  // Subtracting one nanosecond therefore still lands on 1 January, and subtracting one second
  // gives 23:59:59.25.
  const Case cases[] = {
      {secs(0, 1), true, "2017-01-01T00:00:00Z", 250000001},
      {secs(1), true, "2017-01-01T00:00:01Z", 250000000},
      {secs(0, 1), false, "2017-01-01T00:00:00Z", 249999999},
      {secs(1), false, "2016-12-31T23:59:59Z", 250000000},
  };
  for (const auto& c : cases) {
    const DateTimeValue r = c.add ? datetime_add_duration(leap, c.d) : datetime_sub_duration(leap, c.d);
    EXPECT_EQ(datetime_to_string(r), c.want);
    EXPECT_EQ(r.nanos, c.nanos);
    EXPECT_LT(r.secs, kSecsPerDay);
  }
}

TEST(DateTimeArithmetic, Since) {
  struct Case {
    const char* a;
    const char* b;
    Duration want;
  };
  // Differences are taken field by field, without folding a leap second first. From 23:59:60.5 to
  // the next midnight the seconds differ by 1 and the nanoseconds by -1500000000, which gives
  // minus half a second although the midnight sorts later.
  const Case cases[] = {
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", secs(86399)},
      {"2024-01-01T00:00:01Z", "2024-01-02T00:00:00Z", secs(-86399)},
      {"2024-01-01T00:00:00.25Z", "2024-01-01T00:00:00.75Z", secs(-1, 500000000)},
      {"2024-01-01T12:00:00+02:00", "2024-01-01T10:00:00Z", secs(0)},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59Z", secs(1)},
      {"2017-01-01T00:00:00Z", "2016-12-31T23:59:60.5Z", secs(-1, 500000000)},
      {"2016-12-31T23:59:59Z", "2016-12-31T23:59:60.5Z", secs(-2, 500000000)},
  };
  for (const auto& c : cases) expect_duration(datetime_since(dt(c.a), dt(c.b)), c.want, std::string(c.a) + " - " + c.b);
  // The whole range fits.
  const Duration span = datetime_since(kDateTimeMax, kDateTimeMin);
  // Both end days count in full, hence the + 1, and the last instant is in the final second of its
  // day, hence the - 1. Widening the first operand makes the product 64-bit; it is far too large
  // for 32.
  EXPECT_EQ(span.secs, (int64_t{kMaxDate} - kMinDate + 1) * 86400 - 1);
  EXPECT_EQ(span.nanos, 999999999);
  const Duration back = datetime_since(kDateTimeMin, kDateTimeMax);
  // Negating S seconds plus 999999999 nanoseconds gives -S - 1 seconds plus 1 nanosecond, since
  // the nanoseconds stay positive.
  EXPECT_EQ(back.secs, -span.secs - 1);
  EXPECT_EQ(back.nanos, 1);
}

TEST(DateTimeArithmetic, DiffInUnit) {
  struct Case {
    const char* a;
    const char* b;
    const char* unit;
    double want;
  };
  // The result is a - b in whole units, cut toward zero: 86399 seconds are 23 hours and 0 days,
  // and the reverse is -23 hours, not -24. An unknown unit gives 0, and names are case-sensitive.
  const Case cases[] = {
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", "days", 0},
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", "hours", 23},
      {"2024-01-01T00:00:01Z", "2024-01-02T00:00:00Z", "hours", -23},
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", "minutes", 1439},
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", "seconds", 86399},
      {"2024-01-03T00:00:00Z", "2024-01-01T00:00:00Z", "days", 2},
      {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00.5Z", "seconds", 0},
      {"2024-01-01T00:00:01.25Z", "2024-01-01T00:00:00Z", "milliseconds", 1250},
      {"2024-01-01T00:00:00Z", "2024-01-01T00:00:01.25Z", "milliseconds", -1250},
      {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00.0009Z", "milliseconds", 0},
      {"2024-01-01T00:00:00.0019Z", "2024-01-01T00:00:00Z", "milliseconds", 1},
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", "weeks", 0},
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", "Days", 0},
      {"2024-01-02T00:00:00Z", "2024-01-01T00:00:01Z", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(datetime_diff_in_unit(dt(c.a), dt(c.b), c.unit), c.want) << c.a << " - " << c.b << " in " << c.unit;
  // This span is above 2^53 milliseconds, where a double no longer holds every integer. The
  // expected value is therefore summed in 64-bit integers and converted once at the end.
  EXPECT_EQ(datetime_diff_in_unit(kDateTimeMax, kDateTimeMin, "milliseconds"),
            static_cast<double>(datetime_since(kDateTimeMax, kDateTimeMin).secs * 1000 + 999));
}

// The units counted in are exactly the ones that count something.
TEST(DateTimeArithmetic, DiffUnits) {
  for (const char* unit : {"days", "hours", "minutes", "seconds", "milliseconds"}) {
    EXPECT_TRUE(is_datetime_diff_unit(unit)) << unit;
    // Zero is also the answer for an unknown unit, so the widest possible span is used, which is
    // nonzero in each real unit.
    EXPECT_NE(datetime_diff_in_unit(kDateTimeMax, kDateTimeMin, unit), 0) << unit;
  }
  for (const char* unit : {"", "day", "Days", "ms", "weeks", " days", "days ", "millisecond"})
    EXPECT_FALSE(is_datetime_diff_unit(unit)) << unit;
  // The explicit length keeps the zero byte in the view, so a comparison that stopped at the
  // terminator would wrongly accept it.
  EXPECT_FALSE(is_datetime_diff_unit(std::string_view("days\0", 5)));
}

// ---- duration arithmetic ----

TEST(DurationArithmetic, AddAndSubtract) {
  struct Case {
    Duration a, b;
    bool add;
    Duration want;
  };
  // The row adding -1 second to kDurationMax shows that the maximum ends in .807 seconds. The
  // limits are exact opposites, as their sum is zero, so 0 - kDurationMax reaches kDurationMin
  // without being clamped. The last row starts from a seconds value far outside the duration
  // range, which must be clamped before a 64-bit sum can wrap.
  const Case cases[] = {
      {secs(1, 500000000), secs(0, 700000000), true, secs(2, 200000000)},
      {secs(-1, 500000000), secs(-1, 500000000), true, secs(-1)},
      {secs(5), secs(-7), true, secs(-2)},
      {secs(2, 200000000), secs(0, 700000000), false, secs(1, 500000000)},
      {secs(0), secs(0, 500000000), false, secs(-1, 500000000)},
      {kDurationMax, secs(0, 1), true, kDurationMax},
      {kDurationMax, secs(-1), true, secs(9223372036854774, 807000000)},
      {kDurationMin, secs(-1), true, kDurationMin},
      {secs(-1, 500000000), kDurationMin, true, kDurationMin},  // both whole seconds <= 0
      {kDurationMax, kDurationMax, true, kDurationMax},
      {kDurationMin, kDurationMin, true, kDurationMin},
      {kDurationMax, kDurationMin, true, secs(0)},
      {kDurationMax, kDurationMin, false, kDurationMax},
      {kDurationMin, kDurationMax, false, kDurationMin},
      {secs(0, 500000000), kDurationMin, false, kDurationMax},
      {secs(0), kDurationMax, false, kDurationMin},
      {kDurationMin, secs(0, 1), false, kDurationMin},
      {secs(std::numeric_limits<int64_t>::max()), secs(1), true, kDurationMax},  // no 64-bit overflow
  };
  for (const auto& c : cases) {
    const Duration r = c.add ? duration_add(c.a, c.b) : duration_sub(c.a, c.b);
    expect_duration(r, c.want, show(c.a) + (c.add ? " + " : " - ") + show(c.b));
  }
}

TEST(DurationArithmetic, ScaleByFloat) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Duration d;
    double x;
    bool mul;
    Duration want;
  };
  // Only whole seconds take part, cut toward zero before and after scaling: 1.9 s times 2 is 1 * 2
  // = 2, not 3. If the factor or the product is NaN the input comes back untouched, nanoseconds
  // included. Division by zero gives the maximum for either sign of the input or of the zero,
  // whereas a small nonzero divisor keeps the sign: -10 / 1e-15 is -1e16 seconds, below the range,
  // so it stops at kDurationMin.
  const Case cases[] = {
      {secs(10), 0.25, true, secs(2)},
      {secs(10), -0.25, true, secs(-2)},
      {secs(1, 900000000), 2, true, secs(2)},
      {secs(-2, 500000000), 3, true, secs(-3)},  // -1.5 s: whole seconds -1
      {secs(10), nan, true, secs(10)},
      {secs(10, 5), nan, false, secs(10, 5)},
      {secs(0), inf, true, secs(0)},  // 0 x inf is NaN: unchanged
      {secs(10), inf, true, kDurationMax},
      {secs(10), -inf, true, kDurationMin},
      {secs(9223372036854775), 2, true, kDurationMax},
      {secs(-9223372036854775), 2, true, kDurationMin},
      {secs(4611686018427388), -2, true, kDurationMin},
      {secs(9223372036854775), 1, true, kDurationMax},  // the float rounds up to 2^63 / 1000
      {secs(10), 4, false, secs(2)},
      {secs(-10), 4, false, secs(-2)},
      {secs(10), 0, false, kDurationMax},
      {secs(-10), 0, false, kDurationMax},
      {secs(-10), -0.0, false, kDurationMax},
      {secs(10), 1e-17, false, kDurationMax},
      {secs(10), 1e-15, false, kDurationMax},
      {secs(-10), 1e-15, false, kDurationMin},
      {secs(10), nan, false, secs(10)},
      {secs(10), inf, false, secs(0)},
  };
  for (const auto& c : cases) {
    const Duration r = c.mul ? duration_mul_f64(c.d, c.x) : duration_div_f64(c.d, c.x);
    // std::to_string prints six decimals, so the rows with 1e-17 and 1e-15 both show a divisor of
    // 0.000000 in a failure message.
    expect_duration(r, c.want, show(c.d) + (c.mul ? " * " : " / ") + std::to_string(c.x));
  }
}

}  // namespace
}  // namespace keldra
