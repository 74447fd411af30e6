#include "rules/operators/numeric_reading.h"

#include "value/numeric_text.h"

namespace keldra {

std::optional<double> can_coerce_to_number(const ArenaValue& value, const NumericCoercion& coercion) noexcept {
  switch (value.kind()) {
    case ValueKind::Number: return value.as_number().to_f64();
    case ValueKind::String:
      if (value.string_size() == 0) {
        if (coercion.empty_string_to_zero && !coercion.reject_non_numeric) return 0.0;
        return std::nullopt;
      }
      return parse_numeric_text(value.as_string());
    case ValueKind::Null:
      if (coercion.null_to_zero && !coercion.reject_non_numeric) return 0.0;
      return std::nullopt;
    case ValueKind::Bool:
      if (coercion.bool_to_number && !coercion.reject_non_numeric) return value.as_bool() ? 1.0 : 0.0;
      return std::nullopt;
    default: return std::nullopt;
  }
}

EvalError nan_error(EvalContext& ctx) {
  if (ctx.try_depth != 0 && ctx.tracer == nullptr) {
    ctx.pending_thrown = static_nan_object();
    return thrown_error(OwnedValue::null());
  }
  return thrown_error(owned_object_with_string("type", "NaN"));
}

}  // namespace keldra
