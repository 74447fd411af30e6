// One rule evaluated again and again through `evaluate_program`, as a session
// runs it: compiled once, over data parsed once into an arena of its own, the
// evaluation arena rewound between evaluations. Reports the heap allocations
// per evaluation (`heap_allocs`), counted by heap_allocations.h, which this
// header includes: include it in exactly one source of a program.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "heap_allocations.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "value/parser.h"

namespace bench {

// Runs the benchmark's loop over `rule` and `data` (JSON texts) with the
// default engine; a rule or data that does not read, or an evaluation that
// fails, ends it with an error.
inline void evaluate_repeatedly(benchmark::State& state, const std::string& rule, const std::string& data) {
  using namespace keldra;
  const EngineCore engine = engine_default();
  auto value = parse_json_owned(rule);
  Arena data_arena;
  auto parsed = parse_json_arena(data_arena.copy_text(data), data_arena);
  if (!value.has_value() || !parsed.has_value()) {
    state.SkipWithError("bad rule or data");
    return;
  }
  auto program = compile_rule(std::move(value).value(), engine);
  if (!program.has_value()) {
    state.SkipWithError("rule does not compile");
    return;
  }
  const ArenaValue root = parsed.value();
  Arena arena;
  uint64_t evaluations = 0;
  const uint64_t before = heap_allocations.load();
  for (auto _ : state) {
    auto r = evaluate_program(engine, *program, Datum::from_arena(root), arena, RunOptions{});
    if (!r.has_value()) {
      state.SkipWithError("evaluation failed");
      break;
    }
    benchmark::DoNotOptimize(r);
    arena.rewind();
    ++evaluations;
  }
  const uint64_t made = heap_allocations.load() - before;
  state.counters["heap_allocs"] = evaluations ? static_cast<double>(made) / static_cast<double>(evaluations) : 0.0;
}

}  // namespace bench
