#include "rules/compile/optimize/cse.h"

namespace keldra {

// Not built yet: nothing is shared.
uint16_t eliminate_common_subexpressions(CompiledNode&, CompileContext&, const EngineCore&) { return 0; }

}  // namespace keldra
