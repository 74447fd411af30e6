// `reduce`: the items of an array, or the values of an object, folded by the
// body into the accumulator, which starts as the third argument (null
// without one). Before its general loop it tries a `map` input folded
// without building the mapped array, a `filter` input whose kept items are
// folded as its predicate keeps them, then a numeric fold of the items; the
// general loop keeps the accumulator from nesting deeper than 1024 levels.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include "rules/error/stack_error.h"
#include "rules/eval/operator_entries.h"
#include "rules/operators/array/filter.h"
#include "rules/operators/array/input.h"
#include "rules/operators/array/item_predicate.h"
#include "rules/operators/array/map.h"
#include "value/equality.h"

namespace keldra {

namespace {

// ---- the accumulator nesting guard ----

constexpr uint32_t kMaxAccumulatorDepth = 1024;

EvalError accumulator_too_deep() {
  return invalid_arguments_error("reduce: the accumulator nests deeper than 1024 levels");
}

// An upper bound on how many levels of nesting one evaluation of `node` can
// add to what it reads; none when it cannot be known (a custom operator, or
// a body nested too deep for the thread's stack to walk).
std::optional<uint32_t> node_nesting_bound(const CompiledNode& node);

uint32_t add_saturating(uint32_t a, uint32_t b) noexcept {
  uint32_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT32_MAX : r;
}

// `base` plus the bounds of `nodes`; none when one of them has none.
std::optional<uint32_t> bound_sum(uint32_t base, std::span<const CompiledNode> nodes) {
  for (const CompiledNode& n : nodes) {
    const std::optional<uint32_t> b = node_nesting_bound(n);
    if (!b) return std::nullopt;
    base = add_saturating(base, *b);
  }
  return base;
}

std::optional<uint32_t> bound_plus(uint32_t base, const CompiledNode* node) {
  return node != nullptr ? bound_sum(base, std::span<const CompiledNode>(node, 1)) : base;
}

std::optional<uint32_t> node_nesting_bound(const CompiledNode& node) {
  if (stack_below(thread_stack_limit())) [[unlikely]]
    return std::nullopt;
  switch (node.kind()) {
    case NodeKind::Literal: return owned_value_depth(node.literal_value());
    case NodeKind::Array: return bound_sum(1, node.items());
    case NodeKind::Builtin: return bound_sum(2, node.args());
    case NodeKind::Custom: return std::nullopt;
    case NodeKind::Object: {
      uint32_t b = 1;
      for (const TemplateEntry& e : node.template_object().entries) {
        const std::optional<uint32_t> v = node_nesting_bound(e.value);
        if (!v) return std::nullopt;
        b = add_saturating(b, *v);
      }
      return b;
    }
    case NodeKind::Var: return bound_plus(2, node.default_node());
    case NodeKind::Exists:
    case NodeKind::ArityError: return 2;
    case NodeKind::Throw: {
      const std::optional<uint32_t> thrown = owned_value_depth(node.thrown().value);
      if (!thrown) return std::nullopt;
      return add_saturating(1, *thrown);
    }
    case NodeKind::Missing: {
      uint32_t b = 2;
      for (const MissingItem& item : node.missing_paths().items) {
        if (const CompiledNode* n = std::get_if<CompiledNode>(&item)) {
          const std::optional<uint32_t> v = node_nesting_bound(*n);
          if (!v) return std::nullopt;
          b = add_saturating(b, *v);
        }
      }
      return b;
    }
    case NodeKind::MissingSome: {
      const MissingSomeSpec& spec = node.missing_some_spec();
      std::optional<uint32_t> b = bound_plus(2, std::get_if<CompiledNode>(&spec.minimum));
      if (!b) return std::nullopt;
      return bound_plus(*b, std::get_if<CompiledNode>(&spec.paths));
    }
    case NodeKind::Shared: return node_nesting_bound(node.shared_node().node);
  }
  return std::nullopt;
}

// A non-empty array or object: the only accumulators that are measured.
bool is_filled_container(const ArenaValue& v) noexcept {
  return (v.is_array() && v.array_size() != 0) || (v.is_object() && v.object_size() != 0);
}

// An array or object by its storage: two values are the same container
// when they have the same kind, storage and count.
struct ContainerId {
  ValueKind kind;
  const void* storage;
  size_t count;

