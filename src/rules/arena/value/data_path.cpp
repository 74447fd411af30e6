/*
 * Resolves run-time paths against a value tree and produces the texts that stand for those paths.
 * A lookup starts from a component or a dotted text, is split into steps, and each step turns one
 * container into a pointer to a child, so a hit points into the caller's data and a miss is null.
 * Numbers pass through one integral test, which keeps lookups and key texts in agreement on which
 * floats count as integers. The message texts are built separately, under a byte limit that holds
 * across the recursion, and end up in the error for a variable that was not found.
 */
#include "rules/arena/value/data_path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "rules/arena/value/lookup.h"
#include "value/cut_text.h"
#include "value/emit.h"
#include "value/float_text.h"
#include "value/text_form.h"

namespace keldra {

namespace {

// Exactly representable as a double, unlike the largest int64_t, so range tests can use it as an
// exclusive upper bound.
constexpr double kTwoPow63 = 9223372036854775808.0;

// "0" .. "99", two bytes per entry (the one-digit keys use the first byte).
constexpr char kSmallKeys[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

const char* find_dot(std::string_view text) noexcept {
  if (text.size() >= 16) return static_cast<const char*>(std::memchr(text.data(), '.', text.size()));
  for (const char& c : text)
    if (c == '.') return &c;
  return nullptr;
}

// The decimal digits of `i` into `buf` (kIntegerTextMax bytes): the small
// key table up to 99.
std::string_view index_key_text(uint64_t i, char* buf) noexcept {
  if (i < 100) return small_key_text(i);
  return {buf, format_uint64(i, buf)};
}

}  // namespace

std::optional<uint64_t> parse_array_index(std::string_view text) noexcept {
  // Only one sign is dropped: "+5" reads as 5, while "+" alone is left empty and "++5" fails at
  // its second sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  size_t i = 0;
  // Sixteen digits cannot overflow 64 bits; from the seventeenth on, check.
  const size_t unchecked = text.size() < 16 ? text.size() : 16;
  for (; i < unchecked; ++i) {
    // A character below '0' wraps to a huge unsigned value, so the single test against 9 rejects
    // both sides of the digit range.
    const unsigned d = static_cast<unsigned char>(text[i]) - '0';
    if (d > 9) return std::nullopt;
    v = v * 10 + d;
  }
  for (; i < text.size(); ++i) {
    const unsigned d = static_cast<unsigned char>(text[i]) - '0';
    if (d > 9) return std::nullopt;
    // "18446744073709551615" still fits; with a final 6 the product 18446744073709551610 fits but
    // the addition overflows, giving none. Length alone is no reason to refuse: leading zeros keep
    // `v` at 0.
    if (__builtin_mul_overflow(v, uint64_t{10}, &v) || __builtin_add_overflow(v, uint64_t{d}, &v)) return std::nullopt;
  }
  return v;
}

std::optional<int64_t> integral_number(Number n) noexcept {
  if (n.is_int()) return n.int_value();
  const double f = n.float_value();
  // Written as a negated range so that NaN, which fails every comparison, is turned away too. The
  // range must be tested before the cast below, which is undefined for a double outside int64_t.
  if (!(f >= -kTwoPow63 && f < kTwoPow63) || f != std::trunc(f)) return std::nullopt;
  return static_cast<int64_t>(f);
}

std::string_view small_key_text(uint64_t i) noexcept {
  // Requires `i` < 100. For 7 the pair "07" starts at offset 14 and the view takes byte 15; 42
  // takes both bytes from offset 84. The views point at static storage and never expire.
  if (i < 10) return {kSmallKeys + 2 * i + 1, 1};
  return {kSmallKeys + 2 * i, 2};
}

// `base` must not be null. The container decides how the step is read: "007" is index 7 in an
// array but the literal key "007" in an object.
const ArenaValue* lookup_path_step(const ArenaValue* base, std::string_view step) noexcept {
  if (base->is_object()) return object_find(*base, step);
  if (base->is_array()) {
    const std::optional<uint64_t> i = parse_array_index(step);
    if (!i || *i >= base->array_size()) return nullptr;
    return base->array_data() + *i;
  }
  return nullptr;
}

const ArenaValue* lookup_dotted_path(const ArenaValue* base, std::string_view text) noexcept {
  if (text.empty()) return base;
  const char* dot = find_dot(text);
  if (dot == nullptr) return lookup_path_step(base, text);
  const ArenaValue* cur = base;
  const char* start = text.data();
  const char* const end = text.data() + text.size();
  for (;;) {
    // `dot` equal to `end` marks the last step. For "a." the first pass reads "a", then `start`
    // reaches `end`, the search over zero bytes finds nothing, and a final empty step is looked
    // up.
    cur = lookup_path_step(cur, std::string_view(start, static_cast<size_t>(dot - start)));
    if (cur == nullptr) return nullptr;
    if (dot == end) return cur;
    start = dot + 1;
    dot = static_cast<const char*>(std::memchr(start, '.', static_cast<size_t>(end - start)));
    if (dot == nullptr) dot = end;
  }
}

const ArenaValue* lookup_component(const ArenaValue* container, const ArenaValue& component) noexcept {
  if (component.is_string()) return lookup_dotted_path(container, component.as_string());
  if (!component.is_number()) return nullptr;
  const std::optional<int64_t> i = integral_number(component.as_number());
  if (!i || *i < 0) return nullptr;
  const uint64_t index = static_cast<uint64_t>(*i);
  if (container->is_array()) return index < container->array_size() ? container->array_data() + index : nullptr;
  if (!container->is_object()) return nullptr;
  // The key may lie in this local buffer, which is enough because it is needed only during the
  // lookup.
  char buf[kIntegerTextMax];
  return object_find(*container, index_key_text(index, buf));
}

std::string_view path_key_text(const ArenaValue& component, Arena& arena) {
  if (component.is_string()) return component.as_string();
  if (!component.is_number()) return {};
  if (const std::optional<int64_t> i = integral_number(component.as_number())) {
    if (*i >= 0 && *i < 100) return small_key_text(static_cast<uint64_t>(*i));
    char buf[kIntegerTextMax];
    // The digits must be copied out of the local buffer, since the returned view outlives this
    // call. Negative integers also get a key text here, although `lookup_component` finds nothing
    // for them.
    return arena.copy_text(std::string_view(buf, format_int64(*i, buf)));
  }
  return value_to_text(component, arena);
}

namespace {

// The most bytes of a path's text that are made before it is cut: one more
// than a message quotes, so that the cut is seen.
constexpr size_t kPathTextRoom = kMaxQuotedTextBytes + 1;

void append_bounded(std::string& out, std::string_view text) {
  // The `min` keeps the unsigned subtraction from wrapping if `out` is already past the limit; the
  // room is then 0 and nothing is appended.
  out.append(text.substr(0, kPathTextRoom - std::min(out.size(), kPathTextRoom)));
}

// Appends the path text of `value` until `out` holds kPathTextRoom bytes;
// then the walk stops, so that a path of arrays that share their parts (and
// stand for exponentially many components) is not walked out. Components
// nested too deep for the thread's stack are left out.
void append_path_text(const ArenaValue& value, std::string& out) {
  if (out.size() >= kPathTextRoom || stack_below(thread_stack_limit())) return;
  switch (value.kind()) {
    case ValueKind::Number: {
      char buf[kDisplayFloatTextMax];
      append_bounded(out, std::string_view(buf, number_display_text(value.as_number(), buf)));
      return;
    }
    case ValueKind::String: append_bounded(out, value.as_string()); return;
    case ValueKind::Array: {
      const std::span<const ArenaValue> items = value.as_array();
      for (size_t i = 0; i < items.size() && out.size() < kPathTextRoom; ++i) {
        // Nested arrays flatten into the same dotted text: [1,[2,3]] gives "1.2.3", and an empty
        // inner array leaves two dots in a row.
        if (i != 0) out.push_back('.');
        append_path_text(items[i], out);
      }
      return;
    }
    // The subtraction cannot wrap, because a full `out` returned at the top.
    default: (void)write_json_end(value, kPathTextRoom - out.size(), false, out); return;
  }
}

// The parts' texts joined by ".", as a message names them.
template <class Parts, class AppendPart>
std::string joined_path_text(const Parts& parts, AppendPart append_part) {
  std::string out;
  for (size_t i = 0; i < parts.size() && out.size() < kPathTextRoom; ++i) {
    if (i != 0) out.push_back('.');
    append_part(parts[i], out);
  }
  return cut_text(out);
}

}  // namespace

std::string path_text_of(const ArenaValue& value) {
  std::string out;
  append_path_text(value, out);
  return cut_text(out);
}

std::string path_text_of(std::span<const ArenaValue* const> components) {
  return joined_path_text(components, [](const ArenaValue* c, std::string& out) { append_path_text(*c, out); });
}

std::string path_text_of_keys(std::span<const std::string_view> keys) {
  return joined_path_text(keys, [](std::string_view key, std::string& out) { append_bounded(out, key); });
}

// Under the null policy a miss is a success, so a caller cannot tell it from a null in the data by
// the outcome alone, and `path_text` is dropped unused.
Result<const ArenaValue*> missing_var_result(MissingVar policy, std::string path_text) {
  if (policy == MissingVar::Error) return unexpected(variable_not_found_error(std::move(path_text)));
  return static_null();
}

}  // namespace keldra
