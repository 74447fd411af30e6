#include "rules/operators/datetime/operators.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "rules/engine/operators.h"
#include "rules/engine/quote.h"
#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"
#include "rules/operators/comparison/equality.h"
#include "rules/operators/datetime/arith.h"
#include "rules/operators/numeric_reading.h"
#include "value/cut_text.h"
#include "value/date_pattern.h"
#include "value/timezone.h"

namespace keldra {

namespace {

EvalResult fail(ErrorText message) { return unexpected(invalid_arguments_error(std::move(message))); }

// Below the operator's minimum: its own message from the table row.
bool too_few(OperatorId id, size_t argc) noexcept { return argc < arity_min(operator_arity(id)); }
EvalResult too_few_error(OperatorId id) { return fail(ErrorText::borrowed(operator_traits(id).too_few_args.text)); }

const ArenaValue* text_value(std::string_view text, Arena& arena) {
  return text.empty() ? static_empty_string() : arena_cell(arena, ArenaValue::string(text));
}

// The third argument of `parse_date` and `format_date`, evaluated once the
// first two were accepted: a zone of the database by its exact name.
Result<TimeZone> zone_argument(const CompiledNode* args, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* zone, eval_node(args[2], ctx, engine, arena));
  if (!zone->is_string()) return unexpected(invalid_arguments_error("Timezone must be a string"));
  const std::string_view name = zone->as_string();
  if (const std::optional<TimeZone> found = find_time_zone(name)) return *found;
  std::string message = "Unknown timezone: ";
  append_cut_text(message, name);
  return unexpected(invalid_arguments_error(std::move(message)));
}

// The instant at which `zone`'s clock shows `local`: the earlier one of a
// local time shown twice; none for a local time the zone skips, or when an
// instant it names lies outside the supported range.
std::optional<DateTimeValue> place_in_zone(const LocalDateTime& local, TimeZone zone) noexcept {
  const LocalTimeInstants r = zone.resolve_local(local_epoch_secs(local));
  if (r.count == 0) return std::nullopt;
  for (uint32_t i = 1; i < r.count; ++i)
    if (!datetime_from_epoch_secs(r.instants[i], local.nanos, kDateTimeOffset, r.offsets[i])) return std::nullopt;
  return datetime_from_epoch_secs(r.instants[0], local.nanos, kDateTimeOffset, r.offsets[0]);
}

// `dt` written by the rule pattern `pattern` on the clock `offset` east of
// UTC, %Z showing `label`. The pattern and the text written are charged as
// texts are (a pattern from the data may be long, and the text grows with
// it), so that the arena grows with the operations charged.
EvalResult format_in(const DateTimeValue& dt, std::string_view pattern, int32_t offset, std::string_view label,
                     EvalContext& ctx, Arena& arena) {
  KELDRA_TRY(charge_byte_cost(ctx, pattern.size()));
  const std::string_view converted = convert_date_format(pattern, arena);
  ArenaText out(arena);
  if (!format_date_pattern(converted, local_datetime(dt, offset), offset, label, out))
    return fail("Invalid date format");
  out.shrink_to_fit();
  KELDRA_TRY(charge_byte_cost(ctx, out.view().size()));
  return text_value(out.view(), arena);
}

}  // namespace

DateTimeValue datetime_at_clock(std::chrono::system_clock::time_point t) noexcept {
  // Split by floor division: a whole-second time point of its own could
  // overflow near the ends of the clock's range.
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const int64_t secs = std::clamp<int64_t>(floor_div(ns, kNanosPerSec), kDateTimeMinSecs, kDateTimeMaxSecs);
  return *datetime_from_epoch_secs(secs, static_cast<uint32_t>(floor_mod(ns, kNanosPerSec)), kDateTimeOffset, 0);
}

// ---- datetime, timestamp ----

// The argument itself when it is {"datetime": text} (the text unread) or a
// text that reads as a date-time (charged as read).
EvalResult eval_datetime(KELDRA_ENTRY_PARAMS_Standard) {
  if (too_few(OperatorId::Datetime, argc)) return too_few_error(OperatorId::Datetime);
  KELDRA_TRY_ASSIGN(const ArenaValue* x, eval_node(args[0], ctx, engine, arena));
  if (x->is_string()) KELDRA_TRY(charge_reading(ctx, *x));
  const bool accepted = x->is_object() ? single_entry_text(*x, "datetime").has_value()
                                       : x->is_string() && parse_datetime(x->as_string()).has_value();
  if (!accepted) return fail("Invalid datetime format");
  return x;
}

// The argument itself when it is {"timestamp": text} (the text unread); a
// duration text (charged as read) becomes its canonical text.
EvalResult eval_timestamp(KELDRA_ENTRY_PARAMS_Standard) {
  if (too_few(OperatorId::Timestamp, argc)) return too_few_error(OperatorId::Timestamp);
  KELDRA_TRY_ASSIGN(const ArenaValue* x, eval_node(args[0], ctx, engine, arena));
  if (x->is_object()) {
    if (single_entry_text(*x, "timestamp")) return x;
  } else if (x->is_string()) {
    KELDRA_TRY(charge_reading(ctx, *x));
    if (const std::optional<Duration> d = parse_duration(x->as_string())) return duration_string_value(*d, arena);
  }
  return fail("Invalid duration format");
}

