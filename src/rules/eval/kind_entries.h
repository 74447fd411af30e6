// Node kinds that the data-access, conditional and missing-data operators
// evaluate for the dispatch. Each is defined with its operator group.
#pragma once

#include "rules/eval/eval_node.h"

namespace keldra {

// A `Var` node that does not read a plain path from the root data: iteration
// metadata (`metadata_kind` not 0), reduce frame slots, paths from the
// current or an outer scope frame, and paths charged their bytes (charged
// first). A miss ends in `eval_var_fallback`.
EvalResult eval_scoped_var(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// An `Exists` node: the static true or false; fails only when charging its
// keys' bytes passes the budget.
EvalResult eval_compiled_exists(const ExistsPath& exists, EvalContext& ctx);

EvalResult eval_compiled_missing(const MissingPaths& paths, EvalContext& ctx, const EngineCore& engine, Arena& arena);
EvalResult eval_compiled_missing_some(const MissingSomeSpec& spec, EvalContext& ctx, const EngineCore& engine,
                                      Arena& arena);

}  // namespace keldra
