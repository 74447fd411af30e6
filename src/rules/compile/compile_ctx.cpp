#include "rules/compile/compile_ctx.h"

#include <span>
#include <string>

#include "rules/compile/hooks.h"
#include "rules/compile/optimize/constant_fold.h"
#include "rules/compile/prelit.h"
#include "rules/error/stack_error.h"

namespace keldra {

Result<OwnedValue> owned_rule_copy(const ArenaValue& value) {
  StackWatch watch;
  OwnedValue out = arena_to_owned(value, watch);
  if (watch.hit()) return unexpected(rule_too_deep_for_stack_error());
  return out;
}

namespace {

EvalError depth_error() { return configuration_error("rule nesting exceeds the maximum compile depth of 256"); }
static_assert(kMaxCompileDepth == 256, "the depth message names the limit");

// One level deeper: refused past the depth limit, or when the thread's stack
// is too small for another level. The depth is not restored on a refusal:
// the compilation is over.
Result<void> enter_level(CompileEnv& env) {
  if (++env.context.nesting_depth > kMaxCompileDepth) return unexpected(depth_error());
  if (stack_below(env.stack_limit)) [[unlikely]]
    return unexpected(rule_too_deep_for_stack_error());
  return {};
}

// Positions beyond 32 bits cannot occur in a rule that fits in memory.
uint32_t position_of(size_t i) { return static_cast<uint32_t>(i); }

// The UTF-8 bytes of the engine's template key escape; empty for none.
std::string key_escape_text(const EngineCore& engine) {
  std::string out;
  if (engine.template_key_escape != kNoKeyEscape) append_utf8(out, engine.template_key_escape);
  return out;
}

bool builtin_enabled(const EngineCore& engine, OperatorId op) {
  return op != OperatorId::NotBuiltin && (engine.enabled_families & family_bit(operator_family(op))) != 0;
}

// The value computed at compile time replaces the node, under a fresh id.
CompiledNode constant_literal(OwnedValue value, CompileContext& context) {
  return literal_node(std::move(value), next_node_id(context));
}

// ---- reading the rule ----
//
// The compiler reads the rule as the host gave it (an OwnedValue) or as read
// from its JSON text into an arena (an ArenaValue); these read both alike.

std::span<const OwnedValue> elements_of(const OwnedValue& v) { return v.as_array(); }
std::span<const ArenaValue> elements_of(const ArenaValue& v) { return v.as_array(); }

size_t entry_count(const OwnedValue& v) { return v.as_object().size(); }
size_t entry_count(const ArenaValue& v) { return v.object_size(); }
std::string_view entry_key(const OwnedValue& v, size_t i) { return v.as_object()[i].key; }
std::string_view entry_key(const ArenaValue& v, size_t i) { return v.as_object()[i].key(); }
const OwnedValue& entry_value(const OwnedValue& v, size_t i) { return v.as_object()[i].value; }
const ArenaValue& entry_value(const ArenaValue& v, size_t i) { return v.as_object()[i].value; }

std::string_view text_of(const OwnedValue& v) { return v.as_string(); }
std::string_view text_of(const ArenaValue& v) { return v.as_string(); }

// A value of the rule as a value of the compiled program's own.
Result<OwnedValue> owned_copy(const OwnedValue& v) { return owned_value_clone(v); }
Result<OwnedValue> owned_copy(const ArenaValue& v) { return owned_rule_copy(v); }

template <class V>
Result<CompiledNode> compile_node_of(const V& value, CompileEnv& env);
template <class V>
Result<CompiledNode> compile_guarded_of(const V& value, CompileEnv& env);
template <class V>
Result<CompiledNode> compile_call_of(std::string_view name, const V& argument, CompileEnv& env, bool fold);

// The elements of a JSON array, each under its position; the first
// failure ends the array.
template <class V, class CompileElement>
Result<std::vector<CompiledNode>> compile_elements(std::span<const V> elements, CompileEnv& env,
                                                   CompileElement&& compile_element) {
  std::vector<CompiledNode> items;
  items.reserve(elements.size());
  CompileContext& ctx = env.context;
  for (size_t i = 0; i < elements.size(); ++i) {
    const PlacePush place(ctx, ctx.source_pointers.add_position(ctx.place, position_of(i), true));
    KELDRA_TRY_ASSIGN(CompiledNode item, compile_element(elements[i], env));
    items.push_back(std::move(item));
  }
  return items;
}

// An array node just built: computed now when all its items are constant.
// Items that are all literals hand their values over, which is what the
// evaluation would give, without copying the values below at every level of
// nested arrays; the literal's arena form is built once, by the last pass.
CompiledNode finish_array(CompiledNode node, CompileEnv& env) {
  CompileContext& ctx = env.context;
  if (ctx.no_opt || !is_constant(node, ctx)) return node;
  if (std::optional<OwnedValue> values = take_literal_items(node))
    return literal_node(std::move(*values), next_node_id(ctx));
  if (std::optional<OwnedValue> constant = evaluate_constant(node, env.engine))
    return constant_literal(std::move(*constant), ctx);
  return node;
}

// An argument compiled so that its calls are never computed at compile
// time: an object with keys, and an array holding one at any depth of
// nested arrays; every other value (an array without such an object too)
// compiles as usual. `holds_object` says which it was: an array learns it
// from its elements, so no array is searched again at every level.
template <class V>
Result<CompiledNode> compile_argument_unfolded(const V& value, CompileEnv& env, bool& holds_object) {
  holds_object = value.is_object() && entry_count(value) != 0;
  if (!holds_object && !value.is_array()) return compile_guarded_of(value, env);
  CompileContext& ctx = env.context;
  KELDRA_TRY(enter_level(env));
  Result<CompiledNode> out = [&]() -> Result<CompiledNode> {
    if (value.is_array()) {
      const auto element = [&holds_object](const V& e, CompileEnv& element_env) {
        bool inside = false;
        Result<CompiledNode> item = compile_argument_unfolded(e, element_env, inside);
        holds_object = holds_object || inside;
        return item;
      };
      KELDRA_TRY_ASSIGN(std::vector<CompiledNode> items, compile_elements(elements_of(value), env, element));
      CompiledNode node = CompiledNode::array(next_node_id(ctx), std::move(items));
      if (holds_object) return node;
      return finish_array(std::move(node), env);
    }
    if (entry_count(value) == 1) return compile_call_of(entry_key(value, 0), entry_value(value, 0), env, false);
    return compile_node_of(value, env);
  }();
  --ctx.nesting_depth;
  return out;
}

// The arguments of an operator: the elements of an array, else the value
// itself as the only argument, each under its position below the operator's
// place (the current one). With an unfolding mode, the arguments it selects
// are compiled with compile_argument_unfolded.
template <class V>
Result<std::vector<CompiledNode>> compile_arguments(const V& argument, ArgCompileMode mode, uint8_t mode_index,
                                                    CompileEnv& env) {
  CompileContext& ctx = env.context;
  const bool listed = argument.is_array();
  const std::span<const V> elements = listed ? elements_of(argument) : std::span<const V>(&argument, 1);
  const size_t count = elements.size();
  std::vector<CompiledNode> args;
  args.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const V& value = elements[i];
    const bool unfolded = mode == ArgCompileMode::All || (mode == ArgCompileMode::Sole && count == 1) ||
                          (mode == ArgCompileMode::AtIndex && i == mode_index);
    // A sole argument written without an array is still position 0 for
    // error locations; the written form names no position for it.
    const PlacePush place(ctx, ctx.source_pointers.add_position(ctx.place, position_of(i), listed));
    bool holds_object = false;
    KELDRA_TRY_ASSIGN(CompiledNode arg,
                      unfolded ? compile_argument_unfolded(value, env, holds_object) : compile_guarded_of(value, env));
    args.push_back(std::move(arg));
  }
  return args;
}

// A one-entry template: `name` is an output key, not an operator.
template <class V>
Result<CompiledNode> compile_template_key(std::string_view name, const V& argument, uint32_t escape,
                                          CompileEnv& env) {
  CompileContext& ctx = env.context;
  CompiledNode value;
  {
    const PlacePush place(ctx, ctx.source_pointers.add_entry(ctx.place, name, 0));
    KELDRA_TRY_ASSIGN(value, compile_guarded_of(argument, env));
  }
  auto object = std::make_unique<TemplateObject>();
  object->entries.push_back(TemplateEntry{std::string(name), std::move(value)});
  object->key_escape = escape;
  object->id = next_node_id(ctx);
  return CompiledNode::object(std::move(object));
}

template <class V>
Result<CompiledNode> compile_template(const V& object_value, CompileEnv& env) {
  CompileContext& ctx = env.context;
  const size_t count = entry_count(object_value);
  auto object = std::make_unique<TemplateObject>();
  object->entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const std::string_view key = entry_key(object_value, i);
    const PlacePush place(ctx, ctx.source_pointers.add_entry(ctx.place, key, position_of(i)));
    KELDRA_TRY_ASSIGN(CompiledNode value, compile_guarded_of(entry_value(object_value, i), env));
    object->entries.push_back(TemplateEntry{std::string(key), std::move(value)});
  }
  const std::string escape = key_escape_text(env.engine);
  if (!escape.empty()) {
    for (size_t i = 0; i < count; ++i) {
      if (entry_key(object_value, i).starts_with(escape)) {
        object->key_escape = env.engine.template_key_escape;
        break;
      }
    }
  }
  object->id = next_node_id(ctx);
  return CompiledNode::object(std::move(object));
}

