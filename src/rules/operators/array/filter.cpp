#include "rules/operators/array/filter.h"

#include <optional>

#include "rules/eval/operator_entries.h"
#include "rules/operators/array/input.h"
#include "rules/operators/comparison/equality.h"
#include "rules/operators/logical.h"
#include "value/key_index.h"

namespace keldra {

namespace {

EvalResult invalid_arguments() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

// The general loop over array items or object entries: the predicate per
// item, in the item's frame; the items it holds for are kept, as records.
EvalResult filter_general(std::span<const ArenaValue> items, const CompiledNode& predicate, EvalContext& ctx,
                          const EngineCore& engine, Arena& arena) {
  ArenaVec<ArenaValue> kept(arena, items.size());
  Result<void> r = iterate_body(
      predicate, items.size(), ctx, engine, arena, [&](size_t i) { return ScopeFrame::item(i, &items[i]); },
      [&](size_t i, const ArenaValue* value) {
        if (test_truthy(*value, engine.config)) kept.push_back(items[i]);
      });
  if (!r.has_value()) {
    give_back(kept);
    return forward_error(std::move(r));
  }
  return array_of(kept, arena);
}

// The kept entries go where a wide result has room for its key index (the
// object is this evaluation's, indexed once its lookups scan it enough).
EvalResult filter_general(std::span<const ObjectEntry> entries, const CompiledNode& predicate, EvalContext& ctx,
                          const EngineCore& engine, Arena& arena) {
  const size_t n = entries.size();
  ObjectEntry* kept = alloc_object_entries(arena, n, KeyIndexing::Lazy);
  size_t count = 0;
  Result<void> r = iterate_body(
      predicate, n, ctx, engine, arena,
      [&](size_t i) { return ScopeFrame::entry(i, &entries[i].value, entries[i].key()); },
      [&](size_t i, const ArenaValue* value) {
        if (test_truthy(*value, engine.config)) kept[count++] = entries[i];
      });
  if (!r.has_value() || count == 0) {
    release_object_entries(arena, kept, n);
    if (!r.has_value()) return forward_error(std::move(r));
    return static_empty_object();
  }
  return arena_cell(arena, object_of_entries(arena, kept, count, n, KeyIndexing::Lazy));
}

// ---- the strict-equality scan ----

// A predicate `===` or `!==` of a plain item path with at least one segment
// and a constant: a literal, or a path of the root data (the same for every
// item). The first argument is taken as the path when it can be.
struct ScanOperands {
  const CompiledNode* path;
  const CompiledNode* constant;
  bool negate;  // `!==`
};

bool is_scan_path(const CompiledNode& node) { return is_plain_item_path(node) && !node.path().empty(); }

bool is_scan_constant(const CompiledNode& node) {
  return node.is(NodeKind::Literal) || (node.is_root_path_var() && node.default_node() == nullptr);
}

std::optional<ScanOperands> scan_operands(const CompiledNode& predicate) {
  if (!predicate.is(NodeKind::Builtin) || predicate.args().size() != 2) return std::nullopt;
  const OperatorId op = predicate.op();
  if (op != OperatorId::StrictEquals && op != OperatorId::StrictNotEquals) return std::nullopt;
  const bool negate = op == OperatorId::StrictNotEquals;
  const CompiledNode& a = predicate.args()[0];
  const CompiledNode& b = predicate.args()[1];
  if (is_scan_path(a) && is_scan_constant(b)) return ScanOperands{&a, &b, negate};
  if (is_scan_path(b) && is_scan_constant(a)) return ScanOperands{&b, &a, negate};
  return std::nullopt;
}

// Each item's value at the path (null where it has none) against the
// constant, by the equality of `===`. The general loop's charge, 2 per item
// with a literal and 3 with a path, is made before the first item (a path
// constant, evaluated once, has charged its first 1); the equality charges
// for containers as it compares them.
EvalResult filter_strict_equal_scan(std::span<const ArenaValue> items, const ScanOperands& scan, EvalContext& ctx,
                                    const EngineCore& engine, Arena& arena) {
  const size_t n = items.size();
  const ArenaValue* constant = nullptr;
  uint64_t batch = 0;
  if (scan.constant->is(NodeKind::Literal)) {
    KELDRA_TRY_ASSIGN(constant, literal_node_value(*scan.constant, arena));
    batch = saturating_mul(2, n);
  } else {
    KELDRA_TRY_ASSIGN(constant, eval_node(*scan.constant, ctx, engine, arena));
    batch = saturating_mul(3, n) - 1;
  }
  KELDRA_TRY(charge_operations(ctx, batch));
  ArenaVec<ArenaValue> kept(arena, n);
  ItemPathWalk walk(scan.path->path());
  for (const ArenaValue& item : items) {
    const ArenaValue* v = walk.find(item);
    Result<bool> equal = values_equal(v != nullptr ? *v : *static_null(), *constant, true, engine.config, ctx);
    if (!equal.has_value()) [[unlikely]] {
      give_back(kept);
      return forward_error(std::move(equal));
    }
    if (*equal != scan.negate) kept.push_back(item);
  }
  return array_of(kept, arena);
}

// ---- the item-predicate fast path ----

// The kept items of `filter_fast_path`, charged; none when it declined.
std::optional<EvalResult> filter_fast_collect(std::span<const ArenaValue> items, const ItemPredicate& predicate,
                                              EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  ArenaVec<ArenaValue> kept(arena, items.size());
  const FilterFastOutcome outcome = filter_fast_path(predicate, items, engine.config, kept);
  if (!outcome.handled) {
    give_back(kept);
    return std::nullopt;
  }
  const ArenaValue* result = array_of(kept, arena);
  Result<void> charged = charge_operations(ctx, outcome.charged);
  if (!charged.has_value()) return EvalResult(forward_error(std::move(charged)));
  return EvalResult(result);
}

}  // namespace

EvalResult filter_input(const ArenaValue& input, const CompiledNode& predicate, EvalContext& ctx,
                        const EngineCore& engine, Arena& arena) {
  if (input.is_array()) {
    const std::span<const ArenaValue> items = input.as_array();
    if (items.empty()) return static_empty_array();
    // A custom truthiness may call `true` false: the fast ways decide truth
    // without it.
    if (array_fast_paths_enabled(ctx, engine) &&
        engine.config.truthy_evaluator.kind != TruthyEvaluator::Kind::Custom) {
      if (const std::optional<ScanOperands> scan = scan_operands(predicate))
        return filter_strict_equal_scan(items, *scan, ctx, engine, arena);
      if (predicate.is(NodeKind::Builtin) && predicate.predicate() != nullptr) {
        if (std::optional<EvalResult> fast = filter_fast_collect(items, *predicate.predicate(), ctx, engine, arena))
          return std::move(*fast);
      }
    }
    return filter_general(items, predicate, ctx, engine, arena);
  }
  if (input.is_object()) return filter_general(input.as_object(), predicate, ctx, engine, arena);
  if (input.is_null()) return static_empty_array();
  return invalid_arguments();
}

EvalResult eval_filter(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc != 2) return invalid_arguments();
  KELDRA_TRY_ASSIGN(const ArenaValue* input, read_array_input(args[0], input_form, ctx, engine, arena));
  return filter_input(*input, args[1], ctx, engine, arena);
}

}  // namespace keldra
