#include "rules/operators/array/quantifiers.h"

#include <type_traits>

#include "rules/eval/operator_entries.h"
#include "rules/operators/array/input.h"
#include "rules/operators/logical.h"

namespace keldra {

namespace {

// The truth that ends the loop early: the first falsy item for `all`, the
// first truthy one for `some` and `none`.
constexpr bool stop_value(QuantifierVariant mode) noexcept { return mode != QuantifierVariant::All; }

// `some` holds when the loop stopped; `all` and `none` when it did not.
const ArenaValue* answer(QuantifierVariant mode, bool stopped) noexcept {
  return static_bool((mode != QuantifierVariant::Some) != stopped);
}

// The general loop: the predicate per item, in the item's frame, until one
// item's truth is the stop value. The scope is the caller's again on every
// way out.
template <class T>
EvalResult quantify_general(std::span<const T> items, const CompiledNode& predicate, QuantifierVariant mode,
                            EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  const bool stop_on = stop_value(mode);
  const uint32_t total = static_cast<uint32_t>(items.size());
  ScopeGuard scope(ctx);
  for (size_t i = 0; i < items.size(); ++i) {
    if constexpr (std::is_same_v<T, ObjectEntry>) {
      scope.install(ScopeFrame::entry(i, &items[i].value, items[i].key()));
    } else {
      scope.install(ScopeFrame::item(i, &items[i]));
    }
    KELDRA_TRY_ASSIGN(const ArenaValue* value,
                      eval_iteration_body(engine, predicate, ctx, arena, static_cast<uint32_t>(i), total));
    if (test_truthy(*value, engine.config) == stop_on) return answer(mode, true);
  }
  return answer(mode, false);
}

// Over an array, the fast path first when the predicate has a compiled form.
EvalResult quantify_items(std::span<const ArenaValue> items, const CompiledNode& predicate, QuantifierVariant mode,
                          EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (array_fast_paths_enabled(ctx, engine) && predicate.is(NodeKind::Builtin) && predicate.predicate() != nullptr) {
    bool stopped = false;
    const FastLoopOutcome fast =
        quantifier_fast_path(*predicate.predicate(), items, engine.config, stop_value(mode), stopped);
    if (fast.handled) {
      KELDRA_TRY(charge_operations(ctx, fast.charged));
      return answer(mode, stopped);
    }
  }
  return quantify_general(items, predicate, mode, ctx, engine, arena);
}

EvalResult quantify(const CompiledNode* args, size_t argc, ArrayInputForm input_form, QuantifierVariant mode,
                    EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (argc != 2) return unexpected(invalid_arguments_error("Invalid Arguments"));
  KELDRA_TRY_ASSIGN(const ArenaValue* input, read_array_input(args[0], input_form, ctx, engine, arena));
  if (input->is_array() && input->array_size() != 0)
    return quantify_items(input->as_array(), args[1], mode, ctx, engine, arena);
  if (input->is_object() && input->object_size() != 0)
    return quantify_general(input->as_object(), args[1], mode, ctx, engine, arena);
  // Nothing to test: what no item has stopped, except for `all`, which
  // holds only over items.
  return static_bool(mode == QuantifierVariant::None);
}

}  // namespace

FastLoopOutcome quantifier_fast_path(const ItemPredicate& predicate, std::span<const ArenaValue> items,
                                     const EngineConfig& config, bool stop_on, bool& stopped) {
  return run_item_predicate(predicate, items, config, [&](size_t, bool truth) {
    if (truth != stop_on) return true;
    stopped = true;
    return false;
  });
}

EvalResult eval_all(KELDRA_ENTRY_PARAMS_InputForm) {
  return quantify(args, argc, input_form, QuantifierVariant::All, ctx, engine, arena);
}

EvalResult eval_some(KELDRA_ENTRY_PARAMS_InputForm) {
  return quantify(args, argc, input_form, QuantifierVariant::Some, ctx, engine, arena);
}

EvalResult eval_none(KELDRA_ENTRY_PARAMS_InputForm) {
  return quantify(args, argc, input_form, QuantifierVariant::None, ctx, engine, arena);
}

}  // namespace keldra
