// `merge`: its arguments flattened one level into a new array. An array
// contributes its items but its nulls, a null contributes nothing, any other
// value itself. Each array costs its length, nulls included, before any of
// its items is appended.
#include "rules/eval/operator_entries.h"
#include "rules/operators/array/input.h"

namespace keldra {

namespace {

// The items of `array` that are not null, appended to `out`.
void append_present(ArenaVec<ArenaValue>& out, std::span<const ArenaValue> array) {
  ArenaValue* slot = out.extend(array.size());
  for (const ArenaValue& item : array)
    if (!item.is_null()) *slot++ = item;
  out.truncate(static_cast<size_t>(slot - out.data()));
}

}  // namespace

EvalResult eval_merge(KELDRA_ENTRY_PARAMS_Standard) {
  ArenaVec<ArenaValue> out(arena);
  for (size_t i = 0; i < argc; ++i) {
    EvalResult r = eval_node(args[i], ctx, engine, arena);
    if (!r.has_value()) [[unlikely]] {
      give_back(out);
      return r;
    }
    const ArenaValue& value = **r;
    if (value.is_null()) continue;
    if (value.is_array()) {
      Result<void> charged = charge_operations(ctx, value.array_size());
      if (!charged.has_value()) [[unlikely]] {
        give_back(out);
        return forward_error(std::move(charged));
      }
    }
    // The first reservation has room for this value's items and one record
    // for each argument after it; only arrays after it can make it grow.
    if (out.capacity() == 0) out.reserve((value.is_array() ? value.array_size() : 1) + (argc - i - 1));
    if (value.is_array()) {
      append_present(out, value.as_array());
    } else {
      out.push_back(value);
    }
  }
  return array_of(out, arena);
}

}  // namespace keldra
