// Date-times and durations as operands of the arithmetic: how an operand is
// recognised as one, how two of them combine, and the text a result is
// returned as.
//
// Results of date-time and duration arithmetic leave as text, never as
// date-time or duration values; a later operator reads the text back.
#pragma once

#include <cstdint>

#include "value/arena.h"
#include "value/datetime.h"
#include "value/value.h"

namespace keldra {

// A date-time, a duration, or neither.
struct Temporal {
  enum class Tag : uint8_t { DateTime = 0, Duration = 1, None = 2 };
  Tag tag = Tag::None;
  DateTimeValue datetime;  // DateTime only
  Duration duration;       // Duration only

  static Temporal none() noexcept { return Temporal{}; }
  static Temporal of(const DateTimeValue& dt) noexcept { return Temporal{Tag::DateTime, dt, {}}; }
  static Temporal of(const Duration& d) noexcept { return Temporal{Tag::Duration, {}, d}; }

  bool is_datetime() const noexcept { return tag == Tag::DateTime; }
  bool is_duration() const noexcept { return tag == Tag::Duration; }
  bool is_none() const noexcept { return tag == Tag::None; }
};

// The first that applies: a date-time value; {"datetime": text} whose text
// reads as a date-time; a text that reads as a date-time; a duration value;
// {"timestamp": text} whose text reads as a duration; a text that reads as a
// duration; otherwise none. Never fails, allocates nothing.
Temporal value_to_temporal(const ArenaValue& value);

// The sum of two recognised operands: duration + duration, date-time +
// duration and duration + date-time (the date-time moved). Two date-times,
// or an operand that is neither, have no sum. Saturates, never fails.
Temporal temporal_add(const Temporal& a, const Temporal& b);

// a - b: date-time - date-time (the duration between the instants),
// date-time - duration, duration - duration. A duration minus a date-time,
// or an operand that is neither, has no difference. Saturates, never fails.
Temporal temporal_sub(const Temporal& a, const Temporal& b);

// New arena strings holding a date-time's text (its UTC instant, ending in
// "Z") or a duration's text ("1d:2h:3m:4s").
const ArenaValue* datetime_string_value(const DateTimeValue& dt, Arena& arena);
const ArenaValue* duration_string_value(const Duration& d, Arena& arena);

// The text of a date-time or a duration as a new arena string: a duration
// when `t` holds one, otherwise its date-time.
const ArenaValue* temporal_to_string_value(const Temporal& t, Arena& arena);

}  // namespace keldra
