// What the ten text operators share beyond the argument readers of
// arguments.h: the failure of a call with too few (for `length`, the wrong
// number of) arguments, and the making of a text result.
#pragma once

#include <string_view>

#include "rules/error/eval_error.h"
#include "rules/eval/eval_node.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// InvalidArguments "Invalid Arguments", without node or operator name: the
// evaluator adds both as the error leaves the call node.
inline EvalResult text_arguments_error() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

// A text result: the static empty string for no bytes, otherwise a new cell
// that views `text` (borrowed or new bytes; never a copy made here).
inline const ArenaValue* text_result(std::string_view text, Arena& arena) {
  if (text.empty()) return static_empty_string();
  return arena_cell(arena, ArenaValue::string(text));
}

}  // namespace keldra
