#include "rules/operators/missing.h"

#include <cmath>
#include <variant>

#include "rules/arena/value/data_path.h"
#include "rules/arena/value/walk_path.h"
#include "rules/eval/kind_entries.h"
#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"

namespace keldra {

namespace {

constexpr double kTwoPow64 = 18446744073709551616.0;

bool constant_path_present(const ArenaValue* data, const ConstantPath& path) noexcept {
  return walk_path(data, path.path) != nullptr;
}

// The present paths of `missing_some` counted against the needed count, and
// the absent ones gathered.
class PresentCount {
 public:
  PresentCount(uint64_t needed, size_t room, Arena& arena) noexcept : absent_(arena), needed_(needed), room_(room) {}

  // Records one path; true once enough are present.
  bool reached(bool found, const ArenaValue& text) {
    if (found) return ++present_ >= needed_;
    absent_.add(text, room_);
    return false;
  }
  // Hands the absent texts gathered back (a failure's).
  void drop() noexcept { absent_.drop(); }
  // The static empty array once enough are present or none is absent, else
  // the absent texts.
  const ArenaValue* result() {
    if (present_ >= needed_) {
      absent_.drop();
      return static_empty_array();
    }
    return absent_.result();
  }

 private:
  AbsentPaths absent_;
  uint64_t needed_;
  uint64_t present_ = 0;
  size_t room_;
};

// The absent paths that `each(absent)` gathers, or its failure (the list
// handed back).
template <class Each>
EvalResult gather_missing(Arena& arena, Each&& each) {
  AbsentPaths absent(arena);
  Result<void> done = each(absent);
  if (!done.has_value()) {
    absent.drop();
    return forward_error(std::move(done));
  }
  return absent.result();
}

}  // namespace

// ---- shared steps ----

uint64_t needed_count(Number minimum) noexcept {
  if (minimum.is_int()) return minimum.int_value() < 0 ? 0 : static_cast<uint64_t>(minimum.int_value());
  const double c = std::ceil(minimum.float_value());
  if (!(c > 0)) return 0;  // NaN too
  if (c >= kTwoPow64) return UINT64_MAX;
  return static_cast<uint64_t>(c);
}

uint64_t needed_count(const ArenaValue& minimum) noexcept {
  return minimum.is_number() ? needed_count(minimum.as_number()) : 1;
}

const ArenaValue* AbsentPaths::result() {
  if (list_.empty()) {
    drop();
    return static_empty_array();
  }
  return arena_cell(list_.arena(), ArenaValue::array(list_.data(), list_.size()));
}

void AbsentPaths::drop() noexcept {
  list_.clear();
  list_.shrink_to_fit();
}

Result<void> collect_missing(const ArenaValue& value, const ArenaValue* data, AbsentPaths& absent, size_t room,
                             EvalContext& ctx) {
  if (value.is_string()) {
    // Every path costs one operation before its lookup, whatever its source,
    // so the budget bounds both the lookups and the cells of the result; a
    // long one its bytes too.
    KELDRA_TRY(charge_operations(ctx, 1 + byte_cost(value.string_size())));
    if (lookup_dotted_path(data, value.as_string()) == nullptr) absent.add(value, room);
    return {};
  }
  if (!value.is_array()) return {};
  const std::span<const ArenaValue> items = value.as_array();
  KELDRA_TRY(charge_operations(ctx, items.size()));
  if (items.size() > room) room = items.size();
  for (const ArenaValue& item : items) {
    if (!item.is_string()) continue;
    KELDRA_TRY(charge_path_bytes(ctx, item.string_size()));
    if (lookup_dotted_path(data, item.as_string()) == nullptr) absent.add(item, room);
  }
  return {};
}

EvalResult collect_missing_some(const ArenaValue& list, const ArenaValue* data, uint64_t needed, EvalContext& ctx,
                                Arena& arena) {
  if (!list.is_array()) return static_empty_array();
  const std::span<const ArenaValue> items = list.as_array();
  KELDRA_TRY(charge_operations(ctx, items.size()));
  PresentCount count(needed, items.size(), arena);
  for (const ArenaValue& item : items) {
    if (!item.is_string()) continue;
    if (Result<void> charged = charge_path_bytes(ctx, item.string_size()); !charged.has_value()) {
      count.drop();
      return forward_error(std::move(charged));
    }
    if (count.reached(lookup_dotted_path(data, item.as_string()) != nullptr, item)) return count.result();
  }
  return count.result();
}

// ---- missing ----

EvalResult eval_missing(KELDRA_ENTRY_PARAMS_Standard) {
  const ArenaValue* data = ctx.current_data();
  return gather_missing(arena, [&](AbsentPaths& absent) -> Result<void> {
    for (size_t i = 0; i < argc; ++i) {
      KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[i], ctx, engine, arena));
      KELDRA_TRY(collect_missing(*value, data, absent, argc, ctx));
    }
    return {};
  });
}

EvalResult eval_compiled_missing(const MissingPaths& paths, EvalContext& ctx, const EngineCore& engine,
                                 Arena& arena) {
  const ArenaValue* data = ctx.current_data();
  const size_t room = paths.items.size();
  return gather_missing(arena, [&](AbsentPaths& absent) -> Result<void> {
    for (const MissingItem& item : paths.items) {
      if (const ConstantPath* path = std::get_if<ConstantPath>(&item)) {
        KELDRA_TRY(charge_operations(ctx, 1 + byte_cost(path->text.size())));  // as a text argument is charged
        if (!constant_path_present(data, *path)) absent.add(ArenaValue::string(path->text), room);
        continue;
      }
      KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(std::get<CompiledNode>(item), ctx, engine, arena));
      KELDRA_TRY(collect_missing(*value, data, absent, room, ctx));
    }
    return {};
  });
}

// ---- missing_some ----

EvalResult eval_missing_some(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc < 2) return static_empty_array();
  KELDRA_TRY_ASSIGN(const ArenaValue* minimum, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* list, eval_node(args[1], ctx, engine, arena));
  return collect_missing_some(*list, ctx.current_data(), needed_count(*minimum), ctx, arena);
}

// A constant path list is charged its length, as the operator charges an
// array; unlike the operator, a call without a path list still evaluates its
// minimum.
EvalResult eval_compiled_missing_some(const MissingSomeSpec& spec, EvalContext& ctx, const EngineCore& engine,
                                      Arena& arena) {
  uint64_t needed;
  if (const uint64_t* fixed = std::get_if<uint64_t>(&spec.minimum)) {
    needed = *fixed;
  } else {
    KELDRA_TRY_ASSIGN(const ArenaValue* minimum, eval_node(std::get<CompiledNode>(spec.minimum), ctx, engine, arena));
    needed = needed_count(*minimum);
  }
  const ArenaValue* data = ctx.current_data();
  if (const CompiledNode* node = std::get_if<CompiledNode>(&spec.paths)) {
    KELDRA_TRY_ASSIGN(const ArenaValue* list, eval_node(*node, ctx, engine, arena));
    return collect_missing_some(*list, data, needed, ctx, arena);
  }
  const std::vector<ConstantPath>& paths = std::get<std::vector<ConstantPath>>(spec.paths);
  KELDRA_TRY(charge_operations(ctx, paths.size()));
  PresentCount count(needed, paths.size(), arena);
  for (const ConstantPath& path : paths) {
    if (Result<void> charged = charge_path_bytes(ctx, path.text.size()); !charged.has_value()) {
      count.drop();
      return forward_error(std::move(charged));
    }
    if (count.reached(constant_path_present(data, path), ArenaValue::string(path.text))) return count.result();
  }
  return count.result();
}

}  // namespace keldra
