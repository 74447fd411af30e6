// The `Engine` and `Rule` classes and the module functions.
#include "addon/engine.h"

#include <cmath>
#include <optional>
#include <thread>
#include <utility>

#include "addon/call.h"
#include "addon/convert.h"
#include "addon/data.h"
#include "addon/fast_calls.h"
#include "addon/js_custom_operator.h"
#include "addon/js_error.h"
#include "bind/diagnostics_json.h"
#include "bind/evaluate.h"
#include "bind/facts_json.h"
#include "bind/operators_json.h"
#include "bind/rule_input.h"
#include "bind/setup.h"
#include "rules/engine/engine.h"
#include "rules/check/check.h"
#include "rules/engine/operators.h"
#include "rules/error/stack_error.h"
#include "rules/facts.h"
#include "rules/parsed_data.h"
#include "value/cut_text.h"
#include "value/json_bridge.h"

namespace keldra::addon {

JsResult<std::shared_ptr<const CompiledProgram>> rule_from_js(napi_env env, const EngineCore& engine, RuleInput rule) {
  auto program = compile_rule_with_mode(engine, CheckMode::Engine, std::move(rule));
  if (!program) return Unexpected<RuntimeError>{error_to_js(env, program.error(), nullptr)};
  return std::make_shared<const CompiledProgram>(std::move(program).value());
}

JsResult<napi_value> holding_operators(napi_env env, const Engine& engine, napi_value object) {
  if (engine.operators) KELDRA_JS_TRY(engine.operators->hold_in(env, object));
  return object;
}

JsResult<napi_value> rule_into_js(napi_env env, const Engine& engine, std::shared_ptr<const CompiledProgram> program) {
  KELDRA_JS_ASSIGN(napi_value rule, into_js(env, std::make_unique<Rule>(Rule{engine.core, std::move(program)})));
  return holding_operators(env, engine, rule);
}

namespace {

// ---- construction ----

// The options object after conversion; absent fields keep their defaults.
struct EngineOptions {
  std::optional<std::string> template_key_escape;
  std::optional<std::vector<std::string>> families;
  std::optional<JsonValue> config;
  std::optional<bool> templating;
  std::optional<bool> strict_operator_names;
};

// "<reason> on EngineOptions.<field>"; the status is kept.
RuntimeError field_error_decorate(RuntimeError error, const char* record, const char* field) {
  if (is_pending(error)) return error;
  error.reason += " on ";
  error.reason += record;
  error.reason += '.';
  error.reason += field;
  return error;
}

// An own property of `object` that does not hold `undefined`, else none.
// Inherited properties are never options: a polluted `Object.prototype`
// must not switch a setting of every engine.
JsResult<std::optional<napi_value>> own_field(napi_env env, napi_value object, const char* name) {
  napi_value key = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &key), "Failed to get property");
  bool has = false;
  KELDRA_NAPI(napi_has_own_property(env, object, key, &has), "Failed to get property");
  if (!has) return std::optional<napi_value>{};
  napi_value value = nullptr;
  KELDRA_NAPI(napi_get_property(env, object, key, &value), "Failed to get property");
  napi_valuetype type = napi_undefined;
  KELDRA_NAPI(napi_typeof(env, value, &type), "Failed to get property");
  if (type == napi_undefined) return std::optional<napi_value>{};
  return std::optional<napi_value>{value};
}

// Reads one field with `convert`; a conversion failure names the field.
template <class T, class Convert>
JsResult<void> read_field(napi_env env, napi_value object, const char* name, std::optional<T>& out, Convert convert) {
  KELDRA_JS_ASSIGN(const std::optional<napi_value> value, own_field(env, object, name));
  if (!value) return {};
  auto converted = convert(*value);
  if (!converted) return Unexpected<RuntimeError>{field_error_decorate(std::move(converted).error(), "EngineOptions", name)};
  out = std::move(converted).value();
  return {};
}

JsResult<std::vector<std::string>> strings_from_js(napi_env env, napi_value array) {
  uint32_t length = 0;
  KELDRA_NAPI(napi_get_array_length(env, array, &length), "Failed to get Array length");
  std::vector<std::string> out;
  out.reserve(reserved_elements(length));
  for (uint32_t i = 0; i < length; ++i) {
    napi_value item = nullptr;
    KELDRA_NAPI(napi_get_element(env, array, i, &item), with_index("Failed to get element with index", i));
    KELDRA_JS_ASSIGN(std::string s, string_from_js(env, item));
    out.push_back(std::move(s));
  }
  return out;
}

