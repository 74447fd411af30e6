#include "rules/eval/containers.h"

#include <string>

#include "rules/engine/engine.h"
#include "value/key_index.h"

namespace keldra {

EvalResult eval_array_node(std::span<const CompiledNode> items, EvalContext& ctx, const EngineCore& engine,
                           Arena& arena) {
  const size_t n = items.size();
  if (n == 0) return static_empty_array();
  ArenaValue* run = arena.alloc_array<ArenaValue>(n);
  for (size_t i = 0; i < n; ++i) {
    EvalResult r = eval_node(items[i], ctx, engine, arena);
    if (!r.has_value()) [[unlikely]] {
      arena.try_release_last(run, n * sizeof(ArenaValue));
      return r;
    }
    run[i] = **r;
  }
  return arena_cell(arena, ArenaValue::array(run, n));
}

namespace {

// The escape character's UTF-8 bytes; empty for none. Short enough to stay
// in the string's inline buffer.
std::string escape_bytes(uint32_t key_escape) {
  std::string out;
  if (key_escape != kNoKeyEscape) append_utf8(out, key_escape);
  return out;
}

[[gnu::always_inline]] inline std::string_view strip_escape(std::string_view key, std::string_view escape) noexcept {
  if (escape.empty() || !key.starts_with(escape)) return key;
  return key.substr(escape.size());
}

}  // namespace

std::string_view template_output_key(std::string_view key, uint32_t key_escape) {
  return strip_escape(key, escape_bytes(key_escape));
}

namespace {

// The object of a template of n > 0 entries; a wide one with room for its
// key index in front.
template <bool Wide>
EvalResult make_object(const TemplateObject& object, size_t n, EvalContext& ctx, const EngineCore& engine,
                       Arena& arena) {
  const std::string escape = escape_bytes(object.key_escape);
  ObjectEntry* run = Wide ? alloc_key_indexed_entries(arena, n, KeyIndexing::Lazy) : arena.alloc_array<ObjectEntry>(n);
  for (size_t i = 0; i < n; ++i) {
    const TemplateEntry& e = object.entries[i];
    EvalResult r = eval_node(e.value, ctx, engine, arena);
    if (!r.has_value()) [[unlikely]] {
      release_object_entries(arena, run, n);
      return r;
    }
    run[i] = ObjectEntry(strip_escape(e.key, escape), **r);
  }
  return arena_cell(arena, Wide ? ArenaValue::key_indexed_object(run, n) : ArenaValue::object(run, n));
}

}  // namespace

EvalResult eval_object_node(const TemplateObject& object, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  const size_t n = object.entries.size();
  if (n == 0) return static_empty_object();
  // A wide object is this evaluation's to index: it is indexed once its
  // lookups have scanned it enough.
  if (key_indexable(n)) [[unlikely]]
    return make_object<true>(object, n, ctx, engine, arena);
  return make_object<false>(object, n, ctx, engine, arena);
}

}  // namespace keldra
