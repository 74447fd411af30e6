// A rule compiled once from JSON text and evaluated over data parsed once into
// its arena, as many times as the benchmark asks, reporting the heap
// allocations made per evaluation. Include it in exactly one source of a
// program (it brings heap_allocations.h).
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "heap_allocations.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/error/eval_error.h"
#include "rules/eval/entries.h"
#include "value/json_bridge.h"
#include "value/parser.h"

namespace bench {

// How the data reaches the rule: as read from its text, or as host values
// arrive (every object's keys unique and in byte order, marked so).
enum class DataForm { Text, HostValues };

struct RuleFixture {
  keldra::EngineCore engine;
  keldra::CompiledProgram program;
  keldra::Arena data_arena;
  keldra::ArenaValue data;
  bool ok = false;
  std::string error;  // why not ok

  RuleFixture(const std::string& rule, const std::string& data_text,
              keldra::EngineSetup setup = keldra::default_engine_setup(), DataForm form = DataForm::Text)
      : engine(keldra::engine_build_with_operators(std::move(setup))) {
    auto value = keldra::parse_json_owned(rule);
    auto parsed = keldra::parse_json_arena(data_text, data_arena);
    if (!value.has_value() || !parsed.has_value()) {
      error = "bad rule or data";
      return;
    }
    auto p = keldra::compile_rule(std::move(value).value(), engine);
    if (!p.has_value()) {
      error = keldra::eval_error_text(p.error());
      return;
    }
    program = std::move(p).value();
    data = form == DataForm::Text
               ? parsed.value()
               : keldra::json_value_to_arena_copied(keldra::arena_to_json_value(parsed.value()), data_arena);
    ok = true;
  }
};

// Evaluates `rule` over `data` once per iteration, the arena rewound each
// time; the counter "heap_allocs_per_eval" holds the heap allocations. A rule
// that fails to compile or to run (an operator not built yet) is skipped with
// the error's text.
inline void run_rule(benchmark::State& state, const std::string& rule, const std::string& data,
                     keldra::EngineSetup setup = keldra::default_engine_setup(), DataForm form = DataForm::Text) {
  RuleFixture f(rule, data, std::move(setup), form);
  if (!f.ok) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  keldra::Arena arena;
  if (auto first = keldra::evaluate_program(f.engine, f.program, keldra::Datum::from_arena(f.data), arena,
                                            keldra::RunOptions{});
      !first.has_value()) {
    state.SkipWithError(keldra::eval_error_text(first.error()).c_str());
    return;
  }
  arena.rewind();
  uint64_t evaluations = 0;
  const uint64_t before = heap_allocations.load();
  for (auto _ : state) {
    auto r = keldra::evaluate_program(f.engine, f.program, keldra::Datum::from_arena(f.data), arena,
                                      keldra::RunOptions{});
    if (!r.has_value()) {
      state.SkipWithError("evaluation failed");
      break;
    }
    benchmark::DoNotOptimize(r);
    arena.rewind();
    ++evaluations;
  }
  const uint64_t made = heap_allocations.load() - before;
  state.counters["heap_allocs_per_eval"] = evaluations ? static_cast<double>(made) / evaluations : 0.0;
}

}  // namespace bench
