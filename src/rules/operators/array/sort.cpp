// `sort`: the items of an array in ascending or descending order, by the
// items themselves or by a key per item, stable in both directions.
//
// Before anything is sorted the input is charged its length and then
// n * ceil(log2 n); a comparison of two texts of 64 bytes or more is charged
// besides by their bytes, as it is made. Three ways to sort, all ending in
// one result array: plain numbers (no key) as (float bits, position) entries, an integer
// total order; a key that is a plain item path, looked up in each item
// without the evaluator (charged n); and everything else through the value
// order, by the stable merge sort of sort.h.
#include "rules/operators/array/sort.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "rules/eval/operator_entries.h"
#include "rules/operators/array/input.h"
#include "rules/operators/comparison/equality.h"

namespace keldra {

namespace {

EvalResult invalid_arguments() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

template <class T>
int three_way(T a, T b) noexcept {
  return (a > b) - (a < b);
}

// Byte strings: the common prefix as unsigned bytes, then the shorter first.
int compare_bytes(const void* a, size_t a_len, const void* b, size_t b_len) noexcept {
  const size_t common = std::min(a_len, b_len);
  if (common != 0) {
    const int c = std::memcmp(a, b, common);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return three_way(a_len, b_len);
}

// An integer against a float by exact value. The integer's nearest float
// decides when it differs from the float; when they are equal the float is
// integral and compared as an integer (2^63 itself lies above every
// integer). NaN is equal.
int compare_int_float(int64_t i, double f) noexcept {
  const double near = static_cast<double>(i);
  if (near < f) return -1;
  if (near > f) return 1;
  if (std::isnan(f)) return 0;
  if (f >= 9223372036854775808.0) return -1;
  return three_way(i, static_cast<int64_t>(f));
}

int compare_numbers(Number a, Number b) noexcept {
  if (a.is_int()) {
    return b.is_int() ? three_way(a.int_value(), b.int_value()) : compare_int_float(a.int_value(), b.float_value());
  }
  if (b.is_int()) return -compare_int_float(b.int_value(), a.float_value());
  const double x = a.float_value();
  const double y = b.float_value();
  return (x > y) - (x < y);  // 0 for NaN on either side
}

int compare_tensors(const TensorView& a, const TensorView& b) noexcept {
  const std::string_view an = dtype_name(a.dtype);
  const std::string_view bn = dtype_name(b.dtype);
  if (const int c = compare_bytes(an.data(), an.size(), bn.data(), bn.size())) return c;
  const size_t rank = static_cast<size_t>(std::min(a.rank, b.rank));
  for (size_t k = 0; k < rank; ++k) {
    if (a.shape[k] != b.shape[k]) return a.shape[k] < b.shape[k] ? -1 : 1;
  }
  if (a.rank != b.rank) return a.rank < b.rank ? -1 : 1;
  return compare_bytes(a.data, a.byte_len, b.data, b.byte_len);
}

// The class that orders values of different kinds.
int sort_class(ValueKind kind) noexcept {
  switch (kind) {
    case ValueKind::Null: return 0;
    case ValueKind::Bool: return 1;
    case ValueKind::Number: return 2;
    case ValueKind::String:
    case ValueKind::DateTime:
    case ValueKind::Duration: return 3;
    case ValueKind::Array: return 4;
    case ValueKind::Object: return 5;
    case ValueKind::Tensor: return 6;
  }
  return 6;
}

// ---- sorting ----

// What the value sorts order: a key (an item, a key found in it, or an
// evaluated key) and the position of its item in the input.
struct KeyedItem {
  const ArenaValue* key;
  uint64_t position;
};

// The array of the input items in the order of `sorted` (n >= 1 entries
// with an item position each).
template <class Entry>
const ArenaValue* gather(std::span<const ArenaValue> items, const Entry* sorted, Arena& arena) {
  const size_t n = items.size();
  ArenaValue* out = arena.alloc_array<ArenaValue>(n);
  for (size_t k = 0; k < n; ++k) out[k] = items[sorted[k].position];
  return arena_cell(arena, ArenaValue::array(out, n));
}

// The entries sorted stably by their keys in the value order, reversed
// (ties kept in input order) when descending; then the result. Each
// comparison of two texts (or tensors) is charged the bytes of the shorter
// before it reads them; once a charge passes the budget the comparisons
// answer at once, so the sort ends in as many steps as it was charged for,
// and fails.
EvalResult sort_keyed(std::span<const ArenaValue> items, KeyedItem* keyed, bool ascending, EvalContext& ctx,
                      Arena& arena) {
  const size_t n = items.size();
  KeyedItem* scratch = arena.alloc_array<KeyedItem>(n);
  const int sign = ascending ? 1 : -1;
  // Without a key of 64 bytes or more no comparison is charged.
  bool long_keys = false;
  for (size_t i = 0; i < n && !long_keys; ++i) long_keys = compared_bytes_cost(*keyed[i].key, *keyed[i].key) != 0;
  if (!long_keys) {
    stable_merge_sort(std::span<KeyedItem>(keyed, n), scratch, [sign](const KeyedItem& x, const KeyedItem& y) {
      return sign * value_sort_compare(*x.key, *y.key) < 0;
    });
    return gather(items, keyed, arena);
  }
  Result<void> charged;
  const auto before = [sign, &ctx, &charged](const KeyedItem& x, const KeyedItem& y) {
    if (const uint64_t cost = compared_bytes_cost(*x.key, *y.key)) {
      if (!charged.has_value()) return false;
      charged = charge_operations(ctx, cost);
      if (!charged.has_value()) return false;
    }
    return sign * value_sort_compare(*x.key, *y.key) < 0;
  };
  stable_merge_sort(std::span<KeyedItem>(keyed, n), scratch, before);
  KELDRA_TRY(std::move(charged));
  return gather(items, keyed, arena);
}

// ---- plain numbers ----

// Every magnitude below this is an integer a double holds exactly.
constexpr double kExactBound = 9007199254740992.0;  // 2^53

// A number as a key: its double's bits as a signed integer, the low 63 bits
// flipped when the sign bit is set, so that signed integer order is the
// IEEE total order (NaNs with the sign bit set first, without it last).
// Descending keys are complemented: the order reverses, positions still
// break ties upwards.
struct NumericEntry {
  int64_t key;
  uint32_t position;
};

// The sort of an array whose items are all numbers of magnitude below 2^53
// (NaN counts as below): integer keys with their positions, a strict total
// order, so any sorting algorithm gives the one arrangement. -0.0 sorts as
// 0.0. None when an item does not qualify, or the array is too long for
// 32-bit positions; nothing is left allocated then.
std::optional<const ArenaValue*> sort_numbers(std::span<const ArenaValue> items, bool ascending, Arena& arena) {
  const size_t n = items.size();
  if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  NumericEntry* entries = arena.alloc_array<NumericEntry>(n);
  for (size_t i = 0; i < n; ++i) {
    const ArenaValue& item = items[i];
    double x;
    if (!item.is_number()) {
      arena.try_release_last(entries, n * sizeof(NumericEntry));
      return std::nullopt;
    }
    const Number num = item.as_number();
    if (num.is_int()) {
      x = static_cast<double>(num.int_value());
    } else {
      x = num.float_value();
    }
    if (std::fabs(x) >= kExactBound) {  // false for NaN
      arena.try_release_last(entries, n * sizeof(NumericEntry));
      return std::nullopt;
    }
    if (x == 0.0) x = 0.0;
    int64_t key = std::bit_cast<int64_t>(x);
    if (key < 0) key ^= std::numeric_limits<int64_t>::max();
    entries[i] = NumericEntry{ascending ? key : ~key, static_cast<uint32_t>(i)};
  }
  std::sort(entries, entries + n, [](const NumericEntry& a, const NumericEntry& b) {
    return a.key < b.key || (a.key == b.key && a.position < b.position);
  });
  return gather(items, entries, arena);
}

// ---- keys ----

// The key at a plain item path in each item (null where it finds nothing),
// without the evaluator: no scope, no charge, no trace.
EvalResult sort_by_path_key(std::span<const ArenaValue> items, std::span<const PathSegment> path, bool ascending,
                            EvalContext& ctx, Arena& arena) {
  const size_t n = items.size();
  KeyedItem* keyed = arena.alloc_array<KeyedItem>(n);
  ItemPathWalk walk(path);
  for (size_t i = 0; i < n; ++i) {
    const ArenaValue* key = walk.find(items[i]);
    keyed[i] = KeyedItem{key != nullptr ? key : static_null(), i};
  }
  return sort_keyed(items, keyed, ascending, ctx, arena);
}

// The key expression evaluated once per item, in the item's scope, as an
// ordinary node: its steps carry no iteration index of their own. The first
// failure is returned, later keys unevaluated.
EvalResult sort_by_key_expr(std::span<const ArenaValue> items, const CompiledNode& key, bool ascending,
                            EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  const size_t n = items.size();
  ArenaValue* keys = arena.alloc_array<ArenaValue>(n);
  KeyedItem* keyed = arena.alloc_array<KeyedItem>(n);
  {
    ScopeGuard scope(ctx);
    for (size_t i = 0; i < n; ++i) {
      scope.install(ScopeFrame::item(i, &items[i]));
      KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(key, ctx, engine, arena));
      keys[i] = *value;
      keyed[i] = KeyedItem{&keys[i], i};
    }
  }
  return sort_keyed(items, keyed, ascending, ctx, arena);
}

// n * ceil(log2 n): n times the bit length of n - 1, saturating.
uint64_t sort_charge(size_t n) noexcept {
  return saturating_mul(n, static_cast<uint64_t>(std::bit_width(static_cast<uint64_t>(n) - 1)));
}

}  // namespace

int value_sort_compare(const ArenaValue& a, const ArenaValue& b) noexcept {
  if (a.kind() == b.kind()) {
    switch (a.kind()) {
      case ValueKind::Null: return 0;
      case ValueKind::Bool: return three_way(a.as_bool(), b.as_bool());
      case ValueKind::Number: return compare_numbers(a.as_number(), b.as_number());
      case ValueKind::String: return compare_bytes(a.string_data(), a.string_size(), b.string_data(), b.string_size());
      case ValueKind::Tensor: return compare_tensors(a.as_tensor(), b.as_tensor());
      case ValueKind::Array:
      case ValueKind::Object:
      case ValueKind::DateTime:
      case ValueKind::Duration: return 0;
    }
  }
  return three_way(sort_class(a.kind()), sort_class(b.kind()));
}

EvalResult eval_sort(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc == 0) return invalid_arguments();
  const CompiledNode& first = args[0];
  // Only a written null is refused before anything is charged; an input
  // that evaluates to null gives null.
  if (first.is(NodeKind::Literal) && first.literal_value().is_null()) return invalid_arguments();
  KELDRA_TRY_ASSIGN(const ArenaValue* input, read_array_input(first, input_form, ctx, engine, arena));
  if (input->is_null()) return static_null();
  if (!input->is_array()) return invalid_arguments();
  const std::span<const ArenaValue> items = input->as_array();
  if (items.empty()) return static_empty_array();
  KELDRA_TRY(charge_operations(ctx, sort_charge(items.size())));

