// The compiler's state for one compilation, and the JSON pointer texts it
// and the rule checker build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/node/compiled_program.h"

namespace keldra {

struct CompileContext {
  uint64_t nesting_depth = 0;
  uint32_t next_id = 1;
  uint8_t no_opt = 0;         // no compile-time evaluation, folding or sharing
  uint8_t config_folded = 0;  // folding or compile-time evaluation changed something
  uint8_t stack_exhausted = 0;  // a pass found the thread's stack too small for the rule's nesting
  // Whether each finished node (by id) is constant, once asked: 0 not yet
  // asked, 1 no, 2 yes. Asking for a node then costs its children only.
  std::vector<uint8_t> constant_by_id;
  // The place of the value being compiled, and where every id was made.
  uint32_t place = SourcePointers::kRootPlace;
  SourcePointers source_pointers;
};

inline constexpr uint32_t kMaxNodeId = 0xFFFFFFFF;

// A fresh node id; ids count up from 1 and stay at 4294967295 once reached.
// Records the id at the current place.
uint32_t next_node_id(CompileContext& context);

// Appends "/" and the segment, "~" written "~0" and "/" written "~1".
void json_pointer_push(std::string& pointer, std::string_view segment);
// Appends "/" and the array position in decimal.
void json_pointer_push_index(std::string& pointer, uint64_t index);
// Cuts the pointer back to the length it had before a push.
inline void pointer_truncate(std::string& pointer, size_t old_length) { pointer.resize(old_length); }

}  // namespace keldra
