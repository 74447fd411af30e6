#include "rules/trace.h"

#include <gtest/gtest.h>

#include <random>

#include "value/emit.h"
#include "value/written_size.h"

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

// Values as an evaluation hands them to the recorder: parts shared among
// the values made before, the same value met again, arrays, objects and
// texts that are views of one storage with other counts (so that storages
// collide in the recorder's table), long texts with escapes, floats.
class TracedValues {
 public:
  TracedValues(uint32_t seed, Arena& arena) : rng_(seed), arena_(arena) {
    for (int i = 0; i < 4; ++i) pool_.push_back(scalar());
  }

  ArenaValue next() {
    switch (pick(6)) {
      case 0: return pool_[pick(pool_.size())];  // met again
      case 1: return view_of(pool_[pick(pool_.size())]);
      case 2: return scalar();
      default: {
        // Kept to texts the test can write out whole.
        const ArenaValue v = container();
        if (exact_written_size(v, WrittenForm::Tagged).size.bytes > (1u << 13)) return scalar();
        pool_.push_back(v);
        return v;
      }
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  ArenaValue scalar() {
    switch (pick(5)) {
      case 0: return ArenaValue::integer(static_cast<int64_t>(pick(2000)) - 1000);
      case 1: return ArenaValue::float64(static_cast<double>(pick(1000)) / 7.0);
      case 2: return ArenaValue::null();
      case 3: {
        std::string s(256 + pick(600), 'x');
        for (size_t i = 0; i < s.size(); i += 1 + pick(50)) s[i] = "\"\n\\\x03"[pick(4)];
        return ArenaValue::string(arena_.copy_text(s));
      }
      default: return ArenaValue::string(std::string_view("ab\tc").substr(0, pick(5)));
    }
  }

  // The same storage with fewer items, bytes or entries.
  ArenaValue view_of(const ArenaValue& v) {
    if (v.is_array() && v.array_size() > 1) return ArenaValue::array(v.array_data(), 1 + pick(v.array_size() - 1));
    if (v.is_object() && v.object_size() > 1) return ArenaValue::object(v.object_data(), 1 + pick(v.object_size() - 1));
    if (v.is_string() && v.string_size() > 1) return ArenaValue::string(v.string_data(), 1 + pick(v.string_size() - 1));
    return v;
  }

  ArenaValue part() { return pick(4) == 0 ? scalar() : pool_[pool_.size() - 1 - pick(std::min<size_t>(pool_.size(), 5))]; }

  ArenaValue container() {
    const size_t n = 1 + pick(5);
    if (pick(2) == 0) {
      ArenaValue* items = arena_.alloc_array<ArenaValue>(n);
      for (size_t i = 0; i < n; ++i) items[i] = part();
      return ArenaValue::array(items, n);
    }
    static const char* const kKeys[] = {"b", "a", "c\n", "", "a"};
    ObjectEntry* entries = arena_.alloc_array<ObjectEntry>(n);
    for (size_t i = 0; i < n; ++i) entries[i] = ObjectEntry(kKeys[pick(std::size(kKeys))], part());
    return ArenaValue::object(entries, n);
  }

  std::mt19937 rng_;
  Arena& arena_;
  std::vector<ArenaValue> pool_;
};

std::string tagged(const ArenaValue& v) {
  std::string out;
  EXPECT_TRUE(write_tagged_json(v, out));
  return out;
}

// Nested begins and ends over random values, with failures and
// iterations: the texts the recorder writes once the run is over are those
// of the values when they were recorded, the bytes it counted as it went
// (from the sizes it keeps by storage) are the bytes of the steps, and a
// limit of exactly those bytes keeps them all while one byte less keeps
// none.
TEST(Tracer, CountsWhatItWritesLaterForValuesMetAgainAndViewsOfOneStorage) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    Arena arena;
    TracedValues values(seed, arena);
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    struct Event {
      bool begin;
      ArenaValue value;
      bool failed;   // an end's outcome
      bool iterate;  // a begin inside an iteration of its own
    };
    std::vector<Event> events;
    size_t open = 0;
    for (int i = 0; i < 300 || open > 0; ++i) {
      if (i < 300 && (open == 0 || pick(2) == 0)) {
        events.push_back({true, values.next(), false, pick(3) == 0});
        ++open;
      } else {
        events.push_back({false, values.next(), pick(8) == 0, false});
        --open;
      }
    }
    const EvalError failure = invalid_arguments_error("Invalid Arguments");
    auto run = [&](Tracer& tracer, std::vector<std::string>* want) {
      std::vector<std::string> contexts;
      uint32_t id = 0;
      for (const Event& e : events) {
        if (e.begin) {
          tracer.begin_node(e.value);
          if (want != nullptr) contexts.push_back(tagged(e.value));
          if (e.iterate) tracer.push_iteration(id, 7);
          continue;
        }
        const Result<const ArenaValue*> outcome =
            e.failed ? Result<const ArenaValue*>(unexpected(failure)) : Result<const ArenaValue*>(&e.value);
        tracer.end_node(++id, outcome);
        if (want != nullptr) {
          want->push_back(contexts.back());
          want->push_back(e.failed ? "absent" : tagged(e.value));
          contexts.pop_back();
        }
        tracer.pop_iteration();
      }
    };
    std::vector<std::string> want;
    Tracer tracer(UINT64_MAX);
    run(tracer, &want);
    const uint64_t counted = tracer.counted_bytes();
    const std::vector<TraceStep> steps = tracer.take_steps();
    ASSERT_EQ(steps.size() * 2, want.size()) << seed;
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(steps[i].context, want[2 * i]) << seed << " " << i;
      EXPECT_EQ(text(steps[i].result), want[2 * i + 1]) << seed << " " << i;
    }
    EXPECT_EQ(counted, written_bytes(steps)) << seed;
    for (const uint64_t limit : {counted, counted - 1}) {
      Tracer limited(limit);
      run(limited, nullptr);
      EXPECT_EQ(limited.overflowed(), limit < counted) << seed;
      EXPECT_EQ(limited.take_steps().size(), limit < counted ? 0u : steps.size()) << seed;
    }
  }
}

}  // namespace
}  // namespace keldra
