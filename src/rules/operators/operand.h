// How the comparison and logic operators evaluate their arguments: exactly
// as `eval_node`, with the commonest argument, a compiled path from the root
// data that finds its value, resolved inline (one operation charged, no
// tracer attached). Everything else, misses included, goes the general way.
#pragma once

#include "rules/arena/value/walk_path.h"
#include "rules/eval/eval_node.h"

namespace keldra {

inline EvalResult eval_operand(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  if (node.is(NodeKind::Literal)) return literal_node_value(node, arena);
  // The charge of one operation passes when the counter is below the budget.
  if (node.is_root_path_var() && ctx.tracer == nullptr && ctx.op_count < ctx.op_budget) {
    if (const ArenaValue* found = walk_path(ctx.root_data, node.path())) {
      ctx.op_count += 1;
      return found;
    }
  }
  return eval_non_literal(node, ctx, engine, arena);
}

}  // namespace keldra
