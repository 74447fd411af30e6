// The node evaluator: every compiled node is evaluated through `eval_node`.
//
// A literal is answered at once, free of charge. Every other node is charged
// one operation against the budget (failing with BudgetExceeded, unevaluated,
// when the counter passes it), dispatched by kind and operator id, and an
// error leaving it is annotated with its id and, when it has none yet, its
// operator name. With a tracer attached the node is also snapshotted before
// the charge and recorded after it.
//
// An operation's work and memory are bounded by a constant plus what it
// charges: a read of a text, key, path, tensor or object whose size the
// data or the rule controls is charged by its bytes (one operation per 64,
// `kBytesPerOperation`, before it reads them) or reads at most a fixed
// number of bytes. Texts under 64 bytes change nothing.
//
// Results point at values that stay valid until the arena is reset: in the
// arena, in static data, in the data or in the compiled program. Nobody
// frees them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/value/walk_path.h"
#include "rules/error/result.h"
#include "rules/node/compiled_node.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

struct EngineCore;

using EvalResult = Result<const ArenaValue*>;

static_assert(sizeof(EvalResult) == sizeof(void*), "an evaluation result is one word");

// A node routine's result as a plain word (`EvalResult::into_word`), so that
// it comes back in a register.
using NodeWord = uintptr_t;

// A literal without a ready cell brought into the arena; fails when the
// thread's stack is too small for the value's nesting.
NodeWord literal_into_arena(const OwnedValue& value, Arena& arena);

// The value of a Literal node: its ready cell, else its owned value brought
// into the arena.
inline EvalResult literal_node_value(const CompiledNode& node, Arena& arena) {
  if (const LiteralCell* cell = node.literal_cell()) [[likely]]
    return &cell->value;
  return EvalResult::from_word(literal_into_arena(node.literal_value(), arena));
}

using NodeRoutine = NodeWord (*)(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// The whole evaluation of a Builtin node (charge, its operator's entry,
// annotation, trace), one routine per operator id. Indexed by every byte an
// id can hold, so a call needs no range test.
extern const std::array<NodeRoutine, 256> kBuiltinNodeRoutines;

// The same for every other kind that is not a literal.
NodeWord eval_non_builtin(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// Everything after the literal shortcut: one indirect call for an operator
// call, which charges, runs and annotates it.
inline EvalResult eval_non_literal(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  const NodeRoutine routine =
      node.is(NodeKind::Builtin) ? kBuiltinNodeRoutines[operator_index(node.op())] : eval_non_builtin;
  return EvalResult::from_word(routine(node, ctx, engine, arena));
}

// The rest of a plain root path that `eval_node` walked without finding its
// value, the charge known to pass: the charge, the default (or the miss) and
// the annotation of its error, as the general path would give them, without
// walking the path again.
NodeWord eval_root_path_miss(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// A node that the thread's stack has no room left for: it fails unevaluated
// and uncharged, annotated as a node of its own.
[[gnu::cold]] NodeWord eval_stack_exhausted(const CompiledNode& node, EvalContext& ctx);

// The common variable form, a plain path from the root data, is walked here
// and charged its one operation (when the charge passes and no tracer
// watches); everything else takes the general path (`eval_non_literal`),
// which is where the evaluation recurses, once the stack has room for it.
inline EvalResult eval_node(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (node.is(NodeKind::Literal)) return literal_node_value(node, arena);
  if (node.is_root_path_var() && ctx.tracer == nullptr && ctx.op_count < ctx.op_budget) {
    if (const ArenaValue* found = walk_path(ctx.root_data, node.path())) [[likely]] {
      ctx.op_count += 1;
      return found;
    }
    return EvalResult::from_word(eval_root_path_miss(node, ctx, engine, arena));
  }
  if (stack_below(ctx.stack_limit)) [[unlikely]]
    return EvalResult::from_word(eval_stack_exhausted(node, ctx));
  return eval_non_literal(node, ctx, engine, arena);
}

// One evaluation of an iterating operator's body for the item (index, total):
// `eval_node`, with the pair pushed onto the tracer's iteration stack around
// it. The caller keeps the item's scope (ScopeGuard).
inline EvalResult eval_iteration_body(const EngineCore& engine, const CompiledNode& body, EvalContext& ctx,
                                      Arena& arena, uint32_t index, uint32_t total) {
  TraceRecorder* tracer = ctx.tracer;
  if (tracer == nullptr) [[likely]]
    return eval_node(body, ctx, engine, arena);
  tracer->push_iteration(index, total);
  struct Pop {
    TraceRecorder* t;
    ~Pop() { t->pop_iteration(); }
  } pop{tracer};
  return eval_node(body, ctx, engine, arena);
}

}  // namespace keldra
