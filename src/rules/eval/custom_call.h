// Calls of host-supplied operators (`Custom` nodes).
#pragma once

#include "rules/eval/eval_node.h"

namespace keldra {

// Finds the operator (the compile-time index when the evaluating engine
// compiled the call, else by name), checks the argument count against its
// arity, evaluates every argument in order and calls it. Its value or error
// is returned unchanged.
EvalResult eval_custom_operator(const CustomCall& call, EvalContext& ctx, const EngineCore& engine, Arena& arena);

}  // namespace keldra
