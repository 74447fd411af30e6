/*
 * Runs a host operator call in a fixed order: find the operator, check the argument count,
 * evaluate the arguments into an arena array of pointers, then pass that array on. Text exchanged
 * with the host is charged to the evaluation; append_custom_arguments_text charges by itself
 * before writing, while the two charge functions leave that order to their caller.
 */
#include "rules/eval/custom_call.h"

#include <vector>

#include "rules/engine/engine.h"
#include "rules/error/stack_error.h"
#include "rules/eval/entries.h"
#include "rules/operators/arguments.h"
#include "value/cut_text.h"
#include "value/emit.h"

namespace keldra {

EvalResult eval_custom_operator(const CustomCall& call, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  // On the compiling engine the node already knows the operator and its
  // arity; elsewhere the name is looked up and the arity asked every time.
  const CustomOperator* op;
  CustomArity arity;
  // The cached index is a position in the compiling engine's operator list; in another engine's
  // list it could pick a different operator or run past the end.
  if (call.cache_valid == 1 && call.engine_id == engine.engine_id) {
    op = engine.custom_operators.operators[call.registry_index].get();
    arity = call.arity;
  } else {
    const std::optional<uint32_t> index = custom_operator_index(engine.custom_operators, call.name);
    if (!index) return unexpected(invalid_operator_error(ErrorText(cut_text(call.name))));
    op = engine.custom_operators.operators[*index].get();
    arity = op->arity();
  }

  const size_t n = call.args.size();
  // An absent max_args means no upper limit. With min_args 1 and max_args 2, counts 0 and 3 fail
  // here, before any argument is evaluated.
  if (n < arity.min_args || (arity.max_args && n > *arity.max_args)) {
    EvalError e = invalid_arguments_error("Invalid Arguments");
    e.operator_name = ErrorText(cut_text(call.name));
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

Result<void> append_custom_arguments_text(std::span<const ArenaValue* const> args, EvalContext& ctx,
                                          std::string& out) {
  // An array value needs its cells side by side, but args points to separate ones. The list refers
  // to items, which must outlive it.
  std::vector<ArenaValue> items;
  items.reserve(args.size());
  for (const ArenaValue* a : args) items.push_back(*a);
  const ArenaValue list = ArenaValue::array(items.data(), items.size());
  // Measured, not written: the arguments' parts may be shared, so the text
  // can be far longer than the memory they take.
  KELDRA_TRY_ASSIGN(const uint64_t bytes, container_text_bytes(list));
  if (bytes > kMaxResultTextBytes) return unexpected(result_too_long_error());
  KELDRA_TRY(charge_byte_cost(ctx, bytes));
  const size_t start = out.size();
  // A failed write may leave partial text, so out is cut back to what the caller had.
  if (!write_json(list, out)) {
    out.resize(start);
    return unexpected(data_too_deep_for_stack_error());
  }
  return {};
}

Result<void> charge_custom_answer_text(EvalContext& ctx, size_t bytes) { return charge_byte_cost(ctx, bytes); }

Result<void> charge_custom_thrown_text(EvalContext& ctx, size_t units) { return charge_byte_cost(ctx, units); }

}  // namespace keldra
