#include "rules/operators/logical.h"

#include "rules/engine/engine.h"
#include "rules/eval/node_routine.h"
#include "rules/operators/array/item_predicate.h"

namespace keldra {

namespace {

// The truth of the first argument, or its failure; false without arguments.
Result<bool> first_argument_truth(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                                  Arena& arena) {
  if (argc == 0) return false;
  KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(args[0], ctx, engine, arena));
  return test_truthy(*v, engine.config);
}

// An operand of `and` or `or`: `eval_node`, with operator calls, the
// commonest operands, sent to their routine before the literal and path
// tests while the stack has room (else `eval_node` fails them).
[[gnu::always_inline]] inline EvalResult operand_value(const CompiledNode& arg, EvalContext& ctx,
                                                       const EngineCore& engine, Arena& arena) {
  if (arg.is(NodeKind::Builtin) && !stack_below(ctx.stack_limit)) [[likely]]
    return eval_non_literal(arg, ctx, engine, arena);
  return eval_node(arg, ctx, engine, arena);
}

}  // namespace

// `and` and `or` share one body; each has its routine.
[[gnu::always_inline]] inline EvalResult and_or(KELDRA_ENTRY_PARAMS_AndOr) {
  const bool decides = is_or != 0;
  const EngineConfig& config = engine.config;
  if (argc == 0) return static_null();
  // Booleans test as themselves unless a custom predicate decides.
  const bool plain_booleans = config.truthy_evaluator.kind != TruthyEvaluator::Kind::Custom;
  const CompiledNode* last = args + (argc - 1);
  for (const CompiledNode* arg = args; arg != last; ++arg) {
    KELDRA_TRY_ASSIGN(const ArenaValue* v, operand_value(*arg, ctx, engine, arena));
    const bool truth = v->is_bool() && plain_booleans ? v->as_bool() : is_truthy(*v, config);
    if (truth == decides) return v;
  }
  // The last operand is the answer as it comes; it is never tested.
  return operand_value(*last, ctx, engine, arena);
}

EvalResult eval_and_or(KELDRA_ENTRY_PARAMS_AndOr) { return and_or(args, argc, ctx, engine, arena, is_or); }
// A node whose compiled predicate answers only booleans is decided in one
// pass over that predicate where the pass models the evaluation.
KELDRA_NODE_ROUTINE_WITH_SHORTCUT(AndOr, and_or, And, predicate_node_routine)
KELDRA_NODE_ROUTINE_WITH_SHORTCUT(AndOr, and_or, Or, predicate_node_routine)

KELDRA_ROUTINE_ENTRY(Standard, eval_not, Not) {
  KELDRA_TRY_ASSIGN(const bool truth, first_argument_truth(args, argc, ctx, engine, arena));
  return static_bool(!truth);
}

KELDRA_ROUTINE_ENTRY(Standard, eval_bool_cast, BoolCast) {
  KELDRA_TRY_ASSIGN(const bool truth, first_argument_truth(args, argc, ctx, engine, arena));
  return static_bool(truth);
}

}  // namespace keldra
