#include "rules/trace.h"

#include <utility>

#include "value/json_bridge.h"

namespace keldra {

void Tracer::begin_node(const ArenaValue& current_data) {
  open_.push_back(arena_to_json_value_tagged(current_data, watch_));
}

void Tracer::end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) {
  TraceStep step;
  step.step_id = next_step_id_++;  // wraps, as a 32-bit count does
  step.node_id = node_id;
  // The evaluator pairs every end with a begin; an unpaired end keeps a null context.
  if (!open_.empty()) {
    step.context = std::move(open_.back());
    open_.pop_back();
  }
  if (outcome.has_value())
    step.result = arena_to_json_value_tagged(**outcome, watch_);
  else
    step.error = eval_error_text(outcome.error());
  if (const IterationPair* it = innermost_iteration()) step.iteration = *it;
  steps_.push_back(std::move(step));
}

std::vector<TraceStep> Tracer::take_steps() noexcept {
  open_.clear();
  iterations.clear();
  return std::move(steps_);
}

}  // namespace keldra
