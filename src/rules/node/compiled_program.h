// A compiled rule: its root node and what evaluation needs besides it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/error/error_text.h"
#include "rules/node/compiled_node.h"
#include "rules/node/once_slot.h"

namespace keldra {

// The data a rule can read, computed from its facts on first use.
struct DataProjection;
// Programs compiled from the same rule for other engine configurations.
struct ProgramCache;

// Where in the rule a node came from: its id and the JSON pointer of its value.
struct NodeLocation {
  uint32_t id = 0;
  std::string pointer;
};

// Where each node stands in the rule as error locations name it: the pointer
// the location walk gives on the tree as first compiled, before optimisation
// drops, merges or moves arguments (primary operator names, every argument
// under its position, "/0" for an argument written without an array), and
// the node's position among its parent's arguments or entries. Recorded for
// every node id the compiler hands out, in id order; the texts share one
// buffer.
class SourcePointers {
 public:
  static constexpr uint32_t kNoArgIndex = 0xFFFFFFFF;

  struct Entry {
    uint32_t id;
    uint32_t arg_index;  // kNoArgIndex for the root
    size_t offset;       // of the pointer text in the shared buffer
    size_t length;
  };

  void add(uint32_t id, std::string_view pointer, uint32_t arg_index) {
    entries_.push_back(Entry{id, arg_index, text_.size(), pointer.size()});
    text_.append(pointer);
  }

  size_t size() const noexcept { return entries_.size(); }
  const Entry& entry(size_t i) const noexcept { return entries_[i]; }
  std::string_view pointer(const Entry& e) const noexcept { return std::string_view(text_).substr(e.offset, e.length); }
  // The last entry recorded for `id`, or null.
  const Entry* find(uint32_t id) const noexcept;

  // Overwrites `length` bytes of every pointer recorded from entry `first`
  // on, at byte `at` of each, with `segment` (same length): the compiler
  // names an operator's arguments before it knows which node the call
  // becomes.
  void rename_segment(size_t first, size_t at, std::string_view segment) noexcept;

  void shrink_to_fit() {
    entries_.shrink_to_fit();
    text_.shrink_to_fit();
  }

 private:
  std::vector<Entry> entries_;
  std::string text_;
};

struct CompiledProgram {
  // The operator name given to an error that has none when it leaves the
  // evaluation: `node_operator_name` of the root after all passes.
  ErrorText fallback_operator;
  CompiledNode root;
  EngineId engine_id;  // the engine that compiled the program
  // Present only when the compilation tracked locations, in id order.
  std::optional<std::vector<NodeLocation>> locations;
  // The only parts that change after compilation, each filled once (the
  // projection also through a shared, read-only program).
  mutable OnceSlot<DataProjection> projection;
  std::shared_ptr<ProgramCache> cache;  // present when compilation depended on the configuration
  uint16_t slot_count = 0;              // memo slots used by the program's Shared nodes
  uint8_t track_frames = 0;             // some node reaches an outer scope frame
  // The pointer of every node for error locations, preferred over the
  // pointers rebuilt from the (optimised) tree.
  SourcePointers source_pointers;
};

}  // namespace keldra
