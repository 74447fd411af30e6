// The evaluation entry of every builtin operator, declared from the operator
// table. Each operator group defines its entries in its own source file;
// the evaluator's dispatch (eval_node.cpp) calls them.
//
// An entry receives its node's argument nodes unevaluated (`args`, `argc`),
// evaluates them through `eval_node` (per item through
// `eval_iteration_body`) in the order and number its operator defines, may
// charge more operations with `charge_operations`, and returns its value or
// the first error it does not handle, without annotating it (the caller's
// `eval_node` does). It leaves the context's scope fields and `try_depth` as
// it found them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules/engine/operator_table.h"
#include "rules/eval/eval_node.h"

namespace keldra {

// The shapes of `CallShape`.
#define KELDRA_ENTRY_PARAMS_Standard \
  const CompiledNode *args, size_t argc, EvalContext &ctx, const EngineCore &engine, Arena &arena
#define KELDRA_ENTRY_PARAMS_InputForm                                                                      \
  const CompiledNode *args, size_t argc, ArrayInputForm input_form, EvalContext &ctx, const EngineCore &engine, \
      Arena &arena
// `is_or`: 0 for `and`, 1 for `or`.
#define KELDRA_ENTRY_PARAMS_AndOr \
  const CompiledNode *args, size_t argc, EvalContext &ctx, const EngineCore &engine, Arena &arena, int is_or
#define KELDRA_ENTRY_PARAMS_ArenaOnly Arena &arena

#define KELDRA_DECLARE_OPERATOR_ENTRY(variant, entry, call, ...) EvalResult entry(KELDRA_ENTRY_PARAMS_##call);
KELDRA_OPERATOR_TABLE(KELDRA_DECLARE_OPERATOR_ENTRY)
#undef KELDRA_DECLARE_OPERATOR_ENTRY

}  // namespace keldra
