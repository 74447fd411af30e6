/*
 * Turns a path into a pointer to the value it names, starting from the current data, a chosen
 * level, the root or one of a reduce step's two values. Inside the lookups a null pointer means
 * only that nothing was found, while real failures travel in the `Result`. The outer entry points
 * then turn a miss into null, an error or a default. Paths computed at run time are split and
 * charged piece by piece as they are walked; compiled nodes arrive already split, with their scope
 * and slot decided.
 */
#include "rules/operators/variable/val.h"

#include <span>
#include <string>
#include <string_view>

#include "rules/arena/value/data_path.h"
#include "rules/arena/value/scope_levels.h"
#include "rules/arena/value/walk_path.h"
#include "rules/engine/engine.h"
#include "rules/eval/kind_entries.h"
#include "rules/eval/var_fallback.h"
#include "rules/operators/arguments.h"
#include "value/float_text.h"

namespace keldra {

namespace {

constexpr std::string_view kCurrent = "current";
constexpr std::string_view kAccumulator = "accumulator";
// The dot belongs to the prefix, so a key such as "currently" does not match and is looked up in
// the ordinary data.
constexpr std::string_view kCurrentDot = "current.";
constexpr std::string_view kAccumulatorDot = "accumulator.";

// The data the level form [L] selects; a frame that is installed but not
// kept fails with InvalidContextLevel naming L as written.
Result<const ArenaValue*> select_level(const EvalContext& ctx, int64_t level) {
  const ArenaValue* base = level_data(ctx, level_magnitude(level));
  // Null here means the level cannot be read, which is a failure; a null from the lookups below is
  // an ordinary miss.
  if (base == nullptr) [[unlikely]]
    return unexpected(invalid_context_level_error(level));
  return base;
}

// "index" or "key" after the level L (0 or odd): a read of the frame's metadata.
MetadataKind metadata_request(int64_t level, const ArenaValue& word) noexcept {
  // At an even level other than 0 the words are plain keys: [[2], "index"] reads the key "index"
  // from that level's data, while [[1], "index"] reads metadata.
  if (level != 0 && level_magnitude(level) % 2 == 0) return MetadataKind::None;
  if (!word.is_string()) return MetadataKind::None;
  const std::string_view w = word.as_string();
  if (w == "index") return MetadataKind::Index;
  if (w == "key") return MetadataKind::Key;
  return MetadataKind::None;
}

// The temporary list of one call, handed back to the arena when nothing was
// allocated after it.
template <class T>
class CallList {
 public:
  CallList(Arena& arena, size_t n) : arena_(arena), items_(arena.alloc_array<T>(n)), n_(n) {}
  // A copy would hand the same block back twice, so copying is disabled.
  CallList(const CallList&) = delete;
  CallList& operator=(const CallList&) = delete;
  ~CallList() { arena_.try_release_last(items_, n_ * sizeof(T)); }

  T& operator[](size_t i) noexcept { return items_[i]; }
  std::span<const T> all() const noexcept { return {items_, n_}; }

