#include "rules/compile/optimize/dead_code.h"

#include <utility>
#include <vector>

#include "rules/compile/prelit.h"
#include "value/arena.h"

namespace keldra {

namespace {

CompiledNode null_literal() { return literal_node(OwnedValue::null(), kNoNodeId); }

FoldResult unchanged(CompiledNode node) { return FoldResult{std::move(node), false}; }

// The rewritten node over the kept operands: the single operand itself, a
// null for none, else the same operator and id over the new list.
FoldResult rebuilt(CompiledNode node, std::vector<CompiledNode> kept) {
  if (kept.empty()) return FoldResult{null_literal(), true};
  if (kept.size() == 1) return FoldResult{std::move(kept[0]), true};
  return FoldResult{CompiledNode::builtin(node.inline_id(), node.op(), std::move(kept)), true};
}

FoldResult fold_if(CompiledNode node, const EngineConfig& config) {
  std::vector<CompiledNode>& args = node.args();
  const size_t n = args.size();
  if (n == 0) return FoldResult{null_literal(), true};
  if (n == 1) return FoldResult{std::move(args[0]), true};

  // Each condition's truth, asked once (a custom predicate is host code).
  std::vector<LiteralTruth> truth;
  truth.reserve(n / 2);
  bool any_literal = false;
  for (size_t i = 0; i + 1 < n; i += 2) {
    truth.push_back(literal_truthiness(args[i], config));
    if (truth.back() != LiteralTruth::Unknown) any_literal = true;
  }
  if (!any_literal) return unchanged(std::move(node));

  std::vector<CompiledNode> kept;
  kept.reserve(n);
  size_t i = 0;
  for (; i + 1 < n; i += 2) {
    const LiteralTruth t = truth[i / 2];
    if (t == LiteralTruth::Unknown) {
      kept.push_back(std::move(args[i]));
      kept.push_back(std::move(args[i + 1]));
    } else if (t == LiteralTruth::Truthy) {
      // The branch of the first condition known to hold ends the chain.
      if (kept.empty()) return FoldResult{std::move(args[i + 1]), true};
      kept.push_back(std::move(args[i + 1]));
      return rebuilt(std::move(node), std::move(kept));
    }
  }
  if (i < n) {
    // The trailing else branch.
    if (kept.empty()) return FoldResult{std::move(args[i]), true};
    kept.push_back(std::move(args[i]));
  }
  return rebuilt(std::move(node), std::move(kept));
}

// `and` decides on a falsy operand, `or` on a truthy one.
FoldResult fold_and_or(CompiledNode node, const EngineConfig& config, LiteralTruth deciding) {
  std::vector<CompiledNode>& args = node.args();
  const size_t n = args.size();
  bool any_literal = false;
  for (const CompiledNode& a : args)
    if (a.is(NodeKind::Literal)) any_literal = true;
  if (!any_literal) return unchanged(std::move(node));

  std::vector<CompiledNode> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const LiteralTruth truth = literal_truthiness(args[i], config);
    if (truth == LiteralTruth::Unknown) {
      kept.push_back(std::move(args[i]));
    } else if (truth == deciding) {
      if (kept.empty()) return FoldResult{std::move(args[i]), true};
      kept.push_back(std::move(args[i]));
      break;
    } else if (i + 1 == n) {
      // The last operand is the result when no earlier one decides.
      kept.push_back(std::move(args[i]));
    }
  }
  if (kept.size() == n && n != 1) {
    // Nothing dropped: put the operands back.
    for (size_t i = 0; i < n; ++i) args[i] = std::move(kept[i]);
    return unchanged(std::move(node));
  }
  return rebuilt(std::move(node), std::move(kept));
}

}  // namespace

LiteralTruth literal_truthiness(const CompiledNode& node, const EngineConfig& config) {
  if (!node.is(NodeKind::Literal)) return LiteralTruth::Unknown;
  const TruthyEvaluator& evaluator = config.truthy_evaluator;
  bool truthy;
  if (evaluator.kind == TruthyEvaluator::Kind::Custom && evaluator.custom) {
    truthy = evaluator.custom->test(node.literal_value());
  } else {
    // The evaluation's own test, on the literal's arena form.
    Arena scratch;
    truthy = is_truthy(*owned_to_arena_ref(node.literal_value(), scratch), config);
  }
  return truthy ? LiteralTruth::Truthy : LiteralTruth::Falsy;
}

bool may_drop_branches(const CompiledNode& node) {
  if (!node.is(NodeKind::Builtin)) return false;
  const std::vector<CompiledNode>& args = node.args();
  switch (node.op()) {
    case OperatorId::If:
      if (args.size() <= 1) return true;
      for (size_t i = 0; i + 1 < args.size(); i += 2)
        if (args[i].is(NodeKind::Literal)) return true;
      return false;
    case OperatorId::And:
    case OperatorId::Or:
      for (const CompiledNode& a : args)
        if (a.is(NodeKind::Literal)) return true;
      return false;
    default: return false;
  }
}

FoldResult eliminate_dead_branches(CompiledNode node, const EngineConfig& config) {
  if (!node.is(NodeKind::Builtin)) return unchanged(std::move(node));
  switch (node.op()) {
    case OperatorId::If: return fold_if(std::move(node), config);
    case OperatorId::And: return fold_and_or(std::move(node), config, LiteralTruth::Falsy);
    case OperatorId::Or: return fold_and_or(std::move(node), config, LiteralTruth::Truthy);
    default: return unchanged(std::move(node));
  }
}

}  // namespace keldra
