/*
 * Compares values of two representations, arena and owned, orders numbers across integer and
 * float, and measures how deeply an owned value nests. The recursive entry points each create one
 * StackWatch and pass it by reference down the whole walk, so a level that finds the stack
 * exhausted stops descending. In a comparison that level answers false, so a false result can mean
 * "too deep" as well as "different"; the depth query reports it as an empty optional instead.
 * Numbers go through number_equals wherever they are nested, which makes integer 1 and float 1.0
 * equal in both kinds of walk.
 */
#include "value/equality.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "value/value_access.h"

namespace keldra {
namespace {

constexpr double kTwo63 = 9223372036854775808.0;

// Converts the float to an integer, not the reverse, because a double cannot hold every int64.
// With i = 9007199254740993 and f = 9007199254740992.0, casting i to double would round it onto f;
// here the integers differ and the answer is false.
bool int_equals_float(int64_t i, double f) {
  // An infinity also leaves here: inf - inf is NaN, and NaN != 0 is true.
  if (std::isnan(f) || f - std::trunc(f) != 0) return false;
  // Keeps the cast below defined. The bounds are uneven because -2^63 is an int64 and 2^63 is not.
  if (f < -kTwo63 || f >= kTwo63) return false;
  return static_cast<int64_t>(f) == i;
}

// Float a against integer b.
std::partial_ordering compare_float_int(double a, int64_t b) {
  if (std::isnan(a)) return std::partial_ordering::unordered;
  if (a >= kTwo63) return std::partial_ordering::greater;
  if (a < -kTwo63) return std::partial_ordering::less;
  double t = std::trunc(a);
  int64_t ti = static_cast<int64_t>(t);
  if (ti != b) return ti > b ? std::partial_ordering::greater : std::partial_ordering::less;
  // The whole parts are equal, so the fraction cut off by trunc decides. For a = -2.5 and b = -2,
  // t is -2 and frac is -0.5, giving less.
  double frac = a - t;
  if (frac > 0) return std::partial_ordering::greater;
  if (frac < 0) return std::partial_ordering::less;
  return std::partial_ordering::equivalent;
}

bool tensor_views_equal(const TensorView& a, const TensorView& b) {
  if (a.dtype != b.dtype || a.rank != b.rank || a.byte_len != b.byte_len) return false;
  for (uint64_t i = 0; i < a.rank; ++i)
    if (a.shape[i] != b.shape[i]) return false;
  return a.byte_len == 0 || std::memcmp(a.data, b.data, static_cast<size_t>(a.byte_len)) == 0;
}

template <class V>
bool structural_equals(const V& a, const V& b, StackWatch& watch);

// The unordered tail of two objects' entries, from `from` on: each left entry
// takes the first unused right entry with its key, and their values must be
// equal. One used-mark bit per remaining right entry.
template <class Entries>
bool match_remaining_entries(const Entries& left, const Entries& right, size_t from, StackWatch& watch) {
  // Also the count of remaining right entries, since objects_equal has already checked that the
  // sizes agree. With n distinct right entries taken by n left ones, none can be left over.
  const size_t n = left.size() - from;
  uint64_t inline_bits = 0;
  std::unique_ptr<uint64_t[]> heap;
  uint64_t* used = &inline_bits;
  if (n > 64) {
    heap = std::make_unique<uint64_t[]>((n + 63) / 64);
    used = heap.get();
  }
  for (size_t i = from; i < left.size(); ++i) {
    std::string_view key = detail::entry_key(left[i]);
    bool matched = false;
    for (size_t j = 0; j < n; ++j) {
      if (used[j / 64] >> (j % 64) & 1) continue;
      if (detail::entry_key(right[from + j]) != key) continue;
      used[j / 64] |= uint64_t{1} << (j % 64);
      // A differing value ends the comparison; no later entry with the same key is tried. Repeated
      // keys therefore pair up in stored order: a:1, b:0, a:2 equals b:0, a:1, a:2 but not b:0,
      // a:2, a:1.
      if (!structural_equals(detail::entry_value(left[i]), detail::entry_value(right[from + j]), watch)) return false;
      matched = true;
      break;
    }
    if (!matched) return false;
  }
  return true;
}

// Walks both objects in step while their keys agree, which needs no marks and no search. The first
// differing key hands the rest, from that index, to the quadratic matching; the pairs before it
// are already settled.
template <class Entries>
bool objects_equal(const Entries& left, const Entries& right, StackWatch& watch) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (detail::entry_key(left[i]) != detail::entry_key(right[i]))
      return match_remaining_entries(left, right, i, watch);
    if (!structural_equals(detail::entry_value(left[i]), detail::entry_value(right[i]), watch)) return false;
  }
  return true;
}

