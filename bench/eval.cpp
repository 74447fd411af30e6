// Data access, comparison and logic over data already in the arena: a flag
// rule of comparisons only, the full flag rule (membership in a list of
// texts and a text suffix besides), the comparison rule (a choice of three
// equalities among them), a chain of ten comparisons, and compiled
// paths of depth 1, 3 and 6.
// Each benchmark reports heap allocations per evaluation (`heap_allocs`),
// counted by the global operator new of this program; evaluation should
// make none.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "bench_data.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/eval/eval_node.h"
#include "value/emit.h"
#include "value/parser.h"

namespace {

std::atomic<uint64_t> g_heap_allocs{0};

}  // namespace

void* operator new(std::size_t n) {
  g_heap_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Not inlined: GCC would otherwise see `free` meet a pointer from `operator
// new` at the call sites and warn of a mismatch that is none.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace keldra;

// One evaluation, kept out of line so that callgrind can count its
// instructions (`--toggle-collect='*evaluate_once*'`, divided by its calls).
[[gnu::noinline]] EvalResult evaluate_once(const CompiledProgram& program, const ArenaValue& root,
                                           const EngineCore& engine, Arena& arena) {
  EvalContext ctx(&root, kNoBudget, program.track_frames != 0);
  return eval_node(program.root, ctx, engine, arena);
}

// One compiled rule evaluated again and again over the same data; the
// arena is rewound between evaluations as a session does.
void run_rule(benchmark::State& state, const char* rule_text, const char* expect) {
  const EngineCore engine = engine_default();
  auto rule = parse_json_owned(rule_text);
  auto compiled = compile_rule(std::move(rule).value(), engine);
  if (!compiled) {
    state.SkipWithError("rule does not compile");
    return;
  }
  const CompiledProgram program = std::move(compiled).value();
  Arena data_arena;
  auto data = parse_json_arena(data_arena.copy_text(bench::kEvalData), data_arena);
  if (!data) {
    state.SkipWithError("bad data");
    return;
  }
  const ArenaValue root = data.value();
  Arena arena;
  {
    EvalContext ctx(&root, kNoBudget, program.track_frames != 0);
    auto r = eval_node(program.root, ctx, engine, arena);
    if (!r || json_text(**r) != expect) {
      state.SkipWithError("unexpected result");
      return;
    }
  }
  const uint64_t before = g_heap_allocs.load(std::memory_order_relaxed);
  for (auto _ : state) {
    auto r = evaluate_once(program, root, engine, arena);
    benchmark::DoNotOptimize(r);
    arena.rewind();
  }
  const uint64_t allocs = g_heap_allocs.load(std::memory_order_relaxed) - before;
  state.counters["heap_allocs"] =
      benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}

void BM_FlagRule(benchmark::State& state) { run_rule(state, bench::kFlagRule, "true"); }
BENCHMARK(BM_FlagRule);

void BM_FullFlagRule(benchmark::State& state) {
  run_rule(state,
           R"({"and":[{"in":[{"var":"user.country"},["DE","AT","CH"]]},{">=":[{"var":"user.age"},18]},)"
           R"({"ends_with":[{"var":"user.email"},"@example.com"]}]})",
           "true");
}
BENCHMARK(BM_FullFlagRule);

// The comparison rule: one of three countries, an age, a plan.
void BM_ComparisonRule(benchmark::State& state) {
  run_rule(state,
           R"({"and":[{"or":[{"==":[{"var":"user.country"},"DE"]},{"==":[{"var":"user.country"},"FR"]},)"
           R"({"==":[{"var":"user.country"},"NL"]}]},{">=":[{"var":"user.age"},18]},)"
           R"({"==":[{"var":"account.plan"},"pro"]}]})",
           "true");
}
BENCHMARK(BM_ComparisonRule);

void BM_TenComparisons(benchmark::State& state) {
  run_rule(state,
           R"({"<=":[{"var":"n.0"},{"var":"n.1"},{"var":"n.2"},{"var":"n.3"},{"var":"n.4"},{"var":"n.5"},)"
           R"({"var":"n.6"},{"var":"n.7"},{"var":"n.8"},{"var":"n.9"},{"var":"n.10"}]})",
           "true");
}
BENCHMARK(BM_TenComparisons);

void BM_VarDepth1(benchmark::State& state) {
  run_rule(state, R"({"var":"user"})",
           R"({"country":"DE","age":34,"name":"Ada","email":"ada@example.com","tags":["a","b"]})");
}
BENCHMARK(BM_VarDepth1);

void BM_VarDepth3(benchmark::State& state) { run_rule(state, R"({"var":"account.limits.daily"})", "10"); }
BENCHMARK(BM_VarDepth3);

void BM_VarDepth6(benchmark::State& state) { run_rule(state, R"({"var":"a.b.c.d.e.f"})", R"("deep")"); }
BENCHMARK(BM_VarDepth6);

}  // namespace
