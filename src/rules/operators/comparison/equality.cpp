/*
 * Decides whether two values are equal under the loose or the strict rules, and prices the bytes a
 * comparison will read. `values_equal_general` drives it: it charges the texts first, then tries
 * to read both sides as date-times or as durations, and only then applies the strict rules or the
 * loose table. Arrays and objects go to `deep_equal`, which recurses through their members and
 * draws on the same operation budget in `ctx`. Charges come before the reads they pay for, so an
 * exhausted budget stops the work early. Failures travel up as `Result` errors, while a reading
 * that does not apply is an empty optional and lets the next rule try.
 */
#include "rules/operators/comparison/equality.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "rules/arena/value/lookup.h"
#include "rules/error/stack_error.h"
#include "value/datetime.h"
#include "value/equality.h"
#include "value/numeric_text.h"

namespace keldra {

namespace {

// From here on neighbouring doubles are at least 2 apart, so 2^53 and 2^53 + 1 become the same
// double.
constexpr double kTwoPow53 = 9007199254740992.0;
// One more than the largest int64_t, so range checks must exclude it, while -2^63 itself still
// fits.
constexpr double kTwoPow63 = 9223372036854775808.0;
// From this many entries on, the right-hand object of `deep_equal` is
// indexed by key instead of scanned once per left entry.
constexpr size_t kIndexedObjectMin = 64;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Clamps to `kNoBudget` on overflow; a wrapped sum would come out small and undercharge a huge
// comparison.
uint64_t saturating_add(uint64_t a, uint64_t b) noexcept {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kNoBudget : r;
}

// Whether a value's kind may take the date-time and duration route (a text
// only when it also looks like one).
bool route_kind(ValueKind k) noexcept {
  switch (k) {
    case ValueKind::Array:
    case ValueKind::Object:
    case ValueKind::DateTime:
    case ValueKind::Duration:
    case ValueKind::String: return true;
    default: return false;
  }
}

// Whether an operand may take the date-time and duration route.
bool temporal_candidate(const ArenaValue& v) noexcept {
  // The kind is tested before `as_string`, so a value that is no text is never read as one.
  return route_kind(v.kind()) && (!v.is_string() || looks_temporal(v.as_string()));
}

std::string_view text_or_empty(const ArenaValue& v) noexcept {
  return v.is_string() ? v.as_string() : std::string_view();
}

// The byte cost of the text of a one-entry {"datetime": text} or
// {"timestamp": text} object, which the readings read; 0 for any other value.
uint64_t form_text_cost(const ArenaValue& v) noexcept {
  // The size test must come first, since entry 0 exists only in a non-empty object.
  if (!v.is_object() || v.object_size() != 1) return 0;
  const ObjectEntry& e = v.object_data()[0];
  if (!e.value.is_string() || (e.key() != "datetime" && e.key() != "timestamp")) return 0;
  return byte_cost(e.value.string_size());
}

// A text against a value of another kind `other`.
uint64_t text_against_cost(std::string_view text, ValueKind other, bool strict) noexcept {
  // Null and booleans cost nothing because the loose table looks only at the text's length or
  // matches it against "true" or "false". Strict mode never parses a text as a number, hence the 0
  // there.
  switch (other) {
    case ValueKind::Array:
    case ValueKind::Object:
    case ValueKind::DateTime:
    case ValueKind::Duration: return begins_with_digit(text) ? byte_cost(text.size()) : 0;
    case ValueKind::Number: return strict ? 0 : byte_cost(text.size());
    default: return 0;
  }
}

// The bytes of an object's keys, each charged as a text.
uint64_t keys_cost(const ObjectEntry* entries, size_t n) noexcept {
  // Keys are priced one by one, not as a total: 100 keys of 10 bytes add 0, because each is under
  // 64 bytes.
  uint64_t cost = 0;
  for (size_t i = 0; i < n; ++i) cost += byte_cost(entries[i].key_len);
  return cost;
}

// Two texts by their bytes, unless both may denote date-times or durations:
// the shorter is tested first, so that the longer is read only when it must
// be; none when both may.
std::optional<bool> texts_equal_by_bytes(std::string_view a, std::string_view b) noexcept {
  const std::string_view shorter = a.size() <= b.size() ? a : b;
  const std::string_view longer = a.size() <= b.size() ? b : a;
  if (looks_temporal(shorter) && looks_temporal(longer)) return std::nullopt;
  return a.size() == b.size() && key_bytes_equal(a.data(), b.data(), a.size());
}

// The first entry of `entries` with `key`, or null.
const ObjectEntry* first_entry_with_key(const ObjectEntry* entries, size_t n, std::string_view key) noexcept {
  const size_t i = scan_keys(entries, n, key);
  return i < n ? &entries[i] : nullptr;
}

// A key that is a prefix of another sorts first, "ab" before "abc". `memcmp` is skipped when
// either key is empty, so it never receives an empty view's pointer, which may be null.
int compare_key_bytes(std::string_view a, std::string_view b) noexcept {
  const size_t common = std::min(a.size(), b.size());
  const int c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Entry order does not matter: the sizes must agree and each left key must find a partner on the
// right. Where the right side repeats a key, only its first entry is compared. Two empty objects
// are equal and charge nothing.
Result<bool> deep_equal_objects(const ArenaValue& a, const ArenaValue& b, EvalContext& ctx) {
  const size_t n = a.object_size();
  if (n != b.object_size()) return false;
  const ObjectEntry* left = a.object_data();
  const ObjectEntry* right = b.object_data();
  // n * n key comparisons, each reading up to a key of either side.
  const uint64_t keys = saturating_mul(n, saturating_add(keys_cost(left, n), keys_cost(right, n)));
  // Charged before either search below and identical for both, so the cost does not depend on
  // which one runs. With 64 entries and short keys it is 64 * 64 = 4096 operations.
  KELDRA_TRY(charge_operations(ctx, saturating_add(saturating_mul(n, n), keys)));
  if (n < kIndexedObjectMin) {
    for (size_t i = 0; i < n; ++i) {
      const ObjectEntry* partner = first_entry_with_key(right, n, left[i].key());
      if (partner == nullptr) return false;
      KELDRA_TRY_ASSIGN(const bool eq, deep_equal(left[i].value, partner->value, ctx));
      if (!eq) return false;
    }
    return true;
  }
  // The same answer in O(n log n): the right-hand positions ordered by key,
  // then by position, so the first of equal keys is the first in entry order.
  std::vector<uint32_t> order(n);
  // Positions are kept as 32-bit numbers, which relies on the entry count fitting in them.
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  // `std::sort` is not stable, so the position breaks ties. Right-hand keys b, a, b give the order
  // 1, 0, 2, and a search for b then lands on position 0, as the linear scan would.
  std::sort(order.begin(), order.end(), [right](uint32_t x, uint32_t y) {
    const int c = compare_key_bytes(right[x].key(), right[y].key());
    return c != 0 ? c < 0 : x < y;
  });
  for (size_t i = 0; i < n; ++i) {
    const std::string_view key = left[i].key();
    const auto it = std::lower_bound(order.begin(), order.end(), key, [right](uint32_t x, std::string_view k) {
      return compare_key_bytes(right[x].key(), k) < 0;
    });
    // `lower_bound` gives the first key not less than the wanted one, which may be a greater key
    // or the end, so both must be ruled out before the value is used.
    if (it == order.end() || right[*it].key() != key) return false;
    KELDRA_TRY_ASSIGN(const bool eq, deep_equal(left[i].value, right[*it].value, ctx));
    if (!eq) return false;
  }
  return true;
}

// A number against a numeric text.
Result<bool> numeric_text_equal(Number n, std::string_view text, const EngineConfig& config) {
  const std::optional<double> read = parse_numeric_text(text);
  // A text that is no number is a mismatch rather than plain inequality, so it can raise an error
  // depending on the configuration.
  if (!read) return loose_mismatch(config);
  // The doubles must agree first; what follows can only turn a match into a refusal. NaN ends here
  // as unequal.
  if (n.to_f64() != *read) return false;
  int64_t k;
  if (n.is_int()) {
    k = n.int_value();
  } else {
    const double f = n.float_value();
    // For a fraction, an infinity or a float outside int64_t the double match is final. The range
    // test must precede the cast, which is undefined for values that do not fit.
    if (f != std::trunc(f) || !(f >= -kTwoPow63 && f < kTwoPow63)) return true;
    k = static_cast<int64_t>(f);
  }
  // Negating in unsigned arithmetic keeps the smallest int64_t valid: it becomes 2^63, where a
  // signed negation would overflow.
  const uint64_t magnitude = k < 0 ? uint64_t{0} - static_cast<uint64_t>(k) : static_cast<uint64_t>(k);
  // Beyond 2^53 doubles are too coarse: an integer text compares exactly.
  if (magnitude < static_cast<uint64_t>(kTwoPow53)) return true;
  // The integer 9007199254740993 and the text "9007199254740992" both become the double 2^53, yet
  // differ here as integers. A text that does not parse as an integer keeps the double's answer.
  const std::optional<int64_t> exact = parse_integer_text(text);
  return !exact || *exact == k;
}

// The match is exact and case-sensitive: "True" and "1" equal neither boolean, and give false
// rather than a mismatch.
bool text_equals_bool(std::string_view text, bool b) noexcept { return text == (b ? "true" : "false"); }

}  // namespace

uint64_t text_pair_cost_long(std::string_view a, std::string_view b) noexcept {
  const std::string_view shorter = a.size() <= b.size() ? a : b;
  const std::string_view longer = a.size() <= b.size() ? b : a;
  uint64_t cost = byte_cost(shorter.size());
  // The cheap tests run first, and `looks_temporal` reads only the shorter text, already priced
  // above. "2024-01-01" against 6400 bytes starting with a digit pays for the 6400 bytes; if they
  // start with a letter, it pays nothing.
  if (longer.size() >= kBytesPerOperation && begins_with_digit(longer) && looks_temporal(shorter))
    cost += byte_cost(longer.size());
  return cost;
}

uint64_t texts_cost_long(ValueKind ka, std::string_view ta, ValueKind kb, std::string_view tb, bool strict) noexcept {
  const bool a_text = ka == ValueKind::String;
  const bool b_text = kb == ValueKind::String;
  if (a_text && b_text) return text_pair_cost_long(ta, tb);
  if (a_text) return text_against_cost(ta, kb, strict);
  if (b_text) return text_against_cost(tb, ka, strict);
  return 0;
}

uint64_t values_texts_cost(const ArenaValue& a, const ArenaValue& b, bool strict) noexcept {
  if (a.is_tensor() && b.is_tensor()) return compared_bytes_cost(a, b);
  return texts_cost(a.kind(), text_or_empty(a), b.kind(), text_or_empty(b), strict);
}

uint64_t ordering_texts_cost(const ArenaValue& left, const ArenaValue& right) noexcept {
  if (left.is_string() && right.is_string()) return text_pair_cost(left.as_string(), right.as_string());
  // Other texts are read whole for their date-time, duration or number readings.
  const uint64_t forms = form_text_cost(left) + form_text_cost(right);
  // At most one side is a text from here on, so its whole length and the other side's form text
  // cover what is read.
  if (left.is_string()) return forms + byte_cost(left.string_size());
  if (right.is_string()) return forms + byte_cost(right.string_size());
  return forms;
}

std::optional<uint32_t> scan_rfc3339(std::string_view t) noexcept {
  // 19 is the length of YYYY-MM-DDTHH:MM:SS, so this test keeps the fixed indexes below in range.
  if (t.size() < 19) return std::nullopt;
  static constexpr uint8_t kDigitAt[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (uint8_t i : kDigitAt)
    if (!is_digit(t[i])) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
  size_t pos = 19;
  uint32_t fraction = 0;
  if (t.size() > 19 && t[19] == '.') {
    // A dot needs at least one digit after it, 21 bytes in all. Since an empty fraction is
    // refused, a result of 0 means that there was no dot.
    if (t.size() < 21) return std::nullopt;
    size_t i = 20;
    while (i < t.size() && is_digit(t[i])) ++i;
    const size_t count = i - 20;
    if (count < 1 || count > 9) return std::nullopt;
    fraction = static_cast<uint32_t>(count);
    pos = i;
  }
  const std::string_view zone = t.substr(pos);
  if (zone.empty() || zone == "Z") return fraction;
  if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && is_digit(zone[1]) && is_digit(zone[2]) &&
      zone[3] == ':' && is_digit(zone[4]) && is_digit(zone[5]))
    return fraction;
  return std::nullopt;
}

// The zones must match before bytes can decide: 10:00:00+02:00 and 11:00:00+03:00 on one day are
// the same instant in different bytes.
bool same_rfc3339_shape(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  const std::optional<uint32_t> fa = scan_rfc3339(a);
  if (!fa) return false;
  const std::optional<uint32_t> fb = scan_rfc3339(b);
  if (!fb || *fa != *fb) return false;
  // The zone follows the seconds at 19, or the dot and the digits: with ".25" it starts at 20 + 2
  // = 22.
  const size_t zone = *fa == 0 ? 19 : 20 + *fa;
  return a.substr(zone) == b.substr(zone);
}

// The returned view points at the text's bytes without owning them, so it must not outlive them.
std::optional<std::string_view> single_entry_text(const ArenaValue& v, std::string_view key) noexcept {
  if (v.object_size() != 1) return std::nullopt;
  const ObjectEntry& e = v.object_data()[0];
  if (e.key() != key || !e.value.is_string()) return std::nullopt;
  return e.value.as_string();
}

// A failed parse and an unsuitable kind both give none, never an error, so the caller can go on to
// the duration reading.
std::optional<DateTimeValue> datetime_reading(const ArenaValue& v) noexcept {
  switch (v.kind()) {
    case ValueKind::DateTime: return v.as_datetime();
    case ValueKind::String: return parse_datetime(v.as_string());
    case ValueKind::Object:
      if (const std::optional<std::string_view> text = single_entry_text(v, "datetime")) return parse_datetime(*text);
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<Duration> duration_reading(const ArenaValue& v) noexcept {
  switch (v.kind()) {
    case ValueKind::Duration: return v.as_duration();
    case ValueKind::String: return parse_duration(v.as_string());
    case ValueKind::Object:
      if (const std::optional<std::string_view> text = single_entry_text(v, "timestamp")) return parse_duration(*text);
      return std::nullopt;
    default: return std::nullopt;
  }
}

Result<bool> deep_equal(const ArenaValue& a, const ArenaValue& b, EvalContext& ctx) {
  // Checked at every level because nesting depth comes from the data; the recursion then ends in
  // an error instead of overflowing the stack.
  if (stack_below(ctx.stack_limit)) [[unlikely]]
    return unexpected(data_too_deep_for_stack_error());
  if (a.is_object()) return b.is_object() ? deep_equal_objects(a, b, ctx) : Result<bool>(false);
  // Members that are not containers end the recursion here. Date-time and duration readings are
  // not tried on them by this function, unlike on the outermost pair.
  if (!a.is_array()) {
    KELDRA_TRY(charge_cost(ctx, compared_bytes_cost(a, b)));
    return value_equals(a, b);
  }
  if (!b.is_array() || a.array_size() != b.array_size()) return false;
  const size_t n = a.array_size();
  // The full length is charged up front, even if the first pair already differs.
  KELDRA_TRY(charge_operations(ctx, n));
  const ArenaValue* x = a.array_data();
  const ArenaValue* y = b.array_data();
  for (size_t i = 0; i < n; ++i) {
    KELDRA_TRY_ASSIGN(const bool eq, deep_equal(x[i], y[i], ctx));
    if (!eq) return false;
  }
  return true;
}

Result<bool> loose_mismatch(const EngineConfig& config) {
  if (config.loose_equality_errors) return unexpected(invalid_arguments_error("NaN"));
  return false;
}

Result<bool> loose_equal(const ArenaValue& a_in, const ArenaValue& b_in, const EngineConfig& config) {
  // The table is symmetric: look it up with the smaller kind on the left.
  const bool swap = a_in.kind() > b_in.kind();
  // Only the references are exchanged. The rows below rely on the order of `ValueKind`: ("5", 5)
  // is looked up as (5, "5"), so each pairing is handled in the row of its smaller kind.
  const ArenaValue& a = swap ? b_in : a_in;
  const ArenaValue& b = swap ? a_in : b_in;
  const ValueKind kb = b.kind();
  // Date-times and durations are unequal to every scalar, never a mismatch.
  const bool b_temporal = kb == ValueKind::DateTime || kb == ValueKind::Duration;
  switch (a.kind()) {
    case ValueKind::Null:
      switch (kb) {
        case ValueKind::Null: return true;
        case ValueKind::Bool: return !b.as_bool();
        // Null equals a zero of either sign, and on the neighbouring lines false and the empty
        // text; NaN compares unequal.
        case ValueKind::Number: return b.as_number().to_f64() == 0.0;
        case ValueKind::String: return b.string_size() == 0;
        default: return b_temporal ? Result<bool>(false) : loose_mismatch(config);
      }
    case ValueKind::Bool:
      switch (kb) {
        case ValueKind::Bool: return a.as_bool() == b.as_bool();
        // True equals only 1 and false only 0, so the number 2 equals neither.
        case ValueKind::Number: return b.as_number().to_f64() == (a.as_bool() ? 1.0 : 0.0);
        case ValueKind::String: return text_equals_bool(b.as_string(), a.as_bool());
        default: return b_temporal ? Result<bool>(false) : loose_mismatch(config);
      }
    case ValueKind::Number:
      switch (kb) {
        case ValueKind::Number: return number_equals(a.as_number(), b.as_number());
        case ValueKind::String: return numeric_text_equal(a.as_number(), b.as_string(), config);
        default: return b_temporal ? Result<bool>(false) : loose_mismatch(config);
      }
    case ValueKind::String:
      if (kb == ValueKind::String) return a.as_string() == b.as_string();
      return b_temporal ? Result<bool>(false) : loose_mismatch(config);
    case ValueKind::Object:
      // Two objects are plainly unequal here, not a mismatch, so the answer is false even while
      // `loose_equality_errors` is on.
      if (kb == ValueKind::Object) return false;
      return loose_mismatch(config);
    case ValueKind::DateTime:
      if (kb == ValueKind::DateTime) return datetime_equals(a.as_datetime(), b.as_datetime());
      if (kb == ValueKind::Duration) return false;
      return loose_mismatch(config);
    case ValueKind::Duration:
      if (kb == ValueKind::Duration) return duration_equals(a.as_duration(), b.as_duration());
      return loose_mismatch(config);
    case ValueKind::Tensor: return value_equals(a, b);
    case ValueKind::Array: return loose_mismatch(config);
  }
  return loose_mismatch(config);
}

Result<bool> values_equal_general(const ArenaValue& a, const ArenaValue& b, bool strict, const EngineConfig& config,
                                  EvalContext& ctx) {
  KELDRA_TRY(charge_cost(ctx, values_texts_cost(a, b, strict)));
  bool route;
  if (a.is_string() && b.is_string()) {
    // The condition tests whether there is an answer, not what it is: an optional holding false
    // also returns here.
    if (const std::optional<bool> equal = texts_equal_by_bytes(a.as_string(), b.as_string())) return *equal;
    route = true;
  } else {
    // The kinds first: a text is tested only against a value that may be temporal.
    route = route_kind(a.kind()) && route_kind(b.kind()) && temporal_candidate(a) && temporal_candidate(b);
  }
  if (route) {
    uint64_t entries = 0;
    if (a.is_object()) entries = a.object_size();
    if (b.is_object()) entries = saturating_add(entries, b.object_size());
    entries = saturating_add(entries, form_text_cost(a) + form_text_cost(b));
    KELDRA_TRY(charge_operations(ctx, entries));
    // Texts of one shape are settled without parsing, and different bytes mean false at once.
    if (a.is_string() && b.is_string() && same_rfc3339_shape(a.as_string(), b.as_string()))
      return a.as_string() == b.as_string();
    // Both sides must read as date-times to decide. If only one does, control falls to the
    // durations and then to the ordinary rules, so a half match is not an answer.
    if (const std::optional<DateTimeValue> da = datetime_reading(a)) {
      if (const std::optional<DateTimeValue> db = datetime_reading(b)) return datetime_equals(*da, *db);
    }
    if (const std::optional<Duration> ua = duration_reading(a)) {
      if (const std::optional<Duration> ub = duration_reading(b)) return duration_equals(*ua, *ub);
    }
  }
  if (strict) {
    if (a.is_number() && b.is_number()) return number_equals(a.as_number(), b.as_number());
    if ((a.is_array() && b.is_array()) || (a.is_object() && b.is_object())) return deep_equal(a, b, ctx);
    return value_equals(a, b);
  }
  // Array pairs must be settled before `loose_equal`, which treats them as a mismatch. With
  // `loose_equality_errors` on, [1] == [1] is true while [1] == [2] fails instead of giving false.
  if (a.is_array() && b.is_array()) {
    KELDRA_TRY_ASSIGN(const bool eq, deep_equal(a, b, ctx));
    if (eq) return true;
    return loose_mismatch(config);
  }
  return loose_equal(a, b, config);
}

}  // namespace keldra
