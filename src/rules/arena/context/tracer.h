// The hook through which a traced evaluation watches every node.
//
// An evaluation with a tracer calls `begin_node` before it charges a
// non-literal node, with the context's current data, and `end_node` after the
// node with its id and outcome. Calls nest like the nodes do, so a recorder
// pairs each `end_node` with the latest open `begin_node`. The iterating
// operators push the item being evaluated onto `iterations` around each body
// evaluation; a step reads the innermost pair.
#pragma once

#include <cstdint>
#include <vector>

#include "rules/error/result.h"
#include "value/value.h"

namespace keldra {

struct IterationPair {
  uint32_t index;  // position of the item, from 0
  uint32_t total;  // number of items being iterated
};

class TraceRecorder {
 public:
  virtual ~TraceRecorder() = default;

  virtual void begin_node(const ArenaValue& current_data) = 0;
  // `outcome` is only read; an error already carries its operator name.
  virtual void end_node(uint32_t node_id, const Result<const ArenaValue*>& outcome) = 0;

  void push_iteration(uint32_t index, uint32_t total) { iterations.push_back({index, total}); }
  void pop_iteration() noexcept {
    if (!iterations.empty()) iterations.pop_back();
  }
  const IterationPair* innermost_iteration() const noexcept {
    return iterations.empty() ? nullptr : &iterations.back();
  }

  // Innermost last.
  std::vector<IterationPair> iterations;
};

}  // namespace keldra
