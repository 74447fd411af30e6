// The recorder of a traced evaluation: one step per evaluation of a
// non-literal node, in the order the nodes finished (a node's step follows
// the steps of everything it evaluated).
//
// A step holds owned JSON only (the scope's data as the node saw it, and its
// value or error text), so the steps outlive the evaluation's arena. JSON
// objects in steps have sorted, unique keys, date-times are written as
// {"datetime": text}, durations as {"timestamp": text}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rules/arena/context/tracer.h"
#include "rules/error/result.h"
#include "value/json_value.h"
#include "value/stack_limit.h"
#include "value/value.h"

namespace keldra {

struct TraceStep {
  uint32_t step_id = 0;  // position in the recording, from 0
  uint32_t node_id = 0;  // for a shared node, the id of the node it wraps
  // The data of the scope the node ran in, taken before it was charged: the
  // root data, the current item, a reduce step's current element (not the
  // accumulator) or the value a `try` handler caught.
  JsonValue context;
  std::optional<JsonValue> result;   // the node's value; absent when it failed
  std::optional<std::string> error;  // the failure's display text; present exactly when it failed
  // The innermost open iteration when the step was recorded.
  std::optional<IterationPair> iteration;
};

// Attached to an EvalContext for one traced run. No limit on the number of
// steps: a trace grows with node evaluations times the size of their scope data.
class Tracer final : public TraceRecorder {
 public:
  void begin_node(const ArenaValue& current_data) override;
  void end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) override;

  const std::vector<TraceStep>& steps() const noexcept { return steps_; }
  // Some snapshot met data nested too deep for the thread's stack: the
  // steps hold null at its deepest levels, and the run is to fail.
  bool stack_exhausted() const noexcept { return watch_.hit(); }
  // Moves the steps out; whatever else the tracer holds is dropped.
  std::vector<TraceStep> take_steps() noexcept;

 private:
  std::vector<TraceStep> steps_;
  // The snapshots of the nodes begun and not yet ended, innermost last.
  std::vector<JsonValue> open_;
  uint32_t next_step_id_ = 0;
  StackWatch watch_;
};

}  // namespace keldra
