// Compiling a rule from its JSON text as `Engine.compile` does (read the
// text, compile, hold the program in a shared pointer), against reading the
// text alone, for the flag rule of bench_data.h and the large `and`/`or`
// rule; and the heap a compiled program keeps while it is held.
//
// Counters: `nodes`, the nodes of the compiled program; `time_per_node`, the time per node;
// `kept_bytes` and `kept_bytes_per_node`, the heap in use (malloc's own
// count, its chunk headers included) per program with many programs held.
//
// For instructions per step, each timed compilation runs in
// `compile_and_drop` (the program dropped at its end, as a rule collected),
// kept out of line:
//
//   valgrind --tool=callgrind --toggle-collect='*compile_and_drop*' --callgrind-out-file=compile.cg
//     ./build-bench/bench_compile_rule --benchmark_filter='BM_CompileRuleText/rule:1' --benchmark_min_time=0.01
//   callgrind_annotate --inclusive=yes compile.cg | head -60
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.h"
#include "bind/rule_input.h"
#include "rules/compile/compile_program.h"
#include "rules/compile/node_walk.h"
#include "rules/engine/engine.h"
#include "value/parser.h"

namespace {

using namespace keldra;

std::string rule_text(int64_t which) {
  if (which == 0) {
    for (const bench::BenchRule& r : bench::kBenchRules)
      if (std::string_view(r.name) == "flag") return r.rule;
  }
  return bench::and_or_rule(bench::kAndOrGroups);
}

const char* rule_label(int64_t which) { return which == 0 ? "flag" : "and_or"; }

uint64_t count_nodes(const CompiledNode& node) {
  uint64_t n = 1;
  for_each_child(node, [&](const CompiledNode& child) { n += count_nodes(child); });
  return n;
}

// As `Engine.compile` of a string does (the binding layer's compile of rule text).
[[gnu::noinline]] std::shared_ptr<const CompiledProgram> compile_once(const std::string& text,
                                                                      const EngineCore& engine) {
  auto program = compile_rule_with_mode(engine, CheckMode::Engine, RuleInput{true, text, OwnedValue()});
  if (!program) return nullptr;
  return std::make_shared<const CompiledProgram>(std::move(program).value());
}

[[gnu::noinline]] bool compile_and_drop(const std::string& text, const EngineCore& engine) {
  return compile_once(text, engine) != nullptr;
}

size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_ParseRuleText(benchmark::State& state) {
  const std::string text = rule_text(state.range(0));
  state.SetLabel(rule_label(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_json_owned(text));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_CompileRuleText(benchmark::State& state) {
  const std::string text = rule_text(state.range(0));
  state.SetLabel(rule_label(state.range(0)));
  const EngineCore engine = engine_default();
  const std::shared_ptr<const CompiledProgram> first = compile_once(text, engine);
  if (first == nullptr) {
    state.SkipWithError("the rule does not compile");
    return;
  }
  const uint64_t nodes = count_nodes(first->root);
  for (auto _ : state) benchmark::DoNotOptimize(compile_and_drop(text, engine));

  // The heap that many held programs take, each on its own.
  const size_t held = std::max<size_t>(20, 200'000 / nodes);
  std::vector<std::shared_ptr<const CompiledProgram>> programs;
  programs.reserve(held);
  const size_t before = heap_in_use();
  for (size_t i = 0; i < held; ++i) programs.push_back(compile_once(text, engine));
  const double kept = static_cast<double>(heap_in_use() - before) / static_cast<double>(held);

  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["time_per_node"] = benchmark::Counter(
      static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["kept_bytes"] = kept;
  state.counters["kept_bytes_per_node"] = kept / static_cast<double>(nodes);
}

BENCHMARK(BM_ParseRuleText)->ArgName("rule")->Arg(0)->Arg(1);
BENCHMARK(BM_CompileRuleText)->ArgName("rule")->Arg(0)->Arg(1);

}  // namespace
