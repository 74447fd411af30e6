// `Engine.evaluateWithTrace`: a rule traced step by step into one JSON document.
#include <optional>
#include <string>

#include "addon/call.h"
#include "addon/classes.h"
#include "addon/engine.h"
#include "addon/js_error.h"
#include "bind/setup.h"
#include "bind/traced_run.h"

namespace keldra::addon {

namespace {

// Only a bad argument throws; every failure of reading, compiling or
// evaluating the rule is written into the document.
JsResult<std::string> evaluate_with_trace(Call& c, Engine& self, std::string rule, std::string data,
                                          std::optional<std::string> mode) {
  auto parsed = parse_check_mode(mode ? std::optional<std::string_view>(*mode) : std::nullopt);
  if (!parsed)
    return Unexpected<RuntimeError>{
        error_to_js(c.env, invalid_arguments_error(ErrorText(std::move(parsed).error())), nullptr)};
  return evaluate_with_tracer(*self.core, rule, data, *parsed);
}

}  // namespace

napi_value engine_evaluate_with_trace(napi_env env, napi_callback_info info) {
  return js_method<&evaluate_with_trace>(env, info);
}

}  // namespace keldra::addon
