// Rules compiled from text and evaluated over data text, for the operator
// tests, under every setting that must not change their results:
// optimisation on and off, and the three arenas (a fresh one, a session's
// rewound one, the thread's).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bind/evaluate.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/eval/eval_node.h"
#include "value/emit.h"
#include "value/parser.h"

namespace keldra::optest {

inline OwnedValue owned_json(std::string_view text) {
  auto v = parse_json_owned(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.has_value() ? std::move(v).value() : OwnedValue::null();
}

// One engine configuration, compiled with and without optimisation.
struct Engines {
  EngineCore optimised;
  EngineCore plain;
};

inline Engines engines(EngineConfig config = default_engine_config()) {
  EngineSetup on = default_engine_setup();
  on.config = config;
  EngineSetup off = on;
  off.optimize = false;
  return Engines{engine_build_with_operators(std::move(on)), engine_build_with_operators(std::move(off))};
}

inline EngineConfig config_with(void (*edit)(EngineConfig&)) {
  EngineConfig c = default_engine_config();
  edit(c);
  return c;
}

inline CompiledProgram compile(std::string_view rule, const EngineCore& engine) {
  auto p = compile_rule(owned_json(rule), engine);
  if (!p) {
    ADD_FAILURE() << rule << ": " << eval_error_text(p.error());
    return CompiledProgram{};
  }
  return std::move(p).value();
}

struct Outcome {
  bool ok = false;
  std::string text;  // the result's JSON text, or the error's display text
  uint64_t ops = 0;  // operations charged (successes, and the spent count of BudgetExceeded)
  EvalError error;   // failures only: node path and operator as the entry completes them
};

// A tracer that records nothing: a traced evaluation takes the evaluator's
// general path for every node.
struct SilentTracer final : TraceRecorder {
  void begin_node(const ArenaValue&) override {}
  void end_node(uint32_t, const Result<const ArenaValue*>&) override {}
};

// One evaluation in a fresh arena.
inline Outcome run_once(const EngineCore& engine, const CompiledProgram& program, std::string_view data,
                        uint64_t budget = kNoBudget, TraceRecorder* tracer = nullptr) {
  Arena arena;
  Outcome out;
  auto r = evaluate_program(engine, program, Datum::from_text(data), arena, RunOptions{budget, tracer});
  if (r.has_value()) {
    out.ok = true;
    out.text = json_text(*r->value);
    out.ops = r->ops;
  } else {
    out.error = std::move(r).error();
    out.text = eval_error_text(out.error);
    if (out.error.type() == ErrorType::BudgetExceeded) out.ops = out.error.kind.budget().spent;
  }
  return out;
}

// The rule under every setting; the results must agree, and without
// optimisation a traced run (no inline shortcuts) must also charge the same.
// Returns the outcome without optimisation, whose charges are those the
// operators make.
inline Outcome run(const Engines& e, std::string_view rule, std::string_view data = "null",
                   uint64_t budget = kNoBudget) {
  const CompiledProgram plain = compile(rule, e.plain);
  const CompiledProgram optimised = compile(rule, e.optimised);
  Outcome out = run_once(e.plain, plain, data, budget);
  const Outcome opt = run_once(e.optimised, optimised, data, budget);
  EXPECT_EQ(opt.text, out.text) << rule << " over " << data << " (optimised)";
  SilentTracer tracer;
  const Outcome traced = run_once(e.plain, plain, data, budget, &tracer);
  EXPECT_EQ(traced.text, out.text) << rule << " over " << data << " (traced)";
  EXPECT_EQ(traced.ops, out.ops) << rule << " over " << data << " (traced)";
  if (budget == kNoBudget) {
    const JsonValue datum{std::string(data)};
    Arena warm;  // a used arena, rewound by the session entry
    warm.copy_text("previous evaluation");
    auto s = eval_entry_session_text(e.plain, plain, datum, warm);
    EXPECT_EQ(s ? *s : eval_error_text(s.error()), out.text) << rule << " over " << data << " (session)";
    auto t = evaluate_to_text(e.plain, plain, datum, std::nullopt);
    EXPECT_EQ(t ? t->json : eval_error_text(t.error().error), out.text) << rule << " over " << data << " (thread)";
  }
  return out;
}

// Each table row: a rule, its data, and what it gives (JSON text or error text).
struct Case {
  const char* rule;
  const char* data;
  std::string expect;
};

inline void expect_cases(const Engines& e, std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(run(e, c.rule, c.data).text, c.expect) << c.rule << " over " << c.data;
}

}  // namespace keldra::optest
