// Date-times and durations: the records, parsing, saturating arithmetic and
// text forms. The calendar is proleptic Gregorian over years -262143..+262142,
// computed here (std::chrono::year is too narrow for that range).
#pragma once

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

}  // namespace keldra
