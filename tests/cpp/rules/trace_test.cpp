#include "rules/trace.h"

#include <gtest/gtest.h>

#include "eval/eval_fixture.h"

namespace keldra {
namespace {

using namespace evaltest;

std::string text(const std::string& v) { return v; }
std::string text(const std::optional<std::string>& v) { return v ? *v : "absent"; }

TEST(Tracer, StepsArePostOrderWithSortedSnapshotsAndResults) {
  const EngineCore engine = engine_default();
  // [a, [b], 7]: the literal records nothing.
  CompiledNode inner = CompiledNode::array(3, nodes(root_var(2, {key("b")})));
  CompiledNode root = CompiledNode::array(4, nodes(root_var(1, {key("a")}), std::move(inner), lit(5, "7")));
  Direct d(R"({"b":{"y":1,"x":2},"a":1.5})");
  Tracer tracer;
  d.ctx->tracer = &tracer;
  ASSERT_TRUE(d.eval(root, engine).has_value());
  const auto& steps = tracer.steps();
  ASSERT_EQ(steps.size(), 4u);
  const uint32_t ids[] = {1, 2, 3, 4};
  const char* results[] = {"1.5", R"({"x":2,"y":1})", R"([{"x":2,"y":1}])", R"([1.5,[{"x":2,"y":1}],7])"};
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i].step_id, i);
    EXPECT_EQ(steps[i].node_id, ids[i]);
    EXPECT_EQ(text(steps[i].context), R"({"a":1.5,"b":{"x":2,"y":1}})");
    EXPECT_EQ(text(steps[i].result), results[i]);
    EXPECT_FALSE(steps[i].error);
    EXPECT_FALSE(steps[i].iteration);
  }
}

TEST(Tracer, AFailureIsRecordedAtEveryNodeItLeaves) {
  EngineConfig config = default_engine_config();
  config.missing_var = MissingVar::Error;
  const EngineCore engine = engine_with({{"wrap", sum_op()}}, config);
  CompiledNode root = custom(2, "wrap", nodes(root_var(1, {key("nope")})), &engine);
  Direct d(R"({"a":1})");
  Tracer tracer;
  d.ctx->tracer = &tracer;
  ASSERT_FALSE(d.eval(root, engine).has_value());
  const auto& steps = tracer.steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].node_id, 1u);
  EXPECT_EQ(steps[1].node_id, 2u);
  for (const TraceStep& s : steps) {
    EXPECT_FALSE(s.result);
    EXPECT_EQ(s.error, "Variable not found: nope (in operator: var)");
    EXPECT_EQ(text(s.context), R"({"a":1})");
  }
}

TEST(Tracer, StepsInsideAnIterationCarryTheInnermostPair) {
  // Per outer item, `inner` iterates the item's own list with `item`.
  const CompiledNode item_body = custom(1, "item", {});  // looked up by name
  const EngineCore* engine_ptr = nullptr;
  auto inner = std::make_shared<TestOp>(
      [&](std::span<const ArenaValue* const>, EvalContext& ctx, Arena& arena) -> EvalResult {
        return iterate(item_body, *ctx.current_data(), ctx, *engine_ptr, arena);
      });
  const EngineCore engine = engine_with({{"item", current_item_op()}, {"inner", inner}});
  engine_ptr = &engine;
  const CompiledNode body = custom(2, "inner", {}, &engine);
  Direct d("[[5],[6,7]]");
  Tracer tracer;
  d.ctx->tracer = &tracer;
  ASSERT_TRUE(iterate(body, d.data, *d.ctx, engine, d.arena).has_value());
  struct Want {
    uint32_t node, index, total;
    const char* context;
  };
  const Want want[] = {{1, 0, 1, "5"}, {2, 0, 2, "[5]"}, {1, 0, 2, "6"}, {1, 1, 2, "7"}, {2, 1, 2, "[6,7]"}};
  const auto& steps = tracer.steps();
  ASSERT_EQ(steps.size(), std::size(want));
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].node_id, want[i].node) << i;
    ASSERT_TRUE(steps[i].iteration) << i;
    EXPECT_EQ(steps[i].iteration->index, want[i].index) << i;
    EXPECT_EQ(steps[i].iteration->total, want[i].total) << i;
    EXPECT_EQ(text(steps[i].context), want[i].context) << i;
  }
  EXPECT_TRUE(tracer.iterations.empty());
}

