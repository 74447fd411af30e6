#include "bind/rule_input.h"

#include <algorithm>

#include "rules/check/check.h"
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

Expected<CompiledProgram, std::vector<Diagnostic>> compile_checked_rule(const EngineCore& engine, const JsonValue& rule) {
  auto source = read_rule_input(rule);
  if (!source) return unexpected(compile_error_diagnostics(std::move(source).error()));
  std::vector<Diagnostic> findings = check_rule_value(engine, *source, engine.templating);
  if (std::any_of(findings.begin(), findings.end(),
                  [](const Diagnostic& d) { return d.severity == DiagnosticSeverity::Error; }))
    return unexpected(std::move(findings));
  auto program = compile_rule(std::move(source).value(), engine);
  if (!program) return unexpected(compile_error_diagnostics(std::move(program).error()));
  return std::move(program).value();
}

std::vector<Diagnostic> check_rule(const EngineCore& engine, CheckMode mode, const JsonValue& rule) {
  auto source = read_rule_input(rule);
  if (!source) return compile_error_diagnostics(std::move(source).error());
  return check_rule_value(engine, *source, templating_for_mode(mode, engine));
}

}  // namespace keldra
