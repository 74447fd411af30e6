#include "bind/typed_result.h"

#include <cmath>
#include <cstdint>

#include "value/emit.h"

namespace keldra {
namespace {

constexpr int64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1

// The JSON type of a written text, by its first byte.
std::string_view type_of_text(std::string_view text) {
  const char first = text.empty() ? '\0' : text.front();
  switch (first) {
    case '"': return "string";
    case '[': return "array";
    case '{': return "object";
    case 't':
    case 'f': return "boolean";
    case 'n': return "null";
    default: return "number";
  }
}

// The kinds of the system's own have no JSON type of their own: they are
// classified by the text the writer gives them.
std::string_view written_type(const ArenaValue& value) {
  size_t room = 16;
  if (value.is_datetime()) room = 22;
  if (value.is_tensor()) room = 48 + 4 * ((value.as_tensor().byte_len + 2) / 3);
  std::string text;
  text.reserve(room);
  (void)write_json(value, text);  // a scalar: no nesting to run out of stack on
  return type_of_text(text);
}

Unexpected<std::string> mismatch(std::string_view what, const ArenaValue& value) {
  std::string message = "result is not ";
  message.append(what);
  message.append(" (got ");
  message.append(json_type_name(value));
  message.push_back(')');
  return Unexpected<std::string>{std::move(message)};
}

}  // namespace

std::string_view json_type_name(const ArenaValue& value) {
  switch (value.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "boolean";
    case ValueKind::Number: return "number";
    case ValueKind::String: return "string";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
    case ValueKind::DateTime:
    case ValueKind::Duration:
    case ValueKind::Tensor: break;
  }
  return written_type(value);
}

TypedResult<bool> expect_bool_result(const ArenaValue& value) {
  if (value.is_bool()) return value.as_bool();
  return mismatch("a boolean", value);
}

TypedResult<double> expect_number_result(const ArenaValue& value) {
  if (value.is_number()) return value.as_number().to_f64();
  return mismatch("a number", value);
}

TypedResult<double> expect_safe_integer_result(const ArenaValue& value) {
  if (!value.is_number()) return mismatch("a safe integer", value);
  const Number n = value.as_number();
  int64_t i = 0;
  if (n.is_int()) {
    i = n.int_value();
  } else {
    const double f = n.float_value();
    // f - trunc(f) is NaN for the infinities, so they fail the second test.
    const bool whole = !std::isnan(f) && f - std::trunc(f) == 0.0 && std::isfinite(f);
    if (!whole || f >= 9223372036854775808.0 || f < -9223372036854775808.0) return mismatch("a safe integer", value);
    i = static_cast<int64_t>(f);
  }
  if (i < -kMaxSafeInteger || i > kMaxSafeInteger) return mismatch("a safe integer", value);
  return static_cast<double>(i);
}

}  // namespace keldra
