/*
 * Text that already exists is borrowed, and only text that has to be built is copied into the
 * arena: numbers are formatted in a stack buffer and the JSON of other kinds in a temporary
 * string, neither of which outlives the call.
 */
#include "value/text_form.h"

#include <cmath>
#include <string>

#include "value/emit.h"
#include "value/float_text.h"

namespace keldra {

size_t number_display_text(Number n, char* out) {
  return n.is_int() ? format_int64(n.int_value(), out) : format_display_float(n.float_value(), out);
}

bool number_fmt(Number n, TextSink& sink) {
  char buf[kDisplayFloatTextMax];
  return sink.write(buf, number_display_text(n, buf));
}

std::string_view value_to_text(const ArenaValue& v, Arena& arena, WatchArg watch) {
  switch (v.kind()) {
    case ValueKind::Null: return {};
    case ValueKind::Bool: return v.as_bool() ? std::string_view("true") : std::string_view("false");
    case ValueKind::String: return v.as_string();
    case ValueKind::Number: {
      Number n = v.as_number();
      if (n.is_float() && !std::isfinite(n.float_value())) return static_null_text()->as_string();
      char buf[kDisplayFloatTextMax];
      return arena.copy_text(std::string_view(buf, number_display_text(n, buf)));
    }
    default: {
      std::string json;
      // A failed write is reported through the watch alone; whatever `json` holds is still
      // returned.
      if (!write_json(v, json)) (*watch).mark();
      return arena.copy_text(json);
    }
  }
}


}  // namespace keldra
