// Calls of host-supplied operators (`Custom` nodes).
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "rules/eval/eval_node.h"

namespace keldra {

// Finds the operator (the compile-time index when the evaluating engine
// compiled the call, else by name), checks the argument count against its
// arity, evaluates every argument in order and calls it. Its value or error
// is returned unchanged.
EvalResult eval_custom_operator(const CustomCall& call, EvalContext& ctx, const EngineCore& engine, Arena& arena);

// Texts that cross to an operator whose host reads and answers JSON text.
// They are work and memory of the evaluation, so they are charged as the
// text operators charge theirs: one operation per 64 bytes, nothing for a
// text under 64 bytes, and before the text is made.
//
// The JSON array text of `args`, appended to `out`. Its length is measured
// first: a text past the result's limit is refused as a result is
// (result_too_long_error), then the length is charged.
Result<void> append_custom_arguments_text(std::span<const ArenaValue* const> args, EvalContext& ctx,
                                          std::string& out);
// The charge for an answer of `bytes` bytes, made before it is copied into
// the arena.
Result<void> charge_custom_answer_text(EvalContext& ctx, size_t bytes);
// The charge for the text of a value the host's function threw, `units`
// UTF-16 code units long (never more than its bytes in UTF-8), made before
// any of it is read: reading even a prefix of a host string may copy it
// whole.
Result<void> charge_custom_thrown_text(EvalContext& ctx, size_t units);

}  // namespace keldra