// Fields are read in this order, each just before it is converted; the first
// failure leaves the later ones unread.
JsResult<EngineOptions> engine_options_from_js(napi_env env, napi_value object) {
  EngineOptions o;
  KELDRA_JS_TRY(read_field(env, object, "templating", o.templating, [&](napi_value v) { return bool_from_js(env, v); }));
  KELDRA_JS_TRY(read_field(env, object, "config", o.config, [&](napi_value v) { return js_to_json(env, v); }));
  KELDRA_JS_TRY(read_field(env, object, "templateKeyEscape", o.template_key_escape,
                           [&](napi_value v) { return string_from_js(env, v); }));
  KELDRA_JS_TRY(read_field(env, object, "strictOperatorNames", o.strict_operator_names,
                           [&](napi_value v) { return bool_from_js(env, v); }));
  KELDRA_JS_TRY(read_field(env, object, "families", o.families, [&](napi_value v) { return strings_from_js(env, v); }));
  return o;
}

struct NamedFunction {
  std::string name;
  JsFunctionRef function;
};

struct CustomOperators {
  std::vector<NamedFunction> named;
  napi_value functions = nullptr;  // an array of them, for JsOperatorHolder
};

// The custom operators in the object's own key order; `undefined` values are
// skipped, anything else is kept without checking that it is a function (a
// call of a non-function fails when a rule makes it).
JsResult<CustomOperators> custom_operators_from_js(napi_env env, napi_value object) {
  KELDRA_JS_ASSIGN(const PropertyNames keys, own_property_names(env, object));
  CustomOperators out;
  KELDRA_NAPI(napi_create_array(env, &out.functions), "Failed to create napi Array");
  out.named.reserve(keys.length);
  for (uint32_t i = 0; i < keys.length; ++i) {
    napi_value key = nullptr;
    KELDRA_NAPI(napi_get_element(env, keys.names, i, &key), "Failed to get property names of given object");
    KELDRA_JS_ASSIGN(std::string name, string_from_js(env, key));
    napi_value value = nullptr;
    KELDRA_NAPI(napi_get_property(env, object, key, &value), "Failed to get property with field `" + cut_text(name) + "`");
    napi_valuetype type = napi_undefined;
    KELDRA_NAPI(napi_typeof(env, value, &type), "Failed to get the type of field `" + cut_text(name) + "`");
    if (type == napi_undefined) continue;
    KELDRA_JS_ASSIGN(JsFunctionRef function, JsFunctionRef::make(env, value));
    KELDRA_JS_TRY(define_element(env, out.functions, static_cast<uint32_t>(out.named.size()), value));
    out.named.push_back(NamedFunction{std::move(name), std::move(function)});
  }
  return out;
}

// A JavaScript number carries no integer mark, so an integral one is written
// as an integer while it is exact (up to 2^53): `{ops_budget: 1e10}` means
// the integer 10000000000, not the float text "10000000000.0". Levels beyond
// what the thread's stack holds come out null, with `watch` marked.
JsonValue integral_floats_as_integers(const JsonValue& v, StackWatch& watch) {
  constexpr double kExact = 9007199254740992.0;
  switch (v.kind()) {
    case JsonValue::Kind::Number: {
      const JsonNumber& n = v.as_number();
      if (!n.is_float()) return v;
      const double d = n.as_double();
      if (d != std::trunc(d) || std::fabs(d) > kExact) return v;
      return d < 0 ? JsonValue(JsonNumber::from_i64(static_cast<int64_t>(d)))
                   : JsonValue(JsonNumber::from_u64(static_cast<uint64_t>(d)));
    }
    case JsonValue::Kind::Array: {
      if (watch.exhausted()) return JsonValue();
      JsonArray items;
      items.reserve(v.as_array().size());
      for (const JsonValue& item : v.as_array()) items.push_back(integral_floats_as_integers(item, watch));
      return JsonValue(std::move(items));
    }
    case JsonValue::Kind::Object: {
      if (watch.exhausted()) return JsonValue();
      std::vector<JsonMember> members;
      members.reserve(v.as_object().size());
      for (const JsonMember& m : v.as_object())
        members.push_back(JsonMember{m.key, integral_floats_as_integers(m.value, watch)});
      return JsonValue(JsonObject::from_members(std::move(members)));
    }
    default:
      return v;
  }
}

