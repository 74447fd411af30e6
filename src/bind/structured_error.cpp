/*
 * Renders engine errors in two ways. The compact form goes through a struct that owns its strings
 * and then becomes a JsonValue, as do the resolved path entries, so their keys come out sorted.
 * The detailed form is written straight to text, so there the order of the calls is the order of
 * the members.
 */
#include "bind/structured_error.h"

#include <vector>

#include "rules/eval/error_locations.h"
#include "value/json_bridge.h"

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
  // The order of these calls does not show in the output: the object sorts its keys, so "message"
  // comes before "tag".
  o.set("tag", JsonValue(error.tag));
  o.set("message", JsonValue(error.message));
  if (error.op) o.set("operator", JsonValue(*error.op));
  return JsonValue(std::move(o));
}

JsonValue error_path_to_json(const EvalError& error, const CompiledProgram& program, bool camel_case) {
  JsonArray out;
  // The locations are this loop's own, taken by non-const reference so that their strings can be
  // moved into the JSON objects.
  for (ErrorLocation& l : error_locations(error, program)) {
    JsonObject o;
    o.set(camel_case ? "nodeId" : "node_id", JsonValue(l.node_id));
    // Unlike the compact form, which leaves out an unknown operator, each entry keeps all four
    // keys and puts null for a missing operator or argument index.
    o.set("operator", l.operator_name ? JsonValue(std::move(*l.operator_name)) : JsonValue(nullptr));
    o.set(camel_case ? "argIndex" : "arg_index", l.arg_index ? JsonValue(*l.arg_index) : JsonValue(nullptr));
    o.set(camel_case ? "jsonPointer" : "json_pointer", JsonValue(std::move(l.json_pointer)));
    out.push_back(JsonValue(std::move(o)));
  }
  return JsonValue(std::move(out));
}

void append_detailed_structured_error(const EvalError& error, std::string& out) {
  JsonTextSerializer w(out);
  const ErrorKind& kind = error.kind;
  w.begin_object(0);
  w.key("type");
  w.string(error_type_name(error.type()));
  w.key("message");
  w.string(error_kind_text(kind));
  // The error type decides which accessor of the kind is read, so each case must use the one that
  // matches its type. Types without details of their own write nothing here.
  switch (error.type()) {
    case ErrorType::VariableNotFound:
      w.key("variable");
      w.string(kind.text());
      break;
    case ErrorType::InvalidContextLevel:
      w.key("level");
      w.int64(kind.level());
      break;
    case ErrorType::Thrown:
      // A value nested too deep for the thread's stack comes out with null at
      // its deepest levels: the walks that made it checked the stack, and
      // this only describes it.
      w.key("thrown");
      serialize_json_value(owned_to_json_value_tagged(kind.thrown_value()), w);
      break;
    case ErrorType::IndexOutOfBounds:
      w.key("index");
      w.int64(kind.index_out_of_bounds().index);
      w.key("length");
      w.uint64(kind.index_out_of_bounds().length);
      break;
    case ErrorType::BudgetExceeded:
      w.key("budget");
      w.uint64(kind.budget().budget);
      w.key("spent");
      w.uint64(kind.budget().spent);
      break;
    default:
      break;
  }
  if (error.operator_name.present()) {
    w.key("operator");
    w.string(error.operator_name.view());
  }
  if (!error.path.empty()) {
    w.key("node_ids");
    w.begin_array(error.path.size());
    // The ids go out in the path's stored order and unresolved, so no compiled program is needed
    // here.
    for (uint32_t id : error.path) w.uint64(id);
    w.end_array();
  }
  w.end_object();
}

}  // namespace keldra
