// The state of one evaluation: scopes, memo slots, the failing node path,
// the operation counter and budget, the tracer, the depth counters and the
// stack bound.
//
// One context per evaluation, on one thread; it refers to the data, the
// arena and the program and owns none of them. Setting one up allocates
// nothing on the heap.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "rules/arena/context/memo_slots.h"
#include "rules/arena/context/tracer.h"
#include "rules/arena/value/scope_frame.h"
#include "rules/error/result.h"
#include "value/stack_limit.h"
#include "value/value.h"

namespace keldra {

inline constexpr uint64_t kNoBudget = std::numeric_limits<uint64_t>::max();

struct EvalContext {
  EvalContext(const ArenaValue* root, uint64_t budget, bool track) noexcept
      : root_data(root), op_budget(budget), stack_limit(thread_stack_limit()), track_frames(track) {}
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;

  // Values of shared subexpressions, by slot; filled once per evaluation.
  MemoSlots slots;
  // The innermost scope, and the enclosing frames that scope-opening
  // operators saved (only while `track_frames` is set).
  ScopeFrame current_frame;
  std::vector<ScopeFrame> frame_stack;
  // Ids of the nodes a failure has left so far, innermost first.
  std::vector<uint32_t> error_node_ids;
  const ArenaValue* root_data;
  // The value of a throw inside `try`, kept here instead of in the error.
  const ArenaValue* pending_thrown = nullptr;
  // Operations charged so far (saturating) and the budget (kNoBudget = none).
  uint64_t op_count = 0;
  uint64_t op_budget;
  // The evaluating thread's stack bound (stack_limit.h), read once here so
  // that each level of the evaluation compares against it and nothing more.
  uintptr_t stack_limit;
  TraceRecorder* tracer = nullptr;
  // Open scopes, and `try` arguments under protection.
  uint32_t depth = 0;
  uint32_t try_depth = 0;
  bool track_frames;

  // The data a plain path reads: the current frame's data, else the root.
  const ArenaValue* current_data() const noexcept {
    return current_frame.is_none() ? root_data : current_frame.data;
  }
};

// Adds `n` operations (saturating); fails with BudgetExceeded when the
// counter then passes the budget. The counter keeps its new value either way.
[[nodiscard]] inline Result<void> charge_operations(EvalContext& ctx, uint64_t n) noexcept {
  uint64_t next;
  if (__builtin_add_overflow(ctx.op_count, n, &next)) next = kNoBudget;
  ctx.op_count = next;
  if (next > ctx.op_budget) [[unlikely]]
    return unexpected(budget_exceeded_error(ctx.op_budget, next));
  return {};
}

// a * b, saturating: the charge for work that multiplies two counts.
constexpr uint64_t saturating_mul(uint64_t a, uint64_t b) noexcept {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kNoBudget : r;
}

inline void context_slot_store(EvalContext& ctx, uint16_t slot, const ArenaValue* value) {
  ctx.slots.store(slot, value);
}

// The scope an iterating operator opens, restored on every way out (a
// destructor, so an unwinding allocation failure restores it too).
//
//   ScopeGuard guard(ctx);
//   for each item: first ? guard.install(frame) : guard.update(frame); body...
//
// An empty input never installs, and a guard that never installed restores
// nothing.
class ScopeGuard {
 public:
  explicit ScopeGuard(EvalContext& ctx) noexcept : ctx_(&ctx) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() { release(); }

  bool armed() const noexcept { return armed_; }

  // Makes `frame` current, saving the frame it replaces (pushed onto the
  // frame stack when outer levels are tracked and it is a real frame).
  void install(const ScopeFrame& frame) {
    if (armed_) {
      update(frame);
      return;
    }
    saved_ = ctx_->current_frame;
    if (!saved_.is_none() && ctx_->track_frames) ctx_->frame_stack.push_back(saved_);
    ctx_->current_frame = frame;
    ctx_->depth += 1;
    armed_ = true;
  }
  // The next item's frame, written in place: stack and depth stay.
  void update(const ScopeFrame& frame) noexcept { ctx_->current_frame = frame; }

  // Puts the saved frame back; a second call does nothing.
  void release() noexcept {
    if (!armed_) return;
    armed_ = false;
    ctx_->current_frame = saved_;
    if (!saved_.is_none() && ctx_->track_frames && !ctx_->frame_stack.empty()) ctx_->frame_stack.pop_back();
    ctx_->depth -= 1;
  }

 private:
  EvalContext* ctx_;
  ScopeFrame saved_;
  bool armed_ = false;
};

}  // namespace keldra
