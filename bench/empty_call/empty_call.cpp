// One native function, `empty(x)`, that reads its argument and returns
// undefined: what a call through Node-API costs before any work is done.
#include <node_api.h>

namespace {

napi_value empty(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  napi_value self = nullptr;
  napi_get_cb_info(env, info, &argc, argv, &self, nullptr);
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  napi_value fn = nullptr;
  if (napi_create_function(env, "empty", NAPI_AUTO_LENGTH, &empty, nullptr, &fn) == napi_ok)
    napi_set_named_property(env, exports, "empty", fn);
  return exports;
}
