// Rules compiled from JSON text and evaluated over JSON data, for the
// conditional and arithmetic tests: every case runs under a configuration
// given as text, with optimisation on and off, and (through the operator
// fixture) agrees with its runs in a session's and the thread's arena. The
// expected outcome is written with integers and floats told apart and
// infinities named, which JSON text cannot show.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "operators/operator_fixture.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/eval/eval_node.h"
#include "value/emit.h"
#include "value/float_text.h"
#include "value/parser.h"

namespace keldra::ruletest {

// The error text of the arithmetic NaN error.
inline constexpr const char* kNaN = R"(Thrown: {"type":"NaN"})";
inline constexpr const char* kInvalid = "Invalid arguments: Invalid Arguments";

// The configuration a text ("" for the default) gives.
inline EngineConfig config_of_text(std::string_view config) {
  if (config.empty()) return default_engine_config();
  Result<EngineConfig> read = engine_config_from_json(config);
  EXPECT_TRUE(read.has_value()) << config;
  return read.has_value() ? std::move(read).value() : default_engine_config();
}

// The engines of a configuration text, optimised and not; built once per
// text and kept for the test run.
inline const optest::Engines& engines_for(std::string_view config) {
  static std::map<std::string, std::unique_ptr<optest::Engines>, std::less<>> built;
  auto it = built.find(config);
  if (it == built.end())
    it = built.emplace(std::string(config), std::make_unique<optest::Engines>(optest::engines(config_of_text(config))))
             .first;
  return *it->second;
}

inline const EngineCore& engine_for(std::string_view config, bool optimize) {
  const optest::Engines& e = engines_for(config);
  return optimize ? e.optimised : e.plain;
}

// A value as the tests write it: integers in decimal, floats in JSON float
// text ("3.0", "9.223372036854776e18") or "inf", "-inf", "nan"; everything
// else as JSON text.
inline std::string describe(const ArenaValue& v) {
  if (v.is_number() && v.as_number().is_float()) {
    const double x = v.as_number().float_value();
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    char buf[kJsonFloatTextMax];
    return std::string(buf, format_json_float(x, buf));
  }
  return json_text(v);
}

// A direct evaluation's outcome as `describe` or the error's kind text.
inline std::string text_of(const EvalResult& r) {
  return r.has_value() ? describe(**r) : error_kind_text(r.error().kind);
}

struct Outcome {
  bool ok = false;
  std::string text;  // the described value, or the error's kind text (no operator)
  uint64_t ops = 0;  // operations charged, on success
  EvalError error;   // on failure, with its node path and operator
};

// Compiles `rule` for `engine` and evaluates it over `data` (JSON text).
inline Outcome run_rule(std::string_view rule, std::string_view data, const EngineCore& engine,
                        uint64_t budget = kNoBudget, TraceRecorder* tracer = nullptr) {
  Outcome out;
  auto value = parse_json_owned(rule);
  if (!value.has_value()) {
    ADD_FAILURE() << "bad rule text " << rule;
    return out;
  }
  Result<CompiledProgram> program = compile_rule(std::move(value).value(), engine);
  if (!program.has_value()) {
    out.text = "compile: " + eval_error_text(program.error());
    return out;
  }
  Arena arena;
  auto r = evaluate_program(engine, *program, Datum::from_text(data), arena, RunOptions{budget, tracer});
  if (r.has_value()) {
    out.ok = true;
    out.text = describe(*r->value);
    out.ops = r->ops;
  } else {
    out.error = std::move(r).error();
    out.text = error_kind_text(out.error.kind);
  }
  return out;
}

// One row of a table: a rule, its data, the expected outcome text and the
// configuration it runs under.
struct Case {
  const char* rule;
  const char* expect;
  const char* data = "null";
  const char* config = "";
};

// Runs every case with optimisation on and off, and checks that the other
// arenas agree.
inline void run_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    optest::run(engines_for(c.config), c.rule, c.data);
    for (bool optimize : {true, false}) {
      const Outcome out = run_rule(c.rule, c.data, engine_for(c.config, optimize));
      EXPECT_EQ(out.text, c.expect) << c.rule << " over " << c.data << (*c.config ? " with " : "") << c.config
                                    << (optimize ? " (optimised)" : " (unoptimised)");
    }
  }
}

// One rule and datum with the outcome under each of a set of configurations.
struct ConfigRow {
  const char* rule;
  std::array<const char*, 4> results;  // one per configuration, in order
  const char* data = "null";
};

// Runs every row under each configuration, optimisation on and off.
inline void run_config_rows(const std::array<const char*, 4>& configs, std::initializer_list<ConfigRow> rows) {
  for (const ConfigRow& row : rows) {
    for (size_t i = 0; i < configs.size(); ++i) run_cases({{row.rule, row.results[i], row.data, configs[i]}});
  }
}

// A rule and datum with the operations its evaluation charges.
struct OpsRow {
  const char* rule;
  const char* data;
  uint64_t ops;
};

// Counted without optimisation, which may compute constant parts at compile
// time.
inline void expect_operations(std::string_view config, std::initializer_list<OpsRow> rows) {
  for (const OpsRow& row : rows) {
    const Outcome out = run_rule(row.rule, row.data, engine_for(config, false));
    EXPECT_TRUE(out.ok) << row.rule << ": " << out.text;
    EXPECT_EQ(out.ops, row.ops) << row.rule;
  }
}

}  // namespace keldra::ruletest
