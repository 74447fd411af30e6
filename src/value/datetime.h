// Date-times and durations: the records, parsing, saturating arithmetic and
// text forms. The calendar is proleptic Gregorian over years -262143..+262142,
// computed here (std::chrono::year is too narrow for that range).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldra {

// An instant in UTC that remembers whether its text carried an offset.
// Field order and widths are fixed: ArenaValue embeds the five words inline.
struct DateTimeValue {
  uint32_t kind = 0;        // 0: read without an offset; 1: with an offset (or Z), or derived from one
  int32_t offset = 0;       // seconds east of UTC; always 0 for kind 0 so copies are deterministic
  int32_t date = 0;         // days since 1970-01-01; integer order is calendar order
  uint32_t secs = 0;        // seconds since midnight, 0..86399
  uint32_t nanos = 0;       // 0..999999999; 1000000000..1999999999 mark a leap second (second 59 + 1 s)
};
static_assert(sizeof(DateTimeValue) == 20);

// A signed span: seconds plus nanoseconds in 0..999999999 (-0.5 s is -1 s + 500000000 ns).
struct Duration {
  int64_t secs = 0;
  int32_t nanos = 0;
};

inline constexpr uint32_t kDateTimeNaive = 0;   // read without an offset
inline constexpr uint32_t kDateTimeOffset = 1;  // read with an offset, or derived from such a value

inline constexpr uint32_t kNanosPerSec = 1000000000;
inline constexpr uint32_t kSecsPerDay = 86400;

// ---- proleptic Gregorian calendar ----

// Division and remainder rounding toward negative infinity (b > 0).
constexpr int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }
constexpr int64_t floor_mod(int64_t a, int64_t b) { return a % b < 0 ? a % b + b : a % b; }

inline constexpr int64_t kMinYear = -262143;
inline constexpr int64_t kMaxYear = 262142;

struct CivilDate {
  int64_t year = 1970;
  uint32_t month = 1;  // 1..12
  uint32_t day = 1;    // 1..31
};

constexpr bool is_leap_year(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

constexpr uint32_t days_in_month(int64_t y, uint32_t m) {
  constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

// A real calendar day; the year is not limited here (the callers bound it).
constexpr bool is_valid_date(int64_t y, uint32_t m, uint32_t d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

// Days since 1970-01-01 of a valid date. Exact for any year whose day count
// fits in 64 bits; the era arithmetic floors, so negative years work too.
constexpr int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;                                    // 0..399
  const int64_t mp = m > 2 ? m - 3 : m + 9;                              // March = 0
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(d) - 1;  // 0..365
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;             // 0..146096
  return era * 146097 + doe - 719468;
}

constexpr CivilDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                  // 0..146096
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // 0..399
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // 0..365
  const int64_t mp = (5 * doy + 2) / 153;                                // 0..11
  const uint32_t d = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  const uint32_t m = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (m <= 2), m, d};
}

// Day of the week of a day number: 0 = Sunday .. 6 = Saturday (1970-01-01 was a Thursday).
constexpr uint32_t weekday_from_days(int64_t z) {
  return static_cast<uint32_t>(z >= -4 ? (z + 4) % 7 : (z + 5) % 7 + 6);
}

// Day of the year of a valid date: 1 = 1 January .. 365, or 366 in a leap year.
constexpr uint32_t day_of_year(int64_t y, uint32_t m, uint32_t d) {
  return static_cast<uint32_t>(days_from_civil(y, m, d) - days_from_civil(y, 1, 1) + 1);
}

// First and last supported days.
inline constexpr int32_t kMinDate = static_cast<int32_t>(days_from_civil(kMinYear, 1, 1));
inline constexpr int32_t kMaxDate = static_cast<int32_t>(days_from_civil(kMaxYear, 12, 31));

// -262143-01-01T00:00:00Z and +262142-12-31T23:59:59.999999999Z.
inline constexpr DateTimeValue kDateTimeMin{kDateTimeOffset, 0, kMinDate, 0, 0};
inline constexpr DateTimeValue kDateTimeMax{kDateTimeOffset, 0, kMaxDate, kSecsPerDay - 1, kNanosPerSec - 1};

// The same two instants as whole seconds since 1970-01-01T00:00:00Z.
inline constexpr int64_t kDateTimeMinSecs = int64_t{kMinDate} * kSecsPerDay;
inline constexpr int64_t kDateTimeMaxSecs = int64_t{kMaxDate} * kSecsPerDay + (kSecsPerDay - 1);

// The whole seconds of the instant since 1970-01-01T00:00:00Z (a leap second
// counts as the :59 it is stored with).
constexpr int64_t datetime_epoch_secs(const DateTimeValue& dt) { return int64_t{dt.date} * kSecsPerDay + dt.secs; }

