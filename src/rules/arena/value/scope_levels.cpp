/*
 * Turns level numbers into frames: the current one comes from the context, outer ones from the
 * frame stack; where a frame is not stacked, data reads return a null pointer, metadata reads the
 * static null value.
 */
#include "rules/arena/value/scope_levels.h"

namespace keldra {

namespace {

// The frame `up` levels above the current one, when the stack holds it.
const ScopeFrame* outer_frame(const EvalContext& ctx, uint64_t up) noexcept {
  if (up >= ctx.depth) return nullptr;
  // Slot depth - 1 is the current frame, so at depth 3 one level up is slot 1; untracked frames
  // count in depth without being stacked.
  const uint64_t i = ctx.depth - 1 - up;
  return i < ctx.frame_stack.size() ? &ctx.frame_stack[i] : nullptr;
}

}  // namespace

const ArenaValue* level_data(const EvalContext& ctx, uint64_t w) noexcept {
  if (w == 0) return ctx.current_data();
  // Half of w rounded up, without a w + 1 that could wrap: 3 - 1 = 2.
  const uint64_t up = w - w / 2;
  if (up >= ctx.depth) return ctx.root_data;
  const ScopeFrame* frame = outer_frame(ctx, up);
  return frame != nullptr ? frame->data : nullptr;
}

const ArenaValue* frame_metadata(MetadataKind kind, int64_t level, const EvalContext& ctx, Arena& arena) {
  if (kind == MetadataKind::None) return static_null();
  const uint64_t a = level_magnitude(level);
  if (a != 0 && a % 2 == 0) return static_null();
  // Rounds down, unlike level_data: level 3 is one frame up here, two there.
  const uint64_t up = a / 2;
  const ScopeFrame* frame = nullptr;
  if (up == 0) {
    if (!ctx.current_frame.is_none()) frame = &ctx.current_frame;
  } else {
    frame = outer_frame(ctx, up);
  }
  if (frame == nullptr) return static_null();
  if (kind == MetadataKind::Index) {
    if (frame->kind != ScopeFrameKind::Item && frame->kind != ScopeFrameKind::Entry) return static_null();
    if (frame->index <= static_cast<uint64_t>(kSmallIntegerMax)) return &static_small_integers()[frame->index];
    return arena_cell(arena, ArenaValue::integer(static_cast<int64_t>(frame->index)));
  }
  if (frame->kind != ScopeFrameKind::Entry) return static_null();
  if (frame->key_len == 0) return static_empty_string();
  return arena_cell(arena, ArenaValue::string(frame->key_ptr, static_cast<size_t>(frame->key_len)));
}

}  // namespace keldra
