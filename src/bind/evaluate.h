// Evaluations outside a Session: in the calling thread's ThreadArena, to a
// JsonValue or to JSON text. A failure carries the program whose evaluation
// raised it (for the error's locations), or none for failures before any
// evaluation (an invalid budget).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rules/engine/engine.h"
#include "rules/error/result.h"
#include "rules/eval/entries.h"
#include "rules/node/compiled_program.h"
#include "value/expected.h"
#include "value/json_value.h"

namespace keldra {

struct LocatedError {
  EvalError error;
  const CompiledProgram* program = nullptr;  // the rule's own program, when it was evaluated
};

template <class T>
using BindResult = Expected<T, LocatedError>;

// A host's operation budget: absent means the engine's `ops_budget` (else no
// limit); a given one must be a whole number from 1 to 2^53-1.
Result<uint64_t> validate_budget(std::optional<double> budget, const EngineCore& engine);

// The rule's result as a JsonValue, under the engine's budget. A string datum
// is read as JSON text.
BindResult<JsonValue> evaluate_to_value(const EngineCore& engine, const CompiledProgram& program,
                                        const JsonValue& data);

// The rule's result as compact JSON text with the operations charged, under
// `budget` (validated first, before anything is evaluated).
BindResult<TextResult> evaluate_to_text(const EngineCore& engine, const CompiledProgram& program,
                                        const JsonValue& data, std::optional<double> budget);

// The same two over a datum the caller brought into `arena` (a value already
// there, or JSON text), evaluated in that arena, which is not rewound. The
// datum is taken as it is: nothing is imported or projected.
BindResult<JsonValue> evaluate_datum_to_value(const EngineCore& engine, const CompiledProgram& program,
                                              const Datum& datum, Arena& arena);
BindResult<TextResult> evaluate_datum_to_text(const EngineCore& engine, const CompiledProgram& program,
                                              const Datum& datum, Arena& arena, std::optional<double> budget);

// The rule's result over data already in an arena (a data handle's root,
// read in place and never copied), under the engine's budget.
BindResult<JsonValue> evaluate_data_to_value(const EngineCore& engine, const CompiledProgram& program,
                                             const ArenaValue& data);
BindResult<std::string> evaluate_data_to_text(const EngineCore& engine, const CompiledProgram& program,
                                              const ArenaValue& data);

}  // namespace keldra
