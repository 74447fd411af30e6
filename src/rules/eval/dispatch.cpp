/*
 * Routes a built-in node to its operator's entry function through a switch generated from the
 * operator table. Each table row supplies the entry, its calling form and the argument count below
 * which the answer is null. That count is tested first, so such a call returns null without
 * evaluating its arguments.
 */
#include "rules/eval/operator_entries.h"

namespace keldra {

namespace {

// Whether a call with `argc` arguments answers null without running.
template <size_t NullBelow>
constexpr bool answers_null(size_t argc) noexcept {
  if constexpr (NullBelow == 0) {
    return false;
  } else {
    // With NullBelow 2, one argument answers null and two run the operator.
    return argc < NullBelow;
  }
}

}  // namespace

EvalResult dispatch_builtin(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  const std::vector<CompiledNode>& arg_nodes = node.args();
  const CompiledNode* args = arg_nodes.data();
  const size_t argc = arg_nodes.size();

#define KELDRA_CALL_Standard(entry, variant) entry(args, argc, ctx, engine, arena)
#define KELDRA_CALL_InputForm(entry, variant) entry(args, argc, node.input_form(), ctx, engine, arena)
// Or passes 1 as the last argument; other operators using this form pass 0, so they can share an
// entry.
#define KELDRA_CALL_AndOr(entry, variant) \
  entry(args, argc, ctx, engine, arena, OperatorId::variant == OperatorId::Or ? 1 : 0)
#define KELDRA_CALL_ArenaOnly(entry, variant) entry(arena)
#define KELDRA_DISPATCH_CASE(variant, entry, call, null_below, ...) \
  case OperatorId::variant:                                         \
    if (answers_null<null_below>(argc)) return static_null();       \
    return KELDRA_CALL_##call(entry, variant);

  switch (node.op()) {
    KELDRA_OPERATOR_TABLE(KELDRA_DISPATCH_CASE)
    case OperatorId::NotBuiltin:
      break;
  }

#undef KELDRA_DISPATCH_CASE
#undef KELDRA_CALL_ArenaOnly
#undef KELDRA_CALL_AndOr
#undef KELDRA_CALL_InputForm
#undef KELDRA_CALL_Standard

  // Only a hand-made node can carry an id outside the table.
  return unexpected(invalid_operator_error("Unknown Operator"));
}

}  // namespace keldra
