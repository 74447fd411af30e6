// The operators' equality, loose (`==`, `!=`) and strict (`===`, `!==`, and
// every operator that matches values: `in`, `switch`, `group_by`,
// `distinct`, the fast item tests).
//
// Texts that look like date-times or durations, and the one-entry objects
// {"datetime": text} and {"timestamp": text}, compare as the instants and
// spans they denote in both modes. Arrays and objects compare structurally,
// charged to the operation budget, and so are long texts (see "What
// comparing texts costs" below). Loose mode coerces between null,
// booleans, numbers and texts; a loose comparison that cannot be made fails
// with InvalidArguments "NaN" while `loose_equality_errors` is on, and is
// false otherwise. This is not `value_equals` of the value layer, whose
// object rule differs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/value/lookup.h"
#include "rules/engine/engine_config.h"
#include "rules/error/result.h"
#include "rules/operators/arguments.h"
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

// Whether a text begins with an ASCII digit: only such a text can look like
// a date-time or a duration, so only such a text is read past its first
// byte by `looks_temporal`, and then by the readings.
inline bool begins_with_digit(std::string_view text) noexcept {
  return !text.empty() && static_cast<unsigned char>(text[0] - '0') <= 9;
}

// ---- what comparing texts costs ----
//
// A comparison charges, before it reads texts, one operation per 64 bytes of
// what it reads (the rate of `charge_byte_cost`), so that texts under 64
// bytes cost nothing more and no comparison reads much more than 64 bytes
// per operation charged:
//  - two texts: the shorter, which the byte comparison and the date-time and
//    duration test read; and when the shorter may be a date-time or a
//    duration and the longer begins with a digit, the longer as well, which
//    the test and the readings then read whole;
//  - a text against an array, an object, a date-time or a duration: the
//    text, when it begins with a digit (the test and the readings read it);
//    in loose mode a text against a number: the text, read as a number;
//  - a one-entry {"datetime": text} or {"timestamp": text} object read for
//    its date-time or duration: its text;
//  - two tensors: the shorter data;
//  - inside arrays and objects, every pair of texts or of tensors compared:
//    the shorter; every pair of objects of n entries: n times the bytes of
//    the keys of both, whose comparisons their n * n charge counts.
// The order of `>`, `>=`, `<`, `<=` charges two texts as equality does, and
// a text against any other value whole (ordering_texts_cost).

// The byte cost of comparing texts `a` and `b` (either order).
uint64_t text_pair_cost_long(std::string_view a, std::string_view b) noexcept;
[[gnu::always_inline]] inline uint64_t text_pair_cost(std::string_view a, std::string_view b) noexcept {
  if ((a.size() | b.size()) < kBytesPerOperation) [[likely]]
    return 0;
  return text_pair_cost_long(a, b);
}

// The byte cost of the texts of two values that equality compares, of kinds
// `ka` and `kb`, with their texts `ta` and `tb` (empty for values that are
// no texts): the first two cases above, without the objects' and tensors'.
// Charges nothing; a fast path reads it to tell whether the general path
// would charge.
uint64_t texts_cost_long(ValueKind ka, std::string_view ta, ValueKind kb, std::string_view tb, bool strict) noexcept;
[[gnu::always_inline]] inline uint64_t texts_cost(ValueKind ka, std::string_view ta, ValueKind kb, std::string_view tb,
                                                  bool strict) noexcept {
  if ((ta.size() | tb.size()) < kBytesPerOperation) [[likely]]
    return 0;
  return texts_cost_long(ka, ta, kb, tb, strict);
}

// The same for two values in place.
uint64_t values_texts_cost(const ArenaValue& a, const ArenaValue& b, bool strict) noexcept;

// The byte cost of ordering `left` against `right` (their texts only).
uint64_t ordering_texts_cost(const ArenaValue& left, const ArenaValue& right) noexcept;

// The byte cost of one comparison of the bytes of two values of one kind,
// texts or tensors, as `sort` and the members of arrays and objects compare
// them: the shorter; 0 for every other pair.
[[gnu::always_inline]] inline uint64_t compared_bytes_cost(const ArenaValue& a, const ArenaValue& b) noexcept {
  if (a.kind() != b.kind()) return 0;
  if (a.is_string()) return byte_cost(std::min(a.string_size(), b.string_size()));
  if (a.is_tensor()) return byte_cost(std::min(a.as_tensor().byte_len, b.as_tensor().byte_len));
  return 0;
}

// A cost of operations charged, when there is one; none changes nothing.
[[nodiscard]] inline Result<void> charge_cost(EvalContext& ctx, uint64_t cost) noexcept {
  if (cost == 0) [[likely]]
    return {};
  return charge_operations(ctx, cost);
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
// size n charge n * n (saturating) and their keys' byte cost, at every
// nested pair; each left entry meets the first right entry with its key.
// Anything else by `value_equals`, texts and tensors charged their bytes.
// Fails only with BudgetExceeded, and when the thread's stack is too small
// for the values' nesting.
Result<bool> deep_equal(const ArenaValue& a, const ArenaValue& b, EvalContext& ctx);

// The loose table for values that did not take the date-time and duration
// route (two arrays excepted: `values_equal` decides them).
Result<bool> loose_equal(const ArenaValue& a, const ArenaValue& b, const EngineConfig& config);

// InvalidArguments "NaN" while `loose_equality_errors` is on, else false.
Result<bool> loose_mismatch(const EngineConfig& config);

// `values_equal` for every pair: the texts' byte cost charged, the
// date-time and duration route, then the strict or the loose rules.
Result<bool> values_equal_general(const ArenaValue& a, const ArenaValue& b, bool strict, const EngineConfig& config,
                                  EvalContext& ctx);

// The equality of `==` (strict false) and `===` (strict true). Fails with
// BudgetExceeded, or in loose mode with InvalidArguments "NaN". Two numbers,
// and two texts under 64 bytes of which one cannot be temporal, are decided
// inline (both modes agree on them, and they cost nothing).
inline Result<bool> values_equal(const ArenaValue& a, const ArenaValue& b, bool strict, const EngineConfig& config,
                                 EvalContext& ctx) {
  if (a.kind() == b.kind()) {
    if (a.is_string()) {
      if ((a.string_size() | b.string_size()) < kBytesPerOperation &&
          (!looks_temporal(a.as_string()) || !looks_temporal(b.as_string())))
        return a.string_size() == b.string_size() && key_bytes_equal(a.string_data(), b.string_data(), a.string_size());
    } else if (a.is_number()) {
      return number_equals(a.as_number(), b.as_number());
    }
  }
  return values_equal_general(a, b, strict, config, ctx);
}

}  // namespace keldra
