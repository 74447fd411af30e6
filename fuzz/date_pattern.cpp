// Date patterns and time zones as the date operators use them. The input is
// three lines: a text, a rule's date pattern (letter tokens or strftime
// directives; converted as rules' patterns are) and a zone name.
//
// The text is read by the pattern and, in the zone, resolved to its
// instants; and the text read as a date-time is written by the pattern in
// the zone. Besides running clean: a pattern that reads also writes; what a
// pattern of unambiguous fields reads, written and read again, is the same
// wall-clock time; and each instant a local time resolves to shows that
// local time under the offset the zone has at that instant.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "value/arena.h"
#include "value/date_pattern.h"
#include "value/datetime.h"
#include "value/timezone.h"

namespace keldra::fuzz {
namespace {

// Whether every field of `pattern` reads back what it writes, whatever the
// date-time (for years 0000-9999): no flags, no field whose width varies or
// whose reading needs another field (%y, %C, %I and %l without %p, %Z), and
// every directive followed by the end or a byte no field can take (not a
// letter, digit, space, sign or dot).
bool fields_read_back(std::string_view pattern) {
  bool has_ampm = false;
  for (size_t i = 0; i + 1 < pattern.size(); ++i)
    if (pattern[i] == '%' && (pattern[i + 1] == 'p' || pattern[i + 1] == 'P')) has_ampm = true;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (++i == pattern.size()) return false;
    std::string_view directive = pattern.substr(i, 1);
    if (pattern[i] == '.' || pattern[i] == ':') {
      const size_t end = pattern.find_first_of("fz", i);
      if (end == std::string_view::npos) return false;
      directive = pattern.substr(i, end - i + 1);
      i = end;
    }
    static constexpr std::string_view kSafe = "YmdHMSjbhBaAuwpPzFTRXcfekrnt%";
    const bool twelve_hours = directive == "I" || directive == "l";
    if (directive.size() == 1 && kSafe.find(directive[0]) == std::string_view::npos && !(twelve_hours && has_ampm))
      return false;
    if (directive == "%" || directive == "n" || directive == "t") continue;
    if (i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      const bool taken = (next >= '0' && next <= '9') || (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                         next == ' ' || next == '+' || next == '-' || next == '.' || next == '%' ||
                         static_cast<unsigned char>(next) >= 0x80;
      if (taken) return false;
    }
  }
  return true;
}

bool same_local(const LocalDateTime& a, const LocalDateTime& b) {
  return a.days == b.days && a.secs == b.secs && a.nanos == b.nanos;
}

std::string describe(const LocalDateTime& t) {
  return std::to_string(t.days) + "d " + std::to_string(t.secs) + "s " + std::to_string(t.nanos) + "ns";
}

void check_reading(std::string_view text, std::string_view pattern, const std::optional<TimeZone>& zone,
                   Arena& arena) {
  const auto local = parse_date_pattern(text, pattern);
  if (!local) return;
  check(local->secs < kSecsPerDay && local->nanos < kNanosPerSec, "a local time read is a time of day", text);
  ArenaText written(arena);
  check(format_date_pattern(pattern, *local, 0, "UTC", written), "a pattern that reads also writes", pattern);
  const int64_t year = civil_from_days(local->days).year;
  if (year >= 0 && year <= 9999 && fields_read_back(pattern)) {
    const auto again = parse_date_pattern(written.view(), pattern);
    check(again && same_local(*again, *local), "a local time written by its pattern reads back", written.view(),
          again ? describe(*again) : "none");
  }
  if (!zone) return;
  const int64_t secs = local_epoch_secs(*local);
  const LocalTimeInstants r = zone->resolve_local(secs);
  check(r.count <= 2, "a local time has at most two instants");
  for (uint32_t i = 0; i < r.count; ++i) {
    check(r.instants[i] + r.offsets[i] == secs, "an instant of a local time shows it under its offset");
    check(zone->offset_at(r.instants[i]).offset == r.offsets[i], "an instant's offset is the zone's offset then",
          text, std::to_string(r.offsets[i]));
    (void)datetime_from_epoch_secs(r.instants[i], local->nanos, kDateTimeOffset, r.offsets[i]);
  }
  check(r.count < 2 || r.instants[0] < r.instants[1], "a fold's instants come in order");
}

void check_writing(std::string_view text, std::string_view pattern, const std::optional<TimeZone>& zone,
                   Arena& arena) {
  const auto dt = parse_datetime(text);
  if (!dt) return;
  ZoneOffset in_force{0, "UTC"};
  if (zone) in_force = zone->offset_at(datetime_epoch_secs(*dt));
  (void)format_utc_offset(in_force.offset, arena);
  ArenaText written(arena);
  (void)format_date_pattern(pattern, local_datetime(*dt, in_force.offset), in_force.offset, in_force.abbreviation,
                            written);
}

void run(std::string_view input) {
  const FirstLine text = split_first_line(input);
  const FirstLine pattern_line = split_first_line(text.rest.value_or(""));
  const std::optional<TimeZone> zone = find_time_zone(pattern_line.rest.value_or(""));
  Arena arena;
  const std::string_view pattern = convert_date_format(pattern_line.line, arena);
  check_reading(text.line, pattern, zone, arena);
  check_writing(text.line, pattern, zone, arena);
}

}  // namespace
}  // namespace keldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keldra::fuzz::run(keldra::fuzz::input_text(data, size));
  return 0;
}
