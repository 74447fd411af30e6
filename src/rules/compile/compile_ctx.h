// Rule JSON to compiled nodes: literals, arrays, operator calls of the
// enabled families, custom calls and templates, with node ids in post-order,
// the pointers of every node, and the nesting limit. The compiler never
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

// One value of the rule (recursive; the caller tests the depth).
Result<CompiledNode> compile_node(const OwnedValue& value, CompileEnv& env);

// `compile_node` as a child one level deeper, failing with a
// ConfigurationError past kMaxCompileDepth or when the thread's stack is too
// small for another level.
Result<CompiledNode> compile_guarded(const OwnedValue& value, CompileEnv& env);

// A one-key object: a builtin call, a custom call or (in templates) a
// one-entry template. With `fold` clear, the call itself is never computed
// at compile time (its arguments still are).
Result<CompiledNode> compile_operator_call(std::string_view name, const OwnedValue& argument, CompileEnv& env,
                                           bool fold);

// ---- pointers around a child's compilation ----

// Pushes a segment on the tracked pointer while a child is compiled (nothing
// when locations are not tracked); the destructor cuts it back, on every exit.
class TrackedPointerPush {
 public:
  TrackedPointerPush(CompileContext& context, std::string_view segment);
  TrackedPointerPush(CompileContext& context, uint64_t position);
  ~TrackedPointerPush();
  TrackedPointerPush(const TrackedPointerPush&) = delete;
  TrackedPointerPush& operator=(const TrackedPointerPush&) = delete;

 private:
  CompileContext& context_;
  size_t old_length_;
};

// Pushes the source pointer of a child for error locations: "/name/i" for
// an operator argument, "/i" for an array element, "/key" for a template
// entry, with the child's position; restored by the destructor.
class SourcePointerPush {
 public:
  // An operator argument.
  SourcePointerPush(CompileContext& context, std::string_view name, uint32_t position);
  // An array element.
  SourcePointerPush(CompileContext& context, uint32_t position);
  // A template entry.
  struct Entry {};
  SourcePointerPush(CompileContext& context, Entry, std::string_view key, uint32_t position);
  ~SourcePointerPush();
  SourcePointerPush(const SourcePointerPush&) = delete;
  SourcePointerPush& operator=(const SourcePointerPush&) = delete;

 private:
  CompileContext& context_;
  size_t old_length_;
  uint32_t old_arg_index_;
};

}  // namespace keldra