CompiledNode compile_custom_call(std::string_view name, std::vector<CompiledNode> args, bool fold, CompileEnv& env) {
  CompileContext& ctx = env.context;
  auto call = std::make_unique<CustomCall>();
  if (const std::optional<uint32_t> index = custom_operator_index(env.engine.custom_operators, name)) {
    call->arity = env.engine.custom_operators.operators[*index]->arity();
    call->cache_valid = 1;
    call->registry_index = *index;
  }
  call->engine_id = env.engine.engine_id;
  call->name = std::string(name);
  call->args = std::move(args);
  call->id = next_node_id(ctx);
  CompiledNode node = CompiledNode::custom(std::move(call));
  if (fold && !ctx.no_opt && is_constant(node, ctx)) {
    if (std::optional<OwnedValue> value = evaluate_constant(node, env.engine)) {
      ctx.config_folded = 1;
      return constant_literal(std::move(*value), ctx);
    }
  }
  return node;
}

// `{"var": "a.b"}`, the commonest call, compiled as the general way compiles
// it (the text's literal takes its level, id and place, then `val_hook`
// makes the Var node, located under "var"), without building the literal.
Result<CompiledNode> compile_var_text(std::string_view text, CompileEnv& env) {
  CompileContext& ctx = env.context;
  const uint32_t operator_place = ctx.source_pointers.add_operator(ctx.place, OperatorId::Val, "var");
  {
    const PlacePush place(ctx, ctx.source_pointers.add_position(operator_place, 0, false));
    KELDRA_TRY(enter_level(env));
    next_node_id(ctx);
    --ctx.nesting_depth;
  }
  CompiledNode node = var_text_node(text, ctx);
  ctx.source_pointers.rename_operator(operator_place, "var");
  return node;
}

