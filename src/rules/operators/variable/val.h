// `val` and `var`: reading the data.
//
// Constant paths are compiled into Var nodes; the evaluator walks the
// common ones (a path from the root data) itself and hands every other Var
// node to `eval_scoped_var`. Paths computed at run time reach the `val`
// operator (`eval_val`) and, with a default, `VarDefault`
// (`eval_var_default`). Every result is a reference to a value that
// already exists (the data, a frame, a static value) or, for an iteration
// index or key, a new arena cell; the data is never copied. A path text
// given at run time is charged its byte cost before it is read.
#pragma once

#include <optional>

#include "rules/eval/operator_entries.h"

namespace keldra {

// A path value evaluated at run time resolved against the current scope:
// null reads the current data; an array is a list of components, possibly
// led by a level form ([[1], "x"]); a string or a number is a path from the
// current data (a string first as one whole key, then as a dotted path; in
// a reduce step "current" and "accumulator" lead to its two values).
// Nothing found: null. A text component is charged its bytes before its
// lookup. Fails with InvalidContextLevel and BudgetExceeded.
Result<const ArenaValue*> resolve_path_value(const ArenaValue& value, EvalContext& ctx, Arena& arena);

// The level L of a level form: an array of exactly one integral number.
std::optional<int64_t> level_form_of(const ArenaValue& value) noexcept;

}  // namespace keldra
