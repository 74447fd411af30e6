// The IANA time-zone database, embedded: zone and link names, and each zone's
// offsets and abbreviations over the whole supported range of instants.
//
// The data is generated from the system's tzdata by tools/gen_tz_names.js and
// compiled in; nothing is read from the file system or the environment at run
// time, so a zone name from a rule or from data is only ever compared with the
// embedded names. Lookups and offsets allocate nothing, take no locks and may
// run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace keldra {

// The tzdata release the embedded database was generated from ("2025b").
std::string_view time_zone_database_version();

// Instants and local times are whole seconds since 1970-01-01T00:00:00 (UTC
// for an instant, the zone's wall clock for a local time). Any 64-bit value is
// accepted; outside kDateTimeMinSecs..kDateTimeMaxSecs (value/datetime.h),
// widened by three days, a zone answers as at the nearer end of that span.

// A zone's offset from UTC and its abbreviation at one instant.
struct ZoneOffset {
  // Total seconds east of UTC (standard plus daylight time); may carry
  // seconds (New York's local mean time is -4:56:02).
  int32_t offset = 0;
  // "EST", "CEST", "LMT", or numeric: the sign, two digits of hours and, when
  // not zero, two of minutes ("-03", "+0530", "+0545"); "-00" where a place
  // had no local time yet. Static storage.
  std::string_view abbreviation;
};

// The instants at which a zone's wall clock shows one local time.
struct LocalTimeInstants {
  uint32_t count = 0;        // 0: a gap (skipped when the clocks went forward); 1; 2: a fold (shown twice)
  int32_t offsets[2] = {};   // the offset in force at each instant, earlier instant first
  int64_t instants[2] = {};  // local time minus offsets[i]; instants[0] < instants[1]
};

// A zone of the embedded database. A small value that refers to static data;
// a link name gives the same TimeZone as the zone it names.
class TimeZone {
 public:
  // The offset and abbreviation in force at `utc_secs`. Before a zone's first
  // transition its first local time type holds (the local mean time of most
  // zones); after its last stored transition, its rule for the future does
  // (standard and daylight time by month, week and day, or a fixed offset).
  ZoneOffset offset_at(int64_t utc_secs) const;

  // The instants whose local time in this zone is `local_secs`. A fold gives
  // the instant under the offset in force before the change first; a
  // third reading, which no zone of the database has, would be left out.
  LocalTimeInstants resolve_local(int64_t local_secs) const;

  friend bool operator==(TimeZone a, TimeZone b) noexcept { return a.index_ == b.index_; }

 private:
  friend std::optional<TimeZone> find_time_zone(std::string_view name) noexcept;
  explicit TimeZone(uint16_t index) noexcept : index_(index) {}
  uint16_t index_;
};

// The zone with this exact, case-sensitive zone or link name ("Europe/Paris",
// "US/Eastern", "UTC"); none for any other text ("utc", "Z", paths, names
// with blanks). A binary search over static names: no allocation.
std::optional<TimeZone> find_time_zone(std::string_view name) noexcept;

// Whether find_time_zone knows the name.
bool is_known_time_zone(std::string_view name) noexcept;

}  // namespace keldra
