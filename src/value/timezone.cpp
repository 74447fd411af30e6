#include "value/timezone.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "value/datetime.h"

namespace keldra {

namespace {

// A local time type: the offset and the abbreviation shown with it.
struct TimeType {
  int32_t offset;         // seconds east of UTC
  uint16_t abbreviation;  // index into kAbbreviations
};

// The day of the year a footer rule changes on, and the local time of day.
struct RuleDate {
  enum Form : uint8_t {
    kMonthWeekDay,  // Mm.w.d: weekday d (0 = Sunday) of week w (5 = the last) of month m
    kJulianNoLeap,  // Jn: day n of 1..365, 29 February never counted
    kDayOfYear,     // n: day n of 0..365, 29 February counted
  };
  Form form;
  uint8_t month;
  uint8_t week;
  uint8_t weekday;
  uint16_t day;
  int32_t time;  // seconds after local midnight, -167 h..167 h
};

// A zone's rule after its last stored transition: a fixed offset, or
// standard time with daylight time from `start` (given in standard time) to
// `end` (given in daylight time) every year.
struct FooterRule {
  int32_t std_offset;
  uint16_t std_abbreviation;
  int32_t dst_offset;
  uint16_t dst_abbreviation;
  bool has_dst;
  RuleDate start;
  RuleDate end;
};

constexpr uint16_t kNoFooter = 0xFFFF;

// A zone: its transitions and types as ranges of the shared arrays.
struct ZoneData {
  uint32_t first_transition;
  uint16_t transition_count;
  uint16_t first_type;  // the zone's type 0 is kZoneTypes[first_type]
  uint16_t type_count;
  uint16_t footer;      // index into kFooters, or kNoFooter
};

struct ZoneName {
  std::string_view name;
  uint16_t zone;  // index into kZones
};

#include "value/tz_data.inc"

// ---- the generated data is checked where it is compiled ----

// std::string_view compares through char_traits<char>, which orders bytes as
// unsigned char: the byte order the generator sorts by.
static_assert(std::is_sorted(std::begin(kZoneNames), std::end(kZoneNames),
                             [](const ZoneName& a, const ZoneName& b) { return a.name < b.name; }));
static_assert(std::adjacent_find(std::begin(kZoneNames), std::end(kZoneNames),
                                 [](const ZoneName& a, const ZoneName& b) { return a.name == b.name; }) ==
              std::end(kZoneNames));

constexpr bool rule_date_is_valid(const RuleDate& d) {
  if (d.time < -167 * 3600 || d.time > 167 * 3600) return false;
  switch (d.form) {
    case RuleDate::kMonthWeekDay: return d.month >= 1 && d.month <= 12 && d.week >= 1 && d.week <= 5 && d.weekday <= 6;
    case RuleDate::kJulianNoLeap: return d.day >= 1 && d.day <= 365;
    case RuleDate::kDayOfYear: return d.day <= 365;
  }
  return false;
}

constexpr bool data_is_consistent() {
  for (const ZoneName& n : kZoneNames)
    if (n.zone >= std::size(kZones)) return false;
  // No offset reaches a day: resolve_local relies on it.
  for (const TimeType& t : kTimeTypes)
    if (t.abbreviation >= std::size(kAbbreviations) || t.offset <= -86400 || t.offset >= 86400) return false;
  for (uint16_t t : kZoneTypes)
    if (t >= std::size(kTimeTypes)) return false;
  for (const FooterRule& f : kFooters)
    if (f.std_abbreviation >= std::size(kAbbreviations) || f.dst_abbreviation >= std::size(kAbbreviations) ||
        f.std_offset <= -86400 || f.std_offset >= 86400 || f.dst_offset <= -86400 || f.dst_offset >= 86400 ||
        (f.has_dst && !(rule_date_is_valid(f.start) && rule_date_is_valid(f.end))))
      return false;
  for (const ZoneData& z : kZones) {
    if (z.type_count == 0 || z.first_type + size_t{z.type_count} > std::size(kZoneTypes)) return false;
    if (z.first_transition + size_t{z.transition_count} > std::size(kTransitionTimes)) return false;
    if (z.footer != kNoFooter && z.footer >= std::size(kFooters)) return false;
    for (uint32_t i = z.first_transition; i < z.first_transition + z.transition_count; ++i) {
      if (kTransitionTypes[i] >= z.type_count) return false;
      if (i > z.first_transition && kTransitionTimes[i] <= kTransitionTimes[i - 1]) return false;
    }
  }
  return std::size(kTransitionTimes) == std::size(kTransitionTypes) && std::size(kZones) < kNoFooter;
}
static_assert(data_is_consistent());

// ---- offsets ----

constexpr int64_t kSecsPerDay64 = kSecsPerDay;
// Instants are clamped to the supported range widened by this much, so that
// the calendar arithmetic below stays far from 64-bit overflow.
constexpr int64_t kClampMargin = 3 * kSecsPerDay64;
constexpr int64_t clamp_secs(int64_t t) {
  return std::clamp(t, kDateTimeMinSecs - kClampMargin, kDateTimeMaxSecs + kClampMargin);
}

ZoneOffset offset_of(const TimeType& t) { return ZoneOffset{t.offset, kAbbreviations[t.abbreviation]}; }

const TimeType& zone_type(const ZoneData& z, uint32_t local) { return kTimeTypes[kZoneTypes[z.first_type + local]]; }

std::span<const int64_t> transitions_of(const ZoneData& z) {
  return {kTransitionTimes + z.first_transition, z.transition_count};
}

// Days before the first of each month in a common year.
constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The day (since 1970-01-01) that a rule date names in `year`, which starts
// on day `jan1`.
int64_t rule_day(const RuleDate& d, int64_t year, int64_t jan1) {
  const bool leap = is_leap_year(year);
  switch (d.form) {
    case RuleDate::kJulianNoLeap:
      return jan1 + d.day - 1 + (leap && d.day >= 60 ? 1 : 0);
    case RuleDate::kDayOfYear:
      return jan1 + d.day;
    case RuleDate::kMonthWeekDay:
      break;
  }
  const int64_t first = jan1 + kDaysBeforeMonth[d.month - 1] + (leap && d.month > 2 ? 1 : 0);
  uint32_t day = 1 + (d.weekday + 7 - weekday_from_days(first)) % 7 + (d.week - 1) * 7u;
  while (day > days_in_month(year, d.month)) day -= 7;
  return first + day - 1;
}

// The latest instant at or before `t` at which a rule date occurs, its time
// read on a clock `offset` east of UTC; `t` lies in `year`, which starts on
// day `jan1`. A change lies within 8 days of its own year (its time is within
// 167 hours of midnight, the offset within a day) and moves by less than that
// from one year to the next, so the latest is in the first of the years
// after, of, and before `year` that has one at or before `t`, or else the
// second year before.
int64_t latest_change(const RuleDate& d, int32_t offset, int64_t t, int64_t year, int64_t jan1) {
  auto change = [&](int64_t y, int64_t y_jan1) {
    return rule_day(d, y, y_jan1) * kSecsPerDay64 + d.time - offset;
  };
  const int64_t next_jan1 = jan1 + 365 + is_leap_year(year);
  if (t >= (next_jan1 - 8) * kSecsPerDay64) {
    const int64_t c = change(year + 1, next_jan1);
    if (c <= t) return c;
  }
  if (const int64_t c = change(year, jan1); c <= t) return c;
  const int64_t prev_jan1 = jan1 - 365 - is_leap_year(year - 1);
  if (const int64_t c = change(year - 1, prev_jan1); c <= t) return c;
  return change(year - 2, prev_jan1 - 365 - is_leap_year(year - 2));
}

// The footer rule's offset at `t`: daylight time when the latest start of
// it at or before `t` is not before the latest end (at equal times the
// start wins, so a rule can keep daylight time all year). The start is
// given in standard time, the end in daylight time.
ZoneOffset footer_offset_at(const FooterRule& f, int64_t t) {
  const ZoneOffset standard{f.std_offset, kAbbreviations[f.std_abbreviation]};
  if (!f.has_dst) return standard;
  const int64_t year = civil_from_days(floor_div(t, kSecsPerDay64)).year;
  const int64_t jan1 = days_from_civil(year, 1, 1);
  const int64_t start = latest_change(f.start, f.std_offset, t, year, jan1);
  const int64_t end = latest_change(f.end, f.dst_offset, t, year, jan1);
  return start >= end ? ZoneOffset{f.dst_offset, kAbbreviations[f.dst_abbreviation]} : standard;
}

ZoneOffset zone_offset_at(const ZoneData& z, int64_t t) {
  const std::span<const int64_t> times = transitions_of(z);
  const size_t after = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), t) - times.begin());
  // Past the last transition (or with none) the footer rule holds.
  if (after == times.size() && z.footer != kNoFooter && (times.empty() || t > times.back()))
    return footer_offset_at(kFooters[z.footer], t);
  if (after == 0) return offset_of(zone_type(z, 0));
  return offset_of(zone_type(z, kTransitionTypes[z.first_transition + after - 1]));
}

