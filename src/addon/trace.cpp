// `Engine.evaluateWithTrace`: a rule traced step by step into one JSON document.
#include "addon/call.h"
#include "addon/classes.h"
#include "addon/engine.h"

namespace keldra::addon {

napi_value engine_evaluate_with_trace(napi_env env, napi_callback_info info) {
  return js_unavailable<kEngineClass>(env, info);
}

}  // namespace keldra::addon
