// Literal nodes with their arena form built at compile time, so reading a
// literal during evaluation costs no allocation, copy or conversion; and the
// small predicates the compiler asks of raw rule values.
#pragma once

#include <cstdint>
#include <memory>

#include "rules/node/compiled_node.h"
#include "value/value.h"

namespace keldra {

// A `Literal` node with the value and, when the value has one, its inline
// cell: null, booleans, numbers, date-times, durations and the empty string,
// array and object need no storage of their own.
CompiledNode literal_node(OwnedValue value, uint32_t id);

// `literal_node`, then a pre-built cell for a value that has no inline form
// (when it gets one at all: tensors never do). For values computed at
// compile time and for constant tensor descriptions.
CompiledNode literal_node_prebuilt(OwnedValue value, uint32_t id);

// The pre-built arena form of a non-empty string, or of a non-empty array or
// object that holds no tensor: a private copy of the value in storage owned
// by the cell, independent of the node's own value. Null for every other value.
std::unique_ptr<LiteralCell> prebuild_literal(const OwnedValue& value);

// Gives a literal node that has no cell its pre-built one, when it can have one.
void attach_prebuilt_cell(CompiledNode& literal);

// The value is a tensor or holds one at any depth.
bool contains_tensor(const OwnedValue& value);
inline bool entry_contains_tensor(const OwnedEntry& entry) { return contains_tensor(entry.value); }

}  // namespace keldra
