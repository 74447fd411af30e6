// `throw` and `try`: the thrown value of every kind, light and full throws,
// attempts and the handler, the value a handler sees for each kind of
// failure, budgets that no `try` catches, the context as `try` leaves it,
// the charges and the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval/eval_fixture.h"
#include "heap_count.h"
#include "operators/frames_fixture.h"
#include "operators/rule_run.h"
#include "rules/operators/error_handling.h"
#include "value/datetime.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

// ---- throw ----

TEST(Throw, ThrownValues) {
  run_cases({
      {R"({"throw":"E1"})", R"(Thrown: {"type":"E1"})"},
      {R"({"throw":[]})", R"(Thrown: {"type":"null"})"},
      {R"({"throw":[null]})", R"(Thrown: {"type":"null"})"},
      {R"({"throw":true})", R"(Thrown: {"type":"boolean"})"},
      {R"({"throw":3})", R"(Thrown: {"type":"number"})"},
      {R"({"throw":2.5})", R"(Thrown: {"type":"number"})"},
      {R"({"throw":[[1]]})", R"(Thrown: {"type":"array"})"},
      {R"({"throw":{"var":"a"}})", R"(Thrown: {"type":"array"})", R"({"a":[]})"},
      {R"({"throw":{"var":"s"}})", R"(Thrown: {"type":"x"})", R"({"s":"x"})"},
      {R"({"throw":{"var":"s"}})", R"(Thrown: {"type":""})", R"({"s":""})"},
      {R"({"throw":{"var":"e"}})", R"(Thrown: {"code":7,"type":"x"})", R"({"e":{"code":7,"type":"x"}})"},
      {R"({"throw":{"var":"e"}})", R"(Thrown: {"code":7})", R"({"e":{"code":7}})"},
      {R"({"throw":{"var":"e"}})", R"(Thrown: {})", R"({"e":{}})"},
      // A one-key object naming an operator is that operator's call.
      {R"({"throw":{"type":"x"}})", R"(Thrown: {"type":"string"})"},
      {R"({"throw":{"throw":"inner"}})", R"(Thrown: {"type":"inner"})"},
      // Only the first argument is evaluated.
      {R"({"throw":["a",{"var":"nope"}]})", R"(Thrown: {"type":"a"})", "{}", kMissingError},
      {R"({"throw":{"var":"nope"}})", "Variable not found: nope", "{}", kMissingError},
  });
}

