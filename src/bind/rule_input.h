// Rules as hosts give them: a string is the rule's JSON text, any other value
// is the rule itself.
#pragma once

#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/error/result.h"
#include "value/json_parse_error.h"
#include "value/json_value.h"
#include "value/value.h"

namespace keldra {

// The reader's failure as a ParseError ("Parse error: json parse error at byte N: ...").
EvalError json_parse_error_to_eval_error(const JsonParseError& error);

// The rule source: the parsed text of a string, else the value converted.
Result<OwnedValue> read_rule_input(const JsonValue& rule);

// Reads the rule and compiles it in `mode`: the engine's own templating
// setting, strict (templating off) or template (templating on).
Result<CompiledProgram> compile_rule_with_mode(const EngineCore& engine, CheckMode mode, const JsonValue& rule);

}  // namespace keldra
