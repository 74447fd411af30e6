// What the array operators share: the reading of their input array (straight
// from the data at the top of a rule) and its size charge, the per-item loop
// with its scope frame, and, for their fast ways, the gate, the walk of an
// item path and the arithmetic of `+`, `-` and `*` on two numbers.
//
// A fast way computes an operator's result for a common shape of body or
// predicate without evaluating it per item. It charges nothing itself and
// raises no error: it gives the general path's result, for which its caller
// charges what the general path would have charged, in one batch, or it
// declines and leaves no trace, and the general path runs from the first
// item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/value/key_words.h"
#include "rules/arena/value/lookup.h"
#include "rules/arena/value/path_segment.h"
#include "rules/arena/value/walk_path.h"
#include "rules/engine/engine.h"
#include "rules/eval/eval_node.h"
#include "rules/node/compiled_node.h"
#include "rules/operators/arithmetic/basic.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// ---- the input ----

// The operations an input costs up front, before any item: its items or
// entries; 1 for null and for every other value.
inline uint64_t array_input_size(const ArenaValue& input) noexcept {
  if (input.is_array()) return input.array_size();
  if (input.is_object()) return input.object_size();
  return 1;
}

// The value of an array operator's first argument. At the top of a rule
// (no scope open, so the current data is the root data) a plain path that
// the compiler marked in `form` is read from the data itself: no operation,
// no trace step. Everywhere else, and when that read finds nothing, the node
// is evaluated, so that its default and `missing_var` decide as for any path.
inline EvalResult obtain_array_input(const CompiledNode& first, ArrayInputForm form, EvalContext& ctx,
                                     const EngineCore& engine, Arena& arena) {
  if (form != ArrayInputForm::InputEvaluate && ctx.depth == 0 && first.is(NodeKind::Var)) [[likely]] {
    if (const ArenaValue* found = walk_path(ctx.root_data, first.path())) return found;
  }
  return eval_node(first, ctx, engine, arena);
}

// `obtain_array_input`, then the one charge for the input's size.
inline EvalResult read_array_input(const CompiledNode& first, ArrayInputForm form, EvalContext& ctx,
                                   const EngineCore& engine, Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* input, obtain_array_input(first, form, ctx, engine, arena));
  KELDRA_TRY(charge_operations(ctx, array_input_size(*input)));
  return input;
}

// ---- the general loop ----

// For each of `n` items: `frame_of(i)` becomes the current frame (installed
// at the first item, rewritten in place after), the body is evaluated with
// the item's index and the count (which a trace records with its steps), and
// `step(i, value)` takes its value; a step may return a Result<void>. Stops
// at the first failure of the body or of a step and returns it. The scope is
// the caller's again on every way out.
template <class FrameOf, class Step>
Result<void> iterate_body(const CompiledNode& body, size_t n, EvalContext& ctx, const EngineCore& engine,
                          Arena& arena, FrameOf&& frame_of, Step&& step) {
  ScopeGuard scope(ctx);
  const uint32_t total = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) {
    scope.install(frame_of(i));
    KELDRA_TRY_ASSIGN(const ArenaValue* value,
                      eval_iteration_body(engine, body, ctx, arena, static_cast<uint32_t>(i), total));
    if constexpr (std::is_void_v<decltype(step(i, value))>) {
      step(i, value);
    } else {
      KELDRA_TRY(step(i, value));
    }
  }
  return {};
}

// Gives a result buffer back to its arena when it is still the newest
// allocation (a failed loop's, a declined fast way's, an empty result's).
template <class T>
void give_back(ArenaVec<T>& buffer) noexcept {
  if (buffer.capacity() != 0) buffer.arena().try_release_last(buffer.data(), buffer.capacity() * sizeof(T));
}

// The array of the values in `buffer`, or the static empty array.
inline const ArenaValue* array_of(ArenaVec<ArenaValue>& buffer, Arena& arena) {
  if (buffer.empty()) {
    give_back(buffer);
    return static_empty_array();
  }
  return arena_cell(arena, ArenaValue::array(buffer.data(), buffer.size()));
}

// ---- fast ways ----