struct BuiltEngine {
  std::shared_ptr<const EngineCore> core;
  std::vector<std::string> custom_operator_names;
};

// Checks the options in a fixed order (families, key escape, config, then
// the custom operators' names when strict) and builds the engine.
Result<BuiltEngine> engine_new(EngineOptions options, std::vector<NamedFunction> operators) {
  EngineSetupOptions setup_options;
  setup_options.templating = options.templating.value_or(false);
  const bool strict = options.strict_operator_names.value_or(false);
  if (options.families) {
    std::vector<uint8_t> codes;
    codes.reserve(options.families->size());
    for (const std::string& word : *options.families) {
      auto family = parse_family_name(word);
      if (!family) return unexpected(configuration_error(std::move(family).error()));
      codes.push_back(static_cast<uint8_t>(*family));
    }
    setup_options.family_codes = std::move(codes);
  }
  if (options.template_key_escape) {
    const auto escape = decode_single_char(*options.template_key_escape);
    if (!escape) return unexpected(invalid_arguments_error("templateKeyEscape must be exactly one character"));
    setup_options.template_key_escape = *escape;
  }
  if (options.config && !options.config->is_null()) {
    std::string text;
    if (options.config->is_string()) {
      text = options.config->as_string();
    } else {
      StackWatch watch;
      if (!write_json_value(integral_floats_as_integers(*options.config, watch), text) || watch.hit())
        return unexpected(data_too_deep_for_stack_error());
    }
    KELDRA_TRY_ASSIGN(EngineConfig config, engine_config_from_json(text));
    setup_options.config = std::move(config);
  }

  const std::thread::id registering_thread = std::this_thread::get_id();
  EngineSetup setup = engine_config_from_options(std::move(setup_options));
  std::vector<std::string> names;
  names.reserve(operators.size());
  for (NamedFunction& op : operators) {
    if (strict) KELDRA_TRY(check_custom_operator_name(setup, op.name));
    // A name met again replaces the earlier entry (and keeps its first position).
    const bool known = setup.custom_operators.contains(op.name);
    setup.custom_operators.insert_or_assign(
        op.name, std::make_shared<JsCustomOperator>(op.name, registering_thread, std::move(op.function)));
    if (!known) names.push_back(std::move(op.name));
  }
  return BuiltEngine{std::make_shared<const EngineCore>(engine_build_with_operators(std::move(setup))),
                     std::move(names)};
}

JsResult<napi_value> engine_construct(Call& c, napi_value options_arg, napi_value operators_arg) {
  EngineOptions options;
  KELDRA_JS_ASSIGN(const bool no_options, is_absent(c.env, options_arg, "EngineOptions"));
  if (!no_options) {
    KELDRA_JS_ASSIGN(options, engine_options_from_js(c.env, options_arg));
  }
  CustomOperators operators;
  KELDRA_JS_ASSIGN(const bool no_operators, is_absent(c.env, operators_arg, "custom operator object"));
  if (!no_operators) {
    KELDRA_JS_ASSIGN(operators, custom_operators_from_js(c.env, operators_arg));
  }
  std::optional<JsOperatorHolder> holder;
  if (!operators.named.empty()) {
    KELDRA_JS_ASSIGN(holder, JsOperatorHolder::make(c.env, operators.functions));
  }
  auto built = engine_new(std::move(options), std::move(operators.named));
  if (!built) return Unexpected<RuntimeError>{error_to_js(c.env, built.error(), nullptr)};
  auto engine = std::make_unique<Engine>(
      Engine{std::move(built->core), std::move(built->custom_operator_names), std::move(holder)});
  KELDRA_JS_TRY(holding_operators(c.env, *engine, c.self));
  return wrap_this(c.env, c.self, std::move(engine));
}

JsResult<std::vector<std::string_view>> engine_custom_operator_names(Call&, Engine& self) {
  return std::vector<std::string_view>(self.custom_operator_names.begin(), self.custom_operator_names.end());
}

// ---- compile ----

using Program = std::shared_ptr<const CompiledProgram>;

