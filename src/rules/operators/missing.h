// `missing` and `missing_some`: the data paths the current data lacks, as
// operators and as their compiled nodes (constant paths split once when the
// rule is compiled). The entries are declared by operator_entries.h and
// kind_entries.h.
//
// A path is absent only when its lookup finds nothing: a path to null,
// false, 0, "" or an empty container is present, and the empty path is the
// current data itself. Absent paths come back as the texts they were given
// (borrowed, never copied), in the order met; when none is absent the answer
// is the static empty array. Nothing is allocated while every path is found.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/arena/context/eval_context.h"
#include "rules/eval/eval_node.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// How many present paths `missing_some` needs for a minimum: an integer
// itself (0 below zero); a float rounded up and clamped into [0, 2^64 - 1]
// (NaN and -inf 0, +inf 2^64 - 1); 1 for every value that is no number,
// numeric texts included.
uint64_t needed_count(Number minimum) noexcept;
uint64_t needed_count(const ArenaValue& minimum) noexcept;

// Absent paths as they are gathered: an arena list made at the first absent
// path with room for `room` texts (it grows only when an array argument is
// longer).
class AbsentPaths {
 public:
  explicit AbsentPaths(Arena& arena) noexcept : list_(arena) {}

  void add(const ArenaValue& text, size_t room) {
    if (list_.capacity() == 0) list_.reserve(room);
    list_.push_back(text);
  }
  bool empty() const noexcept { return list_.empty(); }
  // The static empty array when nothing is absent, else an array over the
  // list; an unused list is handed back to the arena when it is its newest
  // block.
  const ArenaValue* result();
  // Hands the list back (when it is the arena's newest block).
  void drop() noexcept;

 private:
  ArenaVec<ArenaValue> list_;
};

// One evaluated argument of `missing`: a text charges one operation and is
// a dotted path looked up in `data`; an array charges its length, then each
// text element is a path (other elements are skipped); every other value
// adds nothing and is not charged. A path of 64 bytes or more also charges
// its byte cost before its lookup, which compares it with the keys it
// meets. Fails only with BudgetExceeded, from a charge.
[[nodiscard]] Result<void> collect_missing(const ArenaValue& value, const ArenaValue* data, AbsentPaths& absent,
                                           size_t room, EvalContext& ctx);

// The path list of `missing_some` walked against `data` for `needed` present
// paths: a list that is no array gives the static empty array uncharged; an
// array charges its length, then its texts are looked up until `needed` are
// present (the static empty array), else its absent texts; each charges its
// byte cost before its lookup, as above. Fails only with BudgetExceeded.
EvalResult collect_missing_some(const ArenaValue& list, const ArenaValue* data, uint64_t needed, EvalContext& ctx,
                                Arena& arena);

}  // namespace keldra