  static ContainerId of(const ArenaValue& v) noexcept {
    if (v.is_array()) return {ValueKind::Array, v.array_data(), v.array_size()};
    return {ValueKind::Object, v.object_data(), v.object_size()};
  }
  bool same_as(const ArenaValue& v) const noexcept {
    if (v.is_array()) return kind == ValueKind::Array && storage == v.array_data() && count == v.array_size();
    return v.is_object() && kind == ValueKind::Object && storage == v.object_data() && count == v.object_size();
  }
  const ArenaValue& child(size_t i) const noexcept {
    if (kind == ValueKind::Array) return static_cast<const ArenaValue*>(storage)[i];
    return static_cast<const ObjectEntry*>(storage)[i].value;
  }
};

const ArenaValue& child_of(const ArenaValue& container, size_t i) noexcept {
  return container.is_array() ? container.array_data()[i] : container.object_data()[i].value;
}

size_t child_count(const ArenaValue& container) noexcept {
  return container.is_array() ? container.array_size() : container.object_size();
}

bool is_container(const ArenaValue& v) noexcept { return v.is_array() || v.is_object(); }

// The depths of the containers one measurement has walked, so that a
// container reached along several paths is walked once: an accumulator can
// hold one value twice, step after step, and its paths then double with
// every step. Only containers that hold containers are kept (the others are
// measured at once). A new measurement starts a new generation instead of
// clearing the slots.
class DepthTable {
 public:
  explicit DepthTable(Arena& arena) noexcept : slots_(arena) {}

  void start() noexcept {
    used_ = 0;
    generation_ += 1;
    if (generation_ == 0) {  // wrapped: the slots' old generations could match again
      for (Slot& s : slots_) s.generation = 0;
      generation_ = 1;
    }
  }
  std::optional<uint32_t> find(const ContainerId& id) const noexcept {
    if (used_ == 0) return std::nullopt;
    for (size_t i = slot_of(id.storage, id.count);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.generation != generation_) return std::nullopt;
      if (s.storage == id.storage && s.count == id.count) return s.depth;
    }
  }
  void insert(const ContainerId& id, uint32_t depth) { put(id.storage, id.count, depth); }

 private:
  // Storage and count identify a container here: the storage of a non-empty
  // array and that of a non-empty object never coincide.
  struct Slot {
    const void* storage;
    size_t count;
    uint32_t depth;
    uint32_t generation;  // in use in this generation only
  };

  size_t mask() const noexcept { return slots_.size() - 1; }
  size_t slot_of(const void* storage, size_t count) const noexcept {
    const uint64_t h = (reinterpret_cast<uintptr_t>(storage) ^ (uint64_t{count} << 40)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask();
  }
  void put(const void* storage, size_t count, uint32_t depth) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t i = slot_of(storage, count);
    while (slots_[i].generation == generation_) i = (i + 1) & mask();
    slots_[i] = Slot{storage, count, depth, generation_};
    used_ += 1;
  }
  // Doubles the table (64 slots at first), keeping this generation's entries.
  void grow() {
    const ArenaVec<Slot> old = slots_;
    const size_t n = old.size() == 0 ? 64 : old.size() * 2;
    slots_ = ArenaVec<Slot>(old.arena(), n);
    Slot* fresh = slots_.extend(n);
    for (size_t i = 0; i < n; ++i) fresh[i] = Slot{nullptr, 0, 0, 0};
    used_ = 0;
    for (const Slot& s : old)
      if (s.generation == generation_) put(s.storage, s.count, s.depth);
  }

  ArenaVec<Slot> slots_;
  size_t used_ = 0;
  uint32_t generation_ = 1;
};

// One per run of the general loop. After each step it is handed the new
// accumulator and measures it every `interval` steps (from the body's
// nesting bound: a body that adds at most b levels per step may take
// 256 / b steps between measurements), remembering the last container it
// measured with the depth of each of its children, so that an accumulator
// that keeps, wraps or extends the last one is measured by walking only
// what is new.
class AccumulatorDepthGuard {
 public:
  AccumulatorDepthGuard(const CompiledNode& body, Arena& arena) noexcept
      : body_(body), memo_children_(arena), next_children_(arena), table_(arena) {}

  Result<void> step(const ArenaValue& accumulator) {
    if (!is_filled_container(accumulator)) {
      memo_.reset();
      steps_ = 0;
      return {};
    }
    steps_ += 1;
    if (interval_ == 0) interval_ = interval_of(body_);
    if (steps_ < interval_) return {};
    return check(accumulator);
  }

