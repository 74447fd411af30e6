// The `Engine` and `Rule` classes and the module functions.
#include "addon/engine.h"

#include "addon/call.h"
#include "addon/classes.h"
#include "addon/convert.h"
#include "addon/js_error.h"
#include "bind/evaluate.h"
#include "bind/rule_input.h"
#include "rules/engine/engine.h"
#include "rules/engine/operators.h"

namespace keldra::addon {

JsResult<std::shared_ptr<const CompiledProgram>> rule_from_js(napi_env env, const EngineCore& engine,
                                                              const JsonValue& rule) {
  auto program = compile_rule_with_mode(engine, CheckMode::Engine, rule);
  if (!program) return Unexpected<RuntimeError>{error_to_js(env, program.error(), nullptr)};
  return std::make_shared<const CompiledProgram>(std::move(program).value());
}

namespace {

template <const ClassInfo& C>
MemberDecl later(const char* name) {
  return method(name, &js_unavailable<C>);
}

const RegisterClass engine_class{
    kEngineClass,
    {later<kEngineClass>("check"), later<kEngineClass>("compile"), later<kEngineClass>("compileChecked"),
     later<kEngineClass>("compileStrict"), later<kEngineClass>("compileTemplate"),
     constructor(&js_unavailable_constructor<kEngineClass>), later<kEngineClass>("customOperatorNames"),
     later<kEngineClass>("eval"), later<kEngineClass>("evalMetered"), later<kEngineClass>("evalStr"),
     later<kEngineClass>("evaluateWithTrace"), later<kEngineClass>("operators"), later<kEngineClass>("session"),
     later<kEngineClass>("truthy")}};

const RegisterClass rule_class{
    kRuleClass,
    {later<kRuleClass>("evaluate"), later<kRuleClass>("evaluateData"), later<kRuleClass>("evaluateDataStr"),
     later<kRuleClass>("evaluateMetered"), later<kRuleClass>("evaluateStr"), later<kRuleClass>("evaluateStrAsync"),
     later<kRuleClass>("facts")}};

// Compiles and evaluates `rule` over `data` with a default engine made for
// this call alone.
JsResult<JsonValue> apply(Call& call, JsonValue rule, JsonValue data) {
  const auto engine = std::make_shared<const EngineCore>(engine_default());
  KELDRA_JS_ASSIGN(const auto program, rule_from_js(call.env, *engine, rule));
  return thrown_on_failure(call.env, evaluate_to_value(*engine, *program, data));
}

const RegisterFunction apply_fn{"apply", "apply", &js_function<&apply>};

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
