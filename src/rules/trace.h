// The recorder of a traced evaluation: one step per evaluation of a
// non-literal node, in the order the nodes finished (a node's step follows
// the steps of everything it evaluated).
//
// A step holds JSON text only (the scope's data as the node saw it, and its
// value or error text), so the steps outlive the evaluation's arena and take
// no more memory than the document they make. Values are written in their
// tagged form (write_tagged_json): objects with sorted, unique keys,
// date-times as {"datetime": text}, durations as {"timestamp": text}.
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

// The longest trace document written (256 MiB, under the longest string V8
// can make); a longer one is replaced by a short document that says so.
inline constexpr uint64_t kMaxTraceDocumentBytes = 268435456;

struct TraceStep {
  uint32_t step_id = 0;  // position in the recording, from 0
  uint32_t node_id = 0;  // for a shared node, the id of the node it wraps
  // The JSON text of the data of the scope the node ran in, taken before it
  // was charged: the root data, the current item, a reduce step's current
  // element (not the accumulator) or the value a `try` handler caught.
  std::string context = "null";
  std::optional<std::string> result;  // the JSON text of the node's value; absent when it failed
  std::optional<std::string> error;  // the failure's display text; present exactly when it failed
  // The innermost open iteration when the step was recorded.
  std::optional<IterationPair> iteration;
};

// Appends the step's object as the trace document holds it:
// {"step_id","node_id","context","result","error","iteration_index"?,"iteration_total"?}.
void write_trace_step(const TraceStep& step, std::string& out);
// The bytes write_trace_step appends.
uint64_t trace_step_bytes(const TraceStep& step);

// Attached to an EvalContext for one traced run. A trace grows with node
// evaluations times the size of their scope data, so the recorder counts the
// bytes its steps take in the document (a snapshot as soon as it is taken,
// since its step will hold it), measuring each value before it writes it.
// Once they would pass `max_bytes` it drops what it has and records nothing
// more: the document could not be written anyway.
class Tracer final : public TraceRecorder {
 public:
  explicit Tracer(uint64_t max_bytes = kMaxTraceDocumentBytes) : max_bytes_(max_bytes) {}

  void begin_node(const ArenaValue& current_data) override;
  void end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) override;

  const std::vector<TraceStep>& steps() const noexcept { return steps_; }
  // The steps passed the limit: none are kept.
  bool overflowed() const noexcept { return overflowed_; }
  // Some snapshot met data nested too deep for the thread's stack: the
  // steps hold null at its deepest levels, and the run is to fail.
  bool stack_exhausted() const noexcept { return watch_.hit(); }
  // Moves the steps out; whatever else the tracer holds is dropped.
  std::vector<TraceStep> take_steps() noexcept;

 private:
  // Adds to the bytes counted; past the limit, drops everything.
  void count(uint64_t bytes);
  // Drops everything and records nothing more.
  void overflow();
  // The JSON text of `v` into `out`, when it fits the bytes left to count;
  // false (having overflowed) when it does not.
  bool snapshot(const ArenaValue& v, std::string& out);

  std::vector<TraceStep> steps_;
  // The snapshots of the nodes begun and not yet ended, innermost last.
  std::vector<std::string> open_;
  uint32_t next_step_id_ = 0;
  uint64_t max_bytes_;
  // The steps' bytes in the document (with their separating commas) and the
  // open snapshots'.
  uint64_t bytes_ = 0;
  bool overflowed_ = false;
  StackWatch watch_;
};

}  // namespace keldra
