#include "rules/eval/eval_node.h"

#include "rules/arena/value/walk_path.h"
#include "rules/eval/containers.h"
#include "rules/eval/custom_call.h"
#include "rules/eval/kind_entries.h"
#include "rules/eval/var_fallback.h"

namespace keldra {

namespace {

EvalResult eval_kind(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// A Var node. The common form, a path from the root data, is walked here;
// every other form goes to the data-access code.
inline EvalResult eval_var_node(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (node.metadata_kind() == 0 && node.scope() == 1 && node.frame_slot() == 0) [[likely]] {
    const std::vector<PathSegment>& path = node.path();
    if (const ArenaValue* found = walk_path(ctx.root_data, path)) [[likely]]
      return found;
    return eval_var_fallback(node.default_node(), path, ctx, engine, arena);
  }
  return eval_scoped_var(node, ctx, engine, arena);
}

// A `throw` of a constant value. Inside `try` and without a tracer the value
// stays in the arena for the catching `try` (the light form); otherwise the
// error carries it.
[[gnu::noinline]] EvalResult eval_constant_throw(const ThrowValue& thrown, EvalContext& ctx, Arena& arena) {
  if (ctx.try_depth != 0 && ctx.tracer == nullptr) {
    ctx.pending_thrown = arena_cell(arena, owned_to_arena(thrown.value, arena));
    return unexpected(thrown_error(OwnedValue::null()));
  }
  return unexpected(thrown_error(owned_value_clone(thrown.value)));
}

[[gnu::noinline]] EvalResult eval_arity_error(const CompiledNode& node) {
  EvalError e = invalid_arguments_error("Invalid Arguments");
  e.operator_name = ErrorText::borrowed(node.arity_operator());
  return unexpected(std::move(e));
}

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

EvalResult eval_kind(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  switch (node.kind()) {
    case NodeKind::Builtin: return dispatch_builtin(node, ctx, engine, arena);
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
  }
  return unexpected(invalid_operator_error("Unknown Operator"));
}

// One more operation, saturating; false when the counter passes the budget.
inline bool charge_one(EvalContext& ctx) noexcept {
  const uint64_t next = ctx.op_count + (ctx.op_count != kNoBudget ? 1 : 0);
  ctx.op_count = next;
  return next <= ctx.op_budget;
}

EvalResult fail_node(EvalError error, const CompiledNode& node, EvalContext& ctx) {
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

}  // namespace

EvalResult eval_non_literal(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (ctx.tracer != nullptr) [[unlikely]]
    return eval_traced(node, ctx, engine, arena);
  if (!charge_one(ctx)) [[unlikely]]
    return fail_node(budget_exceeded_error(ctx.op_budget, ctx.op_count), node, ctx);
  EvalResult r = eval_kind(node, ctx, engine, arena);
  if (!r.has_value()) [[unlikely]]
    annotate_error_with_node(r.error(), node, ctx.error_node_ids);
  return r;
}

}  // namespace keldra
