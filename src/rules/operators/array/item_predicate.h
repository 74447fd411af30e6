// The evaluation of a compiled item predicate (rules/node/item_predicate.h)
// on the items of an array without the general evaluator: the fast loops of
// `all`, `some`, `none` and `filter`.
//
// Every item gets one of three verdicts: false, true, or undecided. A
// decided verdict, and the operations that come with it, are exactly what
// evaluating the predicate node over the item and testing the truth of its
// value would give; whatever the fast reading cannot promise that for (a
// kind it does not compare, a text that may be a date-time or a duration, a
// missing value the loose comparisons judge by their own rules) is
// undecided, and the caller runs its general path from the first item. A
// loop never charges, never fails and never allocates.
//
// The loops read item paths with `ItemPathRead`, which finds what the
// evaluator's path walk finds, also in an object that holds a key twice;
// from one item to the next it remembers where it found a key only for
// objects whose keys are unique.
//
// Callers use these only where `array_fast_paths_enabled` holds (no tracer,
// `missing_var` "null") and the truthiness is not a custom one: a host
// predicate may call `true` false, and the verdicts here decide truth
// without asking it.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/value/lookup.h"
#include "rules/arena/value/path_segment.h"
#include "rules/arena/value/walk_path.h"
#include "rules/engine/engine.h"
#include "rules/engine/engine_config.h"
#include "rules/eval/eval_node.h"
#include "rules/node/item_predicate.h"
#include "rules/operators/array/input.h"
#include "rules/operators/comparison/equality.h"
#include "value/equality.h"
#include "value/value.h"