JsResult<Program> program_of(Call& c, Engine& self, RuleInput rule) {
  return rule_from_js(c.env, *self.core, std::move(rule));
}

template <CheckMode M>
JsResult<Program> program_in_mode(Call& c, Engine& self, RuleInput rule) {
  auto program = compile_rule_with_mode(*self.core, M, std::move(rule));
  if (!program) return Unexpected<RuntimeError>{error_to_js(c.env, program.error(), nullptr)};
  return std::make_shared<const CompiledProgram>(std::move(program).value());
}

// The "CompileError" of a rule that failed its checks: an Error whose
// message is the report, with `name`, `errorType` and `diagnostics`.
RuntimeError throw_compile_error(napi_env env, const std::vector<Diagnostic>& findings) {
  const std::string report = check_report_text(findings);
  auto build = [&]() -> JsResult<napi_value> {
    KELDRA_JS_ASSIGN(napi_value code, string_to_js(env, "GenericFailure"));
    KELDRA_JS_ASSIGN(napi_value message, string_to_js(env, report));
    napi_value error = nullptr;
    KELDRA_NAPI(create_error_with_code(env, code, message, &error), "Failed to create error");
    KELDRA_JS_ASSIGN(napi_value name, string_to_js(env, "CompileError"));
    KELDRA_NAPI(define_named(env, error, "name", name), "Failed to set property name");
    KELDRA_NAPI(define_named(env, error, "errorType", name), "Failed to set property errorType");
    KELDRA_JS_ASSIGN(napi_value diagnostics, json_to_js(env, diagnostics_to_json(findings)));
    KELDRA_NAPI(define_named(env, error, "diagnostics", diagnostics), "Failed to set property diagnostics");
    return error;
  };
  auto error = build();
  if (error && napi_throw(env, *error) == napi_ok) return RuntimeError{napi_pending_exception, {}};
  return RuntimeError{napi_generic_failure, report};
}

JsResult<Program> checked_program(Call& c, Engine& self, RuleInput rule) {
  auto program = compile_checked_rule(*self.core, std::move(rule));
  if (!program) return Unexpected<RuntimeError>{throw_compile_error(c.env, program.error())};
  return std::make_shared<const CompiledProgram>(std::move(program).value());
}

// A new `Rule` for `program` in `shell`, an object the module's JavaScript
// made (addon/registry.h, `attach_to`): its id.
JsResult<double> rule_into_shell(napi_env env, const Engine& engine, Program program, napi_value shell) {
  KELDRA_JS_ASSIGN(const int32_t id, attach_to(env, shell, std::make_unique<Rule>(Rule{engine.core, std::move(program)})));
  KELDRA_JS_TRY(holding_operators(env, engine, shell));
  return id;
}

// The same from a rule as the module's JavaScript hands it over: its text
// as the native method reads it, or its value walked, compiled where it lies
// as a value read from text is (the program keeps only what it needs).
template <CheckMode M>
JsResult<Program> walked_in_mode(Call& c, Engine& self, MethodRule rule) {
  if (rule.is_text) return program_in_mode<M>(c, self, RuleInput{true, std::move(rule.text), OwnedValue()});
  auto program = compile_read_rule(rule.value, *self.core, templating_for_mode(M, *self.core));
  if (!program) return Unexpected<RuntimeError>{error_to_js(c.env, program.error(), nullptr)};
  return std::make_shared<const CompiledProgram>(std::move(program).value());
}
// The checker reads the owned form.
JsResult<Program> walked_checked(Call& c, Engine& self, MethodRule rule) {
  KELDRA_JS_ASSIGN(RuleInput input, rule_input_of(std::move(rule)));
  return checked_program(c, self, std::move(input));
}

// `compile` and its siblings: a new `Rule` of the program `Compile` makes,
// made natively, or in the object the module's JavaScript made (its id).
template <auto Compile>
JsResult<napi_value> compile_method(Call& c, Engine& self, RuleInput rule) {
  KELDRA_JS_ASSIGN(Program program, Compile(c, self, std::move(rule)));
  return rule_into_js(c.env, self, std::move(program));
}
template <auto Compile>
JsResult<double> compile_into(Call& c, Engine& self, MethodRule rule, napi_value shell) {
  KELDRA_JS_ASSIGN(Program program, Compile(c, self, std::move(rule)));
  return rule_into_shell(c.env, self, std::move(program), shell);
}

