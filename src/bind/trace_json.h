// The trace document: one compact JSON text holding a traced run's result or
// error, the rule's expression tree, every recorded step, the structured
// error and the JSON pointer of every compiled node.
//
//   {"result":..., "expression_tree":{"id","expression","children"},
//    "steps":[{"step_id","node_id","context","result","error",
//              "iteration_index"?,"iteration_total"?}...],
//    "error":...?, "structured_error":{...}?, "pointers":{"id":pointer}?}
//
// Members come in exactly this order. "error" and "structured_error" appear
// only for a failed run, "pointers" exactly when a program was compiled.
// The result is the engine's own JSON text (insertion order, date-times as
// quoted text); step values are JsonValues (sorted keys, tagged date-times).
#pragma once

#include <string>
#include <vector>

#include "rules/error/result.h"
#include "rules/node/compiled_program.h"
#include "rules/node_serialize.h"
#include "rules/trace.h"
#include "value/stack_limit.h"

namespace keldra {

struct TraceOutput {
  std::vector<TraceStep> steps;
  // The empty node (id 0, no expression, no children) when the run ended
  // before the tree was built.
  ExpressionTreeNode expression_tree;
  // The result as compact JSON text, or the run's error.
  Result<std::string> outcome = std::string("null");
  // The program compiled for the trace; null when reading or compiling the
  // rule failed. The node pointers come from its locations.
  const CompiledProgram* program = nullptr;
};

std::string trace_to_json(const TraceOutput& output);

// One expression tree node and, recursively, its children; below the levels
// the thread's stack holds, nothing more is written and `watch` is marked.
void expression_node_serialize(const ExpressionTreeNode& node, std::string& out, StackWatch& watch);

}  // namespace keldra