template <class V>
bool tensors_equal(const V& a, const V& b) {
  if constexpr (std::is_same_v<V, OwnedValue>) {
    if (a.as_tensor() == b.as_tensor()) return true;
  }
  return tensor_views_equal(detail::tensor_of(a), detail::tensor_of(b));
}

template <class V>
bool structural_equals(const V& a, const V& b, StackWatch& watch) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::Number: return number_equals(a.as_number(), b.as_number());
    case ValueKind::String: return detail::string_of(a) == detail::string_of(b);
    case ValueKind::Array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size() || watch.exhausted()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!structural_equals(x[i], y[i], watch)) return false;
      return true;
    }
    case ValueKind::Object: return !watch.exhausted() && objects_equal(a.as_object(), b.as_object(), watch);
    case ValueKind::DateTime: return datetime_equals(a.as_datetime(), b.as_datetime());
    case ValueKind::Duration: return duration_equals(a.as_duration(), b.as_duration());
    case ValueKind::Tensor: return tensors_equal(a, b);
  }
  return false;
}

// Element and member values of arena_equals_owned.
bool literal_member_equals(const ArenaValue& a, const OwnedValue& b, StackWatch& watch);

// Only two arrays or two objects can match, so arena_equals_owned answers false for a pair of
// equal scalars at the top. Members are looked up by key, so their order plays no part.
bool literal_container_equals(const ArenaValue& a, const OwnedValue& b, StackWatch& watch) {
  if (watch.exhausted()) return false;
  if (a.is_array() && b.is_array()) {
    auto x = a.as_array();
    const OwnedArray& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!literal_member_equals(x[i], y[i], watch)) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    auto x = a.as_object();
    const OwnedObject& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (const ObjectEntry& e : x) {
      const OwnedEntry* found = nullptr;
      for (const OwnedEntry& o : y) {
        if (o.key == e.key()) {
          found = &o;
          break;
        }
      }
      if (!found || !literal_member_equals(e.value, found->value, watch)) return false;
    }
    return true;
  }
  return false;
}

bool literal_member_equals(const ArenaValue& a, const OwnedValue& b, StackWatch& watch) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.as_bool() == b.as_bool();
    case ValueKind::Number: return number_equals(a.as_number(), b.as_number());
    case ValueKind::String: return a.as_string() == b.as_string();
    case ValueKind::Array:
    case ValueKind::Object: return literal_container_equals(a, b, watch);
    // Date-times, durations and tensors do not match here even when both sides hold the same one,
    // unlike in structural_equals.
    default: return false;
  }
}

}  // namespace

bool value_equals(const ArenaValue& a, const ArenaValue& b) {
  StackWatch watch;
  return structural_equals(a, b, watch);
}
bool owned_equals(const OwnedValue& a, const OwnedValue& b) {
  StackWatch watch;
  return structural_equals(a, b, watch);
}
bool arena_equals_owned(const ArenaValue& a, const OwnedValue& b) {
  StackWatch watch;
  return literal_container_equals(a, b, watch);
}

bool number_equals(Number a, Number b) {
  if (a.is_int() && b.is_int()) return a.int_value() == b.int_value();
  if (a.is_float() && b.is_float()) return a.float_value() == b.float_value();
  if (a.is_int()) return int_equals_float(a.int_value(), b.float_value());
  return int_equals_float(b.int_value(), a.float_value());
}

std::partial_ordering number_compare(Number a, Number b) {
  if (a.is_int() && b.is_int()) return a.int_value() <=> b.int_value();
  if (a.is_float() && b.is_float()) return a.float_value() <=> b.float_value();
  if (a.is_float()) return compare_float_int(a.float_value(), b.int_value());
  // Comparing 0 with an ordering reverses it: less becomes greater, and unordered (a NaN) stays
  // unordered.
  return 0 <=> compare_float_int(b.float_value(), a.int_value());
}

namespace {

// Scalars count 0 and each container adds one to its deepest child, so [] gives 1 and [1,[2]]
// gives 2. The 0 returned on exhaustion is no real depth; owned_value_depth must check the watch
// before using the result.
uint32_t owned_depth(const OwnedValue& v, StackWatch& watch) {
  if (!v.is_array() && !v.is_object()) return 0;
  if (watch.exhausted()) return 0;
  uint32_t deepest = 0;
  if (v.is_array()) {
    for (const OwnedValue& e : v.as_array()) deepest = std::max(deepest, owned_depth(e, watch));
  } else {
    for (const OwnedEntry& e : v.as_object()) deepest = std::max(deepest, owned_depth(e.value, watch));
  }
  return deepest + 1;
}

}  // namespace

std::optional<uint32_t> owned_value_depth(const OwnedValue& v) {
  StackWatch watch;
  const uint32_t depth = owned_depth(v, watch);
  if (watch.hit()) return std::nullopt;
  return depth;
}

}  // namespace keldra