// The date-time at `secs` since 1970-01-01T00:00:00Z plus `nanos`
// (0..999999999) with the given kind and offset (kept for kind 1 only); none
// when `secs` lies outside kDateTimeMinSecs..kDateTimeMaxSecs.
constexpr std::optional<DateTimeValue> datetime_from_epoch_secs(int64_t secs, uint32_t nanos, uint32_t kind,
                                                                int32_t offset) {
  if (secs < kDateTimeMinSecs || secs > kDateTimeMaxSecs) return std::nullopt;
  const int64_t date = floor_div(secs, kSecsPerDay);
  return DateTimeValue{kind, kind == kDateTimeNaive ? 0 : offset, static_cast<int32_t>(date),
                       static_cast<uint32_t>(secs - date * kSecsPerDay), nanos};
}

// +-(2^63 - 1) milliseconds.
inline constexpr Duration kDurationMin{-9223372036854776, 193000000};
inline constexpr Duration kDurationMax{9223372036854775, 807000000};

// ---- comparison: only the UTC instant takes part, never kind or offset ----

constexpr int datetime_compare(const DateTimeValue& a, const DateTimeValue& b) {
  if (a.date != b.date) return a.date < b.date ? -1 : 1;
  if (a.secs != b.secs) return a.secs < b.secs ? -1 : 1;
  if (a.nanos != b.nanos) return a.nanos < b.nanos ? -1 : 1;
  return 0;
}
constexpr bool datetime_equals(const DateTimeValue& a, const DateTimeValue& b) {
  return a.date == b.date && a.secs == b.secs && a.nanos == b.nanos;
}

constexpr int duration_compare(const Duration& a, const Duration& b) {
  if (a.secs != b.secs) return a.secs < b.secs ? -1 : 1;
  if (a.nanos != b.nanos) return a.nanos < b.nanos ? -1 : 1;
  return 0;
}
constexpr bool duration_equals(const Duration& a, const Duration& b) {
  return a.secs == b.secs && a.nanos == b.nanos;
}

// Seconds truncated toward zero (-0.5 s has 0 whole seconds).
constexpr int64_t duration_whole_secs(const Duration& d) {
  return d.secs < 0 && d.nanos > 0 ? d.secs + 1 : d.secs;
}

// ---- parsing: none on failure, the caller chooses the error ----

// "YYYY-MM-DDTHH:MM:SSZ"; RFC 3339 with a fraction and an offset (kind 1);
// or "YYYY-MM-DDTHH:MM:SS" without an offset (kind 0, taken as UTC).
std::optional<DateTimeValue> parse_datetime(std::string_view text);

// Components "<int><d|h|m|s>", each unit at most once: back to back ("1d2h",
// "-5s") or separated by colons ("1d:-2h:+3m:4s"). Whole seconds only.
std::optional<Duration> parse_duration(std::string_view text);

// ---- arithmetic: saturates, never fails ----

// Kind and offset of `dt` are kept. A non-zero move folds a leap second into
// the following second first, so results are never leap seconds.
DateTimeValue datetime_add_duration(const DateTimeValue& dt, const Duration& d);
DateTimeValue datetime_sub_duration(const DateTimeValue& dt, const Duration& d);

// a - b, exact (the range of instants fits well inside a Duration).
Duration datetime_since(const DateTimeValue& a, const DateTimeValue& b);

// The whole difference a - b in "days", "hours", "minutes", "seconds" or
// "milliseconds" (truncated toward zero); any other unit gives 0.
double datetime_diff_in_unit(const DateTimeValue& a, const DateTimeValue& b, std::string_view unit);

// Whether `unit` is exactly one of the five units datetime_diff_in_unit
// counts in (case-sensitive, nothing trimmed).
bool is_datetime_diff_unit(std::string_view unit) noexcept;

Duration duration_add(const Duration& a, const Duration& b);
Duration duration_sub(const Duration& a, const Duration& b);

// Scale the whole seconds by a float; the result carries no nanoseconds.
// Division by zero or by a magnitude below 2^-52 gives the maximum; a NaN
// product leaves the duration unchanged.
Duration duration_mul_f64(const Duration& d, double x);
Duration duration_div_f64(const Duration& d, double x);

// ---- text forms ----

// Longest texts: "+262142-12-31T23:59:60Z" (23) and "-106751991167d:-7h:-12m:-55s" (28).
inline constexpr size_t kDateTimeTextMax = 24;
inline constexpr size_t kDurationTextMax = 32;

// The UTC instant in whole seconds ending in "Z": "YYYY-MM-DDTHH:MM:SSZ" for
// years 0000-9999 (a leap second shows as :59), else a signed year of at
// least four digits ("+10000-01-01T00:00:00Z"; a leap second shows as :60).
// Writes into `out` (at least kDateTimeTextMax bytes) and returns the length.
size_t datetime_fmt(const DateTimeValue& dt, char* out);
std::string datetime_to_string(const DateTimeValue& dt);

// "{d}d:{h}h:{m}m:{s}s" of the whole seconds, each component signed
// ("-1d:-1h:-1m:-1s"). Writes into `out` (at least kDurationTextMax bytes).
size_t duration_fmt(const Duration& d, char* out);
std::string duration_to_string(const Duration& d);

}  // namespace keldra
