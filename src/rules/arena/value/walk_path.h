// The walk of a compiled path from a base value, one segment at a time.
#pragma once

#include <span>

#include "rules/arena/value/lookup.h"
#include "rules/arena/value/path_segment.h"
#include "value/value.h"

namespace keldra {

// One step of a walk: the value the segment reaches from `cur`, or null. An
// array takes index segments below its length; an object is searched for
// the segment's text; any other value misses.
[[gnu::always_inline]] inline const ArenaValue* walk_step(const ArenaValue& cur, const PathSegment& seg) noexcept {
  if (cur.is_object()) [[likely]]
    return object_find(cur, seg.text());
  if (cur.is_array() && seg.is_index() && seg.array_index() < cur.array_size())
    return cur.array_data() + seg.array_index();
  return nullptr;
}

// The value the path reaches, or null for a miss. No segments: the base
// itself. The result points into the data; nothing is copied.
inline const ArenaValue* walk_path(const ArenaValue* base, std::span<const PathSegment> path) noexcept {
  const ArenaValue* cur = base;
  for (const PathSegment& seg : path) {
    cur = walk_step(*cur, seg);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

}  // namespace keldra
