#include "rules/eval/custom_call.h"

#include "rules/engine/engine.h"

namespace keldra {

EvalResult eval_custom_operator(const CustomCall& call, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  // On the compiling engine the node already knows the operator and its
  // arity; elsewhere the name is looked up and the arity asked every time.
  const CustomOperator* op;
  CustomArity arity;
  if (call.cache_valid == 1 && call.engine_id == engine.engine_id) {
    op = engine.custom_operators.operators[call.registry_index].get();
    arity = call.arity;
  } else {
    const std::optional<uint32_t> index = custom_operator_index(engine.custom_operators, call.name);
    if (!index) return unexpected(invalid_operator_error(ErrorText::owned(call.name)));
    op = engine.custom_operators.operators[*index].get();
    arity = op->arity();
  }

  const size_t n = call.args.size();
  if (n < arity.min_args || (arity.max_args && n > *arity.max_args)) {
    EvalError e = invalid_arguments_error("Invalid Arguments");
    e.operator_name = ErrorText::owned(call.name);
    return unexpected(std::move(e));
  }

  const ArenaValue** values = n != 0 ? arena.alloc_array<const ArenaValue*>(n) : nullptr;
  for (size_t i = 0; i < n; ++i) {
    EvalResult r = eval_node(call.args[i], ctx, engine, arena);
    if (!r.has_value()) {
      arena.try_release_last(values, n * sizeof(const ArenaValue*));
      return r;
    }
    values[i] = *r;
  }
  EvalResult result = op->evaluate(std::span<const ArenaValue* const>(values, n), ctx, arena);
  arena.try_release_last(values, n * sizeof(const ArenaValue*));
  return result;
}

}  // namespace keldra
