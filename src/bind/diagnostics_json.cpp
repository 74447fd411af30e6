/*
 * Turns checker findings into a JSON array for hosts: codes and severities become words, and
 * messages and pointers are copied, so the array stays valid after the findings are gone.
 */
#include "bind/diagnostics_json.h"

#include <string>

#include "rules/check/check.h"

namespace keldra {

JsonValue diagnostics_to_json(std::span<const Diagnostic> diagnostics) {
  JsonArray out;
  out.reserve(diagnostics.size());
  for (const Diagnostic& d : diagnostics) {
    JsonObject o;
    o.set("code", JsonValue(std::string(diagnostic_code_name(d.code))));
    o.set("severity", JsonValue(std::string(severity_word(d.severity))));
    o.set("message", JsonValue(d.message));
    o.set("pointer", JsonValue(d.pointer));
    o.set("operator", d.operator_name ? JsonValue(*d.operator_name) : JsonValue(nullptr));
    out.push_back(JsonValue(std::move(o)));
  }
  return JsonValue(std::move(out));
}

}  // namespace keldra