// The findings as an array; never throws for a defect of the rule, only for a
// mode word it does not know.
JsResult<JsonValue> engine_check(Call& c, Engine& self, RuleInput rule, std::optional<std::string> mode_word) {
  auto mode = parse_check_mode(mode_word);
  if (!mode) return Unexpected<RuntimeError>{error_to_js(c.env, invalid_arguments_error(std::move(mode).error()), nullptr)};
  return diagnostics_to_json(check_rule(*self.core, *mode, std::move(rule)));
}

// ---- evaluation ----

// {result, ops}: two own data properties, writable, enumerable and
// configurable, defined in that order.
JsResult<napi_value> metered_result_to_js(napi_env env, const TextResult& metered) {
  KELDRA_JS_ASSIGN(napi_value result, string_to_js(env, metered.json));
  napi_value ops = nullptr;
  KELDRA_NAPI(napi_create_double(env, metered.ops, &ops), "Failed to create number");
  napi_value out = nullptr;
  namespace metered_call = protocol::calls::metered;
  napi_value args[metered_call::kArguments] = {};
  args[metered_call::result] = result;
  args[metered_call::ops] = ops;
  if (napi_value made = call_helper(env, Helper::Metered, metered_call::kArguments, args)) return made;
  KELDRA_NAPI(napi_create_object(env, &out), "Failed to create object");
  napi_property_descriptor props[2] = {};
  props[0].utf8name = "result";
  props[0].value = result;
  props[0].attributes = kInstanceMember;
  props[1].utf8name = "ops";
  props[1].value = ops;
  props[1].attributes = kInstanceMember;
  KELDRA_NAPI(napi_define_properties(env, out, 2, props), "Failed to define properties");
  return out;
}

// The result of `program` run by `engine` over `datum` in `arena`, made into
// a JavaScript value (or its JSON text) by `to_js` while the arena still
// holds it.
JsResult<napi_value> result_over(napi_env env, const EngineCore& engine, const CompiledProgram& program,
                                 const Datum& datum, Arena& arena,
                                 JsResult<napi_value> (*to_js)(napi_env, const ArenaValue&) = &result_to_js) {
  auto r = evaluate_program(engine, program, datum, arena, {engine_budget(engine), nullptr});
  if (!r) return Unexpected<RuntimeError>{error_to_js(env, r.error(), &program)};
  return to_js(env, *r->value);
}

// The same for a rule.
JsResult<napi_value> rule_result(napi_env env, const Rule& rule, const Datum& datum, Arena& arena,
                                 JsResult<napi_value> (*to_js)(napi_env, const ArenaValue&) = &result_to_js) {
  return result_over(env, *rule.engine, *rule.program, datum, arena, to_js);
}

JsResult<napi_value> engine_eval(Call& c, Engine& self, RuleInput rule, JsData data) {
  KELDRA_JS_ASSIGN(const auto program, rule_from_js(c.env, *self.core, std::move(rule)));
  return result_over(c.env, *self.core, *program, data.datum, *data.arena);
}

JsResult<std::string> engine_eval_str(Call& c, Engine& self, RuleInput rule, JsData data) {
  KELDRA_JS_ASSIGN(const auto program, rule_from_js(c.env, *self.core, std::move(rule)));
  KELDRA_JS_ASSIGN(TextResult out, thrown_on_failure(c.env, evaluate_datum_to_text(*self.core, *program, data.datum,
                                                                                    *data.arena, std::nullopt)));
  return std::move(out.json);
}

JsResult<napi_value> engine_eval_metered(Call& c, Engine& self, RuleInput rule, JsData data,
                                         std::optional<double> budget) {
  KELDRA_JS_ASSIGN(const auto program, rule_from_js(c.env, *self.core, std::move(rule)));
  KELDRA_JS_ASSIGN(const TextResult out, thrown_on_failure(c.env, evaluate_datum_to_text(*self.core, *program, data.datum,
                                                                                          *data.arena, budget)));
  return metered_result_to_js(c.env, out);
}

// Truth of a value under the engine's truthiness rule; a string is JSON text.
JsResult<bool> engine_truthy(Call& c, Engine& self, JsonValue value) {
  if (!value.is_string()) {
    Arena arena;
    return is_truthy(json_value_to_arena(value, arena), self.core->config);
  }
  auto parsed = parsed_data_from_text(value.as_string());
  if (!parsed) return Unexpected<RuntimeError>{error_to_js(c.env, parsed.error(), nullptr)};
  return is_truthy((*parsed)->value, self.core->config);
}