namespace keldra {

enum class Verdict : uint8_t { False = 0, True = 1, Undecided = 2 };

struct ItemVerdict {
  Verdict verdict;
  uint32_t charge;  // the general path's operations for the item; 0 when undecided
};

// What a fast loop answers: whether it decided every item it had to, and
// then the operations its caller charges in one step.
struct FastLoopOutcome {
  bool handled;
  uint64_t charged;  // meaningful when handled
};

// The value at an item path, or null where a step misses; the empty path is
// the item itself. The walk of a `var` path, its first two steps in place.
[[gnu::always_inline]] inline const ArenaValue* resolve_item_path(const ArenaValue& item,
                                                                  std::span<const PathSegment> path) noexcept {
  const PathSegment* seg = path.data();
  const PathSegment* end = seg + path.size();
  if (seg == end) [[unlikely]]
    return &item;
  const ArenaValue* cur = walk_step(item, seg[0]);
  if (seg + 1 == end || cur == nullptr) return cur;
  cur = walk_step(*cur, seg[1]);
  if (seg + 2 == end || cur == nullptr) return cur;
  return walk_path(cur, std::span<const PathSegment>(seg + 2, end));
}

// `resolve_item_path` of a predicate's path, a one-step path into an
// object looked up by the key read when the predicate was compiled.
[[gnu::always_inline]] inline const ArenaValue* resolve_predicate_path(const ItemPredicate& p,
                                                                       const ArenaValue& item) noexcept {
  if (p.one_step != 0 && item.is_object()) [[likely]]
    return object_find(item, p.key);
  return resolve_item_path(item, p.path);
}

// `===` (negate 0) or `!==` (negate 1) of a value (null where its path
// missed) and a literal that is neither an array nor an object.
Verdict literal_equals_fast(const OwnedValue& literal, uint8_t negate, const ArenaValue* value) noexcept;

// Whether `text` is one of `list`, by bytes. Undecided when the text may be
// a date-time or a duration and so may be an entry that also may be one,
// and where the general path would charge a comparison by its bytes;
// `temporal_list` is `any_looks_temporal(list)`.
Verdict string_in_list_fast(std::string_view text, std::span<const std::string> list, bool temporal_list) noexcept;

// Whether a value of `kind` (an array, an object, a date-time or a
// duration) is one of `list`: never, unless an entry may be temporal
// (undecided), and undecided where a comparison would be charged.
Verdict non_text_in_list_fast(ValueKind kind, std::span<const std::string> list, bool temporal_list) noexcept;

// Whether some text of the list may be a date-time or a duration, which
// equality compares as such against date-times, durations, arrays and
// objects.
bool any_looks_temporal(std::span<const std::string> list) noexcept;

// The verdict of any predicate on one item, with its charge; undecided
// under a custom truthiness.
ItemVerdict item_predicate_eval(const ItemPredicate& predicate, const ArenaValue& item, const EngineConfig& config);

// The routine of an `and` or `or` node: where its predicate is
// `boolean_valued`, evaluated over the data where no scope is open in one
// pass over the predicate, the static boolean the general path would
// answer, with the operations it would charge added to the counter; else
// `general(node, ctx, engine, arena)`, with nothing done. The general path
// runs under a tracer, `missing_var` "error", a custom truthiness or fast
// ways switched off, inside a scope, for an undecided verdict, and where
// the charge would pass the budget (it then fails at the node it fails at).
NodeWord predicate_node_routine(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena,
                                NodeRoutine general);

namespace item_predicate_detail {

// `v OP n` with the item's value v on the left.
enum class Relation : uint8_t { Less, LessEqual, Greater, GreaterEqual };

// The relation of the item's value to the number, from the operator and the
// operand order: `n > v` is `v < n`.
constexpr Relation relation_of(PredicateComparison op, bool path_first) noexcept {
  switch (op) {
    case PredicateComparison::Greater: return path_first ? Relation::Greater : Relation::Less;
    case PredicateComparison::GreaterEqual: return path_first ? Relation::GreaterEqual : Relation::LessEqual;
    case PredicateComparison::Less: return path_first ? Relation::Less : Relation::Greater;
    case PredicateComparison::LessEqual: break;
  }
  return path_first ? Relation::LessEqual : Relation::GreaterEqual;
}

// A comparison's number read for both kinds of numbers, as two ranges: the
// integers that satisfy `i R n` are those from `lo` to `hi` (none when
// lo > hi), so an integer is compared exactly, however large, without the
// relation; the floats that satisfy `x R n` are those from `flo` to `fhi`
// (for a strict relation the next double past `n`), and NaN bounds where no
// float does: no comparison with NaN holds, so NaN itself never satisfies.
struct NumberBound {
  int64_t lo;
  int64_t hi;
  double flo;
  double fhi;
};

NumberBound number_bound(Relation r, double n) noexcept;

// The bound of a CompareNumber predicate, as compiled.
[[gnu::always_inline]] inline NumberBound bound_of(const ItemPredicate& p) noexcept {
  return NumberBound{p.number.int_lo, p.number.int_hi, p.number.float_lo, p.number.float_hi};
}

[[gnu::always_inline]] inline Verdict compare_number(const ArenaValue* v, const NumberBound& b) noexcept {
  if (v == nullptr || !v->is_number()) [[unlikely]]
    return Verdict::Undecided;
  const Number x = v->as_number();
  if (x.is_int()) [[likely]] {
    const int64_t i = x.int_value();
    const bool in = (i >= b.lo) & (i <= b.hi);
    return in ? Verdict::True : Verdict::False;
  }
  const double f = x.float_value();
  const bool in = (f >= b.flo) & (f <= b.fhi);
  return in ? Verdict::True : Verdict::False;
}

[[gnu::always_inline]] inline Verdict loose_equals_number(const ArenaValue* v, double n, uint8_t negate) noexcept {
  if (v == nullptr || !v->is_number()) [[unlikely]]
    return Verdict::Undecided;
  const bool equal = number_equals(v->as_number(), Number::of_float(n));
  return equal != (negate != 0) ? Verdict::True : Verdict::False;
}

// `temporal_text` is `looks_temporal(text)`.
[[gnu::always_inline]] inline Verdict loose_equals_string(const ArenaValue* v, std::string_view text,
                                                          bool temporal_text, uint8_t negate) noexcept {
  if (v == nullptr || !v->is_string()) [[unlikely]]
    return Verdict::Undecided;
  const std::string_view s = v->as_string();
  // Texts the general path charges by their bytes are its to compare.
  if (text_pair_cost(s, text) != 0) [[unlikely]]
    return Verdict::Undecided;
  if (temporal_text) [[unlikely]] {
    if (looks_temporal(s)) return Verdict::Undecided;
  }
  const bool equal = s.size() == text.size() && key_bytes_equal(s.data(), text.data(), s.size());
  return equal != (negate != 0) ? Verdict::True : Verdict::False;
}

// `in` over the list; `temporal_list` is `any_looks_temporal(list)`.
[[gnu::always_inline]] inline Verdict in_string_list(const ArenaValue* v, std::span<const std::string> list,
                                                     bool temporal_list) noexcept {
  if (v == nullptr) return Verdict::False;
  switch (v->kind()) {
    case ValueKind::String: return string_in_list_fast(v->as_string(), list, temporal_list);
    case ValueKind::Array:
    case ValueKind::Object:
    case ValueKind::DateTime:
    case ValueKind::Duration: return non_text_in_list_fast(v->kind(), list, temporal_list);
    default: return Verdict::False;
  }
}

// Runs `verdict_of(item)` over the items until one is undecided (declined)
// or `take(i, truth)` returns false (stopped). The inline forms charge the
// same per item, counted once at the end.
template <class VerdictOf, class Take>
[[gnu::always_inline]] inline FastLoopOutcome inline_loop(std::span<const ArenaValue> items, uint64_t cost,
                                                          VerdictOf&& verdict_of, Take&& take) {
  size_t tested = 0;
  for (const ArenaValue& item : items) {
    const Verdict v = verdict_of(item);
    if (v == Verdict::Undecided) [[unlikely]]
      return FastLoopOutcome{false, 0};
    ++tested;
    if (!take(tested - 1, v == Verdict::True)) break;
  }
  return FastLoopOutcome{true, static_cast<uint64_t>(tested) * cost};
}

// A part of an `and` or `or` that is no `and`, `or`, `!` or `!!` itself,
// decided inline: its form (a comparison's bound resolved), the walk of its
// path, and what it charges when decided.
struct Leaf {
  enum class Kind : uint8_t { Number, LooseNumber, StrictLiteral, LooseString, InList, Truthy };
  const ItemPredicate* p = nullptr;
  ItemPathRead walk;
  Kind kind = Kind::Truthy;
  NumberBound bound{};  // Number
  uint64_t cost = 0;
};

inline constexpr size_t kMaxLeaves = 8;

// The parts of an `and` or `or` as leaves in `out`, when they are all
// leaves of a fixed charge (at most kMaxLeaves of them): their number, else 0.
size_t leaves_of(const ItemPredicate& p, Leaf (&out)[kMaxLeaves]) noexcept;

[[gnu::always_inline]] inline Verdict leaf_verdict(Leaf& leaf, const ArenaValue& item, const EngineConfig& config) {
  const ArenaValue* v = leaf.walk.find(item);
  switch (leaf.kind) {
    case Leaf::Kind::Number: return compare_number(v, leaf.bound);
    case Leaf::Kind::LooseNumber: return loose_equals_number(v, leaf.p->number.constant, leaf.p->negate);
    case Leaf::Kind::StrictLiteral: return literal_equals_fast(leaf.p->literal, leaf.p->negate, v);
    case Leaf::Kind::LooseString: return loose_equals_string(v, leaf.p->text, leaf.p->temporal_text != 0, leaf.p->negate);
    case Leaf::Kind::InList: return in_string_list(v, leaf.p->strings, leaf.p->temporal_text != 0);
    case Leaf::Kind::Truthy: break;
  }
  return v != nullptr && is_truthy(*v, config) ? Verdict::True : Verdict::False;
}

// An `and` (all) or `or` of leaves over the items, as `item_predicate_eval`
// decides and charges it: 1 for the operator and each evaluated leaf's cost,
// the leaves after the deciding one neither evaluated nor charged.
// `Numbers`: every leaf is a comparison with a number, read without the
// dispatch on the leaf's kind.
template <bool Numbers, class Take>
FastLoopOutcome leaves_loop(Leaf* leaves, size_t n, bool all, std::span<const ArenaValue> items,
                            const EngineConfig& config, Take&& take) {
  const Verdict stop = all ? Verdict::False : Verdict::True;
  uint64_t charged = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    uint64_t charge = 1;
    bool truth = all;
    for (size_t k = 0; k < n; ++k) {
      Leaf& leaf = leaves[k];
      Verdict v;
      if constexpr (Numbers) {
        v = compare_number(leaf.walk.find(items[i]), leaf.bound);
        charge += 2;
      } else {
        v = leaf_verdict(leaf, items[i], config);
        charge += leaf.cost;
      }
      if (v == Verdict::Undecided) [[unlikely]]
        return FastLoopOutcome{false, 0};
      if (v == stop) {
        truth = !all;
        break;
      }
    }
    charged += charge;
    if (!take(i, truth)) break;
  }
  return FastLoopOutcome{true, charged};
}

// A comparison of the value at a one-step item path with a number, in an
// `and` or `or` whose parts are all such comparisons: the walk of its path
// and its bound, for `number_terms_loop`.
struct NumberTerm {
  ItemPathRead walk;
  NumberBound bound;
};

inline constexpr size_t kMaxNumberTerms = 4;

// The leaves as number terms in `out` when every one compares the value at
// a one-step path with a number and there are at most kMaxNumberTerms of
// them: their number, else 0.
size_t number_terms_of(const Leaf* leaves, size_t n, NumberTerm (&out)[kMaxNumberTerms]) noexcept;

// `leaves_loop<true>` over number terms, with the count of terms and the
// operator fixed, the terms unrolled: per item and term the one-step walk,
// then the number's kind and its range.
template <bool All, size_t N, class Take>
FastLoopOutcome number_terms_loop(const NumberTerm (&given)[kMaxNumberTerms], std::span<const ArenaValue> items,
                                  Take&& take) {
  constexpr Verdict stop = All ? Verdict::False : Verdict::True;
  NumberTerm terms[N];
  for (size_t k = 0; k < N; ++k) terms[k] = given[k];
  uint64_t charged = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const ArenaValue& item = items[i];
    const ItemPathRead::Reading how = ItemPathRead::reading_of(item);
    // 1 for the operator and 2 for each comparison evaluated.
    uint64_t charge = 1 + 2 * N;
    bool truth = All;
    bool undecided = false;
    [&]<size_t... K>(std::index_sequence<K...>) __attribute__((always_inline)) {
      (([&]() __attribute__((always_inline)) {
         NumberTerm& t = terms[K];
         const Verdict verdict = compare_number(t.walk.find_one_as(item, how), t.bound);
         if (verdict == Verdict::Undecided) [[unlikely]] {
           undecided = true;
           return false;
         }
         if (verdict == stop) {
           truth = !All;
           charge = 1 + 2 * (K + 1);
           return false;
         }
         return true;
       }()) &&
       ...);
    }(std::make_index_sequence<N>{});
    if (undecided) [[unlikely]]
      return FastLoopOutcome{false, 0};
    charged += charge;
    if (!take(i, truth)) break;
  }
  return FastLoopOutcome{true, charged};
}

