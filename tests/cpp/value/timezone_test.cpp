/*
 * Checks zone lookup by name and the two conversions of a zone: offset_at goes from a UTC second
 * to an offset and abbreviation, resolve_local from a local second to the zero, one or two
 * instants that show it. Tables of cases give the expected results, with times built by at(), and
 * a loop looks up the zone and compares. A last sweep feeds the offsets from offset_at back into
 * resolve_local, so the two have to agree with each other and not just with the tables.
 */
#include "value/timezone.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "heap_count.h"
#include "value/datetime.h"

namespace keldra {
namespace {

// Names match byte for byte, with no trimming, case folding or path clean-up. Both lookup
// functions run on every case, so they can't drift apart.
TEST(TimeZoneNames, ExactLookup) {
  struct Case {
    std::string_view name;
    bool known;
  };
  const Case cases[] = {
      // zones
      {"America/New_York", true},
      {"Europe/London", true},
      {"Asia/Kolkata", true},
      {"Etc/UTC", true},
      {"Etc/GMT+5", true},
      {"America/Argentina/Buenos_Aires", true},
      {"Africa/Abidjan", true},
      // links
      {"UTC", true},
      {"GMT", true},
      {"US/Eastern", true},
      {"Asia/Calcutta", true},
      {"Europe/Kiev", true},
      // case variants
      {"utc", false},
      {"america/new_york", false},
      {"AMERICA/NEW_YORK", false},
      {"Europe/london", false},
      // near misses, paths and other texts
      {"", false},
      {" UTC", false},
      {"UTC ", false},
      {"Europe/", false},
      {"Europe", false},
      {"America/New_York/", false},
      {"/America/New_York", false},
      {"../etc/passwd", false},
      {"../../usr/share/zoneinfo/UTC", false},
      {"/usr/share/zoneinfo/UTC", false},
      {"Europe/../UTC", false},
      {"posixrules", false},
      {"zone.tab", false},
      {"+05:00", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_known_time_zone(c.name), c.known) << c.name;
    EXPECT_EQ(find_time_zone(c.name).has_value(), c.known) << c.name;
  }
  // The length of 4 takes in the NUL after "UTC". A lookup that read the name as a C string would
  // stop at the NUL and find UTC.
  EXPECT_FALSE(is_known_time_zone(std::string_view("UTC\0", 4)));
}

TEST(TimeZoneNames, LookupAllocatesNothing) {
  if (!heaptest::heap_counting_available()) GTEST_SKIP() << "allocations are not counted in sanitizer builds";
  // Built before the first count is taken, because the 300-character string itself needs heap
  // memory that must not be charged to the lookups.
  const std::string names[] = {"America/New_York", "US/Eastern", "UTC", "utc", "Europe/", std::string(300, 'x')};
  const uint64_t before = heaptest::heap_allocations_on_this_thread();
  size_t found = 0;
  for (const std::string& n : names) found += find_time_zone(n).has_value() + is_known_time_zone(n);
  EXPECT_EQ(heaptest::heap_allocations_on_this_thread(), before);
  // Three of the names are known (America/New_York, US/Eastern and UTC) and each counts once for
  // either function, so 3 * 2 = 6. This shows that the lookups measured above really gave answers.
  EXPECT_EQ(found, 6u);
}

TEST(TimeZoneNames, LinksShareTheirZonesRules) {
  const std::pair<std::string_view, std::string_view> links[] = {
      {"US/Eastern", "America/New_York"}, {"UTC", "Etc/UTC"},           {"Asia/Calcutta", "Asia/Kolkata"},
      {"Europe/Kiev", "Europe/Kyiv"},     {"GMT", "Etc/GMT"},           {"Brazil/East", "America/Sao_Paulo"},
      {"Cuba", "America/Havana"},         {"Asia/Katmandu", "Asia/Kathmandu"},
  };
  for (const auto& [link, zone] : links) {
    const auto a = find_time_zone(link), b = find_time_zone(zone);
    ASSERT_TRUE(a && b) << link;
    // Compares the zones found, not the names asked for, so a link and its target have to come out
    // equal.
    EXPECT_TRUE(*a == *b) << link;
  }
  // Toronto shares New York's present rule but has a history of its own, so equality can't rest on
  // the rule for the future alone.
  EXPECT_FALSE(*find_time_zone("America/New_York") == *find_time_zone("America/Toronto"));
}

TEST(TimeZoneNames, DatabaseVersion) {
  const std::string_view v = time_zone_database_version();
  // Stops the test on a wrong length, since the checks below read v[0] to v[4].
  ASSERT_EQ(v.size(), 5u) << v;
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(v[i]))) << v;
  EXPECT_TRUE(v[4] >= 'a' && v[4] <= 'z') << v;
}

