// Node routines: the whole evaluation of one Builtin node, one routine per
// operator id (the table `kBuiltinNodeRoutines` of eval_node.h).
//
// A routine charges the node, hands its arguments to the operator's entry
// and annotates an error that leaves it; with a tracer attached, or with the
// counter at the budget, it leaves all of that to the evaluator's general
// path (`eval_uncommon`). The evaluator builds a routine for every operator
// whose table row says `Built` in the routine column, around a call of its
// entry. An operator group whose operators sit on the hot path instead says
// `Own` and defines the entries with KELDRA_ROUTINE_ENTRY, which builds the
// routine in the group's own source with the entry's body expanded inside
// it, so that evaluating such a node costs one call:
//
//   KELDRA_ROUTINE_ENTRY(Standard, eval_equals, Equals) {
//     ... the entry's body, over args, argc, ctx, engine, arena ...
//   }
//
// (KELDRA_NODE_ROUTINE builds a routine over a body of the group's own, for
// operators that share an entry.) The two halves are checked against each
// other: a routine written for a `Built` row, or with another call shape
// than the row's, fails to compile; an `Own` row whose routine is not
// written fails to link (undefined `node_routine_<Variant>`).
#pragma once

#include <cstddef>
#include <vector>

#include "rules/engine/operator_table.h"
#include "rules/eval/eval_node.h"
#include "rules/eval/operator_entries.h"

namespace keldra {

// The routine column as a condition: KELDRA_IF_OWN_ROUTINE_##routine(...)
// keeps its arguments for `Own` rows only.
#define KELDRA_IF_OWN_ROUTINE_Own(...) __VA_ARGS__
#define KELDRA_IF_OWN_ROUTINE_Built(...)

// The routines of the `Own` rows, defined by their groups.
#define KELDRA_DECLARE_OWN_ROUTINE(variant, entry, call, routine, ...)                                        \
  KELDRA_IF_OWN_ROUTINE_##routine(NodeWord node_routine_##variant(const CompiledNode& node, EvalContext& ctx, \
                                                                  const EngineCore& engine, Arena& arena);)
KELDRA_OPERATOR_TABLE(KELDRA_DECLARE_OWN_ROUTINE)
#undef KELDRA_DECLARE_OWN_ROUTINE

namespace node_routine {

// Whether a call with `argc` arguments answers null without running.
template <size_t NullBelow>
constexpr bool answers_null(size_t argc) noexcept {
  if constexpr (NullBelow == 0) {
    return false;
  } else {
    return argc < NullBelow;
  }
}

// An operator's `null_below` column: calls with fewer arguments answer null.
template <OperatorId Id>
inline constexpr size_t kNullBelow = 0;
#define KELDRA_NULL_BELOW_ROW(variant, entry, call, routine, null_below, ...) \
  template <>                                                                 \
  inline constexpr size_t kNullBelow<OperatorId::variant> = null_below;
KELDRA_OPERATOR_TABLE(KELDRA_NULL_BELOW_ROW)
#undef KELDRA_NULL_BELOW_ROW

// Whether the operator table gives `id` the call shape `shape`.
constexpr bool has_call_shape(OperatorId id, CallShape shape) noexcept { return operator_dispatch(id).call == shape; }

// A node met with a tracer attached, or with the counter at the budget.
[[gnu::noinline]] EvalResult eval_uncommon(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine,
                                           Arena& arena);
// Annotates the error in `r` with the node it leaves.
[[gnu::cold, gnu::noinline]] void annotate_failure(EvalResult& r, const CompiledNode& node, EvalContext& ctx);

// The charged and annotated evaluation of `node`, whose own evaluation is
// `run()`. Below the budget the charge is a plain increment. One result
// object throughout, so it is built in the caller's return slot.
template <class Run>
[[gnu::always_inline]] inline EvalResult eval_charged(const CompiledNode& node, EvalContext& ctx,
                                                      const EngineCore& engine, Arena& arena, Run&& run) {
  const bool plain = ctx.tracer == nullptr && ctx.op_count < ctx.op_budget;
  if (plain) ctx.op_count += 1;
  EvalResult r = plain ? run() : eval_uncommon(node, ctx, engine, arena);
  if (plain && !r.has_value()) [[unlikely]]
    annotate_failure(r, node, ctx);
  return r;
}

}  // namespace node_routine

// How a call shape hands a Builtin node's arguments to an entry.
#define KELDRA_ROUTINE_CALL_Standard(entry, variant) entry(args, argc, ctx, engine, arena)
#define KELDRA_ROUTINE_CALL_InputForm(entry, variant) entry(args, argc, node.input_form(), ctx, engine, arena)
#define KELDRA_ROUTINE_CALL_AndOr(entry, variant) \
  entry(args, argc, ctx, engine, arena, OperatorId::variant == OperatorId::Or ? 1 : 0)
