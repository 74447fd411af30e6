#include "bind/rule_input.h"

#include "value/json_bridge.h"
#include "value/parser.h"

namespace keldra {

EvalError json_parse_error_to_eval_error(const JsonParseError& error) {
  return parse_error(ErrorText(json_parse_error_text(error)));
}

Result<OwnedValue> read_rule_input(const JsonValue& rule) {
  if (!rule.is_string()) return json_value_to_owned(rule);
  auto parsed = parse_json_owned(rule.as_string());
  if (!parsed) return unexpected(json_parse_error_to_eval_error(parsed.error()));
  return std::move(parsed).value();
}

Result<CompiledProgram> compile_rule_with_mode(const EngineCore& engine, CheckMode mode, const JsonValue& rule) {
  KELDRA_TRY_ASSIGN(OwnedValue source, read_rule_input(rule));
  if (mode == CheckMode::Engine) return compile_rule(std::move(source), engine);
  return compile_rule_in_mode(std::move(source), engine, mode == CheckMode::Template);
}

}  // namespace keldra
