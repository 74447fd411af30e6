#include "rules/operators/array/item_predicate.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "rules/operators/arguments.h"

namespace keldra {

namespace {

using item_predicate_detail::Relation;

// Null, booleans, numbers and tensors: kinds equality never reads as
// date-times or durations.
bool is_plain(ValueKind k) noexcept {
  return k == ValueKind::Null || k == ValueKind::Bool || k == ValueKind::Number || k == ValueKind::Tensor;
}

// A value that equality may compare as a date-time or a duration: not plain,
// and a text only when it looks like one.
bool maybe_temporal(const ArenaValue& v) noexcept { return !is_plain(v.kind()) && (!v.is_string() || looks_temporal(v.as_string())); }

bool maybe_temporal(const OwnedValue& v) noexcept { return !is_plain(v.kind()) && (!v.is_string() || looks_temporal(v.as_string())); }

Verdict verdict_of(bool truth) noexcept { return truth ? Verdict::True : Verdict::False; }

// Whether `===` of a value and a literal, one of them a text of 64 bytes or
// more, charges its bytes.
[[gnu::cold, gnu::noinline]] bool long_text_charged(const ArenaValue& v, const OwnedValue& literal) noexcept {
  const std::string_view literal_text =
      literal.is_string() ? std::string_view(literal.as_string()) : std::string_view();
  const std::string_view value_text = v.is_string() ? v.as_string() : std::string_view();
  return texts_cost(v.kind(), value_text, literal.kind(), literal_text, true) != 0;
}

ItemVerdict undecided() noexcept { return ItemVerdict{Verdict::Undecided, 0}; }

ItemVerdict decided(Verdict v, uint32_t charge) noexcept {
  return v == Verdict::Undecided ? undecided() : ItemVerdict{v, charge};
}

uint32_t saturated_charge(uint64_t charge) noexcept {
  return charge > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(charge);
}

// `starts_with` or `ends_with` of a text value, charged as the operator
// charges it: the node, its path and the bytes of the shorter text. Other
// values are turned into texts by the operator, which is not modelled here.
[[gnu::always_inline]] inline ItemVerdict affix_verdict(const ItemPredicate& p, const ArenaValue* v) noexcept {
  if (v == nullptr || !v->is_string()) return undecided();
  const std::string_view text = v->as_string();
  const uint32_t charge = saturated_charge(2 + byte_cost(std::min(text.size(), p.text.size())));
  return ItemVerdict{verdict_of(has_affix(text, p.text, p.at_end != 0)), charge};
}

ItemVerdict evaluate(const ItemPredicate& p, const ArenaValue& item, const EngineConfig& config);

// `string_in_list_fast` where comparisons may be charged: undecided at the
// first that is, where the general path would charge it (and every one
// before it).
[[gnu::cold, gnu::noinline]] Verdict charged_text_in_list(std::string_view text,
                                                          std::span<const std::string> list) noexcept {
  for (const std::string& s : list) {
    if (text_pair_cost(s, text) != 0) return Verdict::Undecided;
    if (s.size() == text.size() && key_bytes_equal(s.data(), text.data(), s.size())) return Verdict::True;
  }
  return Verdict::False;
}

template <int Level>
[[gnu::always_inline]] inline ItemVerdict combine(const std::vector<ItemPredicate>& parts, bool all,
                                                  const ArenaValue& item, const EngineConfig& config);

// A predicate that is no `and`, `or`, `!` or `!!` decided in place; so is an
// `and` or `or` at level 0 (the parts of the root's `and` or `or`); the rest
// through `evaluate`. `found` is the value the part before found at its path
// (in the same `and` or `or`), which a part of `same_path` takes instead of
// walking its own; every form that reads a path leaves its value there.
template <int Level>
[[gnu::always_inline]] inline ItemVerdict part_verdict(const ItemPredicate& p, const ArenaValue& item,
                                                       const EngineConfig& config, const ArenaValue*& found) {
  using namespace item_predicate_detail;
  const auto at = [&]() __attribute__((always_inline)) {
    if (p.same_path == 0) found = resolve_predicate_path(p, item);
    return found;
  };
  switch (p.form) {
    case PredicateForm::StrictEqualsLiteral: return decided(literal_equals_fast(p.literal, p.negate, at()), 2);
    case PredicateForm::CompareNumber: return decided(compare_number(at(), bound_of(p)), 2);
    case PredicateForm::LooseEqualsNumber: return decided(loose_equals_number(at(), p.number.constant, p.negate), 2);
    case PredicateForm::PathTruthy: {
      const ArenaValue* v = at();
      return ItemVerdict{verdict_of(v != nullptr && is_truthy(*v, config)), 1};
    }
    case PredicateForm::LooseEqualsString:
      return decided(loose_equals_string(at(), p.text, p.temporal_text != 0, p.negate), 2);
    case PredicateForm::InStringList:
      return decided(in_string_list(at(), p.strings, p.temporal_text != 0),
                     saturated_charge(static_cast<uint64_t>(p.strings.size()) + 2));
    case PredicateForm::TextAffix: return affix_verdict(p, at());
    case PredicateForm::AllOf:
    case PredicateForm::AnyOf:
      if constexpr (Level == 0) return combine<1>(p.parts, p.form == PredicateForm::AllOf, item, config);
      break;
    case PredicateForm::Negate: break;
  }
  return evaluate(p, item, config);
}

// `and` (all = true) and `or` of the parts, short-circuited as the operators
// evaluate their operands; an undecided part met first decides nothing.
template <int Level>
[[gnu::always_inline]] inline ItemVerdict combine(const std::vector<ItemPredicate>& parts, bool all,
                                                  const ArenaValue& item, const EngineConfig& config) {
  // Charges below 2^32 each, summed in 64 bits, saturated once.
  uint64_t charge = 1;
  const ArenaValue* found = nullptr;
  for (const ItemPredicate& part : parts) {
    const ItemVerdict v = part_verdict<Level>(part, item, config, found);
    if (v.verdict == Verdict::Undecided) return v;
    charge += v.charge;
    if ((v.verdict == Verdict::True) != all) return ItemVerdict{v.verdict, saturated_charge(charge)};
  }
  return ItemVerdict{verdict_of(all), saturated_charge(charge)};
}

[[gnu::noinline]] ItemVerdict evaluate(const ItemPredicate& p, const ArenaValue& item, const EngineConfig& config) {
  const ArenaValue* found = nullptr;
  switch (p.form) {
    case PredicateForm::AllOf: return combine<1>(p.parts, true, item, config);
    case PredicateForm::AnyOf: return combine<1>(p.parts, false, item, config);
    case PredicateForm::Negate: {
      if (p.inner == nullptr) return undecided();
      const ItemVerdict inner = part_verdict<1>(*p.inner, item, config, found);
      if (inner.verdict == Verdict::Undecided) return inner;
      const bool truth = (inner.verdict == Verdict::True) != (p.negate != 0);
      return ItemVerdict{verdict_of(truth), saturated_charge(uint64_t{1} + inner.charge)};
    }
    default: return part_verdict<1>(p, item, config, found);
  }
}

}  // namespace

item_predicate_detail::NumberBound item_predicate_detail::number_bound(Relation r, double n) noexcept {
  // The doubles from 2^63 up exceed every integer, those below -2^63 fall
  // short of every one; between them floor and ceil are integers.
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
  NumberBound b{kMin, kMax, -kInf, kInf};
  if (std::isnan(n)) return NumberBound{kMax, kMin, kNone, kNone};
  // No integer satisfies the relation; floats may.
  const auto no_integer = [&b] {
    b.lo = kMax;
    b.hi = kMin;
  };
  switch (r) {
    case Relation::Greater:  // i > n: i >= floor(n) + 1
      b.flo = n == kInf ? kNone : std::nextafter(n, kInf);
      if (n >= kTwo63) no_integer();
      else if (n >= -kTwo63) b.lo = static_cast<int64_t>(std::floor(n)) + 1;
      break;
    case Relation::GreaterEqual:  // i >= ceil(n)
      b.flo = n;
      if (n >= kTwo63) no_integer();
      else if (n > -kTwo63) b.lo = static_cast<int64_t>(std::ceil(n));
      break;
    case Relation::Less:  // i < n: i <= ceil(n) - 1
      b.fhi = n == -kInf ? kNone : std::nextafter(n, -kInf);
      if (n <= -kTwo63) no_integer();
      else if (n < kTwo63) b.hi = static_cast<int64_t>(std::ceil(n)) - 1;
      break;
    case Relation::LessEqual:  // i <= floor(n)
      b.fhi = n;
      if (n < -kTwo63) no_integer();
      else if (n < kTwo63) b.hi = static_cast<int64_t>(std::floor(n));
      break;
  }
  return b;
}

size_t item_predicate_detail::leaves_of(const ItemPredicate& p, Leaf (&out)[kMaxLeaves]) noexcept {
  if (p.parts.size() > kMaxLeaves) return 0;
  size_t n = 0;
  for (const ItemPredicate& part : p.parts) {
    Leaf& leaf = out[n++];
    leaf = Leaf{};
    leaf.p = &part;
    leaf.walk = ItemPathRead(part.path);
    leaf.cost = 2;
    switch (part.form) {
      case PredicateForm::CompareNumber:
        leaf.kind = Leaf::Kind::Number;
        leaf.bound = bound_of(part);
        break;
      case PredicateForm::LooseEqualsNumber: leaf.kind = Leaf::Kind::LooseNumber; break;
      case PredicateForm::StrictEqualsLiteral: leaf.kind = Leaf::Kind::StrictLiteral; break;
      case PredicateForm::LooseEqualsString: leaf.kind = Leaf::Kind::LooseString; break;
      case PredicateForm::InStringList:
        leaf.kind = Leaf::Kind::InList;
        leaf.cost = static_cast<uint64_t>(part.strings.size()) + 2;
        break;
      case PredicateForm::PathTruthy: leaf.cost = 1; break;
      case PredicateForm::AllOf:
      case PredicateForm::AnyOf:
      case PredicateForm::Negate:
      case PredicateForm::TextAffix: return 0;
    }
  }
  return n;
}

size_t item_predicate_detail::number_terms_of(const Leaf* leaves, size_t n,
                                              NumberTerm (&out)[kMaxNumberTerms]) noexcept {
  if (n > kMaxNumberTerms) return 0;
  for (size_t k = 0; k < n; ++k) {
    const std::span<const PathSegment> path = leaves[k].p->path;
    if (leaves[k].kind != Leaf::Kind::Number || path.size() != 1) return 0;
    out[k] = NumberTerm{ItemPathRead(path), leaves[k].bound};
  }
  return n;
}

Verdict literal_equals_fast(const OwnedValue& literal, uint8_t negate, const ArenaValue* value) noexcept {
  const ArenaValue& v = value != nullptr ? *value : *static_null();
  // Texts the general path charges by their bytes are its to compare; a
  // length test each rules that out for short texts.
  const size_t literal_bytes = literal.is_string() ? literal.as_string().size() : 0;
  const size_t value_bytes = v.is_string() ? v.string_size() : 0;
  if ((literal_bytes | value_bytes) >= kBytesPerOperation && long_text_charged(v, literal)) [[unlikely]]
    return Verdict::Undecided;
  // The literal first: where it may be temporal, a long value that begins
  // with a digit was declined above, so the value's test reads a few bytes.
  if (maybe_temporal(literal) && maybe_temporal(v)) return Verdict::Undecided;
  if (v.is_tensor() && literal.is_tensor()) return Verdict::Undecided;
  bool equal = false;
  if (v.kind() == literal.kind()) {
    switch (v.kind()) {
      case ValueKind::Null: equal = true; break;
      case ValueKind::Bool: equal = v.as_bool() == literal.as_bool(); break;
      case ValueKind::Number: equal = number_equals(v.as_number(), literal.as_number()); break;
      case ValueKind::String: {
        const std::string_view a = v.as_string();
        const std::string& b = literal.as_string();
        equal = a.size() == b.size() && key_bytes_equal(a.data(), b.data(), a.size());
        break;
      }
      // Two date-times or durations met the rule above; no other kind is a literal here.
      default: return Verdict::Undecided;
    }
  }
  return verdict_of(equal != (negate != 0));
}

Verdict string_in_list_fast(std::string_view text, std::span<const std::string> list, bool temporal_list) noexcept {
  // A text that may be temporal equals no entry of a list without such
  // texts by its bytes, nor by its reading. A long text against a list that
  // may hold temporal texts is left to the general path, which may charge
  // it (and would read it whole here to find out).
  if (temporal_list && (text.size() >= kBytesPerOperation || looks_temporal(text))) return Verdict::Undecided;
  // Only a long text, or one that begins with a digit (and so may be
  // temporal, which has a long entry read), is charged against an entry.
  if (text.size() >= kBytesPerOperation || begins_with_digit(text)) [[unlikely]]
    return charged_text_in_list(text, list);
  for (const std::string& s : list)
    if (s.size() == text.size() && key_bytes_equal(s.data(), text.data(), s.size())) return Verdict::True;
  return Verdict::False;
}

[[gnu::cold]] Verdict non_text_in_list_fast(ValueKind kind, std::span<const std::string> list,
                                            bool temporal_list) noexcept {
  if (temporal_list) return Verdict::Undecided;
  // Each comparison of a long text that begins with a digit with the value is charged.
  for (const std::string& s : list)
    if (texts_cost(ValueKind::String, s, kind, std::string_view(), true) != 0) return Verdict::Undecided;
  return Verdict::False;
}

bool any_looks_temporal(std::span<const std::string> list) noexcept {
  for (const std::string& s : list)
    if (looks_temporal(s)) return true;
  return false;
}

ItemVerdict item_predicate_eval(const ItemPredicate& predicate, const ArenaValue& item, const EngineConfig& config) {
  if (config.truthy_evaluator.kind == TruthyEvaluator::Kind::Custom) return undecided();
  return evaluate(predicate, item, config);
}

NodeWord predicate_node_routine(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena,
                                NodeRoutine general) {
  const ItemPredicate* p = node.predicate();
  if (p == nullptr || p->boolean_valued == 0 || !array_fast_paths_enabled(ctx, engine) ||
      !ctx.current_frame.is_none() || engine.config.truthy_evaluator.kind == TruthyEvaluator::Kind::Custom)
    return general(node, ctx, engine, arena);
  // The predicate of an `and` or `or` combines its parts, those of a nested
  // `and` or `or` in place; `evaluate` is for the levels below.
  const ItemVerdict v = p->form == PredicateForm::AllOf || p->form == PredicateForm::AnyOf
                            ? combine<0>(p->parts, p->form == PredicateForm::AllOf, *ctx.root_data, engine.config)
                            : evaluate(*p, *ctx.root_data, engine.config);
  // The general path charges one by one, each inside the budget.
  if (v.verdict == Verdict::Undecided || v.charge == UINT32_MAX || ctx.op_count >= ctx.op_budget ||
      ctx.op_budget - ctx.op_count < v.charge) [[unlikely]]
    return general(node, ctx, engine, arena);
  ctx.op_count += v.charge;
  return EvalResult(static_bool(v.verdict == Verdict::True)).into_word();
}

}  // namespace keldra
