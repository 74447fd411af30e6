// The `Engine` and `Rule` classes and the module functions.
#pragma once

#include <node_api.h>

#include <memory>

#include "addon/runtime.h"
#include "rules/engine/engine.h"
#include "rules/node/compiled_program.h"
#include "value/json_value.h"

namespace keldra::addon {

// A rule argument compiled with the engine's own settings; a parse or compile
// failure is thrown (with `path` null).
JsResult<std::shared_ptr<const CompiledProgram>> rule_from_js(napi_env env, const EngineCore& engine,
                                                              const JsonValue& rule);

}  // namespace keldra::addon