// Date-times, durations and tensors, which only computations and the host
// put into data.
TEST(Throw, KindNames) {
  Arena arena;
  const uint64_t shape[1] = {2};
  const uint8_t bytes[2] = {1, 2};
  const TensorView view{shape, 1, bytes, 2, DType::U8};
  const struct {
    ArenaValue value;
    const char* thrown;
  } rows[] = {
      {ArenaValue::datetime(parse_datetime("2024-01-01T00:00:00Z").value()), R"({"type":"datetime"})"},
      {ArenaValue::duration(Duration{90, 0}), R"({"type":"duration"})"},
      {ArenaValue::tensor(&view), R"({"type":"tensor"})"},
      {ArenaValue::float64(-0.0), R"({"type":"number"})"},
      {ArenaValue::boolean(false), R"({"type":"boolean"})"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(json_text(*thrown_object(row.value, arena)), row.thrown);
    EXPECT_EQ(json_text(owned_thrown_object(row.value)), row.thrown);
  }
  // A text is borrowed, never copied; an object is the value itself.
  const ArenaValue text = ArenaValue::string("oops");
  EXPECT_EQ(thrown_object(text, arena)->object_data()[0].value.as_string().data(), text.as_string().data());
  const ObjectEntry entry("code", ArenaValue::integer(7));
  const ArenaValue object = ArenaValue::object(&entry, 1);
  EXPECT_EQ(thrown_object(object, arena), &object);
}

// Outside `try`, and with a tracer, the error carries the value; inside an
// attempt without a tracer it waits in the context and the error carries null.
TEST(Throw, LightAndFullForms) {
  const EngineCore& engine = engine_for("", false);
  const char* data = R"({"e":{"code":7},"s":"x"})";
  const struct {
    const char* rule;
    const char* thrown;
  } rows[] = {
      {R"({"throw":{"var":"e"}})", R"({"code":7})"},
      {R"({"throw":{"var":"s"}})", R"({"type":"x"})"},
      {R"({"throw":"x"})", R"({"type":"x"})"},
      {R"({"throw":[2]})", R"({"type":"number"})"},
  };
  for (const auto& row : rows) {
    const CompiledProgram program = optest::compile(row.rule, engine);
    for (const bool in_try : {false, true}) {
      for (const bool traced : {false, true}) {
        optest::Frames f(data, false);
        optest::SilentTracer tracer;
        if (traced) f.ctx().tracer = &tracer;
        f.ctx().try_depth = in_try ? 1 : 0;
        EvalResult r = f.eval(program.root, engine);
        ASSERT_FALSE(r.has_value()) << row.rule;
        EXPECT_EQ(r.error().type(), ErrorType::Thrown);
        EXPECT_EQ(r.error().operator_name.view(), "throw");
        if (in_try && !traced) {
          EXPECT_TRUE(r.error().kind.thrown_value().is_null()) << row.rule;
          ASSERT_NE(f.ctx().pending_thrown, nullptr) << row.rule;
          EXPECT_EQ(json_text(*f.ctx().pending_thrown), row.thrown) << row.rule;
        } else {
          EXPECT_EQ(json_text(r.error().kind.thrown_value()), row.thrown) << row.rule;
          EXPECT_EQ(f.ctx().pending_thrown, nullptr) << row.rule;
        }
      }
    }
  }
  // A light throw of an object from the data leaves that object itself pending.
  const CompiledProgram program = optest::compile(R"({"throw":{"var":"e"}})", engine);
  optest::Frames f(data, false);
  f.ctx().try_depth = 1;
  EXPECT_FALSE(f.eval(program.root, engine).has_value());
  EXPECT_EQ(f.ctx().pending_thrown, &f.root()->object_data()[0].value);
}

// A thrown object is copied whole into its error, repeated keys included:
// an object that holds a key twice, each time with the object before, is
// refused by what the copy would hold (2^k objects), not by what a host's
// conversion keeps of it (k), before anything of it is copied.
TEST(Throw, AnObjectIsMeasuredAsItsCopyHoldsIt) {
  EngineSetup setup = default_engine_setup();
  setup.templating = true;
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  const char* rule = R"({"throw": {"reduce": [{"var": "items"},
      {"a": {"var": "accumulator"}, "a": {"var": "accumulator"}}, 0]}})";
  // The message shows the value as a host would see it.
  EXPECT_EQ(run_rule(rule, R"({"items": [1, 2]})", engine).text, R"(Thrown: {"a":{"a":0}})");
  std::string items = "[0";
  for (int i = 1; i < 21; ++i) items.append(",").append(std::to_string(i));
  const std::string data = std::string(R"({"items": )").append(items).append("]}");
  const uint64_t allocations = heaptest::heap_allocations_on_this_thread();
  const Outcome refused = run_rule(rule, data, engine);
  EXPECT_EQ(refused.text,
            "Configuration error: the thrown value would hold more than 1000000 values or 268435456 bytes of text");
  if (heaptest::heap_counting_available()) {
    EXPECT_LT(heaptest::heap_allocations_on_this_thread() - allocations, 1000u);
  }
}

// ---- try ----

TEST(Try, AttemptsAndHandler) {
  run_cases({
      {R"({"try":[]})", "null"},
      {R"({"try":5})", "5"},
      {R"({"try":[{"throw":"x"}]})", R"(Thrown: {"type":"x"})"},
      {R"({"try":[{"try":[{"throw":"inner"}]},{"var":"type"}]})", R"("inner")"},
      {R"({"try":[null,5]})", "null"},
      {R"({"try":[false,5]})", "false"},
      {R"({"try":[{"throw":"a"},{"throw":"b"},{"var":"type"}]})", R"("b")"},
      {R"({"try":[{"throw":"a"},2,{"throw":"h"}]})", "2"},
      {R"({"try":[{"throw":"a"},{"var":"s"},{"throw":"b"},"h"]})", R"("y")", R"({"s":"y"})"},
      {R"({"try":[{"var":"x"},"fallback"]})", R"("fallback")", "{}", kMissingError},
      {R"({"try":[{"var":"x"},"fallback"]})", "null", "{}"},
      {R"({"try":[{"throw":"a"},{"throw":"b"}]})", R"(Thrown: {"type":"b"})"},
      {R"({"try":[{"throw":"a"},5]})", "5"},
      // The handler's own failure is not caught by its `try`, but by an
      // enclosing one whose attempt it runs in.
      {R"({"try":[{"try":[{"throw":"a"},{"throw":"b"}]},{"var":"type"}]})", R"("b")"},
      {R"({"try":[{"try":[{"throw":"a"},{"throw":{"var":"type"}}]},{"var":"type"}]})", R"("a")"},
      // Paths in the handler read the caught value; outer levels the data around.
      {R"({"try":[{"throw":"a"},{"val":[[1],"d"]}]})", "4", R"({"d":4})"},
      {R"({"try":[{"throw":"a"},{"var":"d"}]})", "null", R"({"d":4})"},
  });
}

