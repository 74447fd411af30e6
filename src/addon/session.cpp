// The `Session` class: evaluations in an arena of its own, rewound per call.
#include "addon/call.h"
#include "addon/classes.h"
#include "addon/engine.h"

namespace keldra::addon {

napi_value engine_session(napi_env env, napi_callback_info info) { return js_unavailable<kEngineClass>(env, info); }

napi_value rule_evaluate_str_async(napi_env env, napi_callback_info info) {
  return js_unavailable<kRuleClass>(env, info);
}

namespace {

MemberDecl later(const char* name) { return method(name, &js_unavailable<kSessionClass>); }

const RegisterClass session_class{
    kSessionClass,
    {later("allocatedBytes"), later("evaluate"), later("evaluateBatch"), later("evaluateBool"),
     later("evaluateData"), later("evaluateDataStr"), later("evaluateFloat"), later("evaluateInt"),
     later("evaluateMany"), later("evaluateNumber"), later("evaluateStr"), later("evaluateTruthy"),
     later("reset")}};

}  // namespace
}  // namespace keldra::addon
