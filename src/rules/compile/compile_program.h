// The compile entries: a rule value into a CompiledProgram for one engine.
#pragma once

#include <cstdint>

#include "rules/engine/engine.h"
#include "rules/error/result.h"
#include "rules/node/compile_context.h"
#include "rules/node/compiled_program.h"
#include "value/value.h"

namespace keldra {

// The compile mode a host asks for: the engine's own templating setting,
// strict (templates off) or template (templates on).
enum class CheckMode : uint8_t { Engine = 0, Strict = 1, Template = 2 };

bool templating_for_mode(CheckMode mode, const EngineCore& engine) noexcept;

// In the engine's own templating mode, optimised unless the engine turns
// optimisation off.
Result<CompiledProgram> compile_rule(OwnedValue rule, const EngineCore& engine);
// With templating as given (strict and template compilation).
Result<CompiledProgram> compile_rule_in_mode(OwnedValue rule, const EngineCore& engine, bool templating);
// `compile_rule_in_mode` of a rule read from its JSON text: the reader's
// value, whose texts the program does not borrow, so no owned copy of the
// whole rule is made (only of what the program keeps).
Result<CompiledProgram> compile_read_rule(const ArenaValue& rule, const EngineCore& engine, bool templating);
// For traced evaluation: nothing optimised, and the pointers kept in the
// written form too.
Result<CompiledProgram> compile_rule_for_trace(const OwnedValue& rule, const EngineCore& engine, bool templating);

// The pipeline under the entries: compile the root, share repeated
// subexpressions (unless `no_opt` or a custom truthiness), analyse scopes,
// prepare the array operators and literals, assemble the program.
Result<CompiledProgram> compile_program(const OwnedValue& rule, const EngineCore& engine, bool templating,
                                        CompileContext context, bool allow_cache);

// Sets the scope selector of every Var and Exists node: 1 the path starts at
// the root data, 2 at the current frame, 3 at an outer frame. `depth` is the
// number of iteration scopes around `node`; `track_frames` is set when some
// node can reach an outer frame. False, with the nodes below left as they
// were, when the thread's stack is too small for the rule's nesting.
[[nodiscard]] bool scope_walk(CompiledNode& node, uint32_t depth, bool& track_frames);

}  // namespace keldra