// Whether this evaluation may take the fast ways: not under a tracer (a trace
// shows every item's evaluation), not under `missing_var` "error" (a missing
// path must fail as on the general path), and not in an engine whose fast
// ways a test switched off.
inline bool array_fast_paths_enabled(const EvalContext& ctx, const EngineCore& engine) noexcept {
  return ctx.tracer == nullptr && engine.config.missing_var == MissingVar::Null && engine.array_fast_paths;
}

// A key with its words read once (rules/arena/value/key_words.h).
class KeyText {
 public:
  KeyText() noexcept = default;
  explicit KeyText(std::string_view key) noexcept : key_(key), words_(key) {}

  std::string_view text() const noexcept { return key_; }

  // The first of the `n` entries whose key is this key, or null: the scan
  // that the general lookup makes below `kLookupSortedMin` entries.
  [[gnu::always_inline]] const ObjectEntry* first_entry(const ObjectEntry* entries, size_t n) const noexcept {
    return words_.first_entry(entries, n, key_);
  }

  // The value of `first_entry`, or null.
  [[gnu::always_inline]] const ArenaValue* scan(const ObjectEntry* entries, size_t n) const noexcept {
    const ObjectEntry* e = first_entry(entries, n);
    return e != nullptr ? &e->value : nullptr;
  }

  // Whether the entry's key is this key.
  [[gnu::always_inline]] bool holds(const ObjectEntry& e) const noexcept {
    return e.key_len == key_.size() && words_.same(e.key_ptr, key_);
  }

 private:
  std::string_view key_;
  KeyWords words_;
};

// The reading of one item path in the items of one call: what the
// evaluator's path walk finds, with one difference where `Remembering` is
// set, for objects that hold a key twice: a one-segment path then first
// tries the entry at which it found its key in the previous item (one
// comparison for items of one shape) and takes that entry when its key
// matches, even where an earlier entry has the same key. Without it (the
// item predicates) every lookup takes the entry the evaluator's takes: the
// remembered entry is tried only in objects whose keys are unique
// (`ArenaValue::object_keys_sorted`, as host values arrive), where the one
// entry with the key is the entry every lookup finds.
template <bool Remembering>
class BasicItemPathWalk {
 public:
  // The walk of the empty path: the item itself.
  BasicItemPathWalk() noexcept = default;
  explicit BasicItemPathWalk(std::span<const PathSegment> path) noexcept : path_(path) {
    if (path.size() == 1) key_ = KeyText(path[0].text());
  }

  // The value at the path (where it lies in the item), or null. Inlined:
  // the fast loops call it per item.
  [[gnu::always_inline]] const ArenaValue* find(const ArenaValue& item) noexcept {
    if (path_.size() == 1) [[likely]]
      return find_one(item);
    return walk_path(&item, path_);
  }

  // How a one-step walk reads an item, which the loops over several walks
  // tell once per item: the remembered entry first in an object of unique
  // keys, the scan in another object below kLookupSortedMin entries, and
  // `find_one` for every other item.
  enum class Reading : uint8_t { Other, UniqueKeys, Scan };
  [[gnu::always_inline]] static Reading reading_of(const ArenaValue& item) noexcept {
    if (!item.is_object()) return Reading::Other;
    if (item.object_keys_sorted()) return Reading::UniqueKeys;
    return item.object_size() < kLookupSortedMin ? Reading::Scan : Reading::Other;
  }

  // `find_one` for an item read as `reading_of` tells.
  [[gnu::always_inline]] const ArenaValue* find_one_as(const ArenaValue& item, Reading how) noexcept {
    if (how == Reading::Scan) [[likely]]
      return key_.scan(item.object_data(), item.object_size());
    if (how == Reading::UniqueKeys) [[likely]]
      return find_remembered(item);
    return find_one(item);
  }

  // `find` for a walk of one step.
  [[gnu::always_inline]] const ArenaValue* find_one(const ArenaValue& item) noexcept {
    if (item.is_object()) [[likely]]
      return find_key(item);
    const PathSegment& segment = path_[0];
    if (item.is_array() && segment.is_index() && segment.array_index() < item.array_size())
      return item.array_data() + segment.array_index();
    return nullptr;
  }

 private:
  [[gnu::always_inline]] const ArenaValue* find_key(const ArenaValue& item) noexcept {
    const size_t n = item.object_size();
    if (Remembering || item.object_keys_sorted()) return find_remembered(item);
    if (n >= kLookupSortedMin) [[unlikely]]
      return lookup_key(item, key_.text());
    return key_.scan(item.object_data(), n);
  }