#define KELDRA_ROUTINE_CALL_ArenaOnly(entry, variant) entry(arena)

// The dispatch of a Builtin node of operator `variant` to `entry` (after
// its charge): the static null for the calls that answer null without
// running (`and`, `or`, `if`, `try`, `fractional` with no argument, `switch`
// with fewer than two), else the entry's result. Needs `node`, `ctx`,
// `engine` and `arena` in scope.
#define KELDRA_ROUTINE_DISPATCH(call, entry, variant)                                              \
  [&]() -> EvalResult {                                                                            \
    const std::vector<CompiledNode>& arg_nodes_ = node.args();                                    \
    [[maybe_unused]] const CompiledNode* args = arg_nodes_.data();                                \
    const size_t argc = arg_nodes_.size();                                                        \
    constexpr size_t null_below_ = ::keldra::node_routine::kNullBelow<OperatorId::variant>;        \
    if (::keldra::node_routine::answers_null<null_below_>(argc)) return static_null();            \
    return KELDRA_ROUTINE_CALL_##call(entry, variant);                                             \
  }()

// The checks of a node routine written for `variant` against the operator
// table: its routine column says Own, its call column says `call`.
#define KELDRA_ROUTINE_CHECKS(call, variant)                                                                 \
  static_assert(operator_dispatch(OperatorId::variant).routine == NodeRoutineSource::Own,                    \
                "node_routine_" #variant " is written, but the operator table's routine column says Built"); \
  static_assert(::keldra::node_routine::has_call_shape(OperatorId::variant, CallShape::call),                \
                "node_routine_" #variant " takes another call shape than the operator table's call column")

// The node routine of `variant` over `body`, an inline function with the
// parameters of an entry of call shape `call` (for operators that share an
// entry, such as `and` and `or`).
#define KELDRA_NODE_ROUTINE(call, body, variant)                                                             \
  KELDRA_ROUTINE_CHECKS(call, variant);                                                                      \
  NodeWord node_routine_##variant(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine,      \
                                  Arena& arena) {                                                            \
    return ::keldra::node_routine::eval_charged(node, ctx, engine, arena, [&]() -> EvalResult {              \
             return KELDRA_ROUTINE_DISPATCH(call, body, variant);                                            \
           }).into_word();                                                                                   \
  }

// The checks of KELDRA_NODE_ROUTINE and its routine as
// `general_routine_<variant>`, out of line, for a node routine of the group's
// own that tries a way of its own first.
#define KELDRA_GENERAL_ROUTINE(call, body, variant)                                                          \
  KELDRA_ROUTINE_CHECKS(call, variant);                                                                      \
  [[gnu::noinline]] static NodeWord general_routine_##variant(const CompiledNode& node, EvalContext& ctx,    \
                                                              const EngineCore& engine, Arena& arena) {      \
    return ::keldra::node_routine::eval_charged(node, ctx, engine, arena, [&]() -> EvalResult {              \
             return KELDRA_ROUTINE_DISPATCH(call, body, variant);                                            \
           }).into_word();                                                                                   \
  }

// KELDRA_NODE_ROUTINE with a shortcut tried first: `first(node, ctx,
// engine, arena, general)` answers the node, charged, or hands it to
// `general`, the general routine, with nothing done.
#define KELDRA_NODE_ROUTINE_WITH_SHORTCUT(call, body, variant, first)                                   \
  KELDRA_GENERAL_ROUTINE(call, body, variant)                                                           \
  NodeWord node_routine_##variant(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, \
                                  Arena& arena) {                                                       \
    return first(node, ctx, engine, arena, general_routine_##variant);                                  \
  }

// Defines `entry` and the node routine of `variant` around one body, which
// follows the macro in braces.
#define KELDRA_ROUTINE_ENTRY(call, entry, variant)                                                   \
  [[gnu::always_inline]] static inline EvalResult entry##_body(KELDRA_ENTRY_PARAMS_##call);         \
  EvalResult entry(KELDRA_ENTRY_PARAMS_##call) { return KELDRA_ROUTINE_ARGS_##call(entry##_body); } \
  KELDRA_NODE_ROUTINE(call, entry##_body, variant)                                                   \
  static inline EvalResult entry##_body(KELDRA_ENTRY_PARAMS_##call)

// An entry's own parameters passed on unchanged.
#define KELDRA_ROUTINE_ARGS_Standard(f) f(args, argc, ctx, engine, arena)
#define KELDRA_ROUTINE_ARGS_InputForm(f) f(args, argc, input_form, ctx, engine, arena)
#define KELDRA_ROUTINE_ARGS_AndOr(f) f(args, argc, ctx, engine, arena, is_or)
#define KELDRA_ROUTINE_ARGS_ArenaOnly(f) f(arena)

}  // namespace keldra
