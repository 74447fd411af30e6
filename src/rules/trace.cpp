#include "rules/trace.h"

#include <string_view>
#include <utility>

#include "value/float_text.h"
#include "value/json_bridge.h"
#include "value/json_text.h"

namespace keldra {

namespace {

void put_uint(std::string& out, uint64_t u) {
  char buf[kIntegerTextMax];
  out.append(buf, format_uint64(u, buf));
}

void put_string(std::string& out, std::string_view s) {
  StringOut o{out};
  put_json_string(o, s.data(), s.size());
}

// The text "null" that a step without its snapshot holds in its place.
constexpr uint64_t kNullBytes = 4;

}  // namespace

bool write_trace_step(const TraceStep& step, std::string& out) {
  out.append("{\"step_id\":");
  put_uint(out, step.step_id);
  out.append(",\"node_id\":");
  put_uint(out, step.node_id);
  out.append(",\"context\":");
  bool whole = write_json_value(step.context, out);
  out.append(",\"result\":");
  if (step.result)
    whole = write_json_value(*step.result, out) && whole;
  else
    out.append("null");
  out.append(",\"error\":");
  if (step.error)
    put_string(out, *step.error);
  else
    out.append("null");
  if (step.iteration) {
    out.append(",\"iteration_index\":");
    put_uint(out, step.iteration->index);
    out.append(",\"iteration_total\":");
    put_uint(out, step.iteration->total);
  }
  out.push_back('}');
  return whole;
}

void Tracer::count(uint64_t bytes) {
  bytes_ += bytes;
  if (bytes_ <= max_bytes_) return;
  overflowed_ = true;
  std::vector<TraceStep>().swap(steps_);
  std::vector<Open>().swap(open_);
  std::string().swap(scratch_);
}

void Tracer::begin_node(const ArenaValue& current_data) {
  if (overflowed_) return;
  Open open{arena_to_json_value_tagged(current_data, watch_), 0};
  scratch_.clear();
  if (!write_json_value(open.snapshot, scratch_)) watch_.mark();
  open.bytes = scratch_.size();
  open_.push_back(std::move(open));
  count(open_.back().bytes);
}

void Tracer::end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) {
  if (overflowed_) return;
  TraceStep step;
  step.step_id = next_step_id_++;  // wraps, as a 32-bit count does
  step.node_id = node_id;
  if (outcome.has_value())
    step.result = arena_to_json_value_tagged(**outcome, watch_);
  else
    step.error = eval_error_text(outcome.error());
  if (const IterationPair* it = innermost_iteration()) step.iteration = *it;
  // Measured while the context is still null; the snapshot's bytes were
  // counted when it was taken.
  scratch_.clear();
  if (!write_trace_step(step, scratch_)) watch_.mark();
  const uint64_t separator = steps_.empty() ? 0 : 1;
  // The evaluator pairs every end with a begin; an unpaired end keeps a null context.
  uint64_t snapshot_bytes = kNullBytes;
  if (!open_.empty()) {
    step.context = std::move(open_.back().snapshot);
    snapshot_bytes = open_.back().bytes;
    open_.pop_back();
    bytes_ -= snapshot_bytes;
  }
  steps_.push_back(std::move(step));
  count(separator + scratch_.size() - kNullBytes + snapshot_bytes);
}

std::vector<TraceStep> Tracer::take_steps() noexcept {
  open_.clear();
  iterations.clear();
  return std::move(steps_);
}

}  // namespace keldra
