#include "rules/node/compile_context.h"

#include <charconv>

namespace keldra {

uint32_t next_node_id(CompileContext& context) {
  const uint32_t id = context.next_id;
  if (id != kMaxNodeId) context.next_id = id + 1;
  if (context.pointer) context.locations.push_back(NodeLocation{id, *context.pointer});
  context.source_pointers.add(id, context.source_pointer, context.source_arg_index);
  return id;
}

const SourcePointers::Entry* SourcePointers::find(uint32_t id) const noexcept {
  // Ids are handed out in increasing order; a saturated id repeats.
  size_t lo = 0;
  size_t hi = entries_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (entries_[mid].id <= id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0 || entries_[lo - 1].id != id) return nullptr;
  return &entries_[lo - 1];
}

void SourcePointers::rename_segment(size_t first, size_t at, std::string_view segment) noexcept {
  for (size_t i = first; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.length >= at + segment.size()) text_.replace(e.offset + at, segment.size(), segment);
  }
}

void json_pointer_push(std::string& pointer, std::string_view segment) {
  pointer += '/';
  for (char c : segment) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

void json_pointer_push_index(std::string& pointer, uint64_t index) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, index);
  pointer += '/';
  pointer.append(buf, r.ptr);
}

}  // namespace keldra
