/*
 * Hands out node ids during compilation and builds JSON pointer texts in place.
 */
#include "rules/node/compile_context.h"

#include <charconv>

namespace keldra {

uint32_t next_node_id(CompileContext& context) {
  const uint32_t id = context.next_id;
  // Counting past the maximum would wrap to 0, which is kNoNodeId.
  if (id != kMaxNodeId) context.next_id = id + 1;
  context.source_pointers.add_node(id, context.place);
  return id;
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
  // A uint64_t has at most 20 digits, so to_chars cannot run out of room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, index);
  pointer += '/';
  pointer.append(buf, r.ptr);
}

}  // namespace keldra
