// A compiled rule's facts as the JSON object hosts receive.
#pragma once

#include "rules/facts.h"
#include "value/json_value.h"

namespace keldra {

// {computed_reads, custom_operators, deterministic, operators, reads,
// reads_complete, reads_data}. The lists are copied in their order; the
// read paths are arrays of segment strings. The reads are complete unless
// a path is computed at run time or a custom operator reads data itself.
JsonValue facts_to_json(const RuleFacts& facts);

}  // namespace keldra
