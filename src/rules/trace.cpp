#include "rules/trace.h"

#include <string_view>
#include <utility>

#include "value/emit.h"
#include "value/float_text.h"
#include "value/json_text.h"
#include "value/written_size.h"

namespace keldra {

namespace {

// Counts the bytes of the pieces put; cannot fail.
struct CountOut {
  uint64_t bytes = 0;
  bool put(const char*, size_t n) {
    bytes += n;
    return true;
  }
};

template <class Out>
void put_text(Out& out, std::string_view s) {
  out.put(s.data(), s.size());
}

template <class Out>
void put_uint(Out& out, uint64_t u) {
  char buf[kIntegerTextMax];
  out.put(buf, format_uint64(u, buf));
}

// The step's object with `context` and `result` for the texts of its values.
template <class Out>
void append_step(const TraceStep& step, std::string_view context, std::string_view result, Out& out) {
  put_text(out, "{\"step_id\":");
  put_uint(out, step.step_id);
  put_text(out, ",\"node_id\":");
  put_uint(out, step.node_id);
  put_text(out, ",\"context\":");
  put_text(out, context);
  put_text(out, ",\"result\":");
  put_text(out, result);
  put_text(out, ",\"error\":");
  if (step.error)
    (void)put_json_string(out, step.error->data(), step.error->size());
  else
    put_text(out, "null");
  if (step.iteration) {
    put_text(out, ",\"iteration_index\":");
    put_uint(out, step.iteration->index);
    put_text(out, ",\"iteration_total\":");
    put_uint(out, step.iteration->total);
  }
  put_text(out, "}");
}

std::string_view result_text(const TraceStep& step) { return step.result ? std::string_view(*step.result) : "null"; }

}  // namespace

void write_trace_step(const TraceStep& step, std::string& out) {
  StringOut o{out};
  append_step(step, step.context, result_text(step), o);
}

uint64_t trace_step_bytes(const TraceStep& step) {
  CountOut count;
  append_step(step, step.context, result_text(step), count);
  return count.bytes;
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
