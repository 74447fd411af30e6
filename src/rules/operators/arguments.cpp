#include "rules/operators/arguments.h"

#include <cmath>

#include "rules/arena/value/data_path.h"
#include "value/text_form.h"

namespace keldra {

Expected<int64_t, WholeNumberFailure> whole_number(const ArenaValue& value) noexcept {
  if (!value.is_number()) return unexpected(WholeNumberFailure::NotANumber);
  const Number n = value.as_number();
  if (const std::optional<int64_t> i = integral_number(n)) return *i;
  const double x = n.float_value();
  if (!std::isfinite(x) || x != std::trunc(x)) return unexpected(WholeNumberFailure::NotWhole);
  return unexpected(WholeNumberFailure::OutOfRange);
}

Result<std::string_view> charged_text(const ArenaValue& value, EvalContext& ctx, Arena& arena) {
  const std::string_view text = value_to_text(value, arena);
  KELDRA_TRY(charge_byte_cost(ctx, text.size()));
  return text;
}

}  // namespace keldra