 private:
  Arena& arena_;
  T* items_;
  size_t n_;
};

// A component's bytes, charged before the lookup that reads them (its dots
// found, its steps compared with the keys it meets, a step into an array
// read as its index); a number's key text is short.
Result<void> charge_component(const ArenaValue& component, EvalContext& ctx) noexcept {
  if (!component.is_string()) return {};
  return charge_path_bytes(ctx, component.string_size());
}

// A string or number path from the current scope.
const ArenaValue* lookup_value_path(const ArenaValue& value, const EvalContext& ctx) noexcept {
  if (value.is_number()) {
    // A fraction or a negative number is a miss, not an error: 1.5 and -1 both give null.
    const std::optional<int64_t> i = integral_number(value.as_number());
    if (!i || *i < 0) return nullptr;
    char buf[kIntegerTextMax];
    const uint64_t u = static_cast<uint64_t>(*i);
    // The key may point into `buf`, so it is good only within this call. 7 takes the ready-made
    // text, 250 is formatted here.
    const std::string_view key = u < 100 ? small_key_text(u) : std::string_view(buf, format_uint64(u, buf));
    return lookup_path_step(ctx.current_data(), key);
  }
  if (!value.is_string()) return nullptr;
  const std::string_view s = value.as_string();
  const ScopeFrame& frame = ctx.current_frame;
  // These names are tested before the data, so in a reduce step they hide keys of the same name.
  // "current.a.b" becomes "a.b" looked up in `frame.data`; other text falls through to the current
  // data.
  if (frame.kind == ScopeFrameKind::ReduceStep) {
    if (s == kCurrent) return frame.data;
    if (s == kAccumulator) return frame.accumulator;
    if (s.starts_with(kCurrentDot)) return lookup_dotted_path(frame.data, s.substr(kCurrentDot.size()));
    if (s.starts_with(kAccumulatorDot)) return lookup_dotted_path(frame.accumulator, s.substr(kAccumulatorDot.size()));
  }
  const ArenaValue* base = ctx.current_data();
  // The whole text as one key first, dots included.
  if (base->is_object()) {
    // With {"a.b": 1, "a": {"b": 2}} the path "a.b" gives 1.
    if (const ArenaValue* found = object_find(*base, s)) return found;
  }
  return lookup_dotted_path(base, s);
}

// An array of components, possibly led by a level form.
Result<const ArenaValue*> eval_level_args(std::span<const ArenaValue> items, EvalContext& ctx, Arena& arena) {
  if (items.empty()) return ctx.current_data();
  const ArenaValue* cur = ctx.current_data();
  size_t from = 0;
  // A level form counts only when something follows it; a lone [[1]] goes through the loop as an
  // ordinary component.
  if (items.size() >= 2) {
    if (const std::optional<int64_t> level = level_form_of(items[0])) {
      // Metadata needs exactly two items. In [[1], "index", "x"] the word "index" is a component
      // like the others.
      if (items.size() == 2) {
        const MetadataKind md = metadata_request(*level, items[1]);
        if (md != MetadataKind::None) return frame_metadata(md, *level, ctx, arena);
      }
      KELDRA_TRY_ASSIGN(cur, select_level(ctx, *level));
      from = 1;
    }
  }
  // The first miss ends the walk, so later components are neither charged nor looked up.
  for (size_t i = from; i < items.size() && cur != nullptr; ++i) {
    KELDRA_TRY(charge_component(items[i], ctx));
    cur = lookup_component(cur, items[i]);
  }
  return cur;
}

// Two or more argument nodes.
EvalResult eval_val_args(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                         Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* first, eval_node(args[0], ctx, engine, arena));
  const MissingVar policy = engine.config.missing_var;
  // The choice rests on the evaluated value, so a computed first argument can also supply the
  // level.
  const std::optional<int64_t> level = level_form_of(*first);

  if (!level) {
    CallList<const ArenaValue*> components(arena, argc);
    components[0] = first;
    // The arguments are all evaluated before the walk starts. A failing later argument is
    // therefore reported even if an earlier component would miss, and the error text below can
    // name the whole path.
    for (size_t i = 1; i < argc; ++i) {
      KELDRA_TRY_ASSIGN(components[i], eval_node(args[i], ctx, engine, arena));
    }
    const ScopeFrame& frame = ctx.current_frame;
    const ArenaValue* cur = ctx.current_data();
    size_t from = 0;
    // Only the bare names are recognised here; "current.x" as a first component is looked up from
    // the current data instead. The name is consumed by setting `from` to 1, so it is not charged.
    if (frame.kind == ScopeFrameKind::ReduceStep && first->is_string()) {
      if (first->as_string() == kCurrent) {
        cur = frame.data;
        from = 1;
      } else if (first->as_string() == kAccumulator) {
        cur = frame.accumulator;
        from = 1;
      }
    }
    for (size_t i = from; i < argc && cur != nullptr; ++i) {
      KELDRA_TRY(charge_component(*components[i], ctx));
      cur = lookup_component(cur, *components[i]);
    }
    if (cur != nullptr) return cur;
    if (policy == MissingVar::Null) return static_null();
    return unexpected(variable_not_found_error(path_text_of(components.all())));
  }

  if (argc == 2) {
    KELDRA_TRY_ASSIGN(const ArenaValue* second, eval_node(args[1], ctx, engine, arena));
    const MetadataKind md = metadata_request(*level, *second);
    if (md != MetadataKind::None) return frame_metadata(md, *level, ctx, arena);
    // After a level, components are used as text, so a number is charged by the length of its key
    // too, unlike in `charge_component`.
    const std::string_view key = path_key_text(*second, arena);
    KELDRA_TRY_ASSIGN(const ArenaValue* base, select_level(ctx, *level));
    KELDRA_TRY(charge_path_bytes(ctx, key.size()));
    if (const ArenaValue* found = lookup_dotted_path(base, key)) return found;
    // The text is built only when the policy will report it, and it holds the keys without the
    // level.
    return missing_var_result(policy, policy == MissingVar::Error ? path_text_of_keys({&key, 1}) : std::string());
  }

  CallList<std::string_view> keys(arena, argc - 1);
  for (size_t i = 1; i < argc; ++i) {
    KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(args[i], ctx, engine, arena));
    keys[i - 1] = path_key_text(*v, arena);
  }
  // The level is selected after the arguments are evaluated, so an argument's own failure is
  // reported before an invalid level.
  KELDRA_TRY_ASSIGN(const ArenaValue* cur, select_level(ctx, *level));
  for (std::string_view key : keys.all()) {
    KELDRA_TRY(charge_path_bytes(ctx, key.size()));
    cur = lookup_dotted_path(cur, key);
    if (cur == nullptr) break;
  }
  if (cur != nullptr) return cur;
  return missing_var_result(policy, policy == MissingVar::Error ? path_text_of_keys(keys.all()) : std::string());
}