  Result<void> finish(const ArenaValue& accumulator) {
    if (steps_ == 0) return {};
    return check(accumulator);
  }

 private:
  static uint32_t interval_of(const CompiledNode& body) {
    const std::optional<uint32_t> bound = node_nesting_bound(body);
    if (!bound) return 1;
    if (*bound == 0) return 256;
    return std::max<uint32_t>(1, 256 / *bound);
  }

  // Fails when the accumulator nests deeper than 1024 levels.
  Result<void> check(const ArenaValue& accumulator) {
    steps_ = 0;
    if (!is_filled_container(accumulator)) {
      memo_.reset();
      return {};
    }
    if (memo_ && memo_->id.same_as(accumulator)) return {};
    const size_t n = child_count(accumulator);
    next_children_.clear();
    uint32_t* depths = next_children_.extend(n);
    table_.start();
    uint32_t deepest = 0;
    for (size_t i = 0; i < n; ++i) {
      const ArenaValue& child = child_of(accumulator, i);
      uint32_t d = 0;
      if (!is_container(child)) {
        d = 0;
      } else if (memo_ && memo_->id.same_as(child)) {
        d = memo_->depth;
      } else if (memo_ && i < memo_->id.count && ContainerId::of(child).same_as(memo_->id.child(i))) {
        // The child the last measured container held at the same place:
        // its own depth, measured then.
        d = memo_children_[i];
      } else {
        const std::optional<uint32_t> measured = depth(child, 1);
        if (!measured) return unexpected(watch_.hit() ? data_too_deep_for_stack_error() : accumulator_too_deep());
        d = *measured;
      }
      depths[i] = d;
      deepest = std::max(deepest, d);
      if (deepest >= kMaxAccumulatorDepth) return unexpected(accumulator_too_deep());
    }
    memo_ = Memo{ContainerId::of(accumulator), deepest + 1};
    std::swap(memo_children_, next_children_);
    return {};
  }

  // The depth of `v`, `level` levels below the accumulator; none when the
  // walk gives up past level 1024 (which counts as too deep) or where the
  // thread's stack has no room for another level (`watch_` is then marked).
  std::optional<uint32_t> depth(const ArenaValue& v, uint32_t level) {
    if (level > kMaxAccumulatorDepth) return std::nullopt;
    if (!is_container(v)) return 0;
    if (watch_.exhausted()) return std::nullopt;
    if (memo_ && memo_->id.same_as(v)) return memo_->depth;
    const ContainerId id = ContainerId::of(v);
    if (const std::optional<uint32_t> known = table_.find(id)) return *known;
    uint32_t deepest = 0;
    const size_t n = child_count(v);
    for (size_t i = 0; i < n; ++i) {
      const ArenaValue& child = child_of(v, i);
      if (!is_container(child)) continue;
      const std::optional<uint32_t> d = depth(child, level + 1);
      if (!d) return std::nullopt;
      deepest = std::max(deepest, *d);
    }
    if (deepest != 0) table_.insert(id, deepest + 1);
    return deepest + 1;
  }

  struct Memo {
    ContainerId id;
    uint32_t depth;
  };

  const CompiledNode& body_;
  std::optional<Memo> memo_;
  ArenaVec<uint32_t> memo_children_;  // the memo's children's depths, by position
  ArenaVec<uint32_t> next_children_;
  DepthTable table_;
  StackWatch watch_;
  uint32_t interval_ = 0;  // 0 until the first step that needs it
  uint32_t steps_ = 0;     // since the last measurement
};

// ---- the numeric folds ----

// A body `accumulator OP operand` or `operand OP accumulator`, OP one of
// `+`, `-`, `*`, whose other operand is the item or a path into it, or a
// number literal.
struct ReduceBodyShape {
  std::span<const PathSegment> current;  // inside the item; empty: the item itself
  std::optional<Number> literal;         // the number literal instead of the item
  FastArithOp op;
  bool accumulator_first;

