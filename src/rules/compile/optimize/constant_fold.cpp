#include "rules/compile/optimize/constant_fold.h"

namespace keldra {

// Folding is not built yet: nothing is rewritten, nothing is computed at
// compile time, and programs compile as with optimisation off.

FoldResult constant_fold(CompiledNode node, const EngineCore&) { return FoldResult{std::move(node), false}; }

bool is_constant(const CompiledNode&) { return false; }

std::optional<OwnedValue> evaluate_constant(const CompiledNode&, const EngineCore&) { return std::nullopt; }

}  // namespace keldra
