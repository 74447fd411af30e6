// What a compiled variable path gives when it finds nothing: its default,
// null, or VariableNotFound, as the rule and the engine's `missing_var` say.
#pragma once

#include <span>
#include <string>

#include "rules/arena/value/path_segment.h"
#include "rules/eval/eval_node.h"

namespace keldra {

// With a default node: its evaluation (a literal default costs nothing).
// Without: null under `missing_var` "null", else VariableNotFound naming the
// path. Returned unannotated; the Var node's `eval_node` annotates.
EvalResult eval_var_fallback(const CompiledNode* default_node, std::span<const PathSegment> path, EvalContext& ctx,
                             const EngineCore& engine, Arena& arena);

// The segments' texts joined by ".", cut as messages quote texts; empty for
// no segments.
std::string join_path_segments(std::span<const PathSegment> path);

}  // namespace keldra
