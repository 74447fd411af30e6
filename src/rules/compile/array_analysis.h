// The compiler's last pass over a finished tree: every literal that still
// has no arena form gets its pre-built one, and every Builtin node gets the
// analysis the array operators read for their fast paths: how the input
// array can be obtained (`ArrayInputForm`, the node's `input_form`), and,
// where evaluation reads one, the node's own expression as a simple
// predicate over the current item (`ItemPredicate`, the node's `predicate`),
// with its constants converted once here. A predicate is stored on the
// second argument of `filter`, `all`, `some` and `none`, and on an `and` or
// `or` outside every iteration scope that answers only booleans and is not
// a part of a predicate stored above it (the one-pass routine of `and` and
// `or` decides such a node at once).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rules/arena/value/path_segment.h"
#include "rules/engine/operators.h"
#include "rules/node/compiled_node.h"
#include "rules/node/item_predicate.h"
#include "value/stack_limit.h"
#include "value/value.h"

namespace keldra {

inline ArrayInputForm input_form_of(const CompiledNode& builtin) { return builtin.input_form(); }

// Runs whether or not optimisation is on, after sharing and the scope walk;
// the literals' copies go into `literal_storage`, which must live as long as
// the tree. False, with the nodes below left without their cells, when the
// thread's stack is too small for the rule's nesting.
[[nodiscard]] bool prepare_array_operators(CompiledNode& root, Arena& literal_storage);

// The node's expression (operator and arguments) as a predicate, or none.
// `depth` counts the operator levels above it; from 4 on there is none.
std::optional<ItemPredicate> build_item_predicate(OperatorId op, std::span<const CompiledNode> args, uint32_t depth);

// The texts of a literal array when every element is a string (an empty
// array gives an empty list); none otherwise.
std::optional<std::vector<std::string>> collect_string_list(const OwnedArray& elements);

}  // namespace keldra
