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
  std::vector<StepValues>().swap(unwritten_);
  std::vector<Open>().swap(open_);
  sizes_ = StorageMemo<uint64_t>();
}

void Tracer::count(uint64_t bytes) {
  bytes_ = bytes > UINT64_MAX - bytes_ ? UINT64_MAX : bytes_ + bytes;
  if (bytes_ > max_bytes_) overflow();
}

namespace {

// What names a value the tracer keeps the size of: its storage, count and
// kind; none for values measured in a moment (scalars, short texts).
struct SizeKey {
  const void* storage = nullptr;
  uint64_t count = 0;
  uint64_t kind = 0;
};

// Texts this long are kept by their storage.
constexpr size_t kKeptTextBytes = 256;

SizeKey size_key(const ArenaValue& v) noexcept {
  switch (v.kind()) {
    case ValueKind::Array:
      if (v.array_size() != 0) return {v.array_data(), v.array_size(), static_cast<uint64_t>(ValueKind::Array)};
      break;
    case ValueKind::Object:
      if (v.object_size() != 0) return {v.object_data(), v.object_size(), static_cast<uint64_t>(ValueKind::Object)};
      break;
    case ValueKind::String:
      if (v.string_size() >= kKeptTextBytes)
        return {v.string_data(), v.string_size(), static_cast<uint64_t>(ValueKind::String)};
      break;
    default: break;
  }
  return {};
}

}  // namespace

uint64_t Tracer::measured(ArenaValue& v) {
  const SizeKey key = size_key(v);
  if (key.storage != nullptr) {
    if (const uint64_t* known = sizes_.find(key.storage, key.count, key.kind)) return *known;
  }
  const ExactSize size = exact_written_size(v, WrittenForm::Tagged);
  if (size.stack_exhausted) {
    watch_.mark();  // the run is to fail; null stands in for the value
    v = ArenaValue::null();
    return 4;
  }
  if (key.storage != nullptr) sizes_.insert(key.storage, key.count, key.kind, size.size.bytes);
  return size.size.bytes;
}

void Tracer::begin_node(const ArenaValue& current_data) {
  if (overflowed_) return;
  ArenaValue value = current_data;
  const uint64_t bytes = measured(value);
  open_.push_back(Open{value, bytes});
  count(bytes);
}

void Tracer::end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) {
  if (overflowed_) return;
  TraceStep step;
  step.step_id = next_step_id_++;  // wraps, as a 32-bit count does
  step.node_id = node_id;
  StepValues values{ArenaValue::null(), ArenaValue::null()};
  uint64_t values_bytes = 0;
  if (outcome.has_value()) {
    values.result = **outcome;
    values_bytes += measured(values.result);
  } else {
    step.error = eval_error_text(outcome.error());
  }
  if (const IterationPair* it = innermost_iteration()) step.iteration = *it;
  // The evaluator pairs every end with a begin; an unpaired end keeps a null
  // context. The snapshot's bytes were counted when it was taken.
  uint64_t context_bytes = 4;
  if (!open_.empty()) {
    values.context = open_.back().value;
    context_bytes = open_.back().bytes;
    open_.pop_back();
    bytes_ -= context_bytes;
  }
  // The step's object around its two values, which count as they are written.
  const std::string_view result_text = outcome.has_value() ? std::string_view() : std::string_view("null");
  CountOut frame;
  append_step(step, std::string_view(), result_text, frame);
  const uint64_t bytes = (steps_.empty() ? 0 : 1) + frame.bytes + context_bytes + values_bytes;
  steps_.push_back(std::move(step));
  unwritten_.push_back(values);
  count(bytes);
}

void Tracer::write_recorded() {
  const size_t from = steps_.size() - unwritten_.size();
  for (size_t i = 0; i < unwritten_.size(); ++i) {
    TraceStep& step = steps_[from + i];
    step.context.clear();
    if (!write_tagged_json(unwritten_[i].context, step.context)) watch_.mark();
    if (!step.error) {
      std::string text;
      if (!write_tagged_json(unwritten_[i].result, text)) watch_.mark();
      step.result = std::move(text);
    }
  }
  std::vector<StepValues>().swap(unwritten_);
}

const std::vector<TraceStep>& Tracer::steps() {
  write_recorded();
  return steps_;
}

std::vector<TraceStep> Tracer::take_steps() {
  write_recorded();
  open_.clear();
  iterations.clear();
  sizes_ = StorageMemo<uint64_t>();
  return std::move(steps_);
}

}  // namespace keldra
