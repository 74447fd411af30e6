// The rule checker: inspects a rule value without compiling or running it
// and reports what would go wrong, each finding with a JSON pointer to the
// value it concerns.
//
// It follows what evaluation would do: arguments that an operator never
// evaluates are not inspected for findings, and findings inside the
// protected arguments of `try` are warnings. Custom operators check their
// own arguments. Messages insert rule keys as they are, unescaped, and cut as
// messages quote a text (value/cut_text.h).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/engine/engine.h"
#include "rules/error/diagnostic.h"
#include "rules/error/eval_error.h"
#include "value/value.h"

namespace keldra {

// Values nested at least this deep are not inspected (one Compile finding);
// nor are those the thread's stack has no room for (one Compile finding too).
inline constexpr uint64_t kMaxCheckDepth = 256;

// The most text the findings of one check hold (their messages, pointers
// and operator names): a rule's findings repeat the keys above them in
// their pointers, so they may hold far more text than the rule.
inline constexpr uint64_t kMaxDiagnosticsTextBytes = 268435456;

// The findings in the order found. In template mode objects of several keys
// are output templates and keys beginning with the engine's template key
// escape are output fields. Findings whose texts would pass
// kMaxDiagnosticsTextBytes are replaced by one `Compile` error on the whole
// rule, "the diagnostics' text would be longer than 268435456 bytes",
// counted before any of them is made.
std::vector<Diagnostic> check_rule_value(const EngineCore& engine, const OwnedValue& rule, bool template_mode);

// The single finding for a rule that failed to read or compile: the error's
// kind text on the whole rule, `Unparsable` for a ParseError, else `Compile`.
std::vector<Diagnostic> compile_error_diagnostics(EvalError error);

// "error at /and/0: unknown operator `mapp`; did you mean `map`?"; the whole
// rule shows as "/".
void diagnostic_fmt(const Diagnostic& diagnostic, std::string& out);
std::string diagnostic_text(const Diagnostic& diagnostic);

// "rule has N error(s)", then one indented line per finding, warnings
// included: the message of a failed checked compilation.
void check_report_fmt(std::span<const Diagnostic> diagnostics, std::string& out);
std::string check_report_text(std::span<const Diagnostic> diagnostics);

// The words hosts see: "error" / "warning", and the code's name
// ("UnknownOperator", ...).
std::string_view severity_word(DiagnosticSeverity severity);
std::string_view diagnostic_code_name(DiagnosticCode code);

// The did-you-mean suggestion for an unknown key: the first builtin name of
// an enabled family in table order that is similar, else the smallest
// similar custom operator name, else none.
std::optional<std::string> suggest_operator(const EngineCore& engine, std::string_view name);

// One character substituted, inserted or deleted (no transposition), counted
// in characters, case-sensitive; the candidate needs at least 3 characters
// and an identical name is not similar.
bool names_similar(std::string_view candidate, std::string_view unknown);

}  // namespace keldra
