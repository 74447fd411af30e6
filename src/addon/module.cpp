// Entry point of the Node.js module. Node calls napi_register_module_v1 once
// per environment (main thread or Worker); it is the only exported symbol.
#include <node_api.h>

#include "addon/registry.h"

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return keldra::addon::register_module(env, exports);
}
