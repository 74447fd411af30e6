/*
 * Walks the builtin operator ids in order, drops those whose family the engine has switched off,
 * and describes the rest as JSON objects.
 */
#include "bind/operators_json.h"

#include <string>

namespace keldra {
namespace {

JsonValue text(std::string_view s) { return JsonValue(std::string(s)); }

// The JSON type tells the cases apart: index 0 becomes the number 0, the last argument the string
// "last", and no scoped argument null.
JsonValue scoped_arg_json(const ScopedArg& scoped) {
  switch (scoped.kind) {
    case ScopedArg::Kind::None: return JsonValue(nullptr);
    case ScopedArg::Kind::AtIndex: return JsonValue(JsonNumber::from_u64(scoped.index));
    case ScopedArg::Kind::Last: return text("last");
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return JsonValue(nullptr);
}

JsonValue description_json(const OperatorDescription& d) {
  JsonArray aliases;
  aliases.reserve(d.aliases.size());
  for (std::string_view a : d.aliases) aliases.push_back(text(a));
  JsonObject o;
  o.set("name", text(d.name));
  o.set("aliases", JsonValue(std::move(aliases)));
  o.set("family", text(d.family));
  o.set("feature", d.feature ? text(*d.feature) : JsonValue(nullptr));
  o.set("min_args", JsonValue(JsonNumber::from_u64(d.min_args)));
  o.set("max_args", d.max_args ? JsonValue(JsonNumber::from_u64(*d.max_args)) : JsonValue(nullptr));
  o.set("reads_context", JsonValue(d.reads_context));
  o.set("effect", text(d.effect));
  o.set("cost", text(d.cost));
  o.set("scoped_arg", scoped_arg_json(d.scoped_arg));
  return JsonValue(std::move(o));
}

}  // namespace

JsonValue operators_to_json(const EngineCore& engine) {
  JsonArray out;
  for (size_t i = 0; i < kOperatorCount; ++i) {
    // The cast relies on operator ids running from 0 to kOperatorCount - 1 without gaps.
    const auto id = static_cast<OperatorId>(i);
    // One mask bit stands for one family: a mask of 5 lists families with bits 1 and 4 and skips
    // the one with bit 2.
    if ((engine.enabled_families & family_bit(operator_family(id))) == 0) continue;
    // An id without a description is left out, so a position in the array is not an operator id.
    if (auto d = operator_description(id)) out.push_back(description_json(*d));
  }
  return JsonValue(std::move(out));
}

}  // namespace keldra