JsResult<JsonValue> engine_operators(Call&, Engine& self) { return operators_to_json(*self.core); }

// ---- Rule ----

JsResult<napi_value> rule_evaluate(Call& c, Rule& self, const JsData& data) {
  return rule_result(c.env, self, data.datum, *data.arena);
}

JsResult<napi_value> rule_evaluate_str(Call& c, Rule& self, const JsData& data) {
  return rule_result(c.env, self, data.datum, *data.arena, &result_text_to_js);
}

// The fast calls' bodies over data (data_fast_method): the value or its
// JSON text, made while the lease holding the data still holds the result.
template <JsResult<napi_value> (*ToJsValue)(napi_env, const ArenaValue&)>
napi_value rule_over_data(napi_env env, Rule& self, const JsData& data) {
  return value_or_thrown(env, rule_result(env, self, data.datum, *data.arena, ToJsValue));
}

JsResult<napi_value> rule_evaluate_metered(Call& c, Rule& self, const JsData& data,
                                          std::optional<double> budget) {
  KELDRA_JS_ASSIGN(const TextResult out, thrown_on_failure(c.env, evaluate_datum_to_text(*self.engine, *self.program,
                                                                                          data.datum, *data.arena, budget)));
  return metered_result_to_js(c.env, out);
}

// Over a data handle, in a lease of the thread arena of its own; the fast
// call's body, which makes the value itself (null once thrown).
napi_value rule_over_handle(napi_env env, Rule& self, Ref<DataHandle> data) {
  ThreadArena lease{ThreadArena::HolderDrops{}};
  try {
    return value_or_thrown(env, rule_result(env, self, Datum::from_arena(data->root()), lease.arena()));
  } catch (...) {
    lease.drop();
    throw;
  }
}

JsResult<napi_value> rule_evaluate_data(Call& c, Rule& self, Ref<DataHandle> data) {
  if (napi_value v = rule_over_handle(c.env, self, data)) return v;
  return pending();
}

JsResult<napi_value> rule_evaluate_data_str(Call& c, Rule& self, Ref<DataHandle> data) {
  return rule_result(c.env, self, Datum::from_arena(data->root()), c.thread_arena(), &result_text_to_js);
}

// Computed afresh from the rule's own program on every call.
JsResult<JsonValue> rule_facts(Call& c, Rule& self) {
  KELDRA_JS_ASSIGN(const RuleFacts facts, thrown_on_failure(c.env, collect_rule_facts(*self.program)));
  return facts_to_json(facts);
}

// ---- registration ----

const RegisterClass engine_class{
    kEngineClass,
    {method("check", &js_method<&engine_check>), method("compile", &js_method<&compile_method<&program_of>>),
     method("compileChecked", &js_method<&compile_method<&checked_program>>),
     method("compileStrict", &js_method<&compile_method<&program_in_mode<CheckMode::Strict>>>),
     method("compileTemplate", &js_method<&compile_method<&program_in_mode<CheckMode::Template>>>),
     constructor(&js_constructor<&engine_construct, kEngineClass>),
     method("customOperatorNames", &js_method<&engine_custom_operator_names, BorrowKind::None, Catcher::Plain>),
     method("eval", &js_method<&engine_eval>), method("evalMetered", &js_method<&engine_eval_metered>),
     method("evalStr", &js_method<&engine_eval_str>), method("evaluateWithTrace", &engine_evaluate_with_trace),
     method("operators", &js_method<&engine_operators, BorrowKind::None, Catcher::Plain>),
     method("session", &engine_session), method("truthy", &js_method<&engine_truthy>)}};

const RegisterClass rule_class{
    kRuleClass,
    {method("evaluate", &js_method<&rule_evaluate>), method("evaluateData", &js_method<&rule_evaluate_data>),
     method("evaluateDataStr", &js_method<&rule_evaluate_data_str>),
     method("evaluateMetered", &js_method<&rule_evaluate_metered>),
     method("evaluateStr", &js_method<&rule_evaluate_str>), method("evaluateStrAsync", &rule_evaluate_str_async),
     method("facts", &js_method<&rule_facts, BorrowKind::None, Catcher::Plain>)}};

