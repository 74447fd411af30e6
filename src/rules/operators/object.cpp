// `keys`, `values` and `entries`: an object taken apart into an array of its
// keys, of its values, or of {"key", "value"} objects, one element per entry
// in the object's own order (a key stored twice is listed twice).
//
// The elements share the object's key bytes and copy its value records; the
// entry count is charged once, before anything is allocated. Null and an
// empty object give the static empty array and cost nothing.
#include <cstddef>
#include <span>
#include <string_view>

#include "rules/eval/operator_entries.h"

namespace keldra {

namespace {

constexpr std::string_view kKeyText = "key";
constexpr std::string_view kValueText = "value";

ArenaValue key_of(const ObjectEntry& entry) noexcept { return ArenaValue::string(entry.key()); }

// The entries of the only argument read (later ones are never evaluated),
// which must be an object or null, with their count charged; none for null
// and for an empty object.
Result<std::span<const ObjectEntry>> charged_entries(const CompiledNode* args, size_t argc, EvalContext& ctx,
                                                     const EngineCore& engine, Arena& arena) {
  if (argc == 0) return unexpected(invalid_arguments_error("Invalid Arguments"));
  KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[0], ctx, engine, arena));
  if (value->is_null()) return std::span<const ObjectEntry>();
  if (!value->is_object()) return unexpected(invalid_arguments_error("Invalid Arguments"));
  const std::span<const ObjectEntry> entries = value->as_object();
  if (!entries.empty()) KELDRA_TRY(charge_operations(ctx, entries.size()));
  return entries;
}

// The array of `element(entry, i)` for each entry, or the static empty array.
template <class Element>
const ArenaValue* array_of_entries(std::span<const ObjectEntry> entries, Arena& arena, Element&& element) {
  const size_t n = entries.size();
  if (n == 0) return static_empty_array();
  ArenaValue* out = arena.alloc_array<ArenaValue>(n);
  for (size_t i = 0; i < n; ++i) out[i] = element(entries[i], i);
  return arena_cell(arena, ArenaValue::array(out, n));
}

}  // namespace

EvalResult eval_keys(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const std::span<const ObjectEntry> entries, charged_entries(args, argc, ctx, engine, arena));
  return array_of_entries(entries, arena, [](const ObjectEntry& e, size_t) { return key_of(e); });
}

EvalResult eval_values(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const std::span<const ObjectEntry> entries, charged_entries(args, argc, ctx, engine, arena));
  return array_of_entries(entries, arena, [](const ObjectEntry& e, size_t) { return e.value; });
}

EvalResult eval_entries(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const std::span<const ObjectEntry> entries, charged_entries(args, argc, ctx, engine, arena));
  if (entries.empty()) return static_empty_array();
  // The two-entry objects of all elements share one block.
  ObjectEntry* pairs = arena.alloc_array<ObjectEntry>(2 * entries.size());
  return array_of_entries(entries, arena, [pairs](const ObjectEntry& e, size_t i) {
    pairs[2 * i] = ObjectEntry(kKeyText, key_of(e));
    pairs[2 * i + 1] = ObjectEntry(kValueText, e.value);
    return ArenaValue::object(pairs + 2 * i, 2);
  });
}

}  // namespace keldra
