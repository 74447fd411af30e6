#include "rules/operators/datetime/arith.h"

#include <optional>
#include <string_view>

namespace keldra {

namespace {

// The text of the only entry of a one-entry object keyed `key`, if its
// value is a text.
std::optional<std::string_view> wrapped_text(const ArenaValue& v, std::string_view key) noexcept {
  if (v.object_size() != 1) return std::nullopt;
  const ObjectEntry& e = v.object_data()[0];
  if (e.key() != key || !e.value.is_string()) return std::nullopt;
  return e.value.as_string();
}

Temporal datetime_or_none(std::optional<DateTimeValue> dt) noexcept {
  return dt ? Temporal::of(*dt) : Temporal::none();
}
Temporal duration_or_none(std::optional<Duration> d) noexcept { return d ? Temporal::of(*d) : Temporal::none(); }

const ArenaValue* text_cell(const char* text, size_t len, Arena& arena) {
  return arena_cell(arena, ArenaValue::string(arena.copy_text(std::string_view(text, len))));
}

}  // namespace

Temporal value_to_temporal(const ArenaValue& v) {
  switch (v.kind()) {
    case ValueKind::DateTime: return Temporal::of(v.as_datetime());
    case ValueKind::Duration: return Temporal::of(v.as_duration());
    case ValueKind::String: {
      const std::string_view text = v.as_string();
      if (std::optional<DateTimeValue> dt = parse_datetime(text)) return Temporal::of(*dt);
      return duration_or_none(parse_duration(text));
    }
    case ValueKind::Object:
      if (std::optional<std::string_view> text = wrapped_text(v, "datetime"))
        return datetime_or_none(parse_datetime(*text));
      if (std::optional<std::string_view> text = wrapped_text(v, "timestamp"))
        return duration_or_none(parse_duration(*text));
      return Temporal::none();
    default: return Temporal::none();
  }
}

Temporal temporal_add(const Temporal& a, const Temporal& b) {
  if (a.is_duration()) {
    if (b.is_duration()) return Temporal::of(duration_add(a.duration, b.duration));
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
  return t.is_duration() ? duration_string_value(t.duration, arena) : datetime_string_value(t.datetime, arena);
}

}  // namespace keldra