// Null, booleans, numbers and strings: values that compile to a literal of
// their own.
template <class V>
bool is_scalar(const V& v) {
  return v.is_null() || v.is_bool() || v.is_number() || v.is_string();
}

// An array of scalars, with optimisation on, compiled as the general way
// compiles it (each element a literal with its level, id and place, the
// Array node's id, then the array computed at compile time under a fresh
// id), without building the element nodes. None when an element is no scalar.
template <class V>
std::optional<Result<CompiledNode>> compile_scalar_array(std::span<const V> elements, CompileEnv& env) {
  CompileContext& ctx = env.context;
  if (ctx.no_opt) return std::nullopt;
  for (const V& e : elements)
    if (!is_scalar(e)) return std::nullopt;
  for (size_t i = 0; i < elements.size(); ++i) {
    const PlacePush place(ctx, ctx.source_pointers.add_position(ctx.place, position_of(i), true));
    if (Result<void> level = enter_level(env); !level) return Result<CompiledNode>(unexpected(std::move(level).error()));
    next_node_id(ctx);
    --ctx.nesting_depth;
  }
  next_node_id(ctx);  // the Array node's
  OwnedArray values;
  values.reserve(elements.size());
  for (const V& e : elements) {
    Result<OwnedValue> value = owned_copy(e);
    if (!value) return Result<CompiledNode>(unexpected(std::move(value).error()));
    values.push_back(std::move(value).value());
  }
  return Result<CompiledNode>(literal_node(OwnedValue::array(std::move(values)), next_node_id(ctx)));
}

template <class V>
Result<CompiledNode> compile_guarded_of(const V& value, CompileEnv& env) {
  KELDRA_TRY(enter_level(env));
  Result<CompiledNode> node = compile_node_of(value, env);
  --env.context.nesting_depth;
  return node;
}

template <class V>
Result<CompiledNode> compile_node_of(const V& value, CompileEnv& env) {
  CompileContext& ctx = env.context;
  if (value.is_array()) {
    if (std::optional<Result<CompiledNode>> literal = compile_scalar_array(elements_of(value), env))
      return std::move(*literal);
    KELDRA_TRY_ASSIGN(std::vector<CompiledNode> items,
                      compile_elements(elements_of(value), env, compile_guarded_of<V>));
    return finish_array(CompiledNode::array(next_node_id(ctx), std::move(items)), env);
  }
  if (value.is_object() && entry_count(value) == 1) return compile_call_of(entry_key(value, 0), entry_value(value, 0), env, true);
  if (value.is_object() && entry_count(value) > 1) {
    if (!env.templating) return unexpected(invalid_operator_error("Unknown Operator"));
    return compile_template(value, env);
  }
  const uint32_t id = next_node_id(ctx);
  KELDRA_TRY_ASSIGN(OwnedValue copy, owned_copy(value));
  return literal_node(std::move(copy), id);
}