// The value a handler sees, by the failure it catches.
TEST(Try, CaughtValues) {
  run_cases({
      {R"({"try":[{"throw":"oops"},{"var":"type"}]})", R"("oops")"},
      {R"({"try":[{"throw":{"var":"e"}},{"var":"code"}]})", "7", R"({"e":{"code":7}})"},
      {R"({"try":[{"throw":{"var":"e"}},{"var":""}]})", R"({"code":7,"type":"t"})", R"({"e":{"code":7,"type":"t"}})"},
      {R"({"try":[{"throw":[[1,2]]},{"var":""}]})", R"({"type":"array"})"},
      {R"({"try":[{"/":[1,"x"]},{"var":""}]})", R"({"type":"NaN"})"},
      {R"({"try":[{"nope":[1]},{"var":""}]})", R"({"type":"Unknown Operator"})"},
      {R"({"try":[{"abs":"x"},{"var":""}]})", R"({"type":"Invalid Arguments"})"},
      {R"({"try":[{"var":"v.w"},{"var":""}]})", R"({"type":"Variable not found: v.w"})", "{}", kMissingError},
  });
}

// BudgetExceeded is never caught: not from an attempt, not from the charge
// of an attempt node, not from a handler, at any depth of `try`.
TEST(Try, BudgetsAreNeverCaught) {
  const EngineCore& engine = engine_for("", false);
  const char* rule = R"({"try":[{"try":[{"try":[{"missing":{"var":"l"}},"h1"]},"h2"]},"h3"]})";
  const char* data = R"({"l":["a","b","c","d"]})";
  const CompiledProgram program = optest::compile(rule, engine);
  const optest::Outcome ok = optest::run_once(engine, program, data);
  EXPECT_EQ(ok.text, R"(["a","b","c","d"])");
  EXPECT_EQ(ok.ops, 9u);
  for (uint64_t budget = 0; budget < 9; ++budget) {
    const optest::Outcome over = optest::run_once(engine, program, data, budget);
    EXPECT_EQ(over.error.type(), ErrorType::BudgetExceeded) << budget << ": " << over.text;
    // The ids collected stay: the failing node's, then every enclosing `try`.
    EXPECT_EQ(over.error.path.back(), node_id_of(program.root)) << budget;
  }
  const Outcome one = run_rule(R"({"try":[{"throw":"x"},0]})", "null", engine, 1);
  EXPECT_EQ(one.text, "Operation budget exceeded: 2 operations charged against a budget of 1");
  EXPECT_EQ(run_rule(R"({"try":[{"throw":"x"},0]})", "null", engine, 2).text, "0");
  EXPECT_EQ(run_rule(R"({"try":[{"throw":"x"},{"var":"type"}]})", "null", engine, 2).text,
            "Operation budget exceeded: 3 operations charged against a budget of 2");
}

// A failure leaving `try` names the handler's nodes and the `try`, never
// the attempts it caught.
TEST(Try, FailureKeepsOnlyItsOwnNodes) {
  const EngineCore& engine = engine_for("", false);
  const CompiledProgram program = optest::compile(R"({"try":[{"throw":"a"},{"throw":"b"}]})", engine);
  const optest::Outcome out = optest::run_once(engine, program, "null");
  const std::vector<CompiledNode>& args = program.root.args();
  EXPECT_EQ(out.error.path, (std::vector<uint32_t>{node_id_of(args[1]), node_id_of(program.root)}));
  EXPECT_EQ(out.error.operator_name.view(), "throw");
}

// Whatever `try` gives, it leaves the try depth, the frame, the frame stack
// and the scope depth as it found them; when it gives a value, no node ids
// and nothing pending either.
TEST(Try, LeavesTheContextAsItFoundIt) {
  const EngineCore& engine = engine_for("", false);
  const struct {
    const char* rule;
    bool ok;
  } rows[] = {
      {R"({"try":[{"throw":"a"},{"throw":"b"},{"var":"type"}]})", true},
      {R"({"try":[{"throw":"a"},7]})", true},
      {R"({"try":[{"throw":"a"},{"var":"x"},"h"]})", true},
      {R"({"try":[{"/":[1,"x"]},{"try":[{"throw":"c"},{"var":"type"}]}]})", true},
      {R"({"try":[{"throw":"a"},{"throw":"b"}]})", false},
      {R"({"try":[{"throw":"a"},{"try":[{"throw":"c"}]}]})", false},
      {R"({"try":[{"throw":"a"},{"missing":[["a","b","c","d","e","f","g","h","i","j"]]}]})", false},
  };
  for (const auto& row : rows) {
    const CompiledProgram program = optest::compile(row.rule, engine);
    for (const uint32_t outer_try : {0u, 2u}) {
      optest::Frames f(R"({"x":1})", true, 12);
      f.plain("[1]").plain(R"({"in":"scope"})");
      EvalContext& ctx = f.ctx();
      ctx.try_depth = outer_try;
      const ScopeFrame frame = ctx.current_frame;
      const size_t stack = ctx.frame_stack.size();
      const uint32_t depth = ctx.depth;
      EvalResult r = f.eval(program.root, engine);
      EXPECT_EQ(r.has_value(), row.ok) << row.rule;
      EXPECT_EQ(ctx.try_depth, outer_try) << row.rule;
      EXPECT_EQ(ctx.current_frame.data, frame.data) << row.rule;
      EXPECT_EQ(ctx.frame_stack.size(), stack) << row.rule;
      EXPECT_EQ(ctx.depth, depth) << row.rule;
      if (row.ok) {
        EXPECT_TRUE(ctx.error_node_ids.empty()) << row.rule;
        EXPECT_EQ(ctx.pending_thrown, nullptr) << row.rule;
      } else {
        EXPECT_EQ(ctx.error_node_ids.back(), node_id_of(program.root)) << row.rule;
      }
    }
  }
}

