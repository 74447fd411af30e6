// Rule JSON to compiled nodes: literals, arrays, operator calls of the
// enabled families, custom calls and templates, with node ids in post-order,
// the place of every node in the rule, and the nesting limit. The compiler never
// evaluates data and never checks argument counts: a call with a wrong count
// compiles and decides when it runs.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "rules/engine/engine.h"
#include "rules/error/result.h"
#include "rules/node/compile_context.h"
#include "rules/node/compiled_node.h"
#include "value/stack_limit.h"
#include "value/value.h"

namespace keldra {

// Values nested deeper than this fail the compilation.
inline constexpr uint64_t kMaxCompileDepth = 256;

// What one compilation compiles with.
struct CompileEnv {
  const EngineCore& engine;
  bool templating;  // objects of several keys, and keys no operator answers to, are templates
  CompileContext& context;
  // The compiling thread's stack bound (stack_limit.h).
  uintptr_t stack_limit = thread_stack_limit();
};

// A value of the rule read from its JSON text as a value of its own; fails
// where it is nested too deep for the thread's stack to copy.
Result<OwnedValue> owned_rule_copy(const ArenaValue& value);

// One value of the rule (recursive; the caller tests the depth).
Result<CompiledNode> compile_node(const OwnedValue& value, CompileEnv& env);

// `compile_node` as a child one level deeper, failing with a
// ConfigurationError past kMaxCompileDepth or when the thread's stack is too
// small for another level. The rule is its own value, or the value read from
// its JSON text (which the compiled nodes do not borrow).
Result<CompiledNode> compile_guarded(const OwnedValue& value, CompileEnv& env);
Result<CompiledNode> compile_guarded(const ArenaValue& value, CompileEnv& env);

// A one-key object: a builtin call, a custom call or (in templates) a
// one-entry template. With `fold` clear, the call itself is never computed
// at compile time (its arguments still are).
Result<CompiledNode> compile_operator_call(std::string_view name, const OwnedValue& argument, CompileEnv& env,
                                           bool fold);

// ---- places around a child's compilation ----

// Makes `place` (a child of the current place, made with the context's
// SourcePointers) the current place while the child is compiled; the
// destructor restores the parent's, on every exit.
class PlacePush {
 public:
  PlacePush(CompileContext& context, uint32_t place) : context_(context), parent_(context.place) {
    context.place = place;
  }
  ~PlacePush() { context_.place = parent_; }
  PlacePush(const PlacePush&) = delete;
  PlacePush& operator=(const PlacePush&) = delete;

 private:
  CompileContext& context_;
  uint32_t parent_;
};

}  // namespace keldra
