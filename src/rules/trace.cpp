#include "rules/trace.h"

#include <string_view>
#include <utility>

#include "value/emit.h"
#include "value/float_text.h"
#include "value/json_text.h"
#include "value/written_size.h"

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

// The step's object with `context` and `result` for the texts of its values.
void append_step(const TraceStep& step, std::string_view context, std::string_view result, std::string& out) {
  out.append("{\"step_id\":");
  put_uint(out, step.step_id);
  out.append(",\"node_id\":");
  put_uint(out, step.node_id);
  out.append(",\"context\":");
  out.append(context);
  out.append(",\"result\":");
  out.append(result);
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
}

std::string_view result_text(const TraceStep& step) { return step.result ? std::string_view(*step.result) : "null"; }

}  // namespace

void write_trace_step(const TraceStep& step, std::string& out) { append_step(step, step.context, result_text(step), out); }

uint64_t trace_step_bytes(const TraceStep& step) {
  // The step's own parts are short: written with empty texts for its values.
  std::string frame;
  append_step(step, {}, {}, frame);
  return frame.size() + step.context.size() + result_text(step).size();
}

void Tracer::overflow() {
  overflowed_ = true;
  std::vector<TraceStep>().swap(steps_);
  std::vector<std::string>().swap(open_);
}

void Tracer::count(uint64_t bytes) {
  bytes_ += bytes;
  if (bytes_ > max_bytes_) overflow();
}

bool Tracer::snapshot(const ArenaValue& v, std::string& out) {
  // Counted bytes never pass the limit while the tracer records.
  switch (check_written_size(v, WrittenForm::Tagged, {.bytes = max_bytes_ - bytes_})) {
    case SizeVerdict::Within:
      break;
    case SizeVerdict::StackExhausted:
      watch_.mark();  // the run is to fail; the text stands in for the value
      out = "null";
      return true;
    default:
      overflow();
      return false;
  }
  if (!write_tagged_json(v, out)) watch_.mark();
  return true;
}

void Tracer::begin_node(const ArenaValue& current_data) {
  if (overflowed_) return;
  std::string text;
  if (!snapshot(current_data, text)) return;
  const uint64_t bytes = text.size();
  open_.push_back(std::move(text));
  count(bytes);
}

void Tracer::end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) {
  if (overflowed_) return;
  TraceStep step;
  step.step_id = next_step_id_++;  // wraps, as a 32-bit count does
  step.node_id = node_id;
  if (outcome.has_value()) {
    std::string text;
    if (!snapshot(**outcome, text)) return;
    step.result = std::move(text);
  } else {
    step.error = eval_error_text(outcome.error());
  }
  if (const IterationPair* it = innermost_iteration()) step.iteration = *it;
  // The evaluator pairs every end with a begin; an unpaired end keeps a null
  // context. The snapshot's bytes were counted when it was taken.
  if (!open_.empty()) {
    step.context = std::move(open_.back());
    open_.pop_back();
    bytes_ -= step.context.size();
  }
  const uint64_t bytes = (steps_.empty() ? 0 : 1) + trace_step_bytes(step);
  steps_.push_back(std::move(step));
  count(bytes);
}

std::vector<TraceStep> Tracer::take_steps() noexcept {
  open_.clear();
  iterations.clear();
  return std::move(steps_);
}

}  // namespace keldra
