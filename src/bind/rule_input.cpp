/*
 * Brings a rule from a host into one form and then compiles it, checks it, or does both. The
 * JsonValue overloads convert to a RuleInput and pass it to the overload that does the work.
 * Reading can fail on syntax or on nesting too deep for the thread's stack. The checking functions
 * turn such errors into findings, so their callers handle one kind of failure.
 */
#include "bind/rule_input.h"

#include <algorithm>

#include "rules/check/check.h"
#include "rules/error/stack_error.h"
#include "value/json_bridge.h"
#include "value/parser.h"

namespace keldra {

EvalError json_parse_error_to_eval_error(const JsonParseError& error) {
  return parse_error(ErrorText(json_parse_error_text(error)));
}

Result<RuleInput> rule_input_of(const JsonValue& rule) {
  if (rule.is_string()) return RuleInput{true, rule.as_string(), OwnedValue()};
  // The conversion reports a lack of stack only through `watch`, so the value must not be used
  // until the watch has been tested.
  StackWatch watch;
  OwnedValue value = json_value_to_owned(rule, watch);
  KELDRA_TRY(data_fit_stack(watch));
  return RuleInput{false, std::string(), std::move(value)};
}

Result<OwnedValue> read_rule_input(RuleInput rule) {
  // `rule` is this function's own copy, so its value can be moved out.
  if (!rule.is_text) return std::move(rule.value);
  StackWatch watch;
  auto parsed = parse_json_owned(rule.text, watch);
  if (!parsed) return unexpected(json_parse_error_to_eval_error(parsed.error()));
  // A parse can succeed and still have run out of stack on the way, so success alone is not enough
  // to accept the value.
  if (watch.hit()) return unexpected(rule_too_deep_for_stack_error());
  return std::move(parsed).value();
}

Result<CompiledProgram> compile_rule_with_mode(const EngineCore& engine, CheckMode mode, RuleInput rule) {
  // The first chunk is four times the text, capped at 2^22 bytes: 1,000 bytes of text ask for
  // 4,000, and from 1 MiB of text on the cap applies.
  if (rule.is_text) {
    // Compiled from the reader's values in an arena of its own, its first
    // chunk sized for a rule's values (a few times its text; the arena is
    // let go with the compilation).
    Arena arena(std::min<size_t>(rule.text.size() * 4, size_t{1} << 22));
    auto read = parse_json_arena(rule.text, arena);
    if (!read) return unexpected(json_parse_error_to_eval_error(read.error()));
    return compile_read_rule(*read, engine, templating_for_mode(mode, engine));
  }
  // Text has returned above, so this only moves the converted value out.
  KELDRA_TRY_ASSIGN(OwnedValue source, read_rule_input(std::move(rule)));
  // Engine mode leaves templating to the engine; for the other modes the flag is true for Template
  // and false for strict.
  if (mode == CheckMode::Engine) return compile_rule(std::move(source), engine);
  return compile_rule_in_mode(std::move(source), engine, mode == CheckMode::Template);
}

Result<CompiledProgram> compile_rule_with_mode(const EngineCore& engine, CheckMode mode, const JsonValue& rule) {
  KELDRA_TRY_ASSIGN(RuleInput input, rule_input_of(rule));
  return compile_rule_with_mode(engine, mode, std::move(input));
}

Expected<CompiledProgram, std::vector<Diagnostic>> compile_checked_rule(const EngineCore& engine, RuleInput rule) {
  auto source = read_rule_input(std::move(rule));
  if (!source) return unexpected(compile_error_diagnostics(std::move(source).error()));
  // The checker only borrows the source, which is moved into the compiler further down; the check
  // has to come first.
  std::vector<Diagnostic> findings = check_rule_value(engine, *source, engine.templating);
  // One error is enough to refuse the rule, and the warnings found beside it are returned with it.
  // Warnings alone let compilation go on.
  if (std::any_of(findings.begin(), findings.end(),
                  [](const Diagnostic& d) { return d.severity == DiagnosticSeverity::Error; }))
    return unexpected(std::move(findings));
  auto program = compile_rule(std::move(source).value(), engine);
  if (!program) return unexpected(compile_error_diagnostics(std::move(program).error()));
  return std::move(program).value();
}

Expected<CompiledProgram, std::vector<Diagnostic>> compile_checked_rule(const EngineCore& engine, const JsonValue& rule) {
  auto input = rule_input_of(rule);
  if (!input) return unexpected(compile_error_diagnostics(std::move(input).error()));
  return compile_checked_rule(engine, std::move(input).value());
}

std::vector<Diagnostic> check_rule(const EngineCore& engine, CheckMode mode, RuleInput rule) {
  auto source = read_rule_input(std::move(rule));
  if (!source) return compile_error_diagnostics(std::move(source).error());
  // The mode decides templating here, whereas `compile_checked_rule` uses the engine's own
  // setting.
  return check_rule_value(engine, *source, templating_for_mode(mode, engine));
}

std::vector<Diagnostic> check_rule(const EngineCore& engine, CheckMode mode, const JsonValue& rule) {
  auto input = rule_input_of(rule);
  if (!input) return compile_error_diagnostics(std::move(input).error());
  return check_rule(engine, mode, std::move(input).value());
}

}  // namespace keldra