  [[gnu::always_inline]] const ArenaValue* find_remembered(const ArenaValue& item) noexcept {
    const ObjectEntry* entries = item.object_data();
    if (position_ < item.object_size() && key_.holds(entries[position_])) [[likely]]
      return &entries[position_].value;
    return find_and_remember(item);
  }

  const ArenaValue* find_and_remember(const ArenaValue& item) noexcept {
    const ObjectEntry* entries = item.object_data();
    const size_t n = item.object_size();
    size_t found = n;
    if (n < kLookupSortedMin) {
      if (const ObjectEntry* e = key_.first_entry(entries, n)) found = static_cast<size_t>(e - entries);
    } else if (const std::optional<size_t> at = lookup_key_index(item, key_.text())) {
      found = *at;
    }
    if (found == n) return nullptr;
    position_ = found;
    return &entries[found].value;
  }

  std::span<const PathSegment> path_;
  KeyText key_;
  size_t position_ = 0;  // where the key was found last, where it is remembered
};

// The walk of the map, filter-scan, reduce, fused and sort fast ways.
using ItemPathWalk = BasicItemPathWalk<true>;
// The walk of the item predicates' loops.
using ItemPathRead = BasicItemPathWalk<false>;

// The number at the walk's path in `item`; none for a miss or another kind
// (a fast way coerces nothing).
inline std::optional<Number> number_at(ItemPathWalk& walk, const ArenaValue& item) noexcept {
  const ArenaValue* v = walk.find(item);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->as_number();
}

// The operators of the arithmetic fast ways.
enum class FastArithOp : uint8_t { Add = 0, Subtract = 1, Multiply = 2 };

inline std::optional<FastArithOp> fast_arith_op_of(OperatorId op) noexcept {
  switch (op) {
    case OperatorId::Add: return FastArithOp::Add;
    case OperatorId::Subtract: return FastArithOp::Subtract;
    case OperatorId::Multiply: return FastArithOp::Multiply;
    default: return std::nullopt;
  }
}

template <FastArithOp Op>
constexpr FoldOps fast_arith_fold_ops() noexcept {
  if constexpr (Op == FastArithOp::Add) return FoldOps{int_checked_add, float_add, 0, 0.0};
  if constexpr (Op == FastArithOp::Subtract) return subtract_fold_ops();
  if constexpr (Op == FastArithOp::Multiply) return multiply_fold_ops();
}

// a OP b exactly as the two-operand `+`, `-` and `*` give it for two numbers:
// in 64-bit integers when both are integral (a whole float counts), redone
// in doubles on overflow, else in doubles; a whole double result is stored
// as an integer.
template <FastArithOp Op>
[[gnu::always_inline]] inline Number fast_arith(Number a, Number b) noexcept {
  constexpr FoldOps ops = fast_arith_fold_ops<Op>();
  if (const std::optional<int64_t> ia = integral_number_value(a)) [[likely]] {
    if (const std::optional<int64_t> ib = integral_number_value(b)) [[likely]]
      return integer_op_number(*ia, *ib, ops);
  }
  return number_from_double(ops.float_op(a.to_f64(), b.to_f64()));
}

// `f.template operator()<Op>()` for the operator `op`: one instance of a
// loop per operator, chosen once per call.
template <class F>
[[gnu::always_inline]] inline decltype(auto) with_fast_arith_op(FastArithOp op, F&& f) {
  switch (op) {
    case FastArithOp::Add: return f.template operator()<FastArithOp::Add>();
    case FastArithOp::Subtract: return f.template operator()<FastArithOp::Subtract>();
    case FastArithOp::Multiply: break;
  }
  return f.template operator()<FastArithOp::Multiply>();
}

// `f.template operator()<B>()` for the flag `b`.
template <class F>
decltype(auto) with_flag(bool b, F&& f) {
  if (b) return f.template operator()<true>();
  return f.template operator()<false>();
}

// fast_arith for an operator known only at run time.
[[gnu::always_inline]] inline Number fast_arith_by(FastArithOp op, Number a, Number b) noexcept {
  return with_fast_arith_op(op, [&]<FastArithOp Op>() { return fast_arith<Op>(a, b); });
}

}  // namespace keldra
