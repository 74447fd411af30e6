// The missing-data, error-handling and min/max/rounding operators through
// the evaluator:
// - `missing` and `missing_some` over 1000 paths written into the rule
//   (split when the rule compiles, uncharged) against the same list read
//   from the data, all present (argument 1) or half absent (2);
// - `try` catching a `throw` of a computed value, over 10^5 items, as the
//   body of one `map`, and with one evaluation per item: untraced (light throws, the value left in the
//   arena), with a recorder that keeps nothing (full throws on the general
//   path) and with the trace recorder; the counters give the heap
//   allocations per item;
// - `max` over 10^6 numbers read straight from the data, beside `+` over
//   the same list, and `abs` of a numeric text beside `abs` of a number.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "rule_eval.h"
#include "rules/trace.h"

namespace {

// "p0" .. "p999" in byte order, the order host objects arrive in.
std::vector<std::string> path_names() {
  std::vector<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    std::string name = "p";
    name += std::to_string(i);
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string json_list(const std::vector<std::string>& names) {
  std::string s = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ',';
    s += '"';
    s += names[i];
    s += '"';
  }
  return s + "]";
}

// The names present (all, or every other one), and the whole list under
// "paths". A key that an object of 32 entries or more lacks costs a scan of
// its entries after the search, so the half-absent figures show that too.
std::string path_data(size_t step) {
  const std::vector<std::string> names = path_names();
  std::string s = "{";
  for (size_t i = 0; i < names.size(); i += step) {
    s += '"';
    s += names[i];
    s += "\":1,";
  }
  s += "\"paths\":";
  s += json_list(names);
  return s + "}";
}

// The written list as a rule's argument: `missing` of it, or `missing_some`
// needing every path.
std::string missing_rule(bool some, const std::string& paths) {
  return some ? R"({"missing_some":[1000,)" + paths + "]}" : R"({"missing":)" + paths + "}";
}

void BM_Missing(benchmark::State& state, const std::string& rule) {
  bench::run_rule(state, rule, path_data(static_cast<size_t>(state.range(0))));
}
BENCHMARK_CAPTURE(BM_Missing, constant_paths, missing_rule(false, json_list(path_names())))->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(BM_Missing, paths_from_data, missing_rule(false, R"({"var":"paths"})"))->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(BM_Missing, some_constant_paths, missing_rule(true, json_list(path_names())))->Arg(1)->Arg(2);
BENCHMARK_CAPTURE(BM_Missing, some_paths_from_data, missing_rule(true, R"({"var":"paths"})"))->Arg(1)->Arg(2);

// A recorder that keeps nothing: the evaluator takes its general path and
// throws carry their value.
struct NoRecorder final : keldra::TraceRecorder {
  void begin_node(const keldra::ArenaValue&) override {}
  void end_node(uint32_t, const keldra::Result<const keldra::ArenaValue*>&) override {}
};

enum class Tracing { None, Nothing, Trace };

// 10^5 objects, each with a text under "e".
std::string failure_items() {
  constexpr int kItems = 100000;
  std::string items = "[";
  for (int i = 0; i < kItems; ++i) {
    if (i) items += ',';
    items += R"({"e":"failure )";
    items += std::to_string(i % 97);
    items += "\"}";
  }
  return items + "]";
}

// One benchmark iteration evaluates the rule once for each of 10^5 items.
void run_items(benchmark::State& state, const char* rule, Tracing tracing) {
  const std::string items = failure_items();  // the data borrows its texts
  bench::RuleFixture f(rule, items);
  if (!f.ok) {
    state.SkipWithError("bad rule or data");
    return;
  }
  keldra::Arena arena;
  uint64_t evaluations = 0;
  const uint64_t before = bench::heap_allocations.load();
  for (auto _ : state) {
    for (const keldra::ArenaValue& item : f.data.as_array()) {
      NoRecorder nothing;
      keldra::Tracer trace;
      keldra::TraceRecorder* recorder = nullptr;
      if (tracing == Tracing::Nothing) recorder = &nothing;
      if (tracing == Tracing::Trace) recorder = &trace;
      auto r = keldra::evaluate_program(f.engine, f.program, keldra::Datum::from_arena(item), arena,
                                        keldra::RunOptions{keldra::kNoBudget, recorder});
      if (!r.has_value()) {
        state.SkipWithError("evaluation failed");
        return;
      }
      benchmark::DoNotOptimize(r);
      arena.rewind();
      ++evaluations;
    }
  }
  const uint64_t made = bench::heap_allocations.load() - before;
  state.counters["heap_allocs_per_item"] = evaluations ? static_cast<double>(made) / evaluations : 0.0;
  state.counters["ns_per_item"] = benchmark::Counter(static_cast<double>(evaluations),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr const char* kCatch = R"({"try":[{"throw":{"var":"e"}},{"var":"type"}]})";

void BM_TryLightThrow(benchmark::State& state) { run_items(state, kCatch, Tracing::None); }
BENCHMARK(BM_TryLightThrow)->Unit(benchmark::kMillisecond);

void BM_TryFullThrow(benchmark::State& state) { run_items(state, kCatch, Tracing::Nothing); }
BENCHMARK(BM_TryFullThrow)->Unit(benchmark::kMillisecond);

void BM_TryFullThrowTraced(benchmark::State& state) { run_items(state, kCatch, Tracing::Trace); }
BENCHMARK(BM_TryFullThrowTraced)->Unit(benchmark::kMillisecond);

// The same catch as the body of one `map` over the 10^5 items: one
// evaluation, so "heap_allocs_per_eval" counts the allocations of all items.
void BM_TryInMap(benchmark::State& state) {
  bench::run_rule(state, std::string(R"({"map":[{"var":"items"},)") + kCatch + "]}",
                  R"({"items":)" + failure_items() + "}");
}
BENCHMARK(BM_TryInMap)->Unit(benchmark::kMillisecond);

// The same items through a rule that does not fail, for scale.
void BM_TryNoFailure(benchmark::State& state) {
  run_items(state, R"({"try":[{"var":"e"},{"var":"type"}]})", Tracing::None);
}
BENCHMARK(BM_TryNoFailure)->Unit(benchmark::kMillisecond);

std::string million_numbers() {
  std::string data = R"({"xs":[)";
  for (int i = 0; i < 1000000; ++i) {
    if (i) data += ',';
    data += std::to_string((int64_t{i} * 7919) % 1000003);
  }
  return data + "]}";
}

void BM_MaxOfMillion(benchmark::State& state) { bench::run_rule(state, R"({"max":{"var":"xs"}})", million_numbers()); }
BENCHMARK(BM_MaxOfMillion)->Unit(benchmark::kMillisecond);

void BM_SumOfMillion(benchmark::State& state) { bench::run_rule(state, R"({"+":{"var":"xs"}})", million_numbers()); }
BENCHMARK(BM_SumOfMillion)->Unit(benchmark::kMillisecond);

constexpr const char* kNumbers = R"({"s":"-12345.678","n":-12345.678,"t":"-42"})";

void BM_AbsOfNumber(benchmark::State& state) { bench::run_rule(state, R"({"abs":{"var":"n"}})", kNumbers); }
BENCHMARK(BM_AbsOfNumber);

void BM_AbsOfNumericText(benchmark::State& state) { bench::run_rule(state, R"({"abs":{"var":"s"}})", kNumbers); }
BENCHMARK(BM_AbsOfNumericText);

void BM_AbsOfIntegerText(benchmark::State& state) { bench::run_rule(state, R"({"abs":{"var":"t"}})", kNumbers); }
BENCHMARK(BM_AbsOfIntegerText);

}  // namespace