  // The general loop's charge per item: the body node and its accumulator,
  // and the current operand's path (a literal is free).
  uint64_t per_item_charge() const noexcept { return literal ? 2 : 3; }
};

bool is_accumulator_operand(const CompiledNode& node) noexcept {
  return node.is(NodeKind::Var) && (node.frame_slot() == FrameSlot::Accumulator ||
                                    (node.frame_slot() == FrameSlot::AccumulatorPath && node.path().size() == 1));
}

// The path inside the current item a current operand reads, or none.
std::optional<std::span<const PathSegment>> current_operand_path(const CompiledNode& node) noexcept {
  if (!node.is(NodeKind::Var) || !node.reads_path_plainly()) return std::nullopt;
  if (node.frame_slot() == FrameSlot::Current) return std::span<const PathSegment>();
  if (node.frame_slot() == FrameSlot::CurrentPath && node.path().size() >= 2)
    return std::span<const PathSegment>(node.path()).subspan(1);
  return std::nullopt;
}

std::optional<ReduceBodyShape> classify_reduce_body(const CompiledNode& body) noexcept {
  if (!body.is(NodeKind::Builtin) || body.args().size() != 2) return std::nullopt;
  const std::optional<FastArithOp> op = fast_arith_op_of(body.op());
  if (!op) return std::nullopt;
  const CompiledNode& a = body.args()[0];
  const CompiledNode& b = body.args()[1];
  const bool accumulator_first = !is_accumulator_operand(b);
  if (accumulator_first && !is_accumulator_operand(a)) return std::nullopt;
  const CompiledNode& other = accumulator_first ? b : a;
  if (other.is(NodeKind::Literal)) {
    if (!other.literal_value().is_number()) return std::nullopt;
    return ReduceBodyShape{{}, other.literal_value().as_number(), *op, accumulator_first};
  }
  const std::optional<std::span<const PathSegment>> current = current_operand_path(other);
  if (!current) return std::nullopt;
  return ReduceBodyShape{*current, std::nullopt, *op, accumulator_first};
}

// One step of the fold: the accumulator and the item's number, by the
// body's operator in the body's order.
[[gnu::always_inline]] inline Number fold_step(const ReduceBodyShape& shape, Number acc, Number operand) noexcept {
  return shape.accumulator_first ? fast_arith_by(shape.op, acc, operand) : fast_arith_by(shape.op, operand, acc);
}

// `count` steps of the fold with the same operand (a literal's): one loop
// per operator and order.
template <FastArithOp Op, bool AccumulatorFirst>
[[gnu::noinline]] Number repeat_fold(Number acc, Number operand, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) acc = AccumulatorFirst ? fast_arith<Op>(acc, operand) : fast_arith<Op>(operand, acc);
  return acc;
}

// A sum or difference of integers that stays within them is made in one
// step: the steps run one way, so none of them overflows when the last does
// not.
Number repeat_fold(const ReduceBodyShape& shape, Number acc, Number operand, size_t count) noexcept {
  const bool linear =
      shape.op == FastArithOp::Add || (shape.op == FastArithOp::Subtract && shape.accumulator_first);
  if (linear && acc.is_int() && operand.is_int() && operand.int_value() != std::numeric_limits<int64_t>::min()) {
    const int64_t step = shape.op == FastArithOp::Add ? operand.int_value() : -operand.int_value();
    int64_t total;
    int64_t result;
    if (!__builtin_mul_overflow(step, static_cast<int64_t>(count), &total) &&
        !__builtin_add_overflow(acc.int_value(), total, &result))
      return Number::of_int(result);
  }
  return with_fast_arith_op(shape.op, [&]<FastArithOp Op>() {
    return with_flag(shape.accumulator_first,
                     [&]<bool AccumulatorFirst>() { return repeat_fold<Op, AccumulatorFirst>(acc, operand, count); });
  });
}

// The fold of the numbers `map_one` gives for the items into `acc`, by the
// body's operator in the body's order; none at the first item it gives none
// for. One loop per operator and order.
template <FastArithOp Op, bool AccumulatorFirst, class MapOne>
[[gnu::noinline]] std::optional<Number> fold_loop(std::span<const ArenaValue> items, Number acc, MapOne& map_one) {
  for (const ArenaValue& item : items) {
    const std::optional<Number> m = map_one(item);
    if (!m) [[unlikely]]
      return std::nullopt;
    acc = AccumulatorFirst ? fast_arith<Op>(acc, *m) : fast_arith<Op>(*m, acc);
  }
  return acc;
}

