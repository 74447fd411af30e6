// Literal nodes with their arena form built at compile time, so reading a
// literal during evaluation costs no allocation, copy or conversion; and the
// small predicates the compiler asks of raw rule values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "rules/node/compiled_node.h"
#include "value/value.h"

namespace keldra {

// A `Literal` node with the value and, when the value has one, its inline
// cell: null, booleans, numbers, date-times, durations and the empty string,
// array and object need no storage of their own. Every other literal gets
// its cell from the compiler's last pass (`PrebuiltCells`), tensors none.
CompiledNode literal_node(OwnedValue value, uint32_t id);

// Whether the value gets a pre-built arena form: a non-empty string, or a
// non-empty array or object that holds no tensor.
bool needs_prebuilt_form(const OwnedValue& value);

// The pre-built arena form of a value `needs_prebuilt_form` accepts: a
// private copy in `storage`, independent of the value, its wide objects with
// their key index. None for every other
// value, and for one nested too deep for the thread's stack to copy (its
// literal is then brought into the evaluation's arena when it runs).
std::optional<ArenaValue> prebuild_literal(const OwnedValue& value, Arena& storage);

// The cells of a program's literals that have none yet, built in one
// storage block sized for all of them: `add` the nodes, then `build`.
class PrebuiltCells {
 public:
  void add(CompiledNode& literal);
  // The cells, with their copies in `storage` (which the nodes' program
  // keeps as long as the nodes).
  void build(Arena& storage);

 private:
  std::vector<CompiledNode*> literals_;
  size_t bytes_ = 0;
};

// The value is a tensor or holds one at any depth.
bool contains_tensor(const OwnedValue& value);
inline bool entry_contains_tensor(const OwnedEntry& entry) { return contains_tensor(entry.value); }

}  // namespace keldra
