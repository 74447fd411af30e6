/*
 * Exercises EvalContext through its scopes, its operation counter and its memo slots. The guard
 * tests take a Snapshot, enter and leave scopes, and compare a second Snapshot with the first.
 * Frames refer to values by address, so the root and the items are constants at namespace scope
 * that outlast the contexts under test. The last two tests use no guard: one charges operations up
 * to and past a budget, the other stores at growing indexes.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "rules/arena/context/eval_context.h"

namespace keldra {
namespace {

// What leaving a scope has to put back. The frame stack is compared by size, not by contents.
struct Snapshot {
  ScopeFrameKind kind;
  const ArenaValue* data;
  size_t stack;
  uint32_t depth;
};
Snapshot snap(const EvalContext& c) { return {c.current_frame.kind, c.current_frame.data, c.frame_stack.size(), c.depth}; }
void expect_same(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.data, b.data);
  EXPECT_EQ(a.stack, b.stack);
  EXPECT_EQ(a.depth, b.depth);
}

const ArenaValue kRoot = ArenaValue::integer(100);
const ArenaValue kItems[3] = {ArenaValue::integer(0), ArenaValue::integer(1), ArenaValue::integer(2)};

TEST(ScopeGuard, TopLevelDataIsTheRoot) {
  EvalContext ctx(&kRoot, kNoBudget, true);
  EXPECT_EQ(ctx.current_data(), &kRoot);
  EXPECT_TRUE(ctx.current_frame.is_none());
}

TEST(ScopeGuard, NestedIterationsWithAndWithoutFrameTracking) {
  // Both modes must agree on depth and current data; with tracking on, entering the inner scope
  // also pushes the outer item's frame.
  for (bool track : {false, true}) {
    EvalContext ctx(&kRoot, kNoBudget, track);
    const Snapshot before = snap(ctx);
    {
      ScopeGuard outer(ctx);
      for (uint64_t i = 0; i < 3; ++i) {
        outer.install(ScopeFrame::item(i, &kItems[i]));
        EXPECT_EQ(ctx.depth, 1u);
        EXPECT_EQ(ctx.current_data(), &kItems[i]);
        // The outermost scope (no frame) is never pushed.
        EXPECT_TRUE(ctx.frame_stack.empty());
        // Destroyed at the end of each pass, which brings depth back from 2 to 1 and empties the
        // stack before outer installs the next item.
        ScopeGuard inner(ctx);
        inner.install(ScopeFrame::entry(0, &kRoot, "k"));
        inner.install(ScopeFrame::entry(1, &kItems[0], "m"));  // later items overwrite in place
        EXPECT_EQ(ctx.depth, 2u);
        EXPECT_EQ(ctx.current_frame.key(), "m");
        if (track) {
          ASSERT_EQ(ctx.frame_stack.size(), 1u);
          EXPECT_EQ(ctx.frame_stack[0].data, &kItems[i]);  // the outer item's frame
          EXPECT_EQ(ctx.frame_stack[0].index, i);
        } else {
          EXPECT_TRUE(ctx.frame_stack.empty());
        }
      }
      EXPECT_EQ(ctx.depth, 1u);
    }
    expect_same(snap(ctx), before);
  }
}

TEST(ScopeGuard, UnarmedAndDoubleReleaseChangeNothing) {
  EvalContext ctx(&kRoot, kNoBudget, true);
  const Snapshot before = snap(ctx);
  {
    ScopeGuard empty_input(ctx);  // an empty input never installs
  }
  expect_same(snap(ctx), before);
  ScopeGuard g(ctx);
  g.install(ScopeFrame::plain(&kItems[1]));
  g.release();
  // A second release must not pop or count down again, or depth would fall below its starting
  // value.
  g.release();
  expect_same(snap(ctx), before);
}

TEST(ScopeGuard, RestoresWhenAFailureUnwinds) {
  EvalContext ctx(&kRoot, kNoBudget, true);
  ScopeGuard outer(ctx);
  outer.install(ScopeFrame::reduce_step(&kItems[0], &kItems[1]));
  // Taken with outer armed, so the inner guard must return to the reduce frame at depth 1, not to
  // the top level.
  const Snapshot before = snap(ctx);
  try {
    ScopeGuard inner(ctx);
    inner.install(ScopeFrame::item(0, &kItems[2]));
    throw OutOfMemory();
  } catch (const std::bad_alloc&) {
  }
  expect_same(snap(ctx), before);
  EXPECT_EQ(ctx.current_frame.accumulator, &kItems[1]);
}

TEST(ChargeOperations, SaturatesAndFailsPastTheBudget) {
  EvalContext ctx(&kRoot, 5, false);
  EXPECT_TRUE(charge_operations(ctx, 5).has_value());
  EXPECT_EQ(ctx.op_count, 5u);
  // 5 + 2 = 7 is past the budget of 5, while the charge that reached exactly 5 passed.
  auto r = charge_operations(ctx, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(r.error().kind.budget().budget, 5u);
  EXPECT_EQ(r.error().kind.budget().spent, 7u);
  EXPECT_EQ(ctx.op_count, 7u);  // the counter keeps the failed charge

  EvalContext unbounded(&kRoot, kNoBudget, false);
  unbounded.op_count = kNoBudget - 1;
  EXPECT_TRUE(charge_operations(unbounded, 10).has_value());
  EXPECT_EQ(unbounded.op_count, kNoBudget);
  // The product is 2^80, which a plain 64-bit multiplication would wrap to 0.
  EXPECT_TRUE(charge_operations(unbounded, saturating_mul(uint64_t{1} << 40, uint64_t{1} << 40)).has_value());
  EXPECT_EQ(unbounded.op_count, kNoBudget);
}

TEST(MemoSlots, GrowBeyondTheInlineEight) {
  MemoSlots slots;
  EXPECT_EQ(slots.get(0), nullptr);
  slots.store(3, &kItems[0]);
  // The size is the highest stored index plus one; the skipped slots 0 to 2 read as null.
  EXPECT_EQ(slots.size(), 4u);
  EXPECT_FALSE(slots.spilled());
  EXPECT_EQ(slots.get(2), nullptr);
  slots.store(7, &kItems[1]);
  EXPECT_FALSE(slots.spilled());
  // Index 20 needs 21 slots, so the values at 3 and 7 have to survive the move out of the inline
  // eight.
  slots.store(20, &kItems[2]);
  EXPECT_TRUE(slots.spilled());
  EXPECT_EQ(slots.get(3), &kItems[0]);
  EXPECT_EQ(slots.get(7), &kItems[1]);
  EXPECT_EQ(slots.get(20), &kItems[2]);
  EXPECT_EQ(slots.get(19), nullptr);
  EXPECT_EQ(slots.get(21), nullptr);
  slots.store(3, &kItems[2]);  // overwrite
  EXPECT_EQ(slots.get(3), &kItems[2]);
}

}  // namespace
}  // namespace keldra
