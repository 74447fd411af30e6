// The compiled form of a simple predicate over the current item, which the
// compiler attaches to a Builtin node (`CompiledNode::predicate()`) and the
// array operators' fast paths read. The compiler builds it
// (rules/compile/array_analysis.h); the operators only read it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rules/arena/value/path_segment.h"
#include "rules/engine/operators.h"
#include "value/value.h"

namespace keldra {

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
  TextAffix = 9,            // path `starts_with` (at_end 0) or `ends_with` (at_end 1) text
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
  uint8_t at_end = 0;      // TextAffix: 1 for `ends_with`
  // LooseEqualsString: the text may be a date-time or a duration;
  // InStringList: some text of the list may be.
  uint8_t temporal_text = 0;
  // Whatever the data, the predicate's node answers a boolean: every part of
  // an `and` or `or` in it is a comparison, an `in`, an affix test, a `!`,
  // a `!!` or such an `and` or `or` again (a bare path would be answered as
  // its value).
  uint8_t boolean_valued = 0;
  // CompareNumber, LooseEqualsNumber: the number literal, held exactly (an
  // integer literal a double cannot hold gets no predicate).
  double constant = 0;
  // CompareNumber: the values that satisfy the comparison, as read for the
  // fast paths at compile time: the integers from `int_lo` to `int_hi`
  // (none when int_lo > int_hi), the floats from `float_lo` to `float_hi`
  // (none where one is NaN).
  int64_t int_lo = 0;
  int64_t int_hi = 0;
  double float_lo = 0;
  double float_hi = 0;
  std::vector<PathSegment> path;     // every form but AllOf, AnyOf and Negate
  OwnedValue literal;                // StrictEqualsLiteral: never an array or object
  std::string text;                  // LooseEqualsString, TextAffix
  std::vector<std::string> strings;  // InStringList, possibly empty
  std::vector<ItemPredicate> parts;  // AllOf, AnyOf
  std::unique_ptr<ItemPredicate> inner;  // Negate
};

}  // namespace keldra
