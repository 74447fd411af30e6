// The `Engine` and `Rule` classes and the module functions.
//
// An `Engine` object holds one share of an immutable engine; every `Rule`
// (and `Session`) made from it holds another, so a rule keeps evaluating
// after its `Engine` object has been collected. The custom operators'
// functions are held by the JavaScript objects alone (JsOperatorHolder).
#pragma once

#include <node_api.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addon/classes.h"
#include "addon/js_custom_operator.h"
#include "addon/runtime.h"
#include "bind/rule_input.h"
#include "rules/engine/engine.h"
#include "rules/node/compiled_program.h"
#include "value/json_value.h"

namespace keldra::addon {

// The native record behind an `Engine` object.
struct Engine {
  static constexpr const ClassInfo& kClass = kEngineClass;
  std::shared_ptr<const EngineCore> core;
  // The custom operators' names in the order they were registered.
  std::vector<std::string> custom_operator_names;
  // Their functions, for the objects made from the engine; none without custom operators.
  std::optional<JsOperatorHolder> operators;
};

// Makes `object`, made from `engine`, hold the engine's custom operators.
JsResult<napi_value> holding_operators(napi_env env, const Engine& engine, napi_value object);

// The native record behind a `Rule` object: the engine that compiled the
// program and the program. Never changes.
struct Rule {
  static constexpr const ClassInfo& kClass = kRuleClass;
  std::shared_ptr<const EngineCore> engine;
  std::shared_ptr<const CompiledProgram> program;
};

// A rule argument compiled with the engine's own settings; a parse or compile
// failure is thrown (with `path` null).
JsResult<std::shared_ptr<const CompiledProgram>> rule_from_js(napi_env env, const EngineCore& engine, RuleInput rule);

// A new `Rule` object for `program`, compiled by `engine`.
JsResult<napi_value> rule_into_js(napi_env env, const Engine& engine, std::shared_ptr<const CompiledProgram> program);

// Members of the two classes whose bodies live with their own subsystems.
napi_value engine_session(napi_env env, napi_callback_info info);              // addon/session.cpp
napi_value engine_evaluate_with_trace(napi_env env, napi_callback_info info);  // addon/trace.cpp
napi_value rule_evaluate_str_async(napi_env env, napi_callback_info info);     // addon/async.cpp

}  // namespace keldra::addon
