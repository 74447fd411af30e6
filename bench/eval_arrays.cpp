// The array operators over 10,000 records held in an arena (as a DataHandle
// holds them): `filter` and a count of what it keeps, `reduce` sums,
// `map` of item paths, the fused `reduce` over `map`, a shared `map`, the
// quantifiers with each predicate form and a fast loop declined at the last
// item, and the nesting guard on accumulators that grow and wrap. Every benchmark
// runs with the fast ways (argument 1) and on the general paths (argument 0,
// the engines' test switch), interleaved:
//
//   bench_eval_arrays --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                     --benchmark_report_aggregates_only=true
//
// Before timing, each rule is evaluated both ways: the values must be equal
// and so must the operations charged (the counter `ops`), except where the
// fast way charges otherwise by design (a shared map that a fused fold does
// not memoise: `ops_general` then shows the other count). A difference
// stops the benchmark with an error, so a run is also a check of the
// charge equivalence.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "rule_eval.h"
#include "value/emit.h"

namespace {

using namespace keldra;

constexpr int kRecords = 10000;
constexpr int kSmall = 1000;

// {"items":[{"id":0,"price":..,"qty":..,"name":"item 0","tags":["a","b"]},...],"small":[0,1,...],
//  "labels":[{"d":"label"},...,{"d":"2024-01-01"}]}
std::string records_text() {
  std::string s = R"({"items":[)";
  for (int i = 0; i < kRecords; ++i) {
    if (i != 0) s += ',';
    s += R"({"id":)";
    s += std::to_string(i);
    s += R"(,"price":)";
    s += std::to_string((i * 7919) % 1000);
    s += R"(,"qty":)";
    s += std::to_string((i * 31) % 7);
    s += R"(,"name":"item )";
    s += std::to_string(i);
    s += R"(","tags":["a","b"]})";
  }
  s += R"(],"small":[)";
  for (int i = 0; i < kSmall; ++i) {
    if (i != 0) s += ',';
    s += std::to_string(i);
  }
  // Texts no fast way doubts, and at the last item one that may be a date.
  s += R"(],"labels":[)";
  for (int i = 0; i < kRecords; ++i) {
    if (i != 0) s += ',';
    s += i + 1 < kRecords ? R"({"d":"label"})" : R"({"d":"2024-01-01"})";
  }
  s += "]}";
  return s;
}

const std::string& records() {
  static const std::string text = records_text();
  return text;
}

EngineSetup setup_with(bool fast) {
  EngineSetup setup = default_engine_setup();
  setup.array_fast_paths = fast;
  return setup;
}

struct Once {
  std::string text;
  uint64_t ops = 0;
};

std::optional<Once> evaluate_once(const bench::RuleFixture& f) {
  if (!f.ok) return std::nullopt;
  Arena arena;
  auto r = evaluate_program(f.engine, f.program, Datum::from_arena(f.data), arena, RunOptions{});
  if (!r.has_value()) return std::nullopt;
  return Once{json_text(*r->value), r->ops};
}

// `items`: the records the rule goes through. `charges_differ`: the fast way
// charges otherwise by design.
void run_arrays(benchmark::State& state, const std::string& rule, int items = kRecords, bool charges_differ = false) {
  const bool fast = state.range(0) != 0;
  const std::optional<Once> mine = evaluate_once(bench::RuleFixture(rule, records(), setup_with(fast)));
  const std::optional<Once> general = evaluate_once(bench::RuleFixture(rule, records(), setup_with(false)));
  if (!mine || !general || mine->text != general->text) {
    state.SkipWithError("the fast ways and the general paths give different values");
    return;
  }
  if (!charges_differ && mine->ops != general->ops) {
    state.SkipWithError("the fast ways and the general paths charge differently");
    return;
  }
  bench::run_rule(state, rule, records(), setup_with(fast));
  state.counters["ops"] = static_cast<double>(mine->ops);
  if (charges_differ) state.counters["ops_general"] = static_cast<double>(general->ops);
  state.counters["items_per_s"] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate);
}

