// The builtin operators an engine has enabled, described for hosts.
#pragma once

#include "rules/engine/engine.h"
#include "value/json_value.h"

namespace keldra {

// One object per enabled builtin operator, in id order: {aliases, cost,
// effect, family, feature, max_args, min_args, name, reads_context,
// scoped_arg}, every key always present (`feature`, `max_args` and
// `scoped_arg` may be null; `scoped_arg` is an index or "last"). Only the
// engine's enabled-family mask is read; custom operators are not listed.
JsonValue operators_to_json(const EngineCore& engine);

}  // namespace keldra
