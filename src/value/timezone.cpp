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
static_assert(std::adjacent_find(std::begin(kZoneNames), std::end(kZoneNames), [](const ZoneName& a, const ZoneName& b) {
                return a.name == b.name;
              }) == std::end(kZoneNames));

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
        f.std_offset <= -86400 || f.std_offset >= 86400 || f.dst_offset <= -86400 || f.dst_offset >= 86400)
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

// The day (since 1970-01-01) that a rule date names in `year`.
int64_t rule_day(const RuleDate& d, int64_t year) {
  const int64_t jan1 = days_from_civil(year, 1, 1);
  switch (d.form) {
    case RuleDate::kJulianNoLeap:
      return jan1 + d.day - 1 + (is_leap_year(year) && d.day >= 60 ? 1 : 0);
    case RuleDate::kDayOfYear:
      return jan1 + d.day;
    case RuleDate::kMonthWeekDay:
      break;
  }
  const int64_t first = days_from_civil(year, d.month, 1);
  uint32_t day = 1 + (d.weekday + 7 - weekday_from_days(first)) % 7 + (d.week - 1) * 7u;
  while (day > days_in_month(year, d.month)) day -= 7;
  return first + day - 1;
}

// The instants at which `year`'s daylight time starts and ends.
int64_t dst_start(const FooterRule& f, int64_t year) {
  return rule_day(f.start, year) * kSecsPerDay64 + f.start.time - f.std_offset;
}
int64_t dst_end(const FooterRule& f, int64_t year) {
  return rule_day(f.end, year) * kSecsPerDay64 + f.end.time - f.dst_offset;
}

int64_t year_of(int64_t t) { return civil_from_days(floor_div(t, kSecsPerDay64)).year; }

// The footer rule's offset at `t`: that of the latest change at or before
// `t`. A rule's changes lie within about a week of their own year, so those
// of the year of `t`, the one after and the two before decide; at equal
// times the start of daylight time wins (a rule can keep it all year).
ZoneOffset footer_offset_at(const FooterRule& f, int64_t t) {
  const ZoneOffset standard{f.std_offset, kAbbreviations[f.std_abbreviation]};
  if (!f.has_dst) return standard;
  const int64_t y = year_of(t);
  int64_t latest = INT64_MIN;
  bool dst = false;
  for (int64_t year = y - 2; year <= y + 1; ++year) {
    const int64_t start = dst_start(f, year), end = dst_end(f, year);
    if (start <= t && start >= latest) {
      latest = start;
      dst = true;
    }
    if (end <= t && end > latest) {
      latest = end;
      dst = false;
    }
  }
  return dst ? ZoneOffset{f.dst_offset, kAbbreviations[f.dst_abbreviation]} : standard;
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
  offsets_in_window(z, local - 2 * kSecsPerDay64, local + 2 * kSecsPerDay64, [&](int32_t offset) {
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