// Seconds from 1970-01-01 00:00:00 to the given date and time, with no zone applied: at(1970, 1,
// 2, 1) is 86400 + 3600 = 90000. The same function therefore serves for UTC instants in the offset
// tables and for local clock readings in the local ones. Dates before 1970 give a negative day
// count, to which the time of day is still added forwards.
int64_t at(int64_t y, uint32_t mo, uint32_t d, uint32_t h = 0, uint32_t mi = 0, uint32_t s = 0) {
  return days_from_civil(y, mo, d) * kSecsPerDay + h * 3600 + mi * 60 + s;
}

// One expected answer of offset_at. Offsets are seconds to add to UTC to get local time, so they
// are negative west of Greenwich: -18000 is five hours behind.
struct OffsetCase {
  std::string_view zone;
  int64_t utc;
  int32_t offset;
  std::string_view abbreviation;
};

void expect_offsets(const OffsetCase* begin, const OffsetCase* end) {
  for (const OffsetCase* c = begin; c != end; ++c) {
    const auto zone = find_time_zone(c->zone);
    // A failed ASSERT returns from this helper alone. The remaining cases are skipped, but the
    // calling test goes on.
    ASSERT_TRUE(zone) << c->zone;
    const ZoneOffset o = zone->offset_at(c->utc);
    EXPECT_EQ(o.offset, c->offset) << c->zone << " at " << c->utc;
    EXPECT_EQ(o.abbreviation, c->abbreviation) << c->zone << " at " << c->utc;
  }
}

TEST(TimeZoneOffsets, StoredTransitions) {
  // The second of a transition already has the new offset, so cases come in pairs one second
  // apart. In New York 17:00:00 UTC on 18 November 1883 would have been 12:03:58 at -17762, and
  // became 12:00:00 at -18000. In Apia the offset rises from -36000 to 50400, a full 86400
  // seconds, which drops a whole local day.
  const OffsetCase cases[] = {
      // New York: local mean time -4:56:02 until 1883, then EST/EDT.
      {"America/New_York", at(1800, 1, 1), -17762, "LMT"},
      {"America/New_York", at(1883, 11, 18, 16, 59, 59), -17762, "LMT"},
      {"America/New_York", at(1883, 11, 18, 17), -18000, "EST"},
      {"America/New_York", at(1944, 7, 1), -14400, "EWT"},
      {"Asia/Kolkata", at(1854, 6, 27, 18, 6, 31), 21208, "LMT"},
      {"Asia/Kolkata", at(1854, 6, 27, 18, 6, 32), 21200, "HMT"},
      {"Asia/Kolkata", at(1900, 1, 1), 19270, "MMT"},
      {"Asia/Kolkata", at(1942, 10, 1), 23400, "+0630"},
      {"Asia/Kolkata", at(2024, 1, 15), 19800, "IST"},
      {"America/Sao_Paulo", at(2018, 1, 15), -7200, "-02"},
      {"America/Sao_Paulo", at(2018, 11, 4, 2, 59, 59), -10800, "-03"},
      {"America/Sao_Paulo", at(2018, 11, 4, 3), -7200, "-02"},
      {"America/Sao_Paulo", at(2024, 1, 15), -10800, "-03"},
      {"Asia/Kathmandu", at(2024, 6, 1), 20700, "+0545"},
      {"Europe/Berlin", at(1945, 6, 1), 10800, "CEMT"},
      {"Pacific/Apia", at(2011, 12, 30, 9, 59, 59), -36000, "-10"},
      {"Pacific/Apia", at(2011, 12, 30, 10), 50400, "+14"},
      {"Africa/Casablanca", at(2030, 1, 20), 0, "+00"},  // a Ramadan change kept past 2037
  };
  expect_offsets(std::begin(cases), std::end(cases));
}

