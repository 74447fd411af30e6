#include "rules/compile/array_analysis.h"

#include <algorithm>
#include <utility>

#include "rules/compile/node_walk.h"
#include "rules/compile/prelit.h"
#include "rules/operators/array/item_predicate.h"
#include "rules/operators/comparison/equality.h"

namespace keldra {

namespace {

constexpr uint32_t kMaxPredicateDepth = 4;
constexpr int64_t kMaxExactInteger = 9007199254740991;  // 2^53 - 1

bool is_array_operator(OperatorId op) {
  switch (op) {
    case OperatorId::Max:
    case OperatorId::Min:
    case OperatorId::Filter:
    case OperatorId::Map:
    case OperatorId::Reduce:
    case OperatorId::All:
    case OperatorId::Some:
    case OperatorId::None:
    case OperatorId::Sort:
    case OperatorId::GroupBy:
    case OperatorId::Distinct: return true;
    default: return false;
  }
}

ItemPredicate path_predicate(PredicateForm form, const CompiledNode& path_node) {
  ItemPredicate p(form);
  p.path = path_node.path();
  if (p.path.size() == 1) {
    p.one_step = 1;
    p.key = p.path[0].text();
  }
  return p;
}

// An operand of `and`, `or`, `!` and `!!`: a plain item path stands for its
// truth, an operator call for its own predicate one level down.
std::optional<ItemPredicate> operand_predicate(const CompiledNode& arg, uint32_t depth) {
  if (is_plain_item_path(arg)) return path_predicate(PredicateForm::PathTruthy, arg);
  if (arg.is(NodeKind::Builtin)) return build_item_predicate(arg.op(), arg.args(), depth + 1);
  return std::nullopt;
}

// A number literal as the float a fast path compares with: floats as they
// are, integers only where a float holds them exactly.
std::optional<double> comparable_number(const OwnedValue& v) {
  if (!v.is_number()) return std::nullopt;
  const Number n = v.as_number();
  if (!n.is_int()) return n.float_value();
  const int64_t i = n.int_value();
  if (i > kMaxExactInteger || i < -kMaxExactInteger) return std::nullopt;
  return static_cast<double>(i);
}

std::optional<ItemPredicate> comparison_predicate(const OperatorTraits& traits, const CompiledNode& path_node,
                                                  const OwnedValue& literal, bool path_first) {
  // Read for the two equality bodies only: 1 for `!=` and `!==`.
  const uint8_t negated = traits.variant_of_body<EqualityVariant>() == EqualityVariant::NotEqual ? 1 : 0;
  switch (traits.body_kind) {
    case BodyKind::Ordering: {
      const std::optional<double> c = comparable_number(literal);
      if (!c) return std::nullopt;
      ItemPredicate p = path_predicate(PredicateForm::CompareNumber, path_node);
      p.comparison = traits.variant_of_body<PredicateComparison>();
      p.path_first = path_first ? 1 : 0;
      p.number.constant = *c;
      const item_predicate_detail::NumberBound bound =
          item_predicate_detail::number_bound(item_predicate_detail::relation_of(p.comparison, path_first), *c);
      p.number.int_lo = bound.lo;
      p.number.int_hi = bound.hi;
      p.number.float_lo = bound.flo;
      p.number.float_hi = bound.fhi;
      return p;
    }
    case BodyKind::StrictEquality: {
      if (literal.is_array() || literal.is_object()) return std::nullopt;
      ItemPredicate p = path_predicate(PredicateForm::StrictEqualsLiteral, path_node);
      p.negate = negated;
      p.literal = owned_value_clone(literal);
      return p;
    }
    case BodyKind::LooseEquality: {
      if (const std::optional<double> c = comparable_number(literal)) {
        ItemPredicate p = path_predicate(PredicateForm::LooseEqualsNumber, path_node);
        p.negate = negated;
        p.number.constant = *c;
        return p;
      }
      if (!literal.is_string()) return std::nullopt;
      ItemPredicate p = path_predicate(PredicateForm::LooseEqualsString, path_node);
      p.negate = negated;
      p.text = literal.as_string();
      p.temporal_text = looks_temporal(p.text) ? 1 : 0;
      return p;
    }
    default: return std::nullopt;
  }
}

std::optional<ItemPredicate> binary_predicate(OperatorId op, const CompiledNode& a, const CompiledNode& b) {
  const OperatorTraits& traits = operator_traits(op);
  if (is_plain_item_path(a) && b.is(NodeKind::Literal)) {
    if (auto p = comparison_predicate(traits, a, b.literal_value(), true)) return p;
  }
  if (is_plain_item_path(b) && a.is(NodeKind::Literal)) return comparison_predicate(traits, b, a.literal_value(), false);
  return std::nullopt;
}

void set_input_form(CompiledNode& node) {
  ArrayInputForm form = ArrayInputForm::InputEvaluate;
  const std::vector<CompiledNode>& args = node.args();
  if (is_array_operator(node.op()) && !args.empty() && is_plain_item_path(args[0]))
    form = args[0].path().empty() ? ArrayInputForm::InputCurrent : ArrayInputForm::InputPath;
  node.set_input_form(form);
}

// The operators whose fast ways over their items read the predicate of
// their second argument (`reduce` reads that of a `filter` it folds).
bool reads_item_predicate(OperatorId op) {
  return op == OperatorId::Filter || op == OperatorId::All || op == OperatorId::Some || op == OperatorId::None;
}

}  // namespace

std::optional<std::vector<std::string>> collect_string_list(const OwnedArray& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const OwnedValue& e : elements) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.as_string());
  }
  return out;
}

