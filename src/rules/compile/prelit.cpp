#include "rules/compile/prelit.h"

#include <optional>

#include "value/key_index.h"

namespace keldra {

namespace {

// The arena form of a value that needs no storage; none for the others.
std::optional<ArenaValue> inline_form(const OwnedValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: return ArenaValue::null();
    case ValueKind::Bool: return ArenaValue::boolean(v.as_bool());
    case ValueKind::Number: return ArenaValue::number(v.as_number());
    case ValueKind::DateTime: return ArenaValue::datetime(v.as_datetime());
    case ValueKind::Duration: return ArenaValue::duration(v.as_duration());
    case ValueKind::String:
      if (v.as_string().empty()) return *static_empty_string();
      return std::nullopt;
    case ValueKind::Array:
      if (v.as_array().empty()) return *static_empty_array();
      return std::nullopt;
    case ValueKind::Object:
      if (v.as_object().empty()) return *static_empty_object();
      return std::nullopt;
    case ValueKind::Tensor: return std::nullopt;
  }
  return std::nullopt;
}

// Bytes the arena copy of a value takes, alignment slack included, so that a
// program's literal storage is sized once instead of growing chunk by chunk.
size_t copy_size(const OwnedValue& v) {
  // Only a first chunk's size: where the stack has no room to count, the
  // arena grows as it goes.
  if (stack_below(thread_stack_limit())) return 0;
  switch (v.kind()) {
    case ValueKind::String: return v.as_string().size();
    case ValueKind::Array: {
      size_t n = alignof(ArenaValue) + v.as_array().size() * sizeof(ArenaValue);
      for (const OwnedValue& item : v.as_array()) n += copy_size(item);
      return n;
    }
    case ValueKind::Object: {
      const size_t entries = v.as_object().size();
      size_t n = alignof(ObjectEntry) + entries * sizeof(ObjectEntry);
      // A wide object's header and key index, aligned as entries are.
      if (key_indexable(entries)) n += sizeof(KeyIndexHeader) + alignof(KeyIndex) + key_index_bytes(entries);
      for (const OwnedEntry& e : v.as_object()) n += e.key.size() + copy_size(e.value);
      return n;
    }
    default: return 0;
  }
}

}  // namespace

bool contains_tensor(const OwnedValue& value) {
  // Too deep for the stack to look into: taken as holding one, which only
  // leaves the literal without a pre-built cell.
  if (stack_below(thread_stack_limit())) return true;
  switch (value.kind()) {
    case ValueKind::Tensor: return true;
    case ValueKind::Array:
      for (const OwnedValue& item : value.as_array())
        if (contains_tensor(item)) return true;
      return false;
    case ValueKind::Object:
      for (const OwnedEntry& e : value.as_object())
        if (entry_contains_tensor(e)) return true;
      return false;
    default: return false;
  }
}

bool needs_prebuilt_form(const OwnedValue& value) {
  switch (value.kind()) {
    case ValueKind::String: return !value.as_string().empty();
    case ValueKind::Array:
    case ValueKind::Object: return !inline_form(value) && !contains_tensor(value);
    default: return false;
  }
}

std::optional<ArenaValue> prebuild_literal(const OwnedValue& value, Arena& storage) {
  if (!needs_prebuilt_form(value)) return std::nullopt;
  StackWatch watch;
  // Evaluations on any thread read the copy at once: wide objects get their
  // key index now.
  const ArenaValue copy = owned_to_arena_copied(value, storage, watch, KeyIndexing::Eager);
  if (watch.hit()) return std::nullopt;
  return copy;
}

void PrebuiltCells::add(CompiledNode& literal) {
  if (literal.literal_cell() != nullptr || !needs_prebuilt_form(literal.literal_value())) return;
  if (literals_.empty()) literals_.reserve(8);
  literals_.push_back(&literal);
  bytes_ += copy_size(literal.literal_value());
}

void PrebuiltCells::build(Arena& storage) {
  if (literals_.empty()) return;
  // One block for all the copies (more follow only where a count fell short).
  storage = Arena::exactly(bytes_);
  for (CompiledNode* literal : literals_) {
    if (std::optional<ArenaValue> copy = prebuild_literal(literal->literal_value(), storage))
      literal->set_literal_cell(LiteralCell{*copy, nullptr});
  }
}

CompiledNode literal_node(OwnedValue value, uint32_t id) {
  const std::optional<ArenaValue> form = inline_form(value);
  CompiledNode node = CompiledNode::literal(id, std::move(value));
  if (form) node.set_literal_cell(LiteralCell{*form, nullptr});
  return node;
}

}  // namespace keldra