// After a zone's last stored transition its rule for the future decides:
// the dates 2024 and 2100 of zones with daylight time come from it.
TEST(TimeZoneOffsets, FooterRules) {
  // Rules give local times, read with the offset in force before the change. New York changes at
  // 2:00, which is 7:00 UTC in March (from -5:00) and 6:00 UTC in November (from -4:00). Hours
  // outside 0 to 24 move the date: for Gaza, 50:00 counted from 25 March 2100 is 2:00 on the 27th,
  // or midnight UTC at +2:00. For Nuuk, -1:00 on 28 March is 23:00 on the 27th, or 1:00 UTC on the
  // 28th at -2:00.
  const OffsetCase cases[] = {
      {"America/New_York", at(2024, 1, 15, 12), -18000, "EST"},
      {"America/New_York", at(2024, 7, 15, 12), -14400, "EDT"},
      {"America/New_York", at(2024, 3, 10, 6, 59, 59), -18000, "EST"},
      {"America/New_York", at(2024, 3, 10, 7), -14400, "EDT"},
      {"America/New_York", at(2024, 11, 3, 5, 59, 59), -14400, "EDT"},
      {"America/New_York", at(2024, 11, 3, 6), -18000, "EST"},
      {"America/New_York", at(2100, 1, 15), -18000, "EST"},
      {"America/New_York", at(2100, 3, 14, 6, 59, 59), -18000, "EST"},  // M3.2.0
      {"America/New_York", at(2100, 3, 14, 7), -14400, "EDT"},
      {"America/New_York", at(2100, 11, 7, 5, 59, 59), -14400, "EDT"},  // M11.1.0
      {"America/New_York", at(2100, 11, 7, 6), -18000, "EST"},
      {"America/New_York", at(262142, 7, 1), -14400, "EDT"},
      {"Europe/Berlin", at(2024, 1, 15), 3600, "CET"},
      {"Europe/Berlin", at(2024, 3, 31, 0, 59, 59), 3600, "CET"},  // M3.5.0, last Sunday
      {"Europe/Berlin", at(2024, 3, 31, 1), 7200, "CEST"},
      {"Europe/Berlin", at(2024, 10, 27, 0, 59, 59), 7200, "CEST"},  // M10.5.0/3, daylight time
      {"Europe/Berlin", at(2024, 10, 27, 1), 3600, "CET"},
      {"Europe/Berlin", at(2100, 3, 28, 1), 7200, "CEST"},
      {"America/Sao_Paulo", at(2100, 1, 15), -10800, "-03"},  // a fixed rule
      {"Europe/Dublin", at(2100, 1, 15), 0, "GMT"},  // daylight time below standard time
      {"Europe/Dublin", at(2100, 3, 28, 0, 59, 59), 0, "GMT"},
      {"Europe/Dublin", at(2100, 3, 28, 1), 3600, "IST"},
      {"America/Nuuk", at(2100, 3, 28, 0, 59, 59), -7200, "-02"},  // change at -1:00 local
      {"America/Nuuk", at(2100, 3, 28, 1), -3600, "-01"},
      {"Asia/Gaza", at(2100, 3, 26, 23, 59, 59), 7200, "EET"},  // change at 50:00 local
      {"Asia/Gaza", at(2100, 3, 27), 10800, "EEST"},
      {"America/Santiago", at(2100, 4, 4, 2, 59, 59), -10800, "-03"},  // southern summer, 24:00
      {"America/Santiago", at(2100, 4, 4, 3), -14400, "-04"},
      {"America/Santiago", at(2100, 7, 1), -14400, "-04"},
      {"America/Santiago", at(2100, 12, 25), -10800, "-03"},
      {"Australia/Lord_Howe", at(2100, 4, 3, 14, 59, 59), 39600, "+11"},  // half an hour of daylight time
      {"Australia/Lord_Howe", at(2100, 4, 3, 15), 37800, "+1030"},
      {"Asia/Kolkata", at(2100, 1, 1), 19800, "IST"},
      {"UTC", at(2024, 1, 15), 0, "UTC"},
      {"Etc/GMT+5", at(2024, 1, 15), -18000, "-05"},
  };
  expect_offsets(std::begin(cases), std::end(cases));
}

