// The node routines of the two-operand comparisons (`==`, `!=`, `>=`, ...)
// read the commonest call, a path from the root data against a literal,
// in place: both operands are read before anything is charged, and only
// when both are ready (a literal with its arena cell, or a plain root path
// that the data holds) and the budget has room for the node and its paths
// are they charged at once, as the general path would charge them one by
// one. Every other call, a traced one and one near the budget take the
// general path unchanged, which reads the paths again.
#pragma once

#include <cstdint>
#include <vector>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/value/walk_path.h"
#include "rules/eval/eval_node.h"
#include "rules/eval/node_routine.h"
#include "rules/node/compiled_node.h"
#include "value/value.h"

namespace keldra {

// The operands read in place; `left` is null when they could not be.
struct PlainOperands {
  const ArenaValue* left;
  const ArenaValue* right;
};

// The value of `arg` when it is ready without evaluation; null otherwise.
// `paths` counts the root paths read, which cost an operation each.
[[gnu::always_inline]] inline const ArenaValue* plain_operand(const CompiledNode& arg, const ArenaValue* root,
                                                              uint64_t& paths) noexcept {
  if (arg.is(NodeKind::Literal)) {
    const LiteralCell* cell = arg.literal_cell();
    return cell != nullptr ? &cell->value : nullptr;
  }
  if (!arg.is_root_path_var()) return nullptr;
  paths += 1;
  return walk_path(root, arg.path());
}

// The two arguments of `node` when both are ready, the node and its root
// paths then charged; {null, null} with nothing charged otherwise.
[[gnu::always_inline]] inline PlainOperands read_plain_operands(const CompiledNode& node, EvalContext& ctx) noexcept {
  const std::vector<CompiledNode>& args = node.args();
  if (ctx.tracer != nullptr || args.size() != 2) return {nullptr, nullptr};
  uint64_t paths = 0;
  const ArenaValue* left = plain_operand(args[0], ctx.root_data, paths);
  if (left == nullptr) return {nullptr, nullptr};
  const ArenaValue* right = plain_operand(args[1], ctx.root_data, paths);
  // The general path charges the node and then each path, each charge
  // inside the budget: count + 1 + paths <= budget.
  if (right == nullptr || ctx.op_count >= ctx.op_budget || ctx.op_budget - ctx.op_count <= paths)
    return {nullptr, nullptr};
  ctx.op_count += 1 + paths;
  return {left, right};
}

// A comparison's failure after its operands were read in place, annotated
// with the node as the general path annotates it.
template <class T>
[[gnu::cold, gnu::noinline]] NodeWord plain_comparison_failure(Result<T>&& failed, const CompiledNode& node,
                                                               EvalContext& ctx) {
  EvalResult r = forward_error(std::move(failed));
  node_routine::annotate_failure(r, node, ctx);
  return std::move(r).into_word();
}

// The node routine of comparison `variant`: `decide(left, right, ctx,
// engine)` (a Result<bool>) over the operands read in place, else the
// general routine over the entry's body `body`.
#define KELDRA_COMPARISON_ROUTINE(body, variant, decide)                                                          \
  KELDRA_GENERAL_ROUTINE(Standard, body, variant)                                                                 \
  NodeWord node_routine_##variant(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine,           \
                                  Arena& arena) {                                                                 \
    const PlainOperands operands = read_plain_operands(node, ctx);                                                \
    if (operands.left == nullptr) return general_routine_##variant(node, ctx, engine, arena);                     \
    auto holds = decide(*operands.left, *operands.right, ctx, engine);                                            \
    if (!holds.has_value()) [[unlikely]]                                                                          \
      return plain_comparison_failure(std::move(holds), node, ctx);                                               \
    return EvalResult(static_bool(*holds)).into_word();                                                           \
  }

// KELDRA_ROUTINE_ENTRY for a comparison of call shape Standard: defines
// `entry` and its node routine around one body, which follows in braces,
// with `decide` for the operands read in place.
#define KELDRA_COMPARISON_ENTRY(entry, variant, decide)                                                 \
  [[gnu::always_inline]] static inline EvalResult entry##_body(KELDRA_ENTRY_PARAMS_Standard);          \
  EvalResult entry(KELDRA_ENTRY_PARAMS_Standard) { return entry##_body(args, argc, ctx, engine, arena); } \
  KELDRA_COMPARISON_ROUTINE(entry##_body, variant, decide)                                              \
  static inline EvalResult entry##_body(KELDRA_ENTRY_PARAMS_Standard)

}  // namespace keldra
