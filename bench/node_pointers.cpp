// Node pointers and trace documents against a rule's size and depth:
// - the bytes a compiled program holds, for the same nodes flat and 120
//   levels deep (the pointer record must not grow with depth);
// - the cost of an error and its locations, for a rule that fails at its
//   first node, at 8k, 80k and 800k nodes (it must not grow with the rule);
// - a trace of 120 nested `if`s whose every level holds W literals: the
//   document's length is computed before it is written, and past 256 MiB
//   only the fallback document is (at W = 5000 and 20000).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "bind/trace_json.h"
#include "bind/traced_run.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/eval/error_locations.h"
#include "value/parser.h"

namespace {

using namespace keldra;

OwnedValue parse(const std::string& text) { return std::move(parse_json_owned(text)).value(); }

// `n` items separated by commas, inside brackets.
std::string array_of(const std::string& item, size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out.append("]");
}

// 120 runs of one item (0.96 MB of them), nested one inside the other or
// side by side in one array: runs of 4,000 ones, which compile to one
// literal, or of 720 variable reads, which stay nodes.
std::string runs_rule(bool deep, bool reads) {
  constexpr int kLevels = 120;
  const std::string run = reads ? array_of(R"({"var":"a"})", 720) : array_of("1", 4000);
  if (!deep) return array_of(run, kLevels);
  // Each run with the next level as its last item.
  const std::string_view items = std::string_view(run).substr(0, run.size() - 1);
  std::string rule;
  for (int i = 0; i < kLevels; ++i) rule.append(items).append(",");
  rule.append("1");
  return rule.append(kLevels, ']');
}

// Bytes in use from malloc, the blocks it maps on their own included.
size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_CompiledProgramBytes(benchmark::State& state) {
  const bool deep = state.range(0) != 0;
  const bool reads = state.range(1) != 0;
  const EngineCore engine = engine_default();
  const OwnedValue rule = parse(runs_rule(deep, reads));
  size_t held = 0;
  for (auto _ : state) {
    OwnedValue copy = owned_value_clone(rule);
    const size_t before = heap_in_use();
    Result<CompiledProgram> p = compile_rule(std::move(copy), engine);
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(p);
  }
  state.SetLabel(std::string(reads ? "reads" : "ones") + (deep ? ", 120 levels deep" : ", flat"));
  state.counters["held_bytes"] = static_cast<double>(held);
}
BENCHMARK(BM_CompiledProgramBytes)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

// {"+": [{"nope": []}, {"var": "a"}, ...]}: the unknown operator fails first.
void BM_ErrorAtFirstNode(benchmark::State& state) {
  const size_t nodes = static_cast<size_t>(state.range(0));
  const EngineCore engine = engine_default();
  std::string rule = array_of(R"({"var": "a"})", nodes);
  rule.insert(1, R"({"nope": []},)");
  auto program = compile_rule(parse(R"({"+": )" + rule + "}"), engine);
  const JsonValue data = std::move(parse_json_value(R"({"a": 1})")).value();
  Arena arena;
  size_t located = 0;
  for (auto _ : state) {
    auto r = eval_entry_text(engine, *program, data, arena, kNoBudget);
    located = error_locations(r.error(), *program).size();
    benchmark::DoNotOptimize(located);
    arena.rewind();
  }
  state.counters["locations"] = static_cast<double>(located);
}
BENCHMARK(BM_ErrorAtFirstNode)->Arg(8000)->Arg(80000)->Arg(800000)->Unit(benchmark::kMicrosecond);

// 120 nested {"if": [{"var": "c"}, [W ones], <the next level>]}: over
// {"c": false}, 241 steps and a document that grows with W times 120.
std::string nested_ifs(size_t width) {
  const std::string ones = array_of("1", width);
  std::string rule;
  for (int i = 0; i < 120; ++i) rule.append(R"({"if": [{"var": "c"}, )").append(ones).append(", ");
  rule.append("0");
  for (int i = 0; i < 120; ++i) rule.append("]}");
  return rule;
}

// The whole traced run: compile, evaluate under ops_budget 1000, write.
void BM_TraceNestedIfs(benchmark::State& state) {
  EngineSetup setup = default_engine_setup();
  setup.config.ops_budget = 1000;
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  const std::string rule = nested_ifs(static_cast<size_t>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string doc = evaluate_with_tracer(engine, rule, R"({"c": false})", CheckMode::Engine);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
  state.counters["rule_bytes"] = static_cast<double>(rule.size());
}
BENCHMARK(BM_TraceNestedIfs)->Arg(250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The document alone, from a program and tree made once: its length is
// computed, then it is written (W = 250) or replaced by the fallback.
void BM_TraceDocument(benchmark::State& state) {
  const EngineCore engine = engine_default();
  const auto program = compile_rule_for_trace(parse(nested_ifs(static_cast<size_t>(state.range(0)))), engine, false);
  TraceOutput out;
  out.program = &*program;
  out.expression_tree = build_expression_tree(program->root);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string doc = trace_to_json(out);
    bytes = doc.size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
  state.counters["nodes"] = static_cast<double>(program->source_pointers.node_count());
}
BENCHMARK(BM_TraceDocument)->Arg(250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
