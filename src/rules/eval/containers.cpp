#include "rules/eval/containers.h"

#include <cstring>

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

// UTF-8 encoding of a code point; returns its length (0 when out of range).
size_t encode_utf8(uint32_t cp, char out[4]) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  if (cp < 0x110000) {
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
  }
  return 0;
}

}  // namespace

std::string_view template_output_key(std::string_view key, uint32_t key_escape) noexcept {
  if (key_escape == kNoKeyEscape) return key;
  char enc[4];
  const size_t len = encode_utf8(key_escape, enc);
  if (len == 0 || key.size() < len || std::memcmp(key.data(), enc, len) != 0) return key;
  return key.substr(len);
}

EvalResult eval_object_node(const TemplateObject& object, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  const size_t n = object.entries.size();
  if (n == 0) return static_empty_object();
  ObjectEntry* run = arena.alloc_array<ObjectEntry>(n);
  for (size_t i = 0; i < n; ++i) {
    const TemplateEntry& e = object.entries[i];
    EvalResult r = eval_node(e.value, ctx, engine, arena);
    if (!r.has_value()) [[unlikely]] {
      arena.try_release_last(run, n * sizeof(ObjectEntry));
      return r;
    }
    run[i] = ObjectEntry(template_output_key(e.key, object.key_escape), **r);
  }
  return arena_cell(arena, ArenaValue::object(run, n));
}

}  // namespace keldra
