// Compile hooks of `missing` and `missing_some`: constant path texts are
// split once here; computed arguments stay nodes evaluated at run time.
#pragma once

#include <string_view>

#include "rules/compile/hooks.h"

namespace keldra {

// The path text kept as written for the result, and split at its points
// for the lookup.
ConstantPath constant_missing_path(std::string_view text);

}  // namespace keldra