#define KELDRA_ARRAY_BENCH(name, ...)                                \
  void BM_##name(benchmark::State& state) { run_arrays(state, __VA_ARGS__); } \
  BENCHMARK(BM_##name)->ArgName("fast")->Arg(1)->Arg(0)

constexpr const char* kPredicate = R"({"and":[{">":[{"var":"price"},500]},{">=":[{"var":"qty"},3]}]})";

std::string filtered() { return std::string(R"({"filter":[{"var":"items"},)") + kPredicate + "]}"; }

const std::string kFilterCount =
    R"({"reduce":[)" + filtered() + R"(,{"+":[{"var":"accumulator"},1]},0]})";
const std::string kFilteredSum =
    R"({"reduce":[)" + filtered() + R"(,{"+":[{"var":"accumulator"},{"var":"current.price"}]},0]})";

KELDRA_ARRAY_BENCH(Filter, filtered());
KELDRA_ARRAY_BENCH(FilterCount, kFilterCount);
KELDRA_ARRAY_BENCH(FilteredSum, kFilteredSum);
KELDRA_ARRAY_BENCH(FilterStrictEqual, R"({"filter":[{"var":"items"},{"===":[{"var":"qty"},3]}]})");
KELDRA_ARRAY_BENCH(ReduceSum, R"({"reduce":[{"var":"items"},{"+":[{"var":"accumulator"},{"var":"current.price"}]},0]})");
KELDRA_ARRAY_BENCH(MapItemPath, R"({"map":[{"var":"items"},{"var":"price"}]})");
KELDRA_ARRAY_BENCH(MapPathTimesLiteral, R"({"map":[{"var":"items"},{"*":[{"var":"price"},2]}]})");
KELDRA_ARRAY_BENCH(MapPathTimesPath, R"({"map":[{"var":"items"},{"*":[{"var":"price"},{"var":"qty"}]}]})");
KELDRA_ARRAY_BENCH(FusedMapReduce,
                   R"({"reduce":[{"map":[{"var":"items"},{"*":[{"var":"price"},{"var":"qty"}]}]},)"
                   R"({"+":[{"var":"accumulator"},{"var":"current"}]},0]})");
// The same map twice: shared, and folded twice instead of memoised once.
KELDRA_ARRAY_BENCH(SharedMapTwice,
                   R"([{"reduce":[{"map":[{"var":"items"},{"var":"price"}]},{"+":[{"var":"accumulator"},{"var":"current"}]},0]},)"
                   R"({"reduce":[{"map":[{"var":"items"},{"var":"price"}]},{"-":[{"var":"accumulator"},{"var":"current"}]},0]}])",
                   kRecords, true);
// The quantifiers with a predicate of each form that no record decides, so
// that every record is tested; `filter` with the delegated form above.
KELDRA_ARRAY_BENCH(AllCompareNumber, R"({"all":[{"var":"items"},{">=":[{"var":"price"},0]}]})");
KELDRA_ARRAY_BENCH(AllStrictNotEqual, R"({"all":[{"var":"items"},{"!==":[{"var":"qty"},7]}]})");
KELDRA_ARRAY_BENCH(SomeLooseEqualsNumber, R"({"some":[{"var":"items"},{"==":[{"var":"price"},-1]}]})");
KELDRA_ARRAY_BENCH(SomeLooseEqualsString, R"({"some":[{"var":"items"},{"==":[{"var":"name"},"none"]}]})");
KELDRA_ARRAY_BENCH(SomeInStringList, R"({"some":[{"var":"items"},{"in":[{"var":"name"},["a","b","c"]]}]})");
KELDRA_ARRAY_BENCH(SomeAllOf, std::string(R"({"some":[{"var":"items"},{"and":[{">":[{"var":"price"},500]},)"
                                          R"({">=":[{"var":"qty"},7]}]}]})"));
KELDRA_ARRAY_BENCH(NoneNegatedPath, R"({"none":[{"var":"items"},{"!":{"var":"name"}}]})");
// Declined at the last item: the fast loop's work, then the general loop's.
KELDRA_ARRAY_BENCH(SomeDeclinedAtTheLast, R"({"some":[{"var":"labels"},{"==":[{"var":"d"},"2024-01-02"]}]})");
KELDRA_ARRAY_BENCH(FilterDeclinedAtTheLast, R"({"filter":[{"var":"labels"},{"==":[{"var":"d"},"2024-01-02"]}]})");
// The guard: an accumulator that grows by one item per step (1,000 steps),
// and one wrapped one level per step.
KELDRA_ARRAY_BENCH(GuardAppend,
                   R"({"reduce":[{"var":"small"},{"merge":[{"var":"accumulator"},[[{"var":"current"}]]]},[]]})", kSmall);
KELDRA_ARRAY_BENCH(GuardWrap, R"({"!!":[{"reduce":[{"var":"small"},[{"var":"accumulator"}]]}]})", kSmall);

}  // namespace