template <class MapOne>
std::optional<Number> fold_numbers(const ReduceBodyShape& shape, std::span<const ArenaValue> items, Number acc,
                                   MapOne&& map_one) {
  return with_fast_arith_op(shape.op, [&]<FastArithOp Op>() {
    return with_flag(shape.accumulator_first,
                     [&]<bool AccumulatorFirst>() { return fold_loop<Op, AccumulatorFirst>(items, acc, map_one); });
  });
}

struct NumericFold {
  const ArenaValue* value;
  uint64_t charge;  // the general loop's, for all the items
};

// The general loop's result for a numeric start and a numeric body over
// items that all hold numbers where the body reads them; none otherwise.
std::optional<NumericFold> reduce_numeric_fast(std::span<const ArenaValue> items, const ArenaValue& initial,
                                               const CompiledNode& body, Arena& arena) {
  const std::optional<ReduceBodyShape> shape = classify_reduce_body(body);
  if (!shape || !initial.is_number()) return std::nullopt;
  std::optional<Number> folded;
  if (shape->literal) {
    // A literal operand is the same for every item: the items are not read.
    folded = repeat_fold(*shape, initial.as_number(), *shape->literal, items.size());
  } else {
    ItemPathWalk walk(shape->current);
    folded = fold_numbers(*shape, items, initial.as_number(),
                          [&](const ArenaValue& item) { return number_at(walk, item); });
  }
  if (!folded) return std::nullopt;
  return NumericFold{alloc_number_value(arena, *folded), saturating_mul(shape->per_item_charge(), items.size())};
}

// ---- `reduce` over `map` ----

enum class FusedKind : uint8_t {
  NotApplicable,  // nothing done: the ordinary path reads the input
  Reduced,        // the result of `reduce`, charged
  Input,          // the mapped or filtered array, for the ordinary path to reduce
};

struct FusedOutcome {
  FusedKind kind;
  const ArenaValue* value;
};

// The `map` (reached through at most one shared node) folded by `reduce`:
// the mapped numbers are folded as they come, without the mapped array;
// when one item has no number, the array is built as `map` builds it.
// Value and charge are those of evaluating the `map` node, then reducing,
// but for a shared `map`: its slot keeps no array after a fold, so a later
// use evaluates it again.
class FusedReduce {
 public:
  // None when the shapes do not serve. Tests nodes and values only.
  static std::optional<FusedReduce> plan(const CompiledNode* args, const ArenaValue& initial,
                                         const EvalContext& ctx) noexcept {
    const CompiledNode* map = &args[0];
    const SharedNode* shared = nullptr;
    if (map->is(NodeKind::Shared)) {
      shared = &map->shared_node();
      map = &shared->node;
    }
    if (!map->is(NodeKind::Builtin) || map->op() != OperatorId::Map || map->args().size() != 2) return std::nullopt;
    const std::optional<ReduceBodyShape> reduce_shape = classify_reduce_body(args[1]);
    if (!reduce_shape || reduce_shape->literal || !reduce_shape->current.empty()) return std::nullopt;
    const MapBodyShape map_shape = classify_map_body(map->args()[1]);
    if (map_shape.form == MapForm::None || !initial.is_number()) return std::nullopt;
    Number literal = Number::of_int(0);
    if (map_shape.form == MapForm::PathOpLiteral) {
      if (!map_shape.literal->is_number()) return std::nullopt;
      literal = map_shape.literal->as_number();
    }
    if (shared != nullptr && ctx.slots.get(shared->slot) != nullptr) return std::nullopt;
    return FusedReduce(args[0], *map, shared, *reduce_shape, map_shape, literal);
  }

  // Errors leave through the `map` node (its id recorded, its name not).
  Result<FusedOutcome> run(const ArenaValue& initial, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
    Result<FusedOutcome> r = loop(initial, ctx, engine, arena);
    if (!r.has_value()) ctx.error_node_ids.push_back(node_id_of(written_));
    return r;
  }

 private:
  FusedReduce(const CompiledNode& written, const CompiledNode& map, const SharedNode* shared,
              const ReduceBodyShape& reduce_shape, const MapBodyShape& map_shape, Number literal) noexcept
      : written_(written), map_(map), shared_(shared), reduce_shape_(reduce_shape), map_shape_(map_shape),
        literal_(literal) {}

