// Reading the scopes of an evaluation by level: the data of the current or
// an outer frame, and the index or key of an iteration.
//
// Data levels: 0 is the current frame; a level w > 0 goes ceil(w / 2)
// frames up (1 and 2 one frame, 3 and 4 two), and a level beyond the
// outermost frame reads the root data. Metadata levels: 0 and 1 are the
// current frame, 3 one up, 5 two up; even levels above 0 select nothing and
// there is no metadata of the root. Outer frames are only reachable while
// the context tracks them (`track_frames`).
#pragma once

#include <cstdint>

#include "rules/arena/context/eval_context.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// |level| as an unsigned value, defined for the smallest integer too (2^63).
constexpr uint64_t level_magnitude(int64_t level) noexcept {
  const uint64_t bits = static_cast<uint64_t>(level);
  return level < 0 ? uint64_t{0} - bits : bits;
}

// The data at level magnitude `w`, or null when that frame is installed but
// not on the frame stack (frames untracked): the caller's InvalidContextLevel.
const ArenaValue* level_data(const EvalContext& ctx, uint64_t w) noexcept;

// The index (an integer; 0..32 static, larger ones a new arena cell) or the
// key (a new arena string borrowing the key's bytes) of the frame a
// metadata level selects. Null for kind None, for no frame and for a frame
// without that metadata. Never fails.
const ArenaValue* frame_metadata(MetadataKind kind, int64_t level, const EvalContext& ctx, Arena& arena);

}  // namespace keldra
