// Rules as hosts give them: a string is the rule's JSON text, any other value
// is the rule itself.
#pragma once

#include <string>
#include <vector>

#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/error/diagnostic.h"
#include "rules/error/result.h"
#include "value/json_parse_error.h"
#include "value/json_value.h"
#include "value/value.h"

namespace keldra {

// The reader's failure as a ParseError ("Parse error: json parse error at byte N: ...").
EvalError json_parse_error_to_eval_error(const JsonParseError& error);

// A rule as a host hands it over once converted: JSON text, or the rule
// value itself.
struct RuleInput {
  bool is_text = false;
  std::string text;  // when is_text
  OwnedValue value;  // otherwise
};

// A string is the rule's text; any other value the rule, converted (which
// fails when the thread's stack is too small for the value's nesting).
Result<RuleInput> rule_input_of(const JsonValue& rule);

// The rule source: the parsed text of a string, else the value converted.
Result<OwnedValue> read_rule_input(RuleInput rule);

// Reads the rule and compiles it in `mode`: the engine's own templating
// setting, strict (templating off) or template (templating on).
Result<CompiledProgram> compile_rule_with_mode(const EngineCore& engine, CheckMode mode, const JsonValue& rule);
Result<CompiledProgram> compile_rule_with_mode(const EngineCore& engine, CheckMode mode, RuleInput rule);

// The rule compiled with the engine's own settings once the checker (with
// the engine's templating) finds no error; otherwise every finding, warnings
// included. Text that does not parse and a compile failure of a rule the
// checker passed each give one finding (Unparsable, Compile). The warnings of
// a rule that compiles are dropped.
Expected<CompiledProgram, std::vector<Diagnostic>> compile_checked_rule(const EngineCore& engine, const JsonValue& rule);
Expected<CompiledProgram, std::vector<Diagnostic>> compile_checked_rule(const EngineCore& engine, RuleInput rule);

// Every finding of the checker for the rule in `mode`, or the one Unparsable
// finding for text that does not parse. Compiles nothing.
std::vector<Diagnostic> check_rule(const EngineCore& engine, CheckMode mode, const JsonValue& rule);
std::vector<Diagnostic> check_rule(const EngineCore& engine, CheckMode mode, RuleInput rule);

}  // namespace keldra
