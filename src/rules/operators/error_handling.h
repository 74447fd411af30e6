// `throw` and `try`: a rule fails with a value of its own choosing, and
// recovers from failures of its evaluation. The entries are declared by
// operator_entries.h; the constant `throw` node is evaluated by the
// evaluator itself (eval_node.cpp).
//
// A thrown value is always an object: a thrown object itself, {"type": s}
// for a text s, and {"type": kind} for every other value ("null", "number",
// ...). Inside a `try` attempt without a tracer the value stays in the arena
// as the context's `pending_thrown` and the error carries null (a light
// throw); otherwise the error carries it (a full throw). Either way the
// handler sees the same value.
//
// `try` evaluates its arguments but the last as attempts, in order, and
// answers the first that succeeds; when all fail, the last argument, the
// handler, runs with the last failure as its data. BudgetExceeded is never
// caught. A caught failure leaves no node ids behind.
#pragma once

#include "rules/error/eval_error.h"
#include "value/arena.h"
#include "value/value.h"

namespace keldra {

// The value a throw of `value` throws, in the arena: the object itself, or
// a new one-entry object whose texts are borrowed (from `value` or static).
const ArenaValue* thrown_object(const ArenaValue& value, Arena& arena);
// The same as an owned value, for the error to carry.
OwnedValue owned_thrown_object(const ArenaValue& value);

// What a handler sees for a caught `error`: a light throw's pending value
// (`pending`), a full throw's value copied into the arena, or the object
// {"type": ...} that `error_to_catch_value` makes of any other error.
const ArenaValue* caught_value(const EvalError& error, const ArenaValue* pending, Arena& arena);

}  // namespace keldra