// The ArityError node of a call whose argument cannot run.
template <class V>
Result<CompiledNode> arity_error_of(OperatorId op, const V& argument, CompileContext& ctx) {
  KELDRA_TRY_ASSIGN(OwnedValue copy, owned_copy(argument));
  return make_arity_error_node(op, std::move(copy), ctx);
}

// A Before hook on the argument as written (read from text, copied first).
Result<HookResult> before_hook(CompileHook hook, const OwnedValue& argument, CompileContext& ctx) {
  return run_before_hook(hook, argument, ctx);
}
Result<HookResult> before_hook(CompileHook hook, const ArenaValue& argument, CompileContext& ctx) {
  KELDRA_TRY_ASSIGN(OwnedValue raw, owned_copy(argument));
  return run_before_hook(hook, raw, ctx);
}

template <class V>
Result<CompiledNode> compile_call_of(std::string_view name, const V& argument, CompileEnv& env, bool fold) {
  CompileContext& ctx = env.context;
  const EngineCore& engine = env.engine;

  if (env.templating && engine.template_key_escape != kNoKeyEscape && name.starts_with(key_escape_text(engine)))
    return compile_template_key(name, argument, engine.template_key_escape, env);

  const OperatorId op = operator_from_name(name);
  if (!builtin_enabled(engine, op)) {
    if (env.templating && !custom_operator_index(engine.custom_operators, name))
      return compile_template_key(name, argument, kNoKeyEscape, env);
    std::vector<CompiledNode> args;
    {
      const PlacePush place(ctx, ctx.source_pointers.add_operator(ctx.place, name));
      KELDRA_TRY_ASSIGN(args, compile_arguments(argument, ArgCompileMode::Ordinary, 0, env));
    }
    return compile_custom_call(name, std::move(args), fold, env);
  }

  const OperatorTraits& traits = operator_traits(op);
  if (traits.array_args && !argument.is_array()) return arity_error_of(op, argument, ctx);
  if (op == OperatorId::Val && name == "var" && argument.is_string()) return compile_var_text(text_of(argument), env);

  if (traits.compile_hook.timing == HookTiming::Before) {
    KELDRA_TRY_ASSIGN(HookResult node, before_hook(traits.compile_hook.hook, argument, ctx));
    if (node) return std::move(*node);
  }

  // Error locations name the arguments under the operator's primary name,
  // traces under the name as written.
  const uint32_t operator_place = ctx.source_pointers.add_operator(ctx.place, op, name);
  std::vector<CompiledNode> args;
  {
    const PlacePush place(ctx, operator_place);
    KELDRA_TRY_ASSIGN(args, compile_arguments(argument, traits.arg_compile_mode, traits.arg_compile_index, env));
  }

  if (traits.compile_hook.timing == HookTiming::After) {
    HookResult node = run_after_hook(traits.compile_hook.hook, args, CallInfo{name, ctx, op});
    if (node && node->is(NodeKind::ArityError)) {
      // A call that can only fail keeps its argument as written.
      KELDRA_TRY_ASSIGN(OwnedValue copy, owned_copy(argument));
      *node = CompiledNode::arity_error(node->inline_id(), node->arity_operator(), std::move(copy));
    }
    if (node) {
      // A variable read that kept a default (or became VarDefault) is
      // located under "var", the name its node answers to.
      const bool named_var = node->is(NodeKind::Var) || (node->is(NodeKind::Builtin) && node->op() == OperatorId::VarDefault);
      if (op == OperatorId::Val && named_var) ctx.source_pointers.rename_operator(operator_place, "var");
      return std::move(*node);
    }
  }

  CompiledNode node = CompiledNode::builtin(next_node_id(ctx), op, std::move(args));
  if (!fold || ctx.no_opt) return node;
  if (constant_fold(node, engine)) ctx.config_folded = 1;
  if (is_constant(node, ctx)) {
    if (std::optional<OwnedValue> value = evaluate_constant(node, engine)) {
      ctx.config_folded = 1;
      return constant_literal(std::move(*value), ctx);
    }
  }
  return node;
}

}  // namespace

Result<CompiledNode> compile_guarded(const OwnedValue& value, CompileEnv& env) { return compile_guarded_of(value, env); }
Result<CompiledNode> compile_guarded(const ArenaValue& value, CompileEnv& env) { return compile_guarded_of(value, env); }
Result<CompiledNode> compile_node(const OwnedValue& value, CompileEnv& env) { return compile_node_of(value, env); }

Result<CompiledNode> compile_operator_call(std::string_view name, const OwnedValue& argument, CompileEnv& env,
                                           bool fold) {
  return compile_call_of(name, argument, env, fold);
}

}  // namespace keldra