// number_terms_loop for `n` terms (1 to kMaxNumberTerms) of an `and` (all)
// or an `or`.
template <class Take>
FastLoopOutcome run_number_terms(const NumberTerm (&terms)[kMaxNumberTerms], size_t n, bool all,
                                 std::span<const ArenaValue> items, Take&& take) {
  return with_flag(all, [&]<bool All>() {
    switch (n) {
      case 1: return number_terms_loop<All, 1>(terms, items, take);
      case 2: return number_terms_loop<All, 2>(terms, items, take);
      case 3: return number_terms_loop<All, 3>(terms, items, take);
      default: break;
    }
    return number_terms_loop<All, 4>(terms, items, take);
  });
}

}  // namespace item_predicate_detail

// The fast loop shared by the quantifiers and `filter`: decides the items in
// order and hands each decided item's truth to `take(index, truth)`, which
// returns whether to go on. Declines at the first undecided item; what it
// handed over until then the caller drops. The form is chosen once per call,
// a comparison's relation too, each with a loop of its own; an `and` or `or`
// of simple comparisons has its parts read once per call too.
template <class Take>
FastLoopOutcome run_item_predicate(const ItemPredicate& p, std::span<const ArenaValue> items,
                                   const EngineConfig& config, Take&& take) {
  using namespace item_predicate_detail;
  if (config.truthy_evaluator.kind == TruthyEvaluator::Kind::Custom) return FastLoopOutcome{false, 0};
  ItemPathRead walk(p.path);
  switch (p.form) {
    case PredicateForm::StrictEqualsLiteral:
      return inline_loop(items, 2, [&](const ArenaValue& item) {
        return literal_equals_fast(p.literal, p.negate, walk.find(item));
      }, take);
    case PredicateForm::CompareNumber: {
      const NumberBound bound = bound_of(p);
      return inline_loop(items, 2, [&](const ArenaValue& item) { return compare_number(walk.find(item), bound); },
                         take);
    }
    case PredicateForm::LooseEqualsNumber:
      return inline_loop(items, 2, [&](const ArenaValue& item) {
        return loose_equals_number(walk.find(item), p.number.constant, p.negate);
      }, take);
    case PredicateForm::LooseEqualsString:
      return inline_loop(items, 2, [&](const ArenaValue& item) {
        return loose_equals_string(walk.find(item), p.text, p.temporal_text != 0, p.negate);
      }, take);
    case PredicateForm::InStringList: {
      const bool temporal_list = p.temporal_text != 0;
      return inline_loop(items, static_cast<uint64_t>(p.strings.size()) + 2, [&](const ArenaValue& item) {
        return in_string_list(walk.find(item), p.strings, temporal_list);
      }, take);
    }
    case PredicateForm::AllOf:
    case PredicateForm::AnyOf: {
      Leaf leaves[kMaxLeaves];
      const size_t n = leaves_of(p, leaves);
      if (n == 0) break;
      const bool all = p.form == PredicateForm::AllOf;
      bool numbers = true;
      for (size_t k = 0; k < n; ++k) numbers = numbers && leaves[k].kind == Leaf::Kind::Number;
      if (numbers) {
        NumberTerm terms[kMaxNumberTerms];
        if (const size_t m = number_terms_of(leaves, n, terms)) return run_number_terms(terms, m, all, items, take);
        return leaves_loop<true>(leaves, n, all, items, config, take);
      }
      return leaves_loop<false>(leaves, n, all, items, config, take);
    }
    case PredicateForm::PathTruthy:
    case PredicateForm::Negate:
    case PredicateForm::TextAffix: break;
  }
  uint64_t charged = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const ItemVerdict v = item_predicate_eval(p, items[i], config);
    if (v.verdict == Verdict::Undecided) return FastLoopOutcome{false, 0};
    charged += v.charge;
    if (!take(i, v.verdict == Verdict::True)) break;
  }
  return FastLoopOutcome{true, charged};
}

}  // namespace keldra