// A handler that throws inside an enclosing attempt leaves its value
// pending, for the enclosing handler.
TEST(Try, HandlerThrowStaysPending) {
  const EngineCore& engine = engine_for("", false);
  const CompiledProgram program = optest::compile(R"({"try":[{"throw":"a"},{"throw":{"var":"type"}}]})", engine);
  optest::Frames f("null", false);
  f.ctx().try_depth = 1;
  EvalResult r = f.eval(program.root, engine);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().kind.thrown_value().is_null());
  ASSERT_NE(f.ctx().pending_thrown, nullptr);
  EXPECT_EQ(json_text(*f.ctx().pending_thrown), R"({"type":"a"})");
  EXPECT_EQ(f.ctx().try_depth, 1u);
}

// Each non-literal attempt, argument and handler costs one operation;
// literals nothing.
TEST(ErrorHandlingCharges, Operations) {
  expect_operations("", {
      {R"({"try":[{"throw":"x"},0]})", "null", 2},
      {R"({"try":[1,{"throw":"x"}]})", "null", 1},
      {R"({"try":[{"var":"a"}]})", R"({"a":1})", 2},
      {R"({"try":[{"throw":{"var":"s"}},{"var":"type"}]})", R"({"s":"x"})", 4},
      {R"({"try":[{"throw":"a"},{"throw":"b"},{"var":"type"}]})", "null", 4},
  });
  const EngineCore& engine = engine_for("", false);
  // `throw` of a literal costs its node, with or without further arguments;
  // of a computed value one more.
  for (const char* rule : {R"({"throw":"x"})", R"({"throw":["x",{"var":"y"}]})"})
    EXPECT_EQ(run_rule(rule, "{}", engine, 1).text, R"(Thrown: {"type":"x"})") << rule;
  EXPECT_EQ(run_rule(R"({"throw":{"var":"s"}})", R"({"s":"x"})", engine, 1).text,
            "Operation budget exceeded: 2 operations charged against a budget of 1");
  EXPECT_EQ(run_rule(R"({"throw":{"var":"s"}})", R"({"s":"x"})", engine, 2).text, R"(Thrown: {"type":"x"})");
}

// Traced: a step per non-literal node, post-order; the failed attempt's
// step holds its error, the handler's nodes see the caught value as their
// data, and the `try` step holds the handler's value.
TEST(ErrorHandlingTrace, StepsOfACatch) {
  const EngineCore& engine = engine_for("", false);
  const CompiledProgram program =
      optest::compile(R"({"try":[{"throw":{"var":"m"}},{"missing":["type","code"]}]})", engine);
  evaltest::TestRecorder recorder;
  const optest::Outcome out = optest::run_once(engine, program, R"({"m":"boom"})", kNoBudget, &recorder);
  EXPECT_EQ(out.text, R"(["code"])");
  const CompiledNode& attempt = program.root.args()[0];
  const std::vector<uint32_t> ids = {node_id_of(attempt.args()[0]), node_id_of(attempt),
                                     node_id_of(program.root.args()[1]), node_id_of(program.root)};
  ASSERT_EQ(recorder.steps.size(), ids.size());
  const char* data[] = {R"({"m":"boom"})", R"({"m":"boom"})", R"({"type":"boom"})", R"({"m":"boom"})"};
  const char* outcomes[] = {R"("boom")", R"(Thrown: {"type":"boom"} (in operator: throw))", R"(["code"])",
                            R"(["code"])"};
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(recorder.steps[i].id, ids[i]) << i;
    EXPECT_EQ(recorder.steps[i].data, data[i]) << i;
    EXPECT_EQ(recorder.steps[i].outcome, outcomes[i]) << i;
  }
}

}  // namespace
}  // namespace keldra
