// The rules of bench/module.js (bench/bench_data.h) over their data in an
// arena, evaluated again and again as a session does (the arena rewound
// before each evaluation, each through the evaluation entry that every
// host call takes), with the rule of BM_FlagRule of bench/eval.cpp beside
// them for the ratios. A rule whose operators are not built yet is skipped with
// that reason. Each reports its heap allocations per evaluation
// (`heap_allocs`), counted by the global operator new of this program;
// evaluation should make none.
//
// The machine may be noisy: compare within one run, interleaved and
// repeated (--benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_data.h"
#include "heap_allocations.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/error/eval_error.h"
#include "rules/eval/entries.h"
#include "value/parser.h"

namespace {

using namespace keldra;

void run_rule(benchmark::State& state, const char* rule_text, const std::string& data_text) {
  const EngineCore engine = engine_default();
  auto rule = parse_json_owned(rule_text);
  auto compiled = rule ? compile_rule(std::move(rule).value(), engine) : unexpected(parse_error("bad rule"));
  if (!compiled) {
    state.SkipWithError(eval_error_text(compiled.error()).c_str());
    return;
  }
  const CompiledProgram program = std::move(compiled).value();
  Arena data_arena;
  auto data = parse_json_arena(data_arena.copy_text(data_text), data_arena);
  if (!data) {
    state.SkipWithError("bad data");
    return;
  }
  const ArenaValue root = data.value();
  Arena arena;
  if (auto first = evaluate_program(engine, program, Datum::from_arena(root), arena, RunOptions{}); !first) {
    // An operator not built yet fails where it runs.
    state.SkipWithError(eval_error_text(first.error()).c_str());
    return;
  }
  const uint64_t before = bench::heap_allocations.load();
  for (auto _ : state) {
    arena.rewind();
    auto r = evaluate_program(engine, program, Datum::from_arena(root), arena, RunOptions{});
    benchmark::DoNotOptimize(r);
  }
  const uint64_t made = bench::heap_allocations.load() - before;
  state.counters["heap_allocs"] =
      benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
}

void BM_Rule(benchmark::State& state) {
  const bench::BenchRule& r = bench::kBenchRules[state.range(0)];
  static const std::string items = bench::items_document();
  state.SetLabel(r.name);
  run_rule(state, r.rule, r.data ? std::string(r.data) : items);
}
BENCHMARK(BM_Rule)->DenseRange(0, static_cast<int>(std::size(bench::kBenchRules)) - 1);

// BM_FlagRule of bench/eval.cpp, through the same entry as the rules above.
void BM_FlagRule(benchmark::State& state) { run_rule(state, bench::kFlagRule, bench::kEvalData); }
BENCHMARK(BM_FlagRule);

}  // namespace
