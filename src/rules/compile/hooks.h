// Operator compile hooks: a look at one call while it is compiled that may
// replace the general Builtin node by a specialised node needing less work
// at evaluation (a data path resolved once, a constant error value, an
// argument taken as data, a call that can only fail). A hook that does not
// apply answers none and the call compiles as an ordinary Builtin node.
// Hooks never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rules/engine/operators.h"
#include "rules/node/compile_context.h"
#include "rules/node/compiled_node.h"
#include "value/value.h"

namespace keldra {

// What an After hook sees of the call besides its compiled arguments.
struct CallInfo {
  std::string_view name;  // as written in the rule
  CompileContext& context;
  OperatorId op;
};

// The specialised node, or none.
using HookResult = std::optional<CompiledNode>;

// Before the arguments are compiled, on the raw argument value.
HookResult run_before_hook(CompileHook hook, const OwnedValue& argument, CompileContext& context);
// On the compiled arguments. A hook that applies consumes them; one that
// does not leaves `args` as it was. An ArityError node that a hook answers
// holds no argument: the caller gives it a copy of the argument as written.
HookResult run_after_hook(CompileHook hook, std::vector<CompiledNode>& args, const CallInfo& call);

// The node of a call that can only fail with InvalidArguments: the
// operator's primary name and a copy of its argument as written.
CompiledNode make_arity_error_node(OperatorId op, OwnedValue argument, CompileContext& context);

// ---- the hooks ----

HookResult val_hook(std::vector<CompiledNode>& args, const CallInfo& call);
// The node `val_hook` makes of `{"var": text}`, its id taken now.
CompiledNode var_text_node(std::string_view text, CompileContext& context);
HookResult missing_hook(std::vector<CompiledNode>& args, const CallInfo& call);
HookResult missing_some_hook(std::vector<CompiledNode>& args, const CallInfo& call);
HookResult exists_hook(std::vector<CompiledNode>& args, const CallInfo& call);
HookResult throw_hook(std::vector<CompiledNode>& args, const CallInfo& call);
HookResult time_zone_hook(std::vector<CompiledNode>& args, const CallInfo& call);
HookResult tensor_hook(const OwnedValue& argument, CompileContext& context);

// ---- what the hooks read of argument nodes ----

// The value of a Literal node; null for every other node.
const OwnedValue* literal_value_of(const CompiledNode& node) noexcept;
// The text of a Literal string node.
std::optional<std::string_view> literal_string_of(const CompiledNode& node) noexcept;

// One path component given as a node: a literal string as it is (not
// split), or a literal number that is a whole number >= 0 below 2^63 as an
// index segment written in decimal (2.0 is the index 2, text "2").
std::optional<PathSegment> path_component_of_node(const CompiledNode& node);

// The level word of a `[[n], ...]` path: the node is an array (literal, or
// an Array node of one literal) holding exactly one whole number within
// +-2^63; the word is its magnitude, saturated to 4294967295.
std::optional<uint32_t> level_form_of_node(const CompiledNode& node);

// Exactly three entries, with a string `dtype`, a string `data` and an
// array `shape` of numbers (the first entry of each key counts).
bool is_literal_tensor_description(const OwnedObject& entries);

}  // namespace keldra
