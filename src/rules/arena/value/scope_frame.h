// One frame of the scope stack: what a plain path reads inside an iteration,
// a reduction or a `try` handler.
//
// Frames hold references only: the item, the accumulator and the key stay
// where they are (arena, input text, compiled literals), and copying a frame
// copies a few words.
#pragma once

#include <cstdint>
#include <string_view>

#include "value/value.h"

namespace keldra {

enum class ScopeFrameKind : int64_t {
  NoFrame = -1,   // only ever the current frame: the data is the root data
  Item = 0,       // an array item: index, item
  Entry = 1,      // an object entry: index, item (the entry's value), key
  ReduceStep = 2, // a reduce step: current item, accumulator
  Data = 3,       // a plain value (the error a `try` handler caught)
};

struct ScopeFrame {
  ScopeFrameKind kind = ScopeFrameKind::NoFrame;
  // The frame's data: the item (Item, Entry), the current value (ReduceStep)
  // or the plain value (Data).
  const ArenaValue* data = nullptr;
  // ReduceStep only.
  const ArenaValue* accumulator = nullptr;
  // Item and Entry: position of the item, counted from 0.
  uint64_t index = 0;
  // Entry only: the entry's key, borrowed.
  const char* key_ptr = nullptr;
  uint64_t key_len = 0;

  static constexpr ScopeFrame none() noexcept { return {}; }
  static constexpr ScopeFrame item(uint64_t index, const ArenaValue* item) noexcept {
    return {ScopeFrameKind::Item, item, nullptr, index, nullptr, 0};
  }
  static constexpr ScopeFrame entry(uint64_t index, const ArenaValue* item, std::string_view key) noexcept {
    return {ScopeFrameKind::Entry, item, nullptr, index, key.data(), key.size()};
  }
  static constexpr ScopeFrame reduce_step(const ArenaValue* current, const ArenaValue* accumulator) noexcept {
    return {ScopeFrameKind::ReduceStep, current, accumulator, 0, nullptr, 0};
  }
  static constexpr ScopeFrame plain(const ArenaValue* data) noexcept {
    return {ScopeFrameKind::Data, data, nullptr, 0, nullptr, 0};
  }

  constexpr bool is_none() const noexcept { return kind == ScopeFrameKind::NoFrame; }
  constexpr std::string_view key() const noexcept { return {key_ptr, static_cast<size_t>(key_len)}; }
};

// Where a compiled path starts in a reduce step (a Var node's frame slot).
// Outside a reduce step every slot reads as an ordinary path from the scope.
enum class FrameSlot : uint8_t {
  None = 0,             // an ordinary path
  Current = 1,          // "current": the current value itself
  Accumulator = 2,      // "accumulator": the accumulator itself
  CurrentPath = 3,      // "current" followed by a path
  AccumulatorPath = 4,  // "accumulator" followed by a path
};

// What a read of a frame asks for: its data (a data path), or the index or
// key of the iteration it belongs to (a Var node's metadata kind).
enum class MetadataKind : uint8_t { None = 0, Index = 1, Key = 2 };

}  // namespace keldra
