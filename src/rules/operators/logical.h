// `and`, `or`, `!` and `!!`: conditions combined and negated under the
// engine's truthiness (`is_truthy`, engine_config.h).
//
// `and` answers the first operand that tests false, `or` the first that
// tests true, both the last operand when none decides: the operand's own
// value, never a boolean of their making; operands after the deciding one
// are not evaluated. `!` and `!!` test their first argument (none: `!` is
// true, `!!` false) and answer a static boolean; later arguments are never
// evaluated. The entries are declared in rules/eval/operator_entries.h.
#pragma once

#include "rules/engine/engine_config.h"
#include "value/value.h"

namespace keldra {

// `is_truthy` with the built-in rules' boolean case inline.
inline bool test_truthy(const ArenaValue& value, const EngineConfig& config) {
  if (value.is_bool() && config.truthy_evaluator.kind != TruthyEvaluator::Kind::Custom) return value.as_bool();
  return is_truthy(value, config);
}

}  // namespace keldra