  bool ascending = true;
  if (argc >= 2) {
    KELDRA_TRY_ASSIGN(const ArenaValue* direction, eval_node(args[1], ctx, engine, arena));
    if (direction->is_bool()) ascending = direction->as_bool();
  }
  if (argc >= 3) {
    const CompiledNode& key = args[2];
    // The direct lookup finds what evaluating the path would, but records no
    // trace step and cannot fail as a missing variable must under "error".
    if (array_fast_paths_enabled(ctx, engine) && is_plain_item_path(key) && !key.path().empty()) {
      KELDRA_TRY(charge_operations(ctx, items.size()));
      return sort_by_path_key(items, key.path(), ascending, ctx, arena);
    }
    return sort_by_key_expr(items, key, ascending, ctx, engine, arena);
  }
  // Plain numbers are sorted as numbers also under a tracer: their order is
  // a property of the values, not of the way the evaluation is watched.
  if (engine.array_fast_paths) {
    if (std::optional<const ArenaValue*> sorted = sort_numbers(items, ascending, arena)) return *sorted;
  }
  KeyedItem* keyed = arena.alloc_array<KeyedItem>(items.size());
  for (size_t i = 0; i < items.size(); ++i) keyed[i] = KeyedItem{&items[i], i};
  return sort_keyed(items, keyed, ascending, ctx, arena);
}

}  // namespace keldra