// What one evaluated path argument gives: its value, or the miss of
// `missing_var`.
EvalResult resolve_single(const ArenaValue& path, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* found, resolve_path_value(path, ctx, arena));
  if (found != nullptr) return found;
  if (engine.config.missing_var == MissingVar::Null) return static_null();
  return unexpected(variable_not_found_error(path_text_of(path)));
}

}  // namespace

std::optional<int64_t> level_form_of(const ArenaValue& value) noexcept {
  // [1] qualifies; [1, 2], ["1"] and [1.5] do not and are treated as ordinary values.
  if (!value.is_array() || value.array_size() != 1) return std::nullopt;
  const ArenaValue& element = value.array_data()[0];
  if (!element.is_number()) return std::nullopt;
  return integral_number(element.as_number());
}

Result<const ArenaValue*> resolve_path_value(const ArenaValue& value, EvalContext& ctx, Arena& arena) {
  if (value.is_null()) return ctx.current_data();
  // An array charges its components one at a time during its walk, so only the other kinds are
  // charged here.
  if (value.is_array()) return eval_level_args(value.as_array(), ctx, arena);
  KELDRA_TRY(charge_component(value, ctx));
  return lookup_value_path(value, ctx);
}

EvalResult eval_val(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc == 0) return ctx.current_data();
  if (argc >= 2) return eval_val_args(args, argc, ctx, engine, arena);
  // A single argument may itself evaluate to an array, which is then walked as components.
  KELDRA_TRY_ASSIGN(const ArenaValue* path, eval_node(args[0], ctx, engine, arena));
  return resolve_single(*path, ctx, engine, arena);
}

EvalResult eval_var_default(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc == 0) return ctx.current_data();
  KELDRA_TRY_ASSIGN(const ArenaValue* path, eval_node(args[0], ctx, engine, arena));
  if (argc == 1) return resolve_single(*path, ctx, engine, arena);
  // Only a miss leads to the default: a failure such as an invalid level returns at once. The
  // default node is evaluated last, so it costs nothing when the path is found.
  KELDRA_TRY_ASSIGN(const ArenaValue* found, resolve_path_value(*path, ctx, arena));
  if (found != nullptr) return found;
  return eval_node(args[1], ctx, engine, arena);
}

static_assert(kChargedPathBytes == kBytesPerOperation, "a path is charged from the bytes of one operation on");

EvalResult eval_scoped_var(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (!node.reads_path_plainly()) [[unlikely]] {
    // Metadata returns before the path charge, and plainly read nodes skip both steps.
    if (node.metadata_kind() != MetadataKind::None) return frame_metadata(node.metadata_kind(), node.level(), ctx, arena);
    KELDRA_TRY(charge_path_bytes(ctx, node.path_bytes()));
  }
  const std::span<const PathSegment> path = node.path();
  const FrameSlot slot = node.frame_slot();
  if (node.scope() == VarScope::Root) {
    if (slot == FrameSlot::None) {
      if (const ArenaValue* found = walk_path(ctx.root_data, path)) return found;
      return eval_var_fallback(node.default_node(), path, ctx, engine, arena);
    }
  } else if (slot != FrameSlot::None && ctx.current_frame.kind == ScopeFrameKind::ReduceStep) {
    // A reduce frame's own values: "current", "accumulator", and paths under them.
    const ScopeFrame& frame = ctx.current_frame;
    // The bare names return the frame's value directly, with no walk and no fallback.
    switch (slot) {
      case FrameSlot::Current: return frame.data;
      case FrameSlot::Accumulator: return frame.accumulator;
      default: {
        const ArenaValue* base = slot == FrameSlot::CurrentPath ? frame.data : frame.accumulator;
        // The first segment is the frame name itself, so current, x, y walks x, y. The fallback
        // still receives the full path. The empty check matters because `subspan(1)` on an empty
        // span is undefined.
        if (const ArenaValue* found = walk_path(base, path.empty() ? path : path.subspan(1))) return found;
        return eval_var_fallback(node.default_node(), path, ctx, engine, arena);
      }
    }
  }
  // Slotted nodes also arrive here when the current frame is not a reduce step; their path is then
  // walked whole, with "current" as an ordinary key.
  const ArenaValue* base = level_data(ctx, node.level());
  if (base == nullptr) [[unlikely]]
    return unexpected(invalid_context_level_error(node.level()));
  if (const ArenaValue* found = walk_path(base, path)) return found;
  return eval_var_fallback(node.default_node(), path, ctx, engine, arena);
}

}  // namespace keldra