TEST(Tracer, SnapshotsTakeTheFramesData) {
  const EngineCore engine = engine_with({{"sum", sum_op()}});
  Direct d(R"({"root":true})");
  Arena& a = d.arena;
  const ArenaValue* current = arena_cell(a, ArenaValue::integer(3));
  const ArenaValue* accumulator = arena_cell(a, ArenaValue::integer(100));
  const ScopeFrame frames[] = {ScopeFrame::none(), ScopeFrame::item(0, current),
                               ScopeFrame::entry(0, current, "k"), ScopeFrame::reduce_step(current, accumulator),
                               ScopeFrame::plain(current)};
  const char* want[] = {R"({"root":true})", "3", "3", "3", "3"};
  Tracer tracer;
  d.ctx->tracer = &tracer;
  for (const ScopeFrame& f : frames) {
    d.ctx->current_frame = f;
    ASSERT_TRUE(d.eval(custom(1, "sum", {}, &engine), engine).has_value());
  }
  ASSERT_EQ(tracer.steps().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(text(tracer.steps()[i].context), want[i]) << i;
}

TEST(Tracer, TakingTheStepsEmptiesTheTracer) {
  const EngineCore engine = engine_default();
  Direct d(R"({"a":1})");
  Tracer tracer;
  d.ctx->tracer = &tracer;
  ASSERT_TRUE(d.eval(root_var(1, {key("a")}), engine).has_value());
  tracer.push_iteration(0, 1);  // left open, as an aborted run might leave it
  std::vector<TraceStep> steps = tracer.take_steps();
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(text(steps[0].result), "1");
  EXPECT_TRUE(tracer.steps().empty());
  EXPECT_TRUE(tracer.iterations.empty());
}

// The steps as the document holds them, with their separating commas.
uint64_t written_bytes(const std::vector<TraceStep>& steps) {
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i != 0) out += ',';
    write_trace_step(steps[i], out);
  }
  return out.size();
}

// The tracer counts its steps' bytes exactly: a limit of their size keeps
// them all, one byte less keeps none and records nothing more.
TEST(Tracer, StopsOnceItsStepsPassTheLimit) {
  const EngineCore engine = engine_default();
  CompiledNode inner = CompiledNode::array(3, nodes(root_var(2, {key("b")})));
  CompiledNode root = CompiledNode::array(4, nodes(root_var(1, {key("a")}), std::move(inner), lit(5, "7")));
  const char* data = R"({"b":{"y":"\n","x":[2.5,null]},"a":-1})";
  uint64_t bytes = 0;
  {
    Direct d(data);
    Tracer tracer;
    d.ctx->tracer = &tracer;
    ASSERT_TRUE(d.eval(root, engine).has_value());
    bytes = written_bytes(tracer.steps());
  }
  for (const uint64_t limit : {bytes, bytes - 1}) {
    Direct d(data);
    Tracer tracer(limit);
    d.ctx->tracer = &tracer;
    ASSERT_TRUE(d.eval(root, engine).has_value()) << "the evaluation itself goes on";
    EXPECT_EQ(tracer.overflowed(), limit < bytes) << limit;
    EXPECT_EQ(tracer.steps().size(), limit < bytes ? 0u : 4u) << limit;
  }
}

// A snapshot counts as soon as it is taken: nodes that have begun and not
// ended yet pass the limit before any step is recorded.
TEST(Tracer, OpenSnapshotsCountTowardsTheLimit) {
  Arena arena;
  const auto data = parse_json_arena(R"(["0123456789"])", arena);  // 16 bytes of JSON
  ASSERT_TRUE(data.has_value());
  Tracer tracer(40);
  tracer.begin_node(*data);
  tracer.begin_node(*data);
  EXPECT_FALSE(tracer.overflowed());
  tracer.begin_node(*data);
  EXPECT_TRUE(tracer.overflowed());
  for (int i = 0; i < 3; ++i) tracer.end_node(1, static_null());
  EXPECT_TRUE(tracer.steps().empty());
}

}  // namespace
}  // namespace keldra
