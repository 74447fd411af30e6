/*
 * Recognises operands as date-times or durations, adds or subtracts them, and writes the result as
 * arena text. An operand passes through `value_to_temporal` first, and the tag it gets selects the
 * arithmetic; a combination without a meaning yields none instead of an error.
 */
#include "rules/operators/datetime/arith.h"

#include <optional>
#include <string_view>

#include "rules/operators/comparison/equality.h"

namespace keldra {

namespace {

// The text is copied into the arena because callers pass a stack buffer that ends with their call.
const ArenaValue* text_cell(const char* text, size_t len, Arena& arena) {
  return arena_cell(arena, ArenaValue::string(arena.copy_text(std::string_view(text, len))));
}

}  // namespace

Temporal value_to_temporal(const ArenaValue& v) {
  // The date-time reading wins, so a duration is tried only when it fails.
  if (std::optional<DateTimeValue> dt = datetime_reading(v)) return Temporal::of(*dt);
  if (std::optional<Duration> d = duration_reading(v)) return Temporal::of(*d);
  return Temporal::none();
}

Temporal temporal_add(const Temporal& a, const Temporal& b) {
  if (a.is_duration()) {
    if (b.is_duration()) return Temporal::of(duration_add(a.duration, b.duration));
    // The operands change places here: the date-time on the right is moved by the duration on the
    // left.
    if (b.is_datetime()) return Temporal::of(datetime_add_duration(b.datetime, a.duration));
  } else if (a.is_datetime() && b.is_duration()) {
    return Temporal::of(datetime_add_duration(a.datetime, b.duration));
  }
  return Temporal::none();
}

Temporal temporal_sub(const Temporal& a, const Temporal& b) {
  if (a.is_datetime()) {
    if (b.is_datetime()) return Temporal::of(datetime_since(a.datetime, b.datetime));
    if (b.is_duration()) return Temporal::of(datetime_sub_duration(a.datetime, b.duration));
  } else if (a.is_duration() && b.is_duration()) {
    return Temporal::of(duration_sub(a.duration, b.duration));
  }
  return Temporal::none();
}

const ArenaValue* datetime_string_value(const DateTimeValue& dt, Arena& arena) {
  char buf[kDateTimeTextMax];
  return text_cell(buf, datetime_fmt(dt, buf), arena);
}

const ArenaValue* duration_string_value(const Duration& d, Arena& arena) {
  char buf[kDurationTextMax];
  return text_cell(buf, duration_fmt(d, buf), arena);
}

const ArenaValue* temporal_to_string_value(const Temporal& t, Arena& arena) {
  // A none value would also take the date-time branch, so it has to be ruled out before the call.
  return t.is_duration() ? duration_string_value(t.duration, arena) : datetime_string_value(t.datetime, arena);
}

}  // namespace keldra
