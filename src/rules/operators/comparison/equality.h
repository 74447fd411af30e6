// The operators' equality, loose (`==`, `!=`) and strict (`===`, `!==`, and
// every operator that matches values: `in`, `switch`, `group_by`,
// `distinct`, the fast item tests).
//
// Texts that look like date-times or durations, and the one-entry objects
// {"datetime": text} and {"timestamp": text}, compare as the instants and
// spans they denote in both modes. Arrays and objects compare structurally,
// charged to the operation budget. Loose mode coerces between null,
// booleans, numbers and texts; a loose comparison that cannot be made fails
// with InvalidArguments "NaN" while `loose_equality_errors` is on, and is
// false otherwise. This is not `value_equals` of the value layer, whose
// object rule differs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "rules/arena/context/eval_context.h"
#include "rules/engine/engine_config.h"
#include "rules/error/result.h"
#include "rules/arena/value/lookup.h"
#include "value/equality.h"
#include "value/value.h"

namespace keldra {

// Whether a text may denote a date-time or a duration: at least 2 bytes, an
// ASCII digit first, and either "-" at index 4 of a text of 10 bytes or
// more, or one of the bytes d, h, m, s somewhere.
inline bool looks_temporal(std::string_view text) noexcept {
  if (text.size() < 2 || static_cast<unsigned char>(text[0] - '0') > 9) return false;
  if (text.size() >= 10 && text[4] == '-') return true;
  for (char c : text)
    if (c == 'd' || c == 'h' || c == 'm' || c == 's') return true;
  return false;
}

// The number of fraction digits (0..9) of a text shaped
// YYYY-MM-DDTHH:MM:SS[.F{1,9}][Z|+HH:MM|-HH:MM] (digits not range-checked),
// or none.
std::optional<uint32_t> scan_rfc3339(std::string_view text) noexcept;

// Two texts of one RFC 3339 shape (same length, same fraction length, same
// zone part), which then compare by their bytes without being parsed.
bool same_rfc3339_shape(std::string_view a, std::string_view b) noexcept;

// The text of an object with exactly one entry, `key`, whose value is a
// text ({"datetime": text}); none otherwise. `v` must be an object.
std::optional<std::string_view> single_entry_text(const ArenaValue& v, std::string_view key) noexcept;

// The date-time a value stands for: a date-time value, a text that parses
// as one, or the one-entry object {"datetime": text} of such a text.
std::optional<DateTimeValue> datetime_reading(const ArenaValue& v) noexcept;
// The same for durations and {"timestamp": text}.
std::optional<Duration> duration_reading(const ArenaValue& v) noexcept;

// Structural equality. Arrays of equal length n charge n, objects of equal
// size n charge n * n (saturating), at every nested pair; each left entry
// meets the first right entry with its key. Anything else by `value_equals`.
// Fails only with BudgetExceeded, and when the thread's stack is too small
// for the values' nesting.
Result<bool> deep_equal(const ArenaValue& a, const ArenaValue& b, EvalContext& ctx);

// The loose table for values that did not take the date-time and duration
// route (two arrays excepted: `values_equal` decides them).
Result<bool> loose_equal(const ArenaValue& a, const ArenaValue& b, const EngineConfig& config);

// InvalidArguments "NaN" while `loose_equality_errors` is on, else false.
Result<bool> loose_mismatch(const EngineConfig& config);

// `values_equal` for every pair: the date-time and duration route, then
// the strict or the loose rules.
Result<bool> values_equal_general(const ArenaValue& a, const ArenaValue& b, bool strict, const EngineConfig& config,
                                  EvalContext& ctx);

// The equality of `==` (strict false) and `===` (strict true). Fails with
// BudgetExceeded, or in loose mode with InvalidArguments "NaN". Two numbers,
// and two texts of which one cannot be temporal, are decided inline (both
// modes agree on them).
inline Result<bool> values_equal(const ArenaValue& a, const ArenaValue& b, bool strict, const EngineConfig& config,
                                 EvalContext& ctx) {
  if (a.kind() == b.kind()) {
    if (a.is_string() && (!looks_temporal(a.as_string()) || !looks_temporal(b.as_string())))
      return a.string_size() == b.string_size() && key_bytes_equal(a.string_data(), b.string_data(), a.string_size());
    if (a.is_number()) return number_equals(a.as_number(), b.as_number());
  }
  return values_equal_general(a, b, strict, config, ctx);
}

}  // namespace keldra
