// The compiled form of a simple predicate over the current item, which the
// compiler attaches to a Builtin node (`CompiledNode::predicate()`) and the
// array operators' fast paths read. The compiler builds it
// (rules/compile/array_analysis.h); the operators only read it.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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

// The fields of a predicate that every form has room for (meaningful by
// form, as told below), copied as they are when a record moves.
struct ItemPredicateFields {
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
  // A part of an `and` or `or` whose path is that of the part before it,
  // both of a form that reads its path (every form but AllOf, AnyOf and
  // Negate): the value found for the part before serves this one too.
  uint8_t same_path = 0;
  // 1 where the path has one step: `key` is then its segment's text, the key
  // it finds in an object.
  uint8_t one_step = 0;
  std::span<const PathSegment> path;  // every form but AllOf, AnyOf and Negate (empty there)
  std::string_view key;
};

// The constant of CompareNumber and LooseEqualsNumber.
struct PredicateNumber {
  // The number literal, held exactly (an integer literal a double cannot
  // hold gets no predicate).
  double constant = 0;
  // CompareNumber: the values that satisfy the comparison, as read for the
  // fast paths at compile time: the integers from `int_lo` to `int_hi`
  // (none when int_lo > int_hi), the floats from `float_lo` to `float_hi`
  // (none where one is NaN).
  int64_t int_lo = 0;
  int64_t int_hi = 0;
  double float_lo = 0;
  double float_hi = 0;
};

// A simple predicate over the current item. Only the fields of its form are
// meaningful. Texts, strings and the literal are copies owned by the record;
// a path is the path of the Var node it was built from, which lies in the
// subtree of the node that holds the predicate: the tree never changes once
// compiled, and the node outlives the predicate it holds. The form's own
// constant (its literal, text, strings, parts, inner predicate or number) is one
// member of a union, the one its form names: the form is fixed when the
// record is made.
struct ItemPredicate : ItemPredicateFields {
  explicit ItemPredicate(PredicateForm f = PredicateForm::PathTruthy) {
    form = f;
    make_constant();
  }
  ItemPredicate(ItemPredicate&& other) noexcept;
  ItemPredicate& operator=(ItemPredicate&& other) noexcept;
  ItemPredicate(const ItemPredicate&) = delete;
  ItemPredicate& operator=(const ItemPredicate&) = delete;
  ~ItemPredicate() { drop_constant(); }

  union {
    OwnedValue literal;                    // StrictEqualsLiteral: never an array or object
    std::string text;                      // LooseEqualsString, TextAffix
    std::vector<std::string> strings;      // InStringList, possibly empty
    std::vector<ItemPredicate> parts;      // AllOf, AnyOf
    std::unique_ptr<ItemPredicate> inner;  // Negate
    PredicateNumber number;                // CompareNumber, LooseEqualsNumber
    uint8_t no_constant_;                  // PathTruthy
  };

 private:
  void make_constant() noexcept;
  void drop_constant() noexcept;
  void take_constant(ItemPredicate& other) noexcept;
};

inline void ItemPredicate::make_constant() noexcept {
  switch (form) {
    case PredicateForm::StrictEqualsLiteral: ::new (&literal) OwnedValue(); return;
    case PredicateForm::LooseEqualsString:
    case PredicateForm::TextAffix: ::new (&text) std::string(); return;
    case PredicateForm::InStringList: ::new (&strings) std::vector<std::string>(); return;
    case PredicateForm::AllOf:
    case PredicateForm::AnyOf: ::new (&parts) std::vector<ItemPredicate>(); return;
    case PredicateForm::Negate: ::new (&inner) std::unique_ptr<ItemPredicate>(); return;
    case PredicateForm::CompareNumber:
    case PredicateForm::LooseEqualsNumber: ::new (&number) PredicateNumber(); return;
    case PredicateForm::PathTruthy: no_constant_ = 0; return;
  }
}

inline void ItemPredicate::drop_constant() noexcept {
  switch (form) {
    case PredicateForm::StrictEqualsLiteral: literal.~OwnedValue(); return;
    case PredicateForm::LooseEqualsString:
    case PredicateForm::TextAffix: text.~basic_string(); return;
    case PredicateForm::InStringList: strings.~vector(); return;
    case PredicateForm::AllOf:
    case PredicateForm::AnyOf: parts.~vector(); return;
    case PredicateForm::Negate: inner.~unique_ptr(); return;
    case PredicateForm::CompareNumber:
    case PredicateForm::LooseEqualsNumber:
    case PredicateForm::PathTruthy: return;
  }
}

// Moves the constant of `other`, whose form this record has taken.
inline void ItemPredicate::take_constant(ItemPredicate& other) noexcept {
  switch (form) {
    case PredicateForm::StrictEqualsLiteral: ::new (&literal) OwnedValue(std::move(other.literal)); return;
    case PredicateForm::LooseEqualsString:
    case PredicateForm::TextAffix: ::new (&text) std::string(std::move(other.text)); return;
    case PredicateForm::InStringList: ::new (&strings) std::vector<std::string>(std::move(other.strings)); return;
    case PredicateForm::AllOf:
    case PredicateForm::AnyOf: ::new (&parts) std::vector<ItemPredicate>(std::move(other.parts)); return;
    case PredicateForm::Negate: ::new (&inner) std::unique_ptr<ItemPredicate>(std::move(other.inner)); return;
    case PredicateForm::CompareNumber:
    case PredicateForm::LooseEqualsNumber: ::new (&number) PredicateNumber(other.number); return;
    case PredicateForm::PathTruthy: no_constant_ = 0; return;
  }
}

inline ItemPredicate::ItemPredicate(ItemPredicate&& other) noexcept : ItemPredicateFields(other) { take_constant(other); }

inline ItemPredicate& ItemPredicate::operator=(ItemPredicate&& other) noexcept {
  if (this != &other) {
    // `other` may be a part of this record: take it out first.
    ItemPredicate taken(std::move(other));
    drop_constant();
    ItemPredicateFields::operator=(taken);
    take_constant(taken);
  }
  return *this;
}

}  // namespace keldra
