/*
 * Prices and charges the reading of a value, converts it to a double, and builds the error for a
 * value that is not a number. Pricing parses no text: it goes by kind, length and, for a one-entry
 * object, the key. The conversion takes no context, so it cannot charge or raise; an empty result
 * is left for the caller to handle.
 */
#include "rules/operators/numeric_reading.h"

#include "value/numeric_text.h"

namespace keldra {

uint64_t reading_cost(const ArenaValue& value) noexcept {
  if (value.is_string()) return byte_cost(value.string_size());
  // The size test also guards the access to entry 0 below, which an empty object lacks.
  if (!value.is_object() || value.object_size() != 1) return 0;
  const ObjectEntry& e = value.object_data()[0];
  if (!e.value.is_string() || (e.key() != "datetime" && e.key() != "timestamp")) return 0;
  return byte_cost(e.value.string_size());
}

Result<void> charge_reading_long(EvalContext& ctx, const ArenaValue& value) noexcept {
  const uint64_t cost = reading_cost(value);
  if (cost == 0) return {};
  return charge_operations(ctx, cost);
}

std::optional<double> can_coerce_to_number(const ArenaValue& value, const NumericCoercion& coercion) noexcept {
  switch (value.kind()) {
    case ValueKind::Number: return value.as_number().to_f64();
    case ValueKind::String:
      if (value.string_size() == 0) {
        // `reject_non_numeric` overrides the permissive flag here, as it does for null and
        // booleans; numbers and non-empty texts consult neither.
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
