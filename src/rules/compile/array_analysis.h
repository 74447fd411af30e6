// The compiler's last pass over a finished tree: every literal that still
// has no arena form gets its pre-built one, and the array operators get the
// analysis of their input and item predicate.
#pragma once

#include "rules/node/compiled_node.h"

namespace keldra {

// Runs whether or not optimisation is on.
void prepare_array_operators(CompiledNode& root);

}  // namespace keldra
