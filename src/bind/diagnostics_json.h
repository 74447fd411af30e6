// Checker findings as the JSON array hosts receive.
#pragma once

#include <span>

#include "rules/error/diagnostic.h"
#include "value/json_value.h"

namespace keldra {

// One object per diagnostic, in order: {code, message, operator, pointer,
// severity}, every key present; `operator` is null when the finding names
// no operator, `pointer` "" for the whole rule.
JsonValue diagnostics_to_json(std::span<const Diagnostic> diagnostics);

}  // namespace keldra
