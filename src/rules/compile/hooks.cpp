// Hook dispatch, and the hooks of `exists`, `throw`, the date operators and
// `tensor`.
#include "rules/compile/hooks.h"

#include <string>

#include "rules/compile/compile_ctx.h"
#include "rules/compile/missing.h"
#include "rules/compile/prelit.h"
#include "value/timezone.h"

namespace keldra {

const OwnedValue* literal_value_of(const CompiledNode& node) noexcept {
  return node.is(NodeKind::Literal) ? &node.literal_value() : nullptr;
}

// The view borrows the string inside the node, so a hook must copy it before clearing the argument
// list that holds the node. An empty literal string is still an answer, distinct from none.
std::optional<std::string_view> literal_string_of(const CompiledNode& node) noexcept {
  const OwnedValue* v = literal_value_of(node);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->as_string());
}

// The id is drawn here, so this must run after the arguments have taken theirs, or the ids would
// no longer be in post-order.
CompiledNode make_arity_error_node(OperatorId op, OwnedValue argument, CompileContext& context) {
  return CompiledNode::arity_error(next_node_id(context), operator_name(op), std::move(argument));
}

HookResult run_before_hook(CompileHook hook, const OwnedValue& argument, CompileContext& context) {
  if (hook == CompileHook::Tensor) return tensor_hook(argument, context);
  return std::nullopt;
}

HookResult run_after_hook(CompileHook hook, std::vector<CompiledNode>& args, const CallInfo& call) {
  switch (hook) {
    case CompileHook::Val: return val_hook(args, call);
    case CompileHook::Missing: return missing_hook(args, call);
    case CompileHook::MissingSome: return missing_some_hook(args, call);
    case CompileHook::Exists: return exists_hook(args, call);
    case CompileHook::Throw: return throw_hook(args, call);
    case CompileHook::Date: return time_zone_hook(args, call);
    case CompileHook::None:
    // Tensor has its turn in `run_before_hook`, on the raw argument; by now its call is compiled
    // like that of an operator without a hook.
    case CompileHook::Tensor: return std::nullopt;
  }
  return std::nullopt;
}

// Keys tested one after the other, as written: no split, no index form.
HookResult exists_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  // All keys are tested before anything is built, so a single computed key leaves `args` untouched
  // for the ordinary Builtin node.
  for (const CompiledNode& arg : args)
    if (!literal_string_of(arg)) return std::nullopt;
  auto exists = std::make_unique<ExistsPath>();
  exists->path.reserve(args.size());
  // Keys "a.b" and "c" become two segments, not three, and `key_bytes` then sums to 3 + 1 = 4.
  for (const CompiledNode& arg : args) exists->path.push_back(PathSegment::key(std::string(*literal_string_of(arg))));
  for (const PathSegment& key : exists->path) exists->key_bytes += key.text().size();
  args.clear();
  exists->id = next_node_id(call.context);
  return CompiledNode::exists(std::move(exists));
}

// `{"throw": "boom"}` throws the constant {"type": "boom"}.
HookResult throw_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  // A call with no argument or with several stays a Builtin, as does one whose single argument is
  // not a literal string.
  if (args.size() != 1) return std::nullopt;
  const std::optional<std::string_view> type = literal_string_of(args[0]);
  if (!type) return std::nullopt;
  OwnedObject payload;
  // The text is copied because `type` points into args[0], which the clear below destroys.
  payload.push_back(OwnedEntry{"type", OwnedValue::string(std::string(*type))});
  auto thrown = std::make_unique<ThrowValue>();
  thrown->value = OwnedValue::object(std::move(payload));
  args.clear();
  thrown->id = next_node_id(call.context);
  return CompiledNode::throw_value(std::move(thrown));
}

// A constant zone name that does not exist can only fail.
HookResult time_zone_hook(std::vector<CompiledNode>& args, const CallInfo& call) {
  // The zone is the third argument, so a shorter call has no zone to test and is decided when it
  // runs.
  if (args.size() < 3) return std::nullopt;
  const std::optional<std::string_view> zone = literal_string_of(args[2]);
  // A computed zone can't be judged yet and a known one may succeed, so both keep their arguments
  // and compile as usual.
  if (!zone || is_known_time_zone(*zone)) return std::nullopt;
  args.clear();
  return make_arity_error_node(call.op, OwnedValue(), call.context);
}

// With exactly three entries, finding all three keys proves that each occurs once: `dtype`,
// `dtype`, `data` leaves `shape` null and is refused.
bool is_literal_tensor_description(const OwnedObject& entries) {
  if (entries.size() != 3) return false;
  const OwnedValue* dtype = nullptr;
  const OwnedValue* data = nullptr;
  const OwnedValue* shape = nullptr;
  for (const OwnedEntry& e : entries) {
    if (e.key == "dtype" && dtype == nullptr) dtype = &e.value;
    if (e.key == "data" && data == nullptr) data = &e.value;
    if (e.key == "shape" && shape == nullptr) shape = &e.value;
  }
  if (dtype == nullptr || !dtype->is_string() || data == nullptr || !data->is_string()) return false;
  if (shape == nullptr || !shape->is_array()) return false;
  // An empty shape passes. Dimensions need only be numbers here; their sign and wholeness are not
  // looked at.
  for (const OwnedValue& dim : shape->as_array())
    if (!dim.is_number()) return false;
  return true;
}

// A tensor description written in the rule is data: its keys are neither
// operators nor a template.
HookResult tensor_hook(const OwnedValue& argument, CompileContext& context) {
  // Any other argument, such as an object whose `data` is computed, answers none and is compiled
  // by the general path.
  if (!argument.is_object() || !is_literal_tensor_description(argument.as_object())) return std::nullopt;
  // Error locations name the description as the call's argument; the
  // written form names it by the call itself.
  SourcePointers& pointers = context.source_pointers;
  std::vector<CompiledNode> args;
  {
    // The literal sits at position 0 of an operator entry, which itself hangs under the place of
    // the call.
    const uint32_t op = pointers.add_operator(context.place, OperatorId::TensorMake, std::nullopt);
    const PlacePush place(context, pointers.add_position(op, 0, false));
    args.push_back(literal_node(owned_value_clone(argument), next_node_id(context)));
  }
  // This id is drawn after the block has closed, so it follows the literal's id and the current
  // place is the call's own again.
  return CompiledNode::builtin(next_node_id(context), OperatorId::TensorMake, std::move(args));
}

}  // namespace keldra
