#include "rules/operators/arguments.h"

#include <cmath>

#include "rules/arena/value/data_path.h"
#include "rules/error/stack_error.h"
#include "value/stack_limit.h"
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

namespace {

// Adds to `total` a lower bound of the text of `v`, and answers whether
// `total` is still within `limit`; the walk stops as soon as it is not.
// Each value it visits adds at least one byte, so it visits at most
// `limit` + 1 of them. A stack too small for the nesting sets `deep`.
bool add_text_lower_bound(const ArenaValue& v, uint64_t limit, uint64_t& total, uintptr_t stack_limit, bool& deep) {
  switch (v.kind()) {
    case ValueKind::String: total += v.as_string().size() + 2; break;
    case ValueKind::Array: {
      const std::span<const ArenaValue> items = v.as_array();
      total += 2 + (items.empty() ? 0 : items.size() - 1);
      if (total > limit) return false;
      if (stack_below(stack_limit)) [[unlikely]] {
        deep = true;
        return false;
      }
      for (const ArenaValue& item : items)
        if (!add_text_lower_bound(item, limit, total, stack_limit, deep)) return false;
      break;
    }
    case ValueKind::Object: {
      const std::span<const ObjectEntry> entries = v.as_object();
      total += 2 + (entries.empty() ? 0 : entries.size() - 1);
      if (total > limit) return false;
      if (stack_below(stack_limit)) [[unlikely]] {
        deep = true;
        return false;
      }
      for (const ObjectEntry& entry : entries) {
        total += entry.key().size() + 3;  // the key's quotes and the colon
        if (total > limit || !add_text_lower_bound(entry.value, limit, total, stack_limit, deep)) return false;
      }
      break;
    }
    default: total += 1;
  }
  return total <= limit;
}

}  // namespace

Result<std::optional<uint64_t>> container_text_bytes_within(const ArenaValue& value, uint64_t limit) {
  if (value.is_array() || value.is_object()) {
    uint64_t total = 0;
    bool deep = false;
    if (!add_text_lower_bound(value, limit, total, thread_stack_limit(), deep)) {
      if (deep) return unexpected(data_too_deep_for_stack_error());
      return std::optional<uint64_t>();
    }
  }
  // Within the bound: the exact length, measured over what the walk met (a
  // tensor's from its shape and element type).
  KELDRA_TRY_ASSIGN(const uint64_t bytes, container_text_bytes(value));
  if (bytes > limit) return std::optional<uint64_t>();
  return std::optional<uint64_t>(bytes);
}

Result<std::string_view> charged_text(const ArenaValue& value, EvalContext& ctx, Arena& arena) {
  if (value.is_array() || value.is_object() || value.is_tensor()) {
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
