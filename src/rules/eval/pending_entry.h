// Entries of operator groups that are not built yet. Each such group has one
// file under pending/ defining its entries with these macros; building the
// group means deleting that file and defining the real entries in the
// group's own sources.
#pragma once

#include "rules/eval/kind_entries.h"
#include "rules/eval/operator_entries.h"

namespace keldra {

// InvalidOperator naming the operator: the dispatch never panics on an id.
EvalResult operator_not_built(OperatorId id);
// The same for node kinds that an operator group evaluates.
EvalResult node_kind_not_built(std::string_view operator_name);

}  // namespace keldra

#define KELDRA_PENDING_ENTRY(call, entry, variant) \
  EvalResult entry(KELDRA_ENTRY_PARAMS_##call) { return operator_not_built(OperatorId::variant); }
