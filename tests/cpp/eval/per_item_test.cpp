/*
 * Runs small compiled nodes with a step recorder as the context's tracer and checks which steps it
 * receives and what state a run leaves behind. A test builds an engine, then a Direct that holds
 * the data, the arena and the context, and sets the tracer on that context before calling iterate
 * or eval. The recorder keeps finished steps in one list and the iterations still open in another,
 * so an entry left in the second would show a loop that did not clean up.
 */
#include <gtest/gtest.h>

#include "eval/eval_fixture.h"

namespace keldra {
namespace {

using namespace evaltest;

TEST(PerItem, TracedStepsCarryTheirIteration) {
  EngineCore engine = engine_with({{"item", current_item_op()}});
  CompiledNode body = custom(1, "item", {}, &engine);
  Direct d("[5,6,7]");
  TestRecorder rec;
  d.ctx->tracer = &rec;
  ASSERT_TRUE(iterate(body, d.data, *d.ctx, engine, d.arena).has_value());
  ASSERT_EQ(rec.steps.size(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(rec.steps[i].has_iteration);
    EXPECT_EQ(rec.steps[i].iteration.index, i);
    EXPECT_EQ(rec.steps[i].iteration.total, 3u);
    // Items 5, 6 and 7 sit at indexes 0, 1 and 2, so 5 + i is the text of the item.
    EXPECT_EQ(rec.steps[i].data, std::to_string(5 + i));  // the snapshot is the item
  }
  EXPECT_TRUE(rec.iterations.empty());
}

TEST(PerItem, LiteralBodyIsNeitherChargedNorTraced) {
  EngineCore engine = engine_default();
  CompiledNode body = lit(1, "true");
  Direct d("[1,2]");
  TestRecorder rec;
  d.ctx->tracer = &rec;
  // The loop still has to succeed over both items, though its body counts no operation and records
  // no step.
  ASSERT_TRUE(iterate(body, d.data, *d.ctx, engine, d.arena).has_value());
  EXPECT_TRUE(rec.steps.empty());
  EXPECT_TRUE(rec.iterations.empty());
  EXPECT_EQ(d.ctx->op_count, 0u);
}

TEST(PerItem, FailingBodyLeavesScopeAndIterationsAsTheyWere) {
  int seen = 0;
  // The first item passes and the second fails, so a count of 2 afterwards shows that the third
  // was never evaluated.
  auto op = std::make_shared<TestOp>([&](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
    if (++seen == 2) return unexpected(type_error("second"));
    return static_true();
  });
  EngineCore engine = engine_with({{"op", op}});
  CompiledNode body = custom(1, "op", {}, &engine);
  for (bool traced : {false, true}) {
    seen = 0;
    Direct d("[1,2,3]", kNoBudget, /*track=*/true);
    TestRecorder rec;
    if (traced) d.ctx->tracer = &rec;
    // Pushed in the untraced pass too, where the recorder is not attached and must simply stay as
    // it is.
    rec.push_iteration(9, 10);  // an enclosing iteration
    // Already inside one scope, so the loop's frame replaces a real one.
    ScopeGuard outer(*d.ctx);
    outer.install(ScopeFrame::plain(&d.data));
    auto r = iterate(body, d.data, *d.ctx, engine, d.arena);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(d.ctx->current_frame.kind, ScopeFrameKind::Data);
    EXPECT_TRUE(d.ctx->frame_stack.empty());
    EXPECT_EQ(d.ctx->depth, 1u);
    ASSERT_EQ(rec.iterations.size(), 1u);
    EXPECT_EQ(rec.iterations[0].index, 9u);
  }
}

TEST(PerItem, TracedSharedSubexpressionRunsEveryTime) {
  auto sum = sum_op();
  EngineCore engine = engine_with({{"sum", sum}});
  auto occurrence = [&] { return shared(0, custom(2, "sum", nodes(lit(1, "1")), &engine)); };
  CompiledNode node = CompiledNode::array(3, nodes(occurrence(), occurrence()));
  Direct d("null");
  TestRecorder rec;
  d.ctx->tracer = &rec;
  // Both occurrences carry the shared index 0, yet the operator runs twice and no slot is created.
  // The children's steps come before the array's, and the literals add none.
  EXPECT_EQ(text_of(d.eval(node, engine)), "[1,1]");
  EXPECT_EQ(sum->calls.load(), 2);
  EXPECT_EQ(d.ctx->slots.size(), 0u);
  ASSERT_EQ(rec.steps.size(), 3u);
  EXPECT_EQ(rec.steps[0].id, 2u);  // the wrapped node's id
  EXPECT_EQ(rec.steps[1].id, 2u);
  EXPECT_EQ(rec.steps[2].id, 3u);
}

TEST(PerItem, TracedThrowInsideTryCarriesItsValue) {
  EngineCore engine = engine_default();
  Direct d("null");
  TestRecorder rec;
  d.ctx->tracer = &rec;
  // Sets the context as it would be inside a try, without building one; the thrown value must then
  // travel in the error and not stay pending in the context.
  d.ctx->try_depth = 1;
  auto r = d.eval(throw_node(1, "\"x\""), engine);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(json_text(r.error().kind.thrown_value()), "\"x\"");
  EXPECT_EQ(d.ctx->pending_thrown, nullptr);
  ASSERT_EQ(rec.steps.size(), 1u);
  EXPECT_EQ(rec.steps[0].id, 1u);
}

TEST(PerItem, BudgetFailureIsTracedWithItsOperator) {
  EngineCore engine = engine_with({{"sum", sum_op()}});
  // With a budget of 0 the first charge already exceeds it, and the failed call must still leave
  // one step.
  Direct d("null", 0);
  TestRecorder rec;
  d.ctx->tracer = &rec;
  EXPECT_FALSE(d.eval(custom(4, "sum", {}, &engine), engine).has_value());
  ASSERT_EQ(rec.steps.size(), 1u);
  EXPECT_EQ(rec.steps[0].outcome,
            "Operation budget exceeded: 1 operations charged against a budget of 0 (in operator: sum)");
}

}  // namespace
}  // namespace keldra