// ---- parse_date ----

// Text and pattern first; then, for a third argument, the zone (its kind and
// name are judged before the text is read).
EvalResult eval_parse_date(KELDRA_ENTRY_PARAMS_Standard) {
  if (too_few(OperatorId::ParseDate, argc)) return too_few_error(OperatorId::ParseDate);
  KELDRA_TRY_ASSIGN(const ArenaValue* text, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* format, eval_node(args[1], ctx, engine, arena));
  if (!text->is_string() || !format->is_string()) return fail("Failed to parse date");
  // The pattern is copied as it is converted: charged as a text.
  KELDRA_TRY(charge_byte_cost(ctx, format->as_string().size()));
  const std::string_view pattern = convert_date_format(format->as_string(), arena);
  std::optional<TimeZone> zone;
  if (argc >= 3) {
    KELDRA_TRY_ASSIGN(zone, zone_argument(args, ctx, engine, arena));
  }
  // The text is read by the pattern, at most whole.
  KELDRA_TRY(charge_reading(ctx, *text));
  const std::optional<LocalDateTime> local = parse_date_pattern(text->as_string(), pattern);
  if (!local) return fail("Failed to parse date");
  if (!zone) {
    // The reader keeps to the supported years, so the local time is an instant.
    const std::optional<DateTimeValue> dt = datetime_from_epoch_secs(local_epoch_secs(*local), local->nanos,
                                                                     kDateTimeNaive, 0);
    if (!dt) return fail("Failed to parse date");
    return datetime_string_value(*dt, arena);
  }
  const std::optional<DateTimeValue> dt = place_in_zone(*local, *zone);
  if (!dt) return fail("Nonexistent local time for timezone");
  return datetime_string_value(*dt, arena);
}

// ---- format_date ----

// The date-time's UTC fields, or with a third argument the zone's local
// ones. The pattern "z" alone is the offset: the text's own without a zone,
// the zone's at the instant with one.
EvalResult eval_format_date(KELDRA_ENTRY_PARAMS_Standard) {
  if (too_few(OperatorId::FormatDate, argc)) return too_few_error(OperatorId::FormatDate);
  KELDRA_TRY_ASSIGN(const ArenaValue* date, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* format, eval_node(args[1], ctx, engine, arena));
  KELDRA_TRY(charge_reading(ctx, *date));
  const std::optional<DateTimeValue> dt = datetime_reading(*date);
  if (!dt || !format->is_string()) return fail("Failed to format date");
  const std::string_view pattern = format->as_string();
  if (argc < 3) {
    // A text without an offset stores 0.
    if (pattern == "z") return text_value(format_utc_offset(dt->offset, arena), arena);
    return format_in(*dt, pattern, 0, "UTC", ctx, arena);
  }
  KELDRA_TRY_ASSIGN(const TimeZone zone, zone_argument(args, ctx, engine, arena));
  const ZoneOffset at = zone.offset_at(datetime_epoch_secs(*dt));
  if (pattern == "z") return text_value(format_utc_offset(at.offset, arena), arena);
  return format_in(*dt, pattern, at.offset, at.abbreviation, ctx, arena);
}

// ---- date_diff ----

// All three arguments are evaluated before any is judged; bad dates or a
// unit that is no text come before an unknown unit's name.
EvalResult eval_date_diff(KELDRA_ENTRY_PARAMS_Standard) {
  if (too_few(OperatorId::DateDiff, argc)) return too_few_error(OperatorId::DateDiff);
  KELDRA_TRY_ASSIGN(const ArenaValue* first, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* second, eval_node(args[1], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* unit, eval_node(args[2], ctx, engine, arena));
  KELDRA_TRY(charge_readings(ctx, *first, *second));
  const std::optional<DateTimeValue> a = datetime_reading(*first);
  const std::optional<DateTimeValue> b = datetime_reading(*second);
  if (!a || !b || !unit->is_string()) return fail("Failed to calculate date difference");
  const std::string_view name = unit->as_string();
  if (!is_datetime_diff_unit(name)) {
    std::string message = "date_diff: unknown unit ";
    const QuotedPart part = quoted_part(name);
    append_quoted_keeping_marks(message, part.kept);
    if (part.cut) message.append(kCutMark);
    message.append(" (expected days, hours, minutes, seconds, or milliseconds)");
    return fail(std::move(message));
  }
  // Whole units of a span within the supported range fit easily in 64 bits.
  return arena_integer(arena, static_cast<int64_t>(datetime_diff_in_unit(*a, *b, name)));
}

// ---- now ----

EvalResult eval_now(KELDRA_ENTRY_PARAMS_ArenaOnly) {
  return datetime_string_value(datetime_at_clock(std::chrono::system_clock::now()), arena);
}

}  // namespace keldra
