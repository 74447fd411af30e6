#include "rules/compile/optimize/constant_fold.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "rules/compile/optimize/dead_code.h"
#include "rules/compile/prelit.h"
#include "rules/eval/eval_node.h"

namespace keldra {

namespace {


bool is_integer_literal(const CompiledNode& node) {
  return node.is(NodeKind::Literal) && node.literal_value().is_number() && node.literal_value().as_number().is_int();
}

bool is_string_literal(const CompiledNode& node) {
  return node.is(NodeKind::Literal) && node.literal_value().is_string();
}

// `+` and `*`: the leading integer literals combined into one. Done only
// when at least two lead and three or more arguments remain, because one
// and two arguments take their own evaluation paths; an overflow folds
// nothing.
bool fold_integer_prefix(CompiledNode& node, bool multiply) {
  std::vector<CompiledNode>& args = node.args();
  size_t lead = 0;
  while (lead < args.size() && is_integer_literal(args[lead])) ++lead;
  if (lead < 2 || args.size() - lead + 1 < 3) return false;
  int64_t acc = multiply ? 1 : 0;
  for (size_t i = 0; i < lead; ++i) {
    const int64_t v = args[i].literal_value().as_number().int_value();
    if (multiply ? __builtin_mul_overflow(acc, v, &acc) : __builtin_add_overflow(acc, v, &acc)) return false;
  }
  std::vector<CompiledNode> folded;
  folded.reserve(args.size() - lead + 1);
  folded.push_back(literal_node(OwnedValue::integer(acc), kNoNodeId));
  for (size_t i = lead; i < args.size(); ++i) folded.push_back(std::move(args[i]));
  node = CompiledNode::builtin(node.inline_id(), node.op(), std::move(folded));
  return true;
}

// `cat`: every run of neighbouring string literals becomes one literal.
bool merge_string_runs(CompiledNode& node) {
  std::vector<CompiledNode>& args = node.args();
  bool neighbours = false;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (is_string_literal(args[i]) && is_string_literal(args[i + 1])) neighbours = true;
  if (!neighbours) return false;

  std::vector<CompiledNode> merged;
  merged.reserve(args.size());
  for (size_t i = 0; i < args.size();) {
    size_t end = i;
    while (end < args.size() && is_string_literal(args[end])) ++end;
    if (end - i >= 2) {
      std::string text;
      for (size_t k = i; k < end; ++k) text += args[k].literal_value().as_string();
      merged.push_back(literal_node(OwnedValue::string(std::move(text)), kNoNodeId));
      i = end;
    } else {
      merged.push_back(std::move(args[i]));
      ++i;
    }
  }
  if (merged.size() == 1) {
    node = std::move(merged[0]);
  } else {
    node = CompiledNode::builtin(node.inline_id(), node.op(), std::move(merged));
  }
  return true;
}

bool fold_operands(CompiledNode& node) {
  const OperatorTraits& traits = operator_traits(node.op());
  if (traits.body_kind == BodyKind::Arithmetic) {
    const ArithmeticVariant v = traits.variant_of_body<ArithmeticVariant>();
    if (v == ArithmeticVariant::Add || v == ArithmeticVariant::Multiply)
      return fold_integer_prefix(node, v == ArithmeticVariant::Multiply);
  }
  if (traits.body_kind == BodyKind::Concatenation && node.args().size() >= 2) return merge_string_runs(node);
  return false;
}

bool is_single_negation(const CompiledNode& node) {
  return node.is(NodeKind::Builtin) && (node.op() == OperatorId::Not || node.op() == OperatorId::BoolCast) &&
         node.args().size() == 1;
}

// `!`/`!!` directly over `!`/`!!`: one node over the inner operand, keeping
// the outer id; two of the same kind make `!!`, mixed ones `!`.
bool collapse_double_negation(CompiledNode& node) {
  if (!is_single_negation(node) || !is_single_negation(node.args()[0])) return false;
  CompiledNode& inner = node.args()[0];
  const OperatorId op = node.op() == inner.op() ? OperatorId::BoolCast : OperatorId::Not;
  std::vector<CompiledNode> operand = std::move(inner.args());
  node = CompiledNode::builtin(node.inline_id(), op, std::move(operand));
  return true;
}

bool dead_branches(CompiledNode& node, const EngineConfig& config) {
  if (!may_drop_branches(node)) return false;
  FoldResult r = eliminate_dead_branches(std::move(node), config);
  node = std::move(r.node);
  return r.changed;
}

bool scoped_argument_absent(const ScopedArg& scoped, size_t count) {
  switch (scoped.kind) {
    case ScopedArg::Kind::AtIndex: return scoped.index >= count;
    case ScopedArg::Kind::Last: return count <= 1;
    case ScopedArg::Kind::None: return true;
  }
  return true;
}

template <class Nodes, class Test>
bool all_constant(const Nodes& nodes, Test& constant) {
  for (const CompiledNode& n : nodes)
    if (!constant(n)) return false;
  return true;
}

// The node's own conditions, with `constant` asked of its children.
template <class Test>
bool constant_with(const CompiledNode& node, Test&& constant) {
  switch (node.kind()) {
    case NodeKind::Literal: return true;
    case NodeKind::Array: return all_constant(node.items(), constant);
    case NodeKind::Builtin: {
      const OperatorTraits& traits = operator_traits(node.op());
      if (traits.reads_context || traits.effect != OperatorEffect::Pure || traits.never_constant) return false;
      if (!scoped_argument_absent(traits.scoped_arg, node.args().size())) return false;
      return all_constant(node.args(), constant);
    }
    case NodeKind::Custom: {
      const CustomCall& call = node.custom_call();
      return call.arity.deterministic && !call.arity.reads_context && all_constant(call.args, constant);
    }
    case NodeKind::Object: {
      const TemplateObject& object = node.template_object();
      if (object.key_escape != kNoKeyEscape) return false;
      for (const TemplateEntry& e : object.entries)
        if (!constant(e.value)) return false;
      return true;
    }
    case NodeKind::Shared: return constant(node.shared_node().node);
    case NodeKind::Var:
    case NodeKind::Exists:
    case NodeKind::Throw:
    case NodeKind::Missing:
    case NodeKind::MissingSome:
    case NodeKind::ArityError: return false;
  }
  return false;
}

}  // namespace

bool constant_fold(CompiledNode& node, const EngineCore& engine) {
  const EngineConfig& config = engine.config;
  const bool custom_truth = config.truthy_evaluator.kind == TruthyEvaluator::Kind::Custom;
  bool changed = false;
  for (int pass = 0; pass < 4; ++pass) {
    bool pass_changed = dead_branches(node, config);
    if (node.is(NodeKind::Builtin)) pass_changed |= fold_operands(node);
    // With a custom truthiness `!!x` need not be `x`'s own truth twice negated.
    if (!custom_truth) pass_changed |= collapse_double_negation(node);
    pass_changed |= dead_branches(node, config);
    changed |= pass_changed;
    if (!pass_changed) break;
  }
  return changed;
}

// Where the thread's stack has no room for another level, nothing is folded
// (and nothing recorded): the node then runs when the rule does.
bool is_constant(const CompiledNode& node) {
  if (stack_below(thread_stack_limit())) return false;
  return constant_with(node, [](const CompiledNode& child) { return is_constant(child); });
}

bool is_constant(const CompiledNode& node, CompileContext& context) {
  const auto test = [&context](const CompiledNode& child) { return is_constant(child, context); };
  if (node.is(NodeKind::Literal)) return true;
  if (stack_below(thread_stack_limit())) return false;
  const uint32_t id = node_id_of(node);
  // Ids 0 and the saturated one name no single node.
  if (id == kNoNodeId || id == kMaxNodeId) return constant_with(node, test);
  std::vector<uint8_t>& known = context.constant_by_id;
  if (id < known.size() && known[id] != 0) return known[id] == 2;
  const bool constant = constant_with(node, test);
  if (id >= known.size()) {
    if (known.capacity() == 0) known.reserve(64);  // most rules fit
    known.resize(std::max<size_t>(context.next_id, id + 1));
  }
  known[id] = constant ? 2 : 1;
  return constant;
}

std::optional<OwnedValue> evaluate_constant(const CompiledNode& node, const EngineCore& engine) {
  Arena arena;
  // No data, no budget, no tracer: the node reads nothing and may not be cut short.
  EvalContext ctx(static_null(), kNoBudget, false);
  ctx.op_count = node.is(NodeKind::Literal) ? 0 : 1;
  EvalResult r = eval_node(node, ctx, engine, arena);
  // A failure leaves the node to fail the same way when it runs; so does a
  // value nested too deep for the thread's stack to copy.
  if (!r.has_value()) return std::nullopt;
  StackWatch watch;
  OwnedValue value = arena_to_owned(**r, watch);
  if (watch.hit()) return std::nullopt;
  return value;
}

std::optional<OwnedValue> take_literal_items(CompiledNode& array) {
  std::vector<CompiledNode>& items = array.items();
  for (const CompiledNode& item : items)
    if (!item.is(NodeKind::Literal)) return std::nullopt;
  OwnedArray values;
  values.reserve(items.size());
  for (CompiledNode& item : items) values.push_back(std::exchange(item.literal_value(), OwnedValue::null()));
  return OwnedValue::array(std::move(values));
}

}  // namespace keldra
