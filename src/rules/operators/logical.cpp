#include "rules/operators/logical.h"

#include "rules/engine/engine.h"
#include "rules/eval/operator_entries.h"
#include "rules/operators/operand.h"

namespace keldra {

namespace {

// The truth of the first argument, or its failure; false without arguments.
Result<bool> first_argument_truth(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                                  Arena& arena) {
  if (argc == 0) return false;
  KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_operand(args[0], ctx, engine, arena));
  return test_truthy(*v, engine.config);
}

}  // namespace

EvalResult eval_and_or(KELDRA_ENTRY_PARAMS_AndOr) {
  const bool decides = is_or != 0;
  const EngineConfig& config = engine.config;
  if (argc == 0) return static_null();
  for (size_t i = 0; i + 1 < argc; ++i) {
    KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_operand(args[i], ctx, engine, arena));
    if (test_truthy(*v, config) == decides) return v;
  }
  // The last operand is the answer as it comes; it is never tested.
  return eval_operand(args[argc - 1], ctx, engine, arena);
}

EvalResult eval_not(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const bool truth, first_argument_truth(args, argc, ctx, engine, arena));
  return static_bool(!truth);
}

EvalResult eval_bool_cast(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const bool truth, first_argument_truth(args, argc, ctx, engine, arena));
  return static_bool(truth);
}

}  // namespace keldra
