// Dead-code removal: `if`, `and` and `or` operands whose outcome a literal
// already decides are dropped.
#pragma once

#include "rules/compile/optimize/constant_fold.h"
#include "rules/engine/engine_config.h"

namespace keldra {

FoldResult eliminate_dead_branches(CompiledNode node, const EngineConfig& config);

}  // namespace keldra