// Every offset in force at some instant of [from, to], possibly more (each
// footer offset once the window passes the last transition), with repeats.
template <class F>
void offsets_in_window(const ZoneData& z, int64_t from, int64_t to, F&& visit) {
  visit(zone_offset_at(z, from).offset);
  const std::span<const int64_t> times = transitions_of(z);
  for (size_t i = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), from) - times.begin());
       i < times.size() && times[i] <= to; ++i)
    visit(zone_type(z, kTransitionTypes[z.first_transition + i]).offset);
  if (z.footer != kNoFooter && (times.empty() || to > times.back())) {
    const FooterRule& f = kFooters[z.footer];
    visit(f.std_offset);
    if (f.has_dst) visit(f.dst_offset);
  }
}

}  // namespace

std::string_view time_zone_database_version() { return kVersion; }

std::optional<TimeZone> find_time_zone(std::string_view name) noexcept {
  const auto* it = std::lower_bound(std::begin(kZoneNames), std::end(kZoneNames), name,
                                    [](const ZoneName& n, std::string_view v) { return n.name < v; });
  if (it == std::end(kZoneNames) || it->name != name) return std::nullopt;
  return TimeZone(it->zone);
}

bool is_known_time_zone(std::string_view name) noexcept { return find_time_zone(name).has_value(); }

