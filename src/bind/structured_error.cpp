#include "bind/structured_error.h"

#include <vector>

namespace keldra {

StructuredError structured_error_new(const EvalError& error) {
  StructuredError out;
  out.tag = std::string(error_type_name(error.type()));
  out.message = eval_error_text(error);
  if (error.operator_name.present()) out.op = std::string(error.operator_name.view());
  return out;
}

StructuredError structured_internal_error(std::string_view message) {
  return StructuredError{"InternalError", std::string(message), std::nullopt};
}

JsonValue structured_error_to_json(const StructuredError& error) {
  JsonObject o;
  o.set("tag", JsonValue(error.tag));
  o.set("message", JsonValue(error.message));
  if (error.op) o.set("operator", JsonValue(*error.op));
  return JsonValue(std::move(o));
}

}  // namespace keldra