constexpr FastMethod kRuleData[] = {
    {"evaluate", &data_fast_method<&rule_over_data<&result_to_js>>},
    {"evaluateStr", &data_fast_method<&rule_over_data<&result_text_to_js>>},
    {"evaluateMetered", &fast_method<&rule_evaluate_metered>},
};
constexpr FastMethod kRuleHandle[] = {
    {"evaluateData", &direct_fast_method<&rule_over_handle>},
    {"evaluateDataStr", &fast_method<&rule_evaluate_data_str>},
};
constexpr FastMethod kEngineRule[] = {
    {"compile", &fast_method<&compile_into<&walked_in_mode<CheckMode::Engine>>>},
    {"compileChecked", &fast_method<&compile_into<&walked_checked>>},
    {"compileStrict", &fast_method<&compile_into<&walked_in_mode<CheckMode::Strict>>>},
    {"compileTemplate", &fast_method<&compile_into<&walked_in_mode<CheckMode::Template>>>},
};
// Each reads its arguments up to the last the table gives it before its
// objects (addon/protocol.h); `evaluate` and `evaluateStr` read the data's
// two (data_method).
static_assert(detail::MethodSig<decltype(&rule_evaluate_metered)>::kSlots == protocol::calls::ruleData::budget + 1 &&
              detail::MethodSig<decltype(&compile_into<&walked_checked>)>::kSlots ==
                  protocol::calls::engineRule::made + 1);
const RegisterFastGroup rule_fast_calls[] = {fast_group_of<kRuleData>(protocol::calls::ruleData::kName),
                                             fast_group_of<kRuleHandle>(protocol::calls::ruleHandle::kName),
                                             fast_group_of<kEngineRule>(protocol::calls::engineRule::kName)};

// ---- module functions ----

// Evaluates the rule that `compiled` made with `engine` over `data`.
JsResult<napi_value> applied(Call& call, const EngineCore& engine, const Result<CompiledProgram>& compiled,
                             const JsData& data) {
  if (!compiled) return Unexpected<RuntimeError>{error_to_js(call.env, compiled.error(), nullptr)};
  return result_over(call.env, engine, *compiled, data.datum, *data.arena);
}

// Compiles and evaluates `rule` over `data` with a default engine made for
// this call alone.
JsResult<napi_value> apply(Call& call, RuleInput rule, JsData data) {
  const EngineCore engine = engine_default();
  return applied(call, engine, compile_rule_with_mode(engine, CheckMode::Engine, std::move(rule)), data);
}

// The same as the module's JavaScript calls it, with the rule walked: its
// values compiled where they lie, as a rule read from its text is.
JsResult<napi_value> apply_walked(Call& call, WalkedRule rule, JsData data) {
  const EngineCore engine = engine_default();
  if (rule.is_text)
    return applied(call, engine, compile_rule_with_mode(engine, CheckMode::Engine, RuleInput{true, std::move(rule.text), {}}),
                   data);
  return applied(call, engine, compile_read_rule(rule.value, engine, engine.templating), data);
}

const RegisterFunction apply_fn{"apply", "apply", &js_function<&apply>};
constexpr FastMethod kRuleValue[] = {{"apply", &fast_function<&apply_walked>}};
static_assert(detail::Sig<decltype(&apply_walked)>::kSlots == protocol::calls::ruleValue::kArguments);
const RegisterFastGroup apply_fast_call = fast_group_of<kRuleValue>(protocol::calls::ruleValue::kName);

// The operator names a rule may use, in table order: every name whose
// operator's family the default engine enables (all of them).
JsResult<std::vector<std::string_view>> builtin_operator_names(Call&) {
  const EngineCore engine = engine_default();
  std::vector<std::string_view> names;
  names.reserve(kBuiltinNameCount);
  for (const BuiltinName& n : kBuiltinNames) {
    const OperatorId id = operator_from_name(n.name);
    if (id != OperatorId::NotBuiltin && (engine.enabled_families & family_bit(operator_family(id))))
      names.push_back(n.name);
  }
  return names;
}

const RegisterFunction builtin_operator_names_fn{"builtinOperatorNames", "builtin_operator_names",
                                                 &js_function<&builtin_operator_names>};

}  // namespace
}  // namespace keldra::addon