TEST(TimeZoneOffsets, RangeEndsAndBeyond) {
  // Instants outside the datetime range still get an answer instead of an error. Before the first
  // transition the zone's earliest offset holds, down to INT64_MIN. At the far end the offsets are
  // those of northern winter and southern summer, hence +11 for Lord Howe.
  const OffsetCase cases[] = {
      {"America/New_York", kDateTimeMinSecs, -17762, "LMT"},
      {"America/New_York", INT64_MIN, -17762, "LMT"},
      {"America/New_York", kDateTimeMaxSecs, -18000, "EST"},
      {"America/New_York", INT64_MAX, -18000, "EST"},
      {"Europe/Berlin", INT64_MAX, 3600, "CET"},
      {"Australia/Lord_Howe", INT64_MAX, 39600, "+11"},
      {"Asia/Kolkata", INT64_MAX, 19800, "IST"},
  };
  expect_offsets(std::begin(cases), std::end(cases));
  // Local times at and past the ends resolve without overflow.
  const TimeZone ny = *find_time_zone("America/New_York");
  // Going from local time to UTC subtracts the offset, and INT64_MAX - (-18000) does not fit in
  // int64_t. The loop compares the count and leaves the instants at these ends unchecked.
  for (int64_t local : {INT64_MIN, kDateTimeMinSecs, kDateTimeMaxSecs, INT64_MAX}) {
    const LocalTimeInstants r = ny.resolve_local(local);
    EXPECT_EQ(r.count, 1u) << local;
  }
}

// One expected answer of resolve_local: a count of 0 is a local time the clocks skipped, 2 one
// they showed twice.
struct LocalCase {
  std::string_view zone;
  int64_t local;
  uint32_t count;
  // In the order of the instants, earlier first. Entries from count onwards are zero and are not
  // compared.
  int32_t offsets[2];
};

