#include "rules/eval/eval_node.h"

#include <array>

#include "rules/arena/value/walk_path.h"
#include "rules/error/stack_error.h"
#include "rules/eval/containers.h"
#include "rules/eval/custom_call.h"
#include "rules/eval/kind_entries.h"
#include "rules/eval/node_routine.h"
#include "rules/eval/operator_entries.h"
#include "rules/eval/var_fallback.h"

namespace keldra {

namespace {

// One uncharged dispatch per operator id, for traced evaluation and shared
// subexpressions: the node's arguments handed to its operator's entry.
#define KELDRA_DISPATCH_ROUTINE(variant, entry, call, ...)                                            \
  EvalResult dispatch_##variant(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, \
                                Arena& arena) {                                                     \
    return KELDRA_ROUTINE_DISPATCH(call, entry, variant);                                           \
  }
KELDRA_OPERATOR_TABLE(KELDRA_DISPATCH_ROUTINE)
#undef KELDRA_DISPATCH_ROUTINE

// Only a hand-made node can carry an id outside the table.
EvalResult dispatch_unknown(const CompiledNode&, EvalContext&, const EngineCore&, Arena&) {
  return unexpected(invalid_operator_error("Unknown Operator"));
}

using DispatchRoutine = EvalResult (*)(const CompiledNode&, EvalContext&, const EngineCore&, Arena&);

constexpr std::array<DispatchRoutine, 256> kBuiltinDispatch = [] {
  std::array<DispatchRoutine, 256> out{};
  for (DispatchRoutine& r : out) r = dispatch_unknown;
#define KELDRA_DISPATCH_SLOT(variant, ...) out[operator_index(OperatorId::variant)] = dispatch_##variant;
  KELDRA_OPERATOR_TABLE(KELDRA_DISPATCH_SLOT)
#undef KELDRA_DISPATCH_SLOT
  return out;
}();

// A `throw` of a constant value. Inside `try` and without a tracer the value
// stays in the arena as the context's pending thrown value, for the catching
// `try` (the error itself carries null); otherwise the error carries it.
[[gnu::noinline]] EvalResult eval_constant_throw(const ThrowValue& thrown, EvalContext& ctx, Arena& arena) {
  if (ctx.try_depth != 0 && ctx.tracer == nullptr) {
    StackWatch watch;
    const ArenaValue value = owned_to_arena(thrown.value, arena, watch);
    KELDRA_TRY(data_fit_stack(watch));
    ctx.pending_thrown = arena_cell(arena, value);
    return unexpected(thrown_error(OwnedValue::null()));
  }
  return unexpected(thrown_error(owned_value_clone(thrown.value)));
}

[[gnu::noinline]] EvalResult eval_arity_error(const CompiledNode& node) {
  EvalError e = invalid_arguments_error("Invalid Arguments");
  e.operator_name = ErrorText::borrowed(node.arity_operator());
  return unexpected(std::move(e));
}

EvalResult eval_kind(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// A shared subexpression: answered from its memo slot when an earlier
// occurrence computed it; otherwise its node is dispatched (not charged
// again: the Shared node's own charge stands for it) and a value is stored.
// With a tracer every occurrence runs in full and nothing is memoised.
[[gnu::noinline]] EvalResult eval_shared_node(const EngineCore& engine, const SharedNode& shared, EvalContext& ctx,
                                              Arena& arena) {
  if (ctx.tracer != nullptr) return eval_kind(shared.node, ctx, engine, arena);
  if (const ArenaValue* memo = ctx.slots.get(shared.slot)) return memo;
  EvalResult r = eval_kind(shared.node, ctx, engine, arena);
  if (r.has_value()) context_slot_store(ctx, shared.slot, *r);
  return r;
}

// A Var node. The common form, a path from the root data, is walked here;
// every other form goes to the data-access code.
[[gnu::always_inline]] inline EvalResult eval_var_node(const CompiledNode& node, EvalContext& ctx,
                                                       const EngineCore& engine, Arena& arena) {
  if (node.is_root_path_var()) [[likely]] {
    const std::vector<PathSegment>& path = node.path();
    if (const ArenaValue* found = walk_path(ctx.root_data, path)) [[likely]]
      return found;
    return eval_var_fallback(node.default_node(), path, ctx, engine, arena);
  }
  return eval_scoped_var(node, ctx, engine, arena);
}

// Every kind but Builtin and Var, each by a routine of its own.
[[gnu::noinline]] EvalResult eval_rare_kind(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine,
                                            Arena& arena) {
  switch (node.kind()) {
    case NodeKind::Var: return eval_var_node(node, ctx, engine, arena);
    case NodeKind::Literal: return literal_node_value(node, arena);
    case NodeKind::Array: return eval_array_node(node.items(), ctx, engine, arena);
    case NodeKind::Custom: return eval_custom_operator(node.custom_call(), ctx, engine, arena);
    case NodeKind::Object: return eval_object_node(node.template_object(), ctx, engine, arena);
    case NodeKind::Exists: return eval_compiled_exists(node.exists_path(), ctx);
    case NodeKind::Throw: return eval_constant_throw(node.thrown(), ctx, arena);
    case NodeKind::Missing: return eval_compiled_missing(node.missing_paths(), ctx, engine, arena);
    case NodeKind::MissingSome: return eval_compiled_missing_some(node.missing_some_spec(), ctx, engine, arena);
    case NodeKind::ArityError: return eval_arity_error(node);
    case NodeKind::Shared: return eval_shared_node(engine, node.shared_node(), ctx, arena);
    case NodeKind::Builtin: return kBuiltinDispatch[operator_index(node.op())](node, ctx, engine, arena);
  }
  return unexpected(invalid_operator_error("Unknown Operator"));
}

// Every kind but Builtin: Var, the common one, inline.
[[gnu::always_inline]] inline EvalResult eval_other_kind(const CompiledNode& node, EvalContext& ctx,
                                                         const EngineCore& engine, Arena& arena) {
  if (node.is(NodeKind::Var)) [[likely]]
    return eval_var_node(node, ctx, engine, arena);
  return eval_rare_kind(node, ctx, engine, arena);
}

// A node's own evaluation, without charge or annotation.
EvalResult eval_kind(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (node.is(NodeKind::Builtin)) return kBuiltinDispatch[operator_index(node.op())](node, ctx, engine, arena);
  return eval_other_kind(node, ctx, engine, arena);
}

// One more operation, saturating; false when the counter passes the budget.
inline bool charge_one(EvalContext& ctx) noexcept {
  const uint64_t next = ctx.op_count + (ctx.op_count != kNoBudget ? 1 : 0);
  ctx.op_count = next;
  return next <= ctx.op_budget;
}

[[gnu::noinline, gnu::cold]] EvalResult budget_failure(const CompiledNode& node, EvalContext& ctx) {
  EvalError error = budget_exceeded_error(ctx.op_budget, ctx.op_count);
  annotate_error_with_node(error, node, ctx.error_node_ids);
  return unexpected(std::move(error));
}

// The same steps with the tracer's snapshot before the charge and its step
// after the annotation.
[[gnu::noinline]] EvalResult eval_traced(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine,
                                         Arena& arena) {
  TraceRecorder& tracer = *ctx.tracer;
  tracer.begin_node(*ctx.current_data());
  EvalResult r = charge_one(ctx) ? eval_kind(node, ctx, engine, arena)
                                 : EvalResult(unexpected(budget_exceeded_error(ctx.op_budget, ctx.op_count)));
  if (!r.has_value()) annotate_error_with_node(r.error(), node, ctx.error_node_ids);
  tracer.end_node(node_id_of(node), r);
  return r;
}

// The routine the evaluator builds for an operator whose group defines
// none: the charge and annotation around a call of its entry.
#define KELDRA_GENERIC_ROUTINE(variant, entry, call, ...)                                                  \
  NodeWord routine_##variant(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine,          \
                             Arena& arena) {                                                              \
    return node_routine::eval_charged(node, ctx, engine, arena,                                           \
                                      [&]() -> EvalResult { return dispatch_##variant(node, ctx, engine, arena); }) \
        .into_word();                                                                                     \
  }
KELDRA_OPERATOR_TABLE(KELDRA_GENERIC_ROUTINE)
#undef KELDRA_GENERIC_ROUTINE

NodeWord routine_unknown(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  return node_routine::eval_charged(node, ctx, engine, arena,
                                    [&]() -> EvalResult { return dispatch_unknown(node, ctx, engine, arena); })
      .into_word();
}

}  // namespace

namespace node_routine {

// A node met with a tracer attached, or with the counter at the budget:
// the charge saturates (a counter at its limit without a budget still
// passes) and may fail.
EvalResult eval_uncommon(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (ctx.tracer != nullptr) return eval_traced(node, ctx, engine, arena);
  if (!charge_one(ctx)) return budget_failure(node, ctx);
  EvalResult r = eval_kind(node, ctx, engine, arena);
  if (!r.has_value()) annotate_failure(r, node, ctx);
  return r;
}

void annotate_failure(EvalResult& r, const CompiledNode& node, EvalContext& ctx) {
  annotate_error_with_node(r.error(), node, ctx.error_node_ids);
}

}  // namespace node_routine

constexpr std::array<NodeRoutine, 256> kBuiltinNodeRoutines = [] {
  std::array<NodeRoutine, 256> out{};
  for (NodeRoutine& r : out) r = routine_unknown;
#define KELDRA_ROUTINE_SLOT(variant, ...) out[operator_index(OperatorId::variant)] = routine_##variant;
  KELDRA_OPERATOR_TABLE(KELDRA_ROUTINE_SLOT)
#undef KELDRA_ROUTINE_SLOT
#define KELDRA_OWN_ROUTINE_SLOT(variant, entry, call, routine, ...) \
  KELDRA_IF_OWN_ROUTINE_##routine(out[operator_index(OperatorId::variant)] = node_routine_##variant;)
  KELDRA_OPERATOR_TABLE(KELDRA_OWN_ROUTINE_SLOT)
#undef KELDRA_OWN_ROUTINE_SLOT
  return out;
}();

NodeWord literal_into_arena(const OwnedValue& value, Arena& arena) {
  StackWatch watch;
  const ArenaValue* v = owned_to_arena_ref(value, arena, watch);
  if (watch.hit()) return EvalResult(unexpected(data_too_deep_for_stack_error())).into_word();
  return EvalResult(v).into_word();
}

NodeWord eval_stack_exhausted(const CompiledNode& node, EvalContext& ctx) {
  EvalError error = rule_too_deep_for_stack_error();
  annotate_error_with_node(error, node, ctx.error_node_ids);
  return EvalResult(unexpected(std::move(error))).into_word();
}

NodeWord eval_root_path_miss(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  ctx.op_count += 1;
  EvalResult r = eval_var_fallback(node.default_node(), node.path(), ctx, engine, arena);
  if (!r.has_value()) [[unlikely]]
    node_routine::annotate_failure(r, node, ctx);
  return std::move(r).into_word();
}

NodeWord eval_non_builtin(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  return node_routine::eval_charged(node, ctx, engine, arena,
                                    [&]() -> EvalResult { return eval_other_kind(node, ctx, engine, arena); })
      .into_word();
}

}  // namespace keldra
