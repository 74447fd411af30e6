#include "rules/compile/optimize/dead_code.h"

namespace keldra {

// Not built yet: every branch is kept.
FoldResult eliminate_dead_branches(CompiledNode node, const EngineConfig&) {
  return FoldResult{std::move(node), false};
}

}  // namespace keldra