TEST(TimeZoneLocal, GapsAndFolds) {
  // At 2:30 on 10 March neither offset fits: -18000 gives 7:30 UTC, when clocks show 3:30, and
  // -14400 gives 6:30 UTC, when they show 1:30. At 1:30 on 3 November both fit, as 5:30 UTC and
  // 6:30 UTC. A fold includes its first second and excludes its end, so 1:00:00 and 1:59:59 have
  // two readings and 2:00:00 has one.
  const LocalCase cases[] = {
      {"America/New_York", at(2024, 1, 15, 10), 1, {-18000}},
      {"America/New_York", at(2024, 3, 10, 1, 59, 59), 1, {-18000}},
      {"America/New_York", at(2024, 3, 10, 2), 0, {}},  // the skipped hour
      {"America/New_York", at(2024, 3, 10, 2, 30), 0, {}},
      {"America/New_York", at(2024, 3, 10, 2, 59, 59), 0, {}},
      {"America/New_York", at(2024, 3, 10, 3), 1, {-14400}},
      {"America/New_York", at(2024, 11, 3, 0, 59, 59), 1, {-14400}},
      {"America/New_York", at(2024, 11, 3, 1), 2, {-14400, -18000}},  // the hour shown twice
      {"America/New_York", at(2024, 11, 3, 1, 30), 2, {-14400, -18000}},
      {"America/New_York", at(2024, 11, 3, 1, 59, 59), 2, {-14400, -18000}},
      {"America/New_York", at(2024, 11, 3, 2), 1, {-18000}},
      {"America/New_York", at(2100, 3, 14, 2, 30), 0, {}},
      {"America/New_York", at(2100, 11, 7, 1, 30), 2, {-14400, -18000}},
      // 1883: local mean time gave way to EST, setting clocks back 3:58.
      {"America/New_York", at(1883, 11, 18, 12, 2), 2, {-17762, -18000}},
      {"America/New_York", at(1883, 11, 18, 11, 59, 59), 1, {-17762}},
      {"America/New_York", at(1883, 11, 18, 12, 3, 57), 2, {-17762, -18000}},
      {"America/New_York", at(1883, 11, 18, 12, 3, 58), 1, {-18000}},
      {"Europe/Berlin", at(2024, 3, 31, 2, 30), 0, {}},
      {"Europe/Berlin", at(2024, 10, 27, 2, 30), 2, {7200, 3600}},
      {"Europe/Dublin", at(2024, 10, 27, 1, 30), 2, {3600, 0}},
      {"Australia/Lord_Howe", at(2100, 4, 4, 1, 45), 2, {39600, 37800}},
      {"Australia/Lord_Howe", at(2100, 10, 3, 2, 15), 0, {}},
      {"Pacific/Apia", at(2011, 12, 30, 12), 0, {}},  // the whole day was skipped
      {"Pacific/Apia", at(2011, 12, 31, 12), 1, {50400}},
      {"Asia/Kolkata", at(2024, 1, 15, 10), 1, {19800}},
      {"UTC", at(2024, 1, 15, 10), 1, {0}},
  };
  for (const LocalCase& c : cases) {
    const TimeZone zone = *find_time_zone(c.zone);
    const LocalTimeInstants r = zone.resolve_local(c.local);
    // The count has to match before the loop below uses it to index the expected offsets.
    ASSERT_EQ(r.count, c.count) << c.zone << " " << c.local;
    for (uint32_t i = 0; i < r.count; ++i) {
      EXPECT_EQ(r.offsets[i], c.offsets[i]) << c.zone << " " << c.local << " #" << i;
      EXPECT_EQ(r.instants[i], c.local - c.offsets[i]) << c.zone << " " << c.local << " #" << i;
    }
  }
}

// Every instant's own local time resolves back to it, and every reading of
// a local time is one the zone shows.
TEST(TimeZoneLocal, InstantsRoundTrip) {
  const std::string_view zones[] = {"America/New_York", "Europe/Berlin",      "Europe/Dublin", "Asia/Kolkata",
                                    "America/Santiago", "Australia/Lord_Howe", "Pacific/Apia", "Asia/Gaza",
                                    "Africa/Casablanca", "America/Nuuk"};
  for (std::string_view name : zones) {
    const TimeZone zone = *find_time_zone(name);
    // The extra 3607 seconds move the time of day on by an hour and 7 seconds at each step, so the
    // sweep doesn't keep testing the same hour.
    for (int64_t t = at(1800, 1, 1); t < at(2200, 1, 1); t += 3 * kSecsPerDay + 3607) {
      const ZoneOffset o = zone.offset_at(t);
      const LocalTimeInstants r = zone.resolve_local(t + o.offset);
      // This local time comes from a real instant, so it can't lie in a gap and zero readings
      // would be wrong.
      ASSERT_GE(r.count, 1u) << name << " " << t;
      bool found = false;
      for (uint32_t i = 0; i < r.count; ++i) {
        // In a fold, t may be the earlier or the later reading, so a match with either will do.
        found |= r.instants[i] == t;
        // Covers the reading that isn't t as well: offset_at must report the very offset that
        // resolve_local used for it.
        EXPECT_EQ(zone.offset_at(r.instants[i]).offset, r.offsets[i]) << name << " " << t;
      }
      EXPECT_TRUE(found) << name << " " << t;
      if (r.count == 2) {
        EXPECT_LT(r.instants[0], r.instants[1]) << name << " " << t;
      }
    }
  }
}

}  // namespace
}  // namespace keldra