  void remember(const ArenaValue* mapped, EvalContext& ctx) {
    if (shared_ != nullptr) context_slot_store(ctx, shared_->slot, mapped);
  }

  Result<FusedOutcome> loop(const ArenaValue& initial, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
    // The `map` node's own operation, then its input as `map` reads it.
    KELDRA_TRY(charge_operations(ctx, 1));
    const CompiledNode& map_input = map_.args()[0];
    KELDRA_TRY_ASSIGN(const ArenaValue* input, read_array_input(map_input, map_.input_form(), ctx, engine, arena));
    if (input->is_null() || (input->is_array() && input->array_size() == 0)) {
      remember(static_empty_array(), ctx);
      return FusedOutcome{FusedKind::Reduced, &initial};
    }
    if (input->is_array()) {
      const std::span<const ArenaValue> items = input->as_array();
      const std::optional<Number> folded =
          fold_numbers(reduce_shape_, items, initial.as_number(), MappedNumber(map_shape_, literal_));
      if (folded) {
        // Per item: the map body's nodes, the reduce's input and its body.
        const uint64_t per_item = (static_cast<uint64_t>(map_shape_.form) + 1) | 4;
        KELDRA_TRY(charge_operations(ctx, saturating_mul(per_item, items.size())));
        return FusedOutcome{FusedKind::Reduced, alloc_number_value(arena, *folded)};
      }
    }
    KELDRA_TRY_ASSIGN(const ArenaValue* mapped, map_items(*input, map_.args()[1], ctx, engine, arena));
    remember(mapped, ctx);
    return FusedOutcome{FusedKind::Input, mapped};
  }

  const CompiledNode& written_;  // the reduce's first argument: the map, or the shared node for it
  const CompiledNode& map_;
  const SharedNode* shared_;
  ReduceBodyShape reduce_shape_;
  MapBodyShape map_shape_;
  Number literal_;
};

// ---- `reduce` over `filter` ----

// The `filter` (with the item-predicate fast way, not shared) folded by a
// numeric body: the kept items are folded as the predicate keeps them,
// without the filtered array. Value, charges and errors are those of
// evaluating the `filter` node, then reducing. Where the predicate loop
// declines or a kept item holds no number for the body, the filter's value
// is made as `filter` makes it, for the ordinary path to reduce.
class FilterStream {
 public:
  // None when the shapes do not serve. Tests nodes and values only.
  static std::optional<FilterStream> plan(const CompiledNode& first, const CompiledNode& body,
                                          const ArenaValue& initial, const EvalContext& ctx) noexcept {
    if (!first.is(NodeKind::Builtin) || first.op() != OperatorId::Filter || first.args().size() != 2)
      return std::nullopt;
    const CompiledNode& predicate = first.args()[1];
    if (!predicate.is(NodeKind::Builtin) || predicate.predicate() == nullptr || !initial.is_number())
      return std::nullopt;
    // The filter node itself would fail for want of stack: the general path
    // reports that.
    if (stack_below(ctx.stack_limit)) return std::nullopt;
    const std::optional<ReduceBodyShape> shape = classify_reduce_body(body);
    if (!shape) return std::nullopt;
    return FilterStream(first, *shape);
  }

  Result<FusedOutcome> run(const ArenaValue& initial, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
    EvalResult filtered = filter_part(initial, ctx, engine, arena);
    if (!filtered.has_value()) {
      annotate_error_with_node(filtered.error(), filter_, ctx.error_node_ids);
      return forward_error(std::move(filtered));
    }
    if (!folded_) return FusedOutcome{FusedKind::Input, *filtered};
    // The reduce's share: its input's size, and the body per kept item.
    KELDRA_TRY(charge_operations(ctx, kept_ + saturating_mul(shape_.per_item_charge(), kept_)));
    return FusedOutcome{FusedKind::Reduced, kept_ == 0 ? &initial : alloc_number_value(arena, acc_)};
  }

 private:
  FilterStream(const CompiledNode& filter, const ReduceBodyShape& shape) noexcept : filter_(filter), shape_(shape) {}

