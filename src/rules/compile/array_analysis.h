// The compiler's last pass over a finished tree: every literal that still
// has no arena form gets its pre-built one, and every Builtin node gets the
// analysis the array operators read for their fast paths: how the input
// array can be obtained (`ArrayInputForm`, the node's `input_form`) and
// the node's own expression as a simple predicate over the current item
// (`ItemPredicate`, the node's `predicate`), with its constants converted
// once here.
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
#include "value/stack_limit.h"
#include "value/value.h"

namespace keldra {

inline ArrayInputForm input_form_of(const CompiledNode& builtin) { return builtin.input_form(); }

enum class PredicateForm : uint8_t {
  StrictEqualsLiteral = 0,  // path === literal (negate: !==)
  CompareNumber = 1,        // path OP constant, or constant OP path
  LooseEqualsNumber = 2,    // path == number (negate: !=)
  PathTruthy = 3,           // the truth of the path's value; only as a part of AllOf, AnyOf, Negate
  LooseEqualsString = 4,    // path == text (negate: !=)
  InStringList = 5,         // path `in` a constant array of strings
  AllOf = 6,                // `and` of the parts
  AnyOf = 7,                // `or` of the parts
  Negate = 8,               // `!` (negate 1) or `!!` (negate 0) of the inner predicate
};

// A simple predicate over the current item. Only the fields of its form are
// meaningful; paths, texts and the literal are copies owned by the record.
struct ItemPredicate {
  PredicateForm form = PredicateForm::PathTruthy;
  // StrictEqualsLiteral, LooseEqualsNumber, LooseEqualsString: 1 for the
  // negated operator. Negate: 1 for `!`, 0 for `!!`.
  uint8_t negate = 0;
  PredicateComparison comparison = PredicateComparison::Greater;  // CompareNumber (operators.h)
  uint8_t path_first = 0;  // CompareNumber: 1 when the path is the left operand
  double constant = 0;     // CompareNumber, LooseEqualsNumber
  std::vector<PathSegment> path;     // every form but AllOf, AnyOf and Negate
  OwnedValue literal;                // StrictEqualsLiteral: never an array or object
  std::string text;                  // LooseEqualsString
  std::vector<std::string> strings;  // InStringList, possibly empty
  std::vector<ItemPredicate> parts;  // AllOf, AnyOf
  std::unique_ptr<ItemPredicate> inner;  // Negate
};

// Runs whether or not optimisation is on, after sharing and the scope walk.
// False, with the nodes below left as they were, when the thread's stack is
// too small for the rule's nesting.
[[nodiscard]] bool prepare_array_operators(CompiledNode& root);

// The node's expression (operator and arguments) as a predicate, or none.
// `depth` counts the operator levels above it; from 4 on there is none.
std::optional<ItemPredicate> build_item_predicate(OperatorId op, std::span<const CompiledNode> args, uint32_t depth);

// The texts of a literal array when every element is a string (an empty
// array gives an empty list); none otherwise.
std::optional<std::vector<std::string>> collect_string_list(const OwnedArray& elements);

}  // namespace keldra
