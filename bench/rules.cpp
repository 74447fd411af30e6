// The rules of bench/module.js (bench/bench_data.h) over their data in an
// arena, evaluated again and again as a session does (the arena rewound
// before each evaluation, each through the evaluation entry that every
// host call takes), with the rule of BM_FlagRule of bench/eval.cpp beside
// them for the ratios. A rule whose operators are not built yet is skipped with
// that reason. Each reports its heap allocations per evaluation
// (`heap_allocs_per_eval`); evaluation should make none.
//
// The machine may be noisy: compare within one run, interleaved and
// repeated (--benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true).
#include <string>

#include "bench_data.h"
#include "rule_eval.h"

namespace {

void BM_Rule(benchmark::State& state) {
  const bench::BenchRule& r = bench::kBenchRules[state.range(0)];
  static const std::string items = bench::items_document();
  state.SetLabel(r.name);
  bench::run_rule(state, r.rule, r.data ? std::string(r.data) : items);
}
BENCHMARK(BM_Rule)->DenseRange(0, static_cast<int>(std::size(bench::kBenchRules)) - 1);

// The rules over the items document as host values arrive (as in a
// DataHandle made by `fromValue`): keys unique and in byte order.
void BM_RuleOverHostValues(benchmark::State& state) {
  const bench::BenchRule& r = bench::kBenchRules[state.range(0)];
  static const std::string items = bench::items_document();
  state.SetLabel(r.name);
  bench::run_rule(state, r.rule, items, keldra::default_engine_setup(), bench::DataForm::HostValues);
}
BENCHMARK(BM_RuleOverHostValues)->Arg(3)->Arg(4)->Arg(5)->Arg(6);

// BM_FlagRule of bench/eval.cpp, through the same entry as the rules above.
void BM_FlagRule(benchmark::State& state) { bench::run_rule(state, bench::kFlagRule, bench::kEvalData); }
BENCHMARK(BM_FlagRule);

}  // namespace