  // The filter node's own share: its operation, its input, and either the
  // predicate's charge for the folded items or the filtered array.
  EvalResult filter_part(const ArenaValue& initial, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
    KELDRA_TRY(charge_operations(ctx, 1));
    const CompiledNode& predicate = filter_.args()[1];
    KELDRA_TRY_ASSIGN(const ArenaValue* input,
                      read_array_input(filter_.args()[0], filter_.input_form(), ctx, engine, arena));
    if (input->is_array() && input->array_size() != 0) {
      const std::span<const ArenaValue> items = input->as_array();
      // A literal operand is the same for every kept item: the loop counts
      // them, and the fold is made after it.
      const bool counting = shape_.literal.has_value();
      ItemPathWalk walk(shape_.current);
      Number acc = initial.as_number();
      size_t kept = 0;
      bool numbers = true;
      const FastLoopOutcome outcome = run_item_predicate(
          *predicate.predicate(), items, engine.config, [&](size_t i, bool truth) __attribute__((always_inline)) {
            if (!truth) return true;
            ++kept;
            if (counting) return true;
            const std::optional<Number> m = number_at(walk, items[i]);
            if (!m) [[unlikely]] {
              numbers = false;
              return false;
            }
            acc = fold_step(shape_, acc, *m);
            return true;
          });
      if (outcome.handled && numbers) {
        KELDRA_TRY(charge_operations(ctx, outcome.charged));
        folded_ = true;
        kept_ = kept;
        acc_ = counting ? repeat_fold(shape_, acc, *shape_.literal, kept) : acc;
        return input;
      }
    }
    return filter_input(*input, predicate, ctx, engine, arena);
  }

  const CompiledNode& filter_;
  ReduceBodyShape shape_;
  bool folded_ = false;
  size_t kept_ = 0;
  Number acc_ = Number::of_int(0);
};

// ---- the general loop ----

template <class Item>
EvalResult reduce_general(std::span<const Item> items, const CompiledNode& body, const ArenaValue* accumulator,
                          EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  AccumulatorDepthGuard guard(body, arena);
  auto current = [&](size_t i) -> const ArenaValue* {
    if constexpr (std::is_same_v<Item, ObjectEntry>) {
      return &items[i].value;
    } else {
      return &items[i];
    }
  };
  KELDRA_TRY(iterate_body(
      body, items.size(), ctx, engine, arena, [&](size_t i) { return ScopeFrame::reduce_step(current(i), accumulator); },
      [&](size_t, const ArenaValue* value) {
        accumulator = value;
        return guard.step(*value);
      }));
  KELDRA_TRY(guard.finish(*accumulator));
  return accumulator;
}

}  // namespace

EvalResult eval_reduce(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc < 2 || argc > 3) return unexpected(invalid_arguments_error("Invalid Arguments"));
  const ArenaValue* initial = static_null();
  if (argc == 3) {
    KELDRA_TRY_ASSIGN(initial, eval_node(args[2], ctx, engine, arena));
  }
  const CompiledNode& body = args[1];
  const bool fast = array_fast_paths_enabled(ctx, engine);

  const ArenaValue* input = nullptr;
  if (fast) {
    if (std::optional<FusedReduce> fused = FusedReduce::plan(args, *initial, ctx)) {
      KELDRA_TRY_ASSIGN(const FusedOutcome outcome, fused->run(*initial, ctx, engine, arena));
      if (outcome.kind == FusedKind::Reduced) return outcome.value;
      input = outcome.value;
    } else if (std::optional<FilterStream> stream = FilterStream::plan(args[0], body, *initial, ctx)) {
      KELDRA_TRY_ASSIGN(const FusedOutcome outcome, stream->run(*initial, ctx, engine, arena));
      if (outcome.kind == FusedKind::Reduced) return outcome.value;
      input = outcome.value;
    }
  }
  if (input == nullptr) {
    KELDRA_TRY_ASSIGN(input, obtain_array_input(args[0], input_form, ctx, engine, arena));
  }
  KELDRA_TRY(charge_operations(ctx, array_input_size(*input)));

  if (input->is_array()) {
    const std::span<const ArenaValue> items = input->as_array();
    if (items.empty()) return initial;
    if (fast) {
      if (const std::optional<NumericFold> folded = reduce_numeric_fast(items, *initial, body, arena)) {
        KELDRA_TRY(charge_operations(ctx, folded->charge));
        return folded->value;
      }
    }
    return reduce_general(items, body, initial, ctx, engine, arena);
  }
  if (input->is_object() && input->object_size() != 0)
    return reduce_general(input->as_object(), body, initial, ctx, engine, arena);
  return initial;
}

}  // namespace keldra
