// The `Engine` and `Rule` classes and the module functions.
#include "addon/call.h"
#include "addon/classes.h"

namespace keldra::addon {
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

}  // namespace
}  // namespace keldra::addon
