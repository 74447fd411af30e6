// The walk of a compiled path from a base value, one segment at a time.
#pragma once

#include <span>

#include "rules/arena/value/lookup.h"
#include "rules/arena/value/path_segment.h"
#include "value/value.h"

namespace keldra {

// The value the path reaches, or null for a miss. An array takes index
// segments below its length; an object is searched for the segment's text;
// any other value misses. No segments: the base itself. The result points
// into the data; nothing is copied.
inline const ArenaValue* walk_path(const ArenaValue* base, std::span<const PathSegment> path) noexcept {
  const ArenaValue* cur = base;
  for (const PathSegment& seg : path) {
    if (cur->is_object()) [[likely]] {
      cur = object_find(*cur, seg.text());
      if (cur == nullptr) return nullptr;
    } else if (cur->is_array() && seg.is_index() && seg.array_index() < cur->array_size()) {
      cur = cur->array_data() + seg.array_index();
    } else {
      return nullptr;
    }
  }
  return cur;
}

}  // namespace keldra
