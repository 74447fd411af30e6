#include "rules/operators/math/min_max.h"

#include <cstddef>
#include <limits>
#include <span>

#include "rules/arena/value/walk_path.h"
#include "rules/eval/operator_entries.h"

namespace keldra {

namespace {

// The running choice of one call: the best comparison value so far and the
// candidate that set it.
template <bool Largest>
class Extremum {
 public:
  // Whether `n` beats the best so far (and becomes it).
  bool offer(Number n) noexcept {
    const double x = n.is_int() ? static_cast<double>(n.int_value()) : n.float_value();
    if (Largest ? !(x > best_) : !(x < best_)) return false;
    best_ = x;
    return true;
  }

 private:
  double best_ = Largest ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
};

EvalResult invalid_arguments() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

// The input of a one-argument call: at the top scope a plain path is read
// from the root data without evaluating its node; otherwise, or when the
// path finds nothing, the node is evaluated.
EvalResult sole_input(const CompiledNode& arg, ArrayInputForm form, EvalContext& ctx, const EngineCore& engine,
                      Arena& arena) {
  if (form != ArrayInputForm::InputEvaluate && ctx.depth == 0) {
    if (form == ArrayInputForm::InputCurrent) return ctx.root_data;
    if (arg.is(NodeKind::Var)) {
      if (const ArenaValue* found = walk_path(ctx.root_data, arg.path())) return found;
    }
  }
  return eval_node(arg, ctx, engine, arena);
}

// The size an input costs before it is scanned.
uint64_t input_size(const ArenaValue& input) noexcept {
  if (input.is_array()) return input.array_size();
  if (input.is_object()) return input.object_size();
  return 1;
}

template <bool Largest>
EvalResult min_max_core(const CompiledNode* args, size_t argc, ArrayInputForm input_form, EvalContext& ctx,
                        const EngineCore& engine, Arena& arena) {
  Extremum<Largest> best;
  if (argc >= 2) {
    const ArenaValue* chosen = static_null();
    for (size_t i = 0; i < argc; ++i) {
      KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(args[i], ctx, engine, arena));
      if (!v->is_number()) return invalid_arguments();
      if (best.offer(v->as_number())) chosen = v;
    }
    return chosen;
  }
  const CompiledNode& arg = args[0];
  if (arg.is(NodeKind::Array) || (arg.is(NodeKind::Literal) && arg.literal_value().is_array()))
    return invalid_arguments();
  KELDRA_TRY_ASSIGN(const ArenaValue* input, sole_input(arg, input_form, ctx, engine, arena));
  KELDRA_TRY(charge_operations(ctx, input_size(*input)));
  if (input->is_number()) return input;
  if (!input->is_array() || input->array_size() == 0) return invalid_arguments();
  const ArenaValue* chosen = static_null();
  for (const ArenaValue& item : input->as_array()) {
    if (!item.is_number()) return invalid_arguments();
    if (best.offer(item.as_number())) chosen = &item;
  }
  return chosen;
}

}  // namespace

EvalResult eval_max(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc == 0) return invalid_arguments();
  return min_max_core<true>(args, argc, input_form, ctx, engine, arena);
}

EvalResult eval_min(KELDRA_ENTRY_PARAMS_InputForm) {
  if (argc == 0) return invalid_arguments();
  return min_max_core<false>(args, argc, input_form, ctx, engine, arena);
}

}  // namespace keldra
