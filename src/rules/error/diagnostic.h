// One finding of the rule checker, or of a custom operator's own check of
// its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace keldra {

enum class DiagnosticCode : uint8_t {
  Unparsable = 0,
  UnknownOperator = 1,
  NotAnOperator = 2,
  ArgumentForm = 3,
  ArgumentCount = 4,
  InvalidTimezone = 5,
  SimilarToOperator = 6,
  Compile = 7,
  OperatorCheck = 8,
};

enum class DiagnosticSeverity : uint8_t { Error = 0, Warning = 1 };

struct Diagnostic {
  std::string message;
  std::string pointer;  // JSON pointer into the rule; empty = the whole rule
  std::optional<std::string> operator_name;
  DiagnosticSeverity severity = DiagnosticSeverity::Error;
  DiagnosticCode code = DiagnosticCode::OperatorCheck;
};

}  // namespace keldra