ZoneOffset TimeZone::offset_at(int64_t utc_secs) const { return zone_offset_at(kZones[index_], clamp_secs(utc_secs)); }

LocalTimeInstants TimeZone::resolve_local(int64_t local_secs) const {
  const ZoneData& z = kZones[index_];
  const int64_t local = clamp_secs(local_secs);
  // An instant showing `local` lies within a day of it (no offset reaches a
  // day), so the offsets in force within two days of it, taken as UTC, are
  // the only candidates; each that leads back to itself is a reading.
  LocalTimeInstants r;
  int32_t tried[8];  // offsets already looked at, to skip repeats (while there is room)
  size_t tried_count = 0;
  offsets_in_window(z, local - 2 * kSecsPerDay64, local + 2 * kSecsPerDay64, [&](int32_t offset) {
    if (std::find(tried, tried + tried_count, offset) != tried + tried_count) return;
    if (tried_count < std::size(tried)) tried[tried_count++] = offset;
    const int64_t instant = local - offset;
    if (zone_offset_at(z, instant).offset != offset) return;
    // Keep the two earliest distinct instants, in order.
    uint32_t at = 0;
    while (at < r.count && r.instants[at] < instant) ++at;
    if (at == 2 || (at < r.count && r.instants[at] == instant)) return;
    if (r.count == 2) r.count = 1;  // the later one drops out
    for (uint32_t i = r.count; i > at; --i) {
      r.instants[i] = r.instants[i - 1];
      r.offsets[i] = r.offsets[i - 1];
    }
    r.instants[at] = instant;
    r.offsets[at] = offset;
    ++r.count;
  });
  return r;
}

}  // namespace keldra
