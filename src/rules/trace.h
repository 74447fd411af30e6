// The recorder of a traced evaluation: one step per evaluation of a
// non-literal node, in the order the nodes finished (a node's step follows
// the steps of everything it evaluated).
//
// A step holds JSON text only (the scope's data as the node saw it, and its
// value or error text), so the steps outlive the evaluation's arena and take
// no more memory than the document they make; the recorder writes those
// texts once the run is over and the steps are known to fit the document. Values are written in their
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
#include "value/storage_memo.h"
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
// evaluations times the size of their scope data, and a value may share its
// parts, so that its text is far longer than the memory it takes. The
// recorder therefore keeps the values themselves (a snapshot as soon as it
// is taken, since its step will hold it) and measures their texts instead
// of writing them: once the steps would pass `max_bytes` it drops what it
// has and records nothing more, the document could not be written anyway.
// The texts are written when the steps are asked for, once, while the
// evaluation's arena still holds the values.
//
// What the recorder relies on: a value an evaluation hands to it (a scope's
// data, a node's value) lies in the evaluation's arena, its data, its
// program or static memory, and neither it nor any part of it changes, moves
// or is given back to the arena before the arena is rewound (values are
// made whole before a node returns them, and only blocks no value refers to
// are given back). So a recorded value can be written later, and the size
// of one measured before can be taken again for the same value: the
// recorder keeps the sizes of the containers and long texts it measured, by
// their storage and count, for the run. Only the recorder writes and reads
// that table, from its own begin_node and end_node.
class Tracer final : public TraceRecorder {
 public:
  explicit Tracer(uint64_t max_bytes = kMaxTraceDocumentBytes) : max_bytes_(max_bytes) {}

  void begin_node(const ArenaValue& current_data) override;
  void end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) override;

  // The steps recorded so far, their values written: only while the
  // evaluation's arena still holds them.
  const std::vector<TraceStep>& steps();
  // The steps passed the limit: none are kept.
  bool overflowed() const noexcept { return overflowed_; }
  // Some value met data nested too deep for the thread's stack: the steps
  // hold null at its deepest levels, and the run is to fail.
  bool stack_exhausted() const noexcept { return watch_.hit(); }
  // The bytes the steps take in the document (with their separating
  // commas) and the open snapshots take, as counted.
  uint64_t counted_bytes() const noexcept { return bytes_; }
  // Moves the steps out, written as `steps` writes them; whatever else the
  // tracer holds is dropped.
  std::vector<TraceStep> take_steps();

 private:
  // The values of a step whose texts are not written yet.
  struct StepValues {
    ArenaValue context;
    ArenaValue result;  // when the step has no error
  };
  // A snapshot taken and not yet part of a step.
  struct Open {
    ArenaValue value;
    uint64_t bytes;
  };

  // Adds to the bytes counted; past the limit, drops everything.
  void count(uint64_t bytes);
  // Drops everything and records nothing more.
  void overflow();
  // The bytes of the tagged text of `v`; a value nested too deep for the
  // stack is replaced by null (and the run marked to fail).
  uint64_t measured(ArenaValue& v);
  // Writes the texts of the recorded steps.
  void write_recorded();

  // The steps; the last `unwritten_.size()` of them without their texts
  // yet, whose values are there.
  std::vector<TraceStep> steps_;
  std::vector<StepValues> unwritten_;
  std::vector<Open> open_;  // innermost last
  uint32_t next_step_id_ = 0;
  uint64_t max_bytes_;
  uint64_t bytes_ = 0;
  bool overflowed_ = false;
  StorageMemo<uint64_t> sizes_;  // tagged text bytes of containers and long texts, by storage, count and kind
  StackWatch watch_;
};

}  // namespace keldra
