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
//
// The tree's expressions and the pointers grow with the rule's size times its
// depth, so the document's length is computed first, from the records, in
// time linear in their size. A document longer than the limit is not written:
// the fallback document takes its place, with keys in ascending order:
//   {"error":"the trace could not be serialised: trace document exceeds N bytes",
//    "expression_tree":{"children":[],"expression":"","id":0},"result":null,"steps":[]}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rules/error/result.h"
#include "rules/node/compiled_program.h"
#include "rules/node_serialize.h"
#include "rules/trace.h"

namespace keldra {

struct TraceOutput {
  std::vector<TraceStep> steps;
  // The document would pass the limit: the tracer passed it (and kept no
  // steps), or the result's text alone does.
  bool too_long = false;
  // No nodes when the run ended before the tree was built: the empty node
  // (id 0, no expression, no children) is written.
  ExpressionTree expression_tree;
  // The result as compact JSON text, or the run's error.
  Result<std::string> outcome = std::string("null");
  // The program compiled for the trace; null when reading or compiling the
  // rule failed. The node pointers are its pointers in the written form.
  const CompiledProgram* program = nullptr;
};

// The document, or the fallback document when it would be longer than
// `max_bytes`.
std::string trace_to_json(const TraceOutput& output, uint64_t max_bytes = kMaxTraceDocumentBytes);

}  // namespace keldra
