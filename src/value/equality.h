// Strict structural equality of values and exact number comparison.
//
// Kinds must match (no text is read as a number or a date-time). Objects are
// equal when, for every key, the values stored under it are pairwise equal in
// their order. These are not the operators' loose or strict comparisons,
// which add their own rules on top. Values nested too deep for the thread's
// stack compare unequal (the answer that shares, folds and matches nothing).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>

#include "value/value.h"

namespace keldra {

bool value_equals(const ArenaValue& a, const ArenaValue& b);
// As value_equals; two tensors sharing one OwnedTensor are equal at once.
bool owned_equals(const OwnedValue& a, const OwnedValue& b);

// An evaluated array or object (left) against a compiled literal (right):
// only arrays and objects of equal size compare; each left entry meets the
// first right entry with its key; nested date-times, durations and tensors on
// the left are never equal.
bool arena_equals_owned(const ArenaValue& a, const OwnedValue& b);

// Integer and float meet exactly: the integer is never rounded, so
// 9007199254740993 != 9007199254740992.0, while -0.0 == 0. NaN equals nothing.
bool number_equals(Number a, Number b);
// Exact order of a relative to b; unordered when a NaN is involved.
std::partial_ordering number_compare(Number a, Number b);

// 0 for scalars, 1 for an empty array or object, else 1 + the deepest child;
// none when the value nests too deep for the thread's stack to measure.
std::optional<uint32_t> owned_value_depth(const OwnedValue& v);

}  // namespace keldra
