#include "rules/eval/pending_entry.h"

namespace keldra {

// Names the operator from its id.
EvalResult operator_not_built(OperatorId id) {
  return unexpected(invalid_operator_error(ErrorText::borrowed(operator_name(id))));
}

// The parameter hides the function `operator_name` used above; callers pass string literals.
EvalResult node_kind_not_built(std::string_view operator_name) {
  return unexpected(invalid_operator_error(ErrorText::borrowed(operator_name)));
}

}  // namespace keldra
