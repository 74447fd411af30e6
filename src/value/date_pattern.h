// Date patterns: the rules' letter tokens ("yyyy-MM-dd HH:mm"), the
// strftime-style patterns they become ("%Y-%m-%d %H:%M"), and the reader and
// writer of those patterns. English names; no locale, no environment, no
// allocation outside the arena the caller passes.
//
// Directives, for both the reader and the writer (anything else after a "%",
// and a "%" that ends the pattern, makes the pattern invalid):
//   %Y year: 0000..9999 as four digits, other years signed ("+10000", "-0001")
//   %C century, floor(year / 100), signed like %Y outside 0000..9999 ("+100");
//   %y year mod 100 as two digits (%C%y is the year)
//   %m month 01..12; %b, %h "Jan"; %B "January"
//   %d day 01..31; %e day space-padded (" 5"); %j day of the year 001..366
//   %a "Mon"; %A "Monday"; %u weekday 1..7 (Monday 1); %w weekday 0..6 (Sunday 0)
//   %H hour 00..23; %k hour space-padded; %I hour 01..12; %l hour 01..12 space-padded
//   %p "AM"/"PM"; %P "am"/"pm"
//   %M minute 00..59; %S second 00..59
//   %f nanoseconds, nine digits; %.f "." and 3, 6 or 9 digits, the fewest that
//   are exact, or nothing when the fraction is 0; %.3f, %.6f, %.9f "." and
//   exactly that many digits (truncated)
//   %z offset "+hhmm" and %:z "+hh:mm" (seconds of the offset dropped)
//   %Z the label: the zone's abbreviation, or "UTC"
//   %D = %m/%d/%y; %F = %Y-%m-%d; %T = %H:%M:%S; %R = %H:%M; %r = %I:%M:%S %p;
//   %c = %a %b %e %H:%M:%S %Y; %x = %m/%d/%y; %X = %H:%M:%S
//   %n newline; %t tab; %% "%"
// A flag may stand between the "%" and a numeric directive (%Y %C %y %m %d %e
// %j %u %w %H %k %I %l %M %S): "-" no padding, "_" pad with spaces, "0" pad
// with zeros. A flag before any other directive is invalid.
//
// With a zone (value/timezone.h), for a date-time `dt` and a rule pattern `p`:
//   writing:  ZoneOffset o = zone.offset_at(datetime_epoch_secs(dt));
//             format_date_pattern(convert_date_format(p, arena), local_datetime(dt, o.offset),
//                                 o.offset, o.abbreviation, out)
//             (without a zone: local_datetime(dt, 0), offset 0, label "UTC");
//   reading:  std::optional<LocalDateTime> l = parse_date_pattern(text, convert_date_format(p, arena));
//             LocalTimeInstants r = zone.resolve_local(local_epoch_secs(*l));
//             then r.instants[0] (the earlier) with l->nanos, through
//             datetime_from_epoch_secs, which also tells an instant out of range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "value/arena.h"
#include "value/datetime.h"

namespace keldra {

// ---- tokens ----

// The strftime-style pattern of a rule's date pattern, written into `arena`:
// scanning left to right, "%" and the whole UTF-8 character after it are
// copied unchanged (a "%" that ends the pattern is copied alone); elsewhere
// the first of yyyy, MMMM, MMM, MM, dd, HH, mm, ss, EEEE, EEE that matches
// byte for byte becomes %Y, %B, %b, %m, %d, %H, %M, %S, %A or %a; every other
// character is copied unchanged. There is no quoting. Never fails; an empty
// pattern gives an empty text without allocating. Whether the result is a
// valid pattern is decided by the reader and the writer.
std::string_view convert_date_format(std::string_view pattern, Arena& arena);

// ---- wall-clock date-times ----

// A date and a time of day on some wall clock, without a zone.
struct LocalDateTime {
  int64_t days = 0;    // days since 1970-01-01, proleptic Gregorian
  uint32_t secs = 0;   // seconds since midnight, 0..86399
  uint32_t nanos = 0;  // 0..999999999
};

// The wall clock `offset` seconds east of UTC at the instant of `dt`,
// computed in 64 bits: near the ends of the supported range the day may lie
// just outside it, which the writer handles. A leap second shows as second
// 59 with the fraction of the second it is.
LocalDateTime local_datetime(const DateTimeValue& dt, int32_t offset);

// The local time as whole seconds since 1970-01-01T00:00:00 on its clock, the
// form TimeZone::resolve_local takes.
constexpr int64_t local_epoch_secs(const LocalDateTime& t) { return t.days * kSecsPerDay + t.secs; }

// ---- offsets ----

// "+0000" for 0 (a static text, nothing allocated); otherwise the sign, the
// whole hours and the remaining whole minutes of the magnitude, at least two
// digits each, in the arena ("+0530", "-0456" for -4:56:02; -30 s gives
// "-0000").
std::string_view format_utc_offset(int32_t offset, Arena& arena);

// ---- writer ----

// Appends `local` written by the strftime-style `pattern` to `out`; %z writes
// `offset` and %Z writes `label`. Returns false, having written nothing, when
// the pattern is invalid (see the top of this file); an empty pattern writes
// nothing and succeeds.
[[nodiscard]] bool format_date_pattern(std::string_view pattern, const LocalDateTime& local, int32_t offset,
                                       std::string_view label, ArenaText& out);

// ---- reader ----

// Reads the whole `text` by the strftime-style `pattern`. The result is the
// date and time read when the fields make a complete date (year, month and
// day, or year and day of the year) and a time of day (at least the hour and
// the minute; seconds and fraction default to 0); else the date alone at
// 00:00:00 when they make a complete date (the time fields read are then
// not used); else none. Also none when the pattern is invalid or the text
// does not match it to its last byte.
//
// How each directive reads:
// - literal characters, %n, %t and %% match exactly, case-sensitively;
// - numbers: ASCII digits, at most as many as the directive writes (%j 3, %u
//   and %w 1, the others 2), at least one; %y exactly two (one with "-");
//   space-padded forms (%e %k %l, or the "_" flag) allow leading spaces
//   within that width; %Y reads an optional sign, then up to 4 digits
//   unsigned or up to 6 signed, and %C the same with two digits fewer;
// - %y alone gives 1969..2068 (69..99 the 1900s); with %C, century * 100 + %y;
// - %b %h %B and %a %A read English month or weekday names, full or
//   three-letter, in any case; %p and %P read AM or PM in any case, and
//   with %I or %l make 12 AM hour 0 (without them the hour is AM);
// - %f reads 1 to 9 digits as a fraction of a second; %.f reads "." and 1
//   to 9 digits, or nothing when no "." and digit follow; %.3f %.6f %.9f read
//   "." and exactly that many digits;
// - %z reads "+hhmm", %:z "+hh:mm" (or "-"), and %Z one or more ASCII
//   letters; neither is applied or kept;
// - values out of range fail (month 13, second 60, day 31 in April, day 366
//   of a common year, a year outside -262143..262142), as does a field read
//   twice with two values, or a weekday or %C/%y that contradicts the date.
std::optional<LocalDateTime> parse_date_pattern(std::string_view text, std::string_view pattern);

}  // namespace keldra
