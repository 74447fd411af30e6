// Where in the rule's JSON a failure happened.
//
// An error carries only the ids of the compiled nodes it passed through. When
// a host asks, the ids are turned into locations: each node's JSON pointer
// into the rule, its operator and its position among its parent's arguments,
// read from the program's SourcePointers. They name the element of the rule
// as written, also where optimisation dropped or merged arguments. Only the
// nodes of the path get a pointer text, and a pointer is cut as messages
// quote a text (value/cut_text.h): every pointer below a key repeats it, so
// whole pointers under long keys would make a path far longer than the rule.
// A location costs work in proportion to its node's depth and at most
// kMaxQuotedTextBytes of text, not the rule's size; evaluation never pays for
// any of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rules/error/eval_error.h"
#include "rules/node/compiled_program.h"

namespace keldra {

struct ErrorLocation {
  std::string json_pointer;                  // RFC 6901, relative to the rule, cut; empty for the root
  std::optional<std::string> operator_name;  // as node_operator_name gives it
  std::optional<uint32_t> arg_index;         // position among the parent's arguments; none for the root
  uint32_t node_id = 0;
};

// Locations of the error's node path, outermost first.
std::vector<ErrorLocation> error_locations(const EvalError& error, const CompiledProgram& program);

// Locations of `ids` (innermost first, as an error's path lists them),
// outermost first. Ids the program does not know are skipped.
std::vector<ErrorLocation> resolve_error_locations(const CompiledProgram& program, std::span<const uint32_t> ids);

}  // namespace keldra