namespace {

// Whether the predicate's node answers only booleans (`boolean_valued`).
bool answers_boolean(const ItemPredicate& p) {
  switch (p.form) {
    case PredicateForm::PathTruthy: return false;
    case PredicateForm::AllOf:
    case PredicateForm::AnyOf:
      for (const ItemPredicate& part : p.parts)
        if (part.boolean_valued == 0) return false;
      return true;
    default: return true;
  }
}

// Whether the predicate's form reads the value at its path.
bool reads_path(const ItemPredicate& p) {
  return p.form != PredicateForm::AllOf && p.form != PredicateForm::AnyOf && p.form != PredicateForm::Negate;
}

std::optional<ItemPredicate> predicate_of_call(OperatorId op, std::span<const CompiledNode> args, uint32_t depth);

}  // namespace

std::optional<ItemPredicate> build_item_predicate(OperatorId op, std::span<const CompiledNode> args, uint32_t depth) {
  std::optional<ItemPredicate> p = predicate_of_call(op, args, depth);
  if (p) p->boolean_valued = answers_boolean(*p) ? 1 : 0;
  return p;
}

namespace {

std::optional<ItemPredicate> predicate_of_call(OperatorId op, std::span<const CompiledNode> args, uint32_t depth) {
  if (depth >= kMaxPredicateDepth) return std::nullopt;
  const OperatorTraits& traits = operator_traits(op);

  if (traits.body_kind == BodyKind::Logical) {
    if (args.empty()) return std::nullopt;
    ItemPredicate p(traits.variant_of_body<LogicalVariant>() == LogicalVariant::And ? PredicateForm::AllOf
                                                                                    : PredicateForm::AnyOf);
    p.parts.reserve(args.size());
    for (const CompiledNode& arg : args) {
      std::optional<ItemPredicate> part = operand_predicate(arg, depth);
      if (!part) return std::nullopt;
      if (!p.parts.empty() && reads_path(p.parts.back()) && reads_path(*part) &&
          std::ranges::equal(p.parts.back().path, part->path))
        part->same_path = 1;
      p.parts.push_back(std::move(*part));
    }
    return p;
  }

  if (traits.body_kind == BodyKind::Truth) {
    if (args.size() != 1) return std::nullopt;
    std::optional<ItemPredicate> inner = operand_predicate(args[0], depth);
    if (!inner) return std::nullopt;
    ItemPredicate p(PredicateForm::Negate);
    p.negate = traits.variant_of_body<TruthVariant>() == TruthVariant::Not ? 1 : 0;
    p.inner = std::make_unique<ItemPredicate>(std::move(*inner));
    return p;
  }

  if (op == OperatorId::In) {
    if (args.size() != 2 || !is_plain_item_path(args[0]) || !args[1].is(NodeKind::Literal) ||
        !args[1].literal_value().is_array())
      return std::nullopt;
    std::optional<std::vector<std::string>> strings = collect_string_list(args[1].literal_value().as_array());
    if (!strings) return std::nullopt;
    ItemPredicate p = path_predicate(PredicateForm::InStringList, args[0]);
    p.strings = std::move(*strings);
    p.temporal_text = any_looks_temporal(p.strings) ? 1 : 0;
    return p;
  }

  if (op == OperatorId::StartsWith || op == OperatorId::EndsWith) {
    if (args.size() != 2 || !is_plain_item_path(args[0]) || !args[1].is(NodeKind::Literal) ||
        !args[1].literal_value().is_string())
      return std::nullopt;
    ItemPredicate p = path_predicate(PredicateForm::TextAffix, args[0]);
    p.at_end = op == OperatorId::EndsWith ? 1 : 0;
    p.text = args[1].literal_value().as_string();
    return p;
  }

  if (args.size() != 2) return std::nullopt;
  return binary_predicate(op, args[0], args[1]);
}

// Where a node stands for the predicates: inside an iteration scope (a
// scoped argument), and whether a predicate stored above already holds it.
struct Standing {
  bool scoped = false;
  bool covered = false;
};

// A predicate is built where evaluation can read it: on the second argument
// of the operators that read one, and on an `and` or `or` that the one-pass
// routine may decide (outside every iteration scope, answering only booleans,
// and not already a part of such a predicate above it). Each is built once,
// over the subtree it covers; nowhere else is one built.
// The pass's state: the literals that get their cells at the end, and the
// stack watch.
struct Pass {
  PrebuiltCells cells;
  StackWatch watch;
};

void prepare_node(CompiledNode& node, Standing standing, bool item_predicate, Pass& pass);

void prepare_builtin(CompiledNode& node, Standing standing, bool item_predicate, Pass& pass) {
  const OperatorTraits& traits = operator_traits(node.op());
  const bool one_pass = !standing.scoped && !standing.covered && traits.body_kind == BodyKind::Logical;
  bool stored = false;
  if (item_predicate || one_pass) {
    std::optional<ItemPredicate> predicate = build_item_predicate(node.op(), node.args(), 0);
    if (predicate && (item_predicate || predicate->boolean_valued != 0)) {
      node.set_predicate(ItemPredicateBox(new ItemPredicate(std::move(*predicate))));
      stored = true;
    }
  }
  std::vector<CompiledNode>& args = node.args();
  for (size_t i = 0; i < args.size(); ++i) {
    const Standing child{standing.scoped || is_scoped_argument(traits.scoped_arg, i, args.size()),
                         standing.covered || stored};
    prepare_node(args[i], child, i == 1 && reads_item_predicate(node.op()), pass);
  }
  set_input_form(node);
}

void prepare_node(CompiledNode& node, Standing standing, bool item_predicate, Pass& pass) {
  if (pass.watch.exhausted()) return;
  switch (node.kind()) {
    case NodeKind::Literal: pass.cells.add(node); return;
    case NodeKind::Builtin: prepare_builtin(node, standing, item_predicate, pass); return;
    case NodeKind::Shared: prepare_node(node.shared_node().node, standing, item_predicate, pass); return;
    default:
      for_each_child(node, [&](CompiledNode& child) { prepare_node(child, standing, false, pass); });
      return;
  }
}

}  // namespace

bool prepare_array_operators(CompiledNode& root, Arena& literal_storage) {
  Pass pass;
  prepare_node(root, Standing{}, false, pass);
  if (pass.watch.hit()) return false;
  pass.cells.build(literal_storage);
  return true;
}

}  // namespace keldra
