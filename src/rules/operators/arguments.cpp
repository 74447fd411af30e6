#include "rules/operators/arguments.h"

#include <cmath>

#include "rules/arena/value/data_path.h"
#include "rules/error/stack_error.h"
#include "value/text_form.h"
#include "value/written_size.h"

namespace keldra {

Expected<int64_t, WholeNumberFailure> whole_number(const ArenaValue& value) noexcept {
  if (!value.is_number()) return unexpected(WholeNumberFailure::NotANumber);
  const Number n = value.as_number();
  if (const std::optional<int64_t> i = integral_number(n)) return *i;
  const double x = n.float_value();
  if (!std::isfinite(x) || x != std::trunc(x)) return unexpected(WholeNumberFailure::NotWhole);
  return unexpected(WholeNumberFailure::OutOfRange);
}

Result<uint64_t> container_text_bytes(const ArenaValue& container) {
  const ExactSize measured = exact_written_size(container, WrittenForm::Text);
  if (measured.stack_exhausted) return unexpected(data_too_deep_for_stack_error());
  return measured.size.bytes;
}

Result<std::string_view> charged_text(const ArenaValue& value, EvalContext& ctx, Arena& arena) {
  if (value.is_array() || value.is_object()) {
    // Charged by its measured length before the text is made.
    KELDRA_TRY_ASSIGN(const uint64_t bytes, container_text_bytes(value));
    KELDRA_TRY(charge_byte_cost(ctx, bytes));
    return value_to_text(value, arena);
  }
  const std::string_view text = value_to_text(value, arena);
  KELDRA_TRY(charge_byte_cost(ctx, text.size()));
  return text;
}

}  // namespace keldra
