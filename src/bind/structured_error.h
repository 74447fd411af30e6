// JSON forms of engine errors for hosts: the compact structured error of
// rejected batch items ({message, operator?, tag}) and, once a compiled
// program is known, the location path of an error (root first).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rules/error/eval_error.h"
#include "rules/node/compiled_program.h"
#include "value/json_value.h"

namespace keldra {

struct StructuredError {
  std::string tag;       // the error type word ("BudgetExceeded", ...)
  std::string message;   // the full display text, operator suffix included
  std::optional<std::string> op;
};

StructuredError structured_error_new(const EvalError& error);
// An internal fault reported in the same form: tag "InternalError".
StructuredError structured_internal_error(std::string_view message);

// {"message": ..., "operator": ... (only when known), "tag": ...}
JsonValue structured_error_to_json(const StructuredError& error);

// The error's location path resolved against the program that raised it:
// one object per known node, root first, with `nodeId`, `operator` (or
// null), `argIndex` (or null) and `jsonPointer`; snake_case keys
// (`node_id`, `arg_index`, `json_pointer`) unless `camel_case`.
JsonValue error_path_to_json(const EvalError& error, const CompiledProgram& program, bool camel_case);

// Appends the detailed structured error of a failed traced run, written as
// text with its members in this order: "type", "message" (the kind's text
// without the operator), the kind's details ("variable"; "level"; "thrown";
// "index", "length"; "budget", "spent"), "operator" when known, and
// "node_ids" (failing node first) when the node path is not empty.
void append_detailed_structured_error(const EvalError& error, std::string& out);

}  // namespace keldra
