// `group_by` and `distinct`: the items of an array partitioned by equal keys,
// and the first item of each value (or of each key).
//
// Both compare by the equality of `===` and by scanning what they have kept
// so far, in order: quadratic work, which each item pays for before its scan
// with one operation per group or value kept, so the budget bounds it. A key
// expression is evaluated once per item in the item's scope, as an ordinary
// node: its steps carry no iteration index of their own.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "rules/eval/operator_entries.h"
#include "rules/operators/array/input.h"
#include "rules/operators/comparison/equality.h"

namespace keldra {

namespace {

EvalResult invalid_arguments() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

// The items of an array input: none for null and for an empty array,
// InvalidArguments for anything else that is no array.
Result<std::span<const ArenaValue>> input_items(const ArenaValue& input) {
  if (input.is_array()) return input.as_array();
  if (input.is_null()) return std::span<const ArenaValue>();
  return unexpected(invalid_arguments_error("Invalid Arguments"));
}

// The position of the first of `kept` that equals `value` (kept first), or
// kept.size(); charged the number kept before the scan.
Result<size_t> find_equal(std::span<const ArenaValue> kept, const ArenaValue& value, EvalContext& ctx,
                          const EngineCore& engine) {
  KELDRA_TRY(charge_operations(ctx, kept.size()));
  for (size_t j = 0; j < kept.size(); ++j) {
    KELDRA_TRY_ASSIGN(const bool equal, values_equal(kept[j], value, true, engine.config, ctx));
    if (equal) return j;
  }
  return kept.size();
}

// The key of each item, evaluated in its scope and handed to
// `step(i, key)` (returning Result<void>); the first failure is returned.
template <class Step>
Result<void> for_each_key(std::span<const ArenaValue> items, const CompiledNode& key, EvalContext& ctx,
                          const EngineCore& engine, Arena& arena, Step&& step) {
  ScopeGuard scope(ctx);
  for (size_t i = 0; i < items.size(); ++i) {
    scope.install(ScopeFrame::item(i, &items[i]));
    KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(key, ctx, engine, arena));
    KELDRA_TRY(step(i, *value));
  }
  return {};
}

constexpr std::string_view kKeyText = "key";
constexpr std::string_view kItemsText = "items";

}  // namespace

EvalResult eval_group_by(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc < 2) return invalid_arguments();
  KELDRA_TRY_ASSIGN(const ArenaValue* input, read_array_input(args[0], input_form, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::span<const ArenaValue> items, input_items(*input));
  if (items.empty()) return static_empty_array();

  // The groups' keys and item lists, in the order their keys first appear;
  // an item list starts with room for 4 items and doubles.
  const size_t start = std::min<size_t>(items.size(), 8);
  ArenaVec<ArenaValue> keys(arena, start);
  ArenaVec<ArenaVec<ArenaValue>> members(arena, start);
  KELDRA_TRY(for_each_key(items, args[1], ctx, engine, arena, [&](size_t i, const ArenaValue& key) -> Result<void> {
    KELDRA_TRY_ASSIGN(const size_t group, find_equal(keys.span(), key, ctx, engine));
    if (group == keys.size()) {
      keys.push_back(key);
      members.push_back(ArenaVec<ArenaValue>(arena, 4));
    }
    members[group].push_back(items[i]);
    return {};
  }));

  const size_t groups = keys.size();
  ObjectEntry* entries = arena.alloc_array<ObjectEntry>(2 * groups);
  ArenaValue* out = arena.alloc_array<ArenaValue>(groups);
  for (size_t g = 0; g < groups; ++g) {
    entries[2 * g] = ObjectEntry(kKeyText, keys[g]);
    entries[2 * g + 1] = ObjectEntry(kItemsText, ArenaValue::array(members[g].data(), members[g].size()));
    out[g] = ArenaValue::object(entries + 2 * g, 2);
  }
  return arena_cell(arena, ArenaValue::array(out, groups));
}

EvalResult eval_distinct(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc == 0) return invalid_arguments();
  KELDRA_TRY_ASSIGN(const ArenaValue* input, read_array_input(args[0], input_form, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::span<const ArenaValue> items, input_items(*input));
  if (items.empty()) return static_empty_array();

  // Sized once for the whole input: nothing grows inside the loop.
  ArenaVec<ArenaValue> kept(arena, items.size());
  if (argc == 1) {
    for (const ArenaValue& item : items) {
      KELDRA_TRY_ASSIGN(const size_t found, find_equal(kept.span(), item, ctx, engine));
      if (found == kept.size()) kept.push_back(item);
    }
  } else {
    ArenaVec<ArenaValue> kept_keys(arena, items.size());
    KELDRA_TRY(for_each_key(items, args[1], ctx, engine, arena, [&](size_t i, const ArenaValue& key) -> Result<void> {
      KELDRA_TRY_ASSIGN(const size_t found, find_equal(kept_keys.span(), key, ctx, engine));
      if (found == kept_keys.size()) {
        kept_keys.push_back(key);
        kept.push_back(items[i]);
      }
      return {};
    }));
  }
  return arena_cell(arena, ArenaValue::array(kept.data(), kept.size()));
}

}  // namespace keldra
