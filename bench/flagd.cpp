// The feature-flag operators in a session's loop: one benchmark iteration
// is one million evaluations, each over data with a key of its own (the data
// entries are rewritten in place, as already converted host data), and each
// after the session's rewind. Every `fractional` or `sem_ver` benchmark has
// a baseline that reads the same data without the operator, so their
// difference is the operator's own cost. Each reports the heap allocations
// per evaluation (`heap_allocs`), counted by the global operator new of this
// program; evaluation should make none.
//
// The machine may be noisy: compare within one run, with the benchmarks
// interleaved and repeated (--benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true), and read the medians and their
// spread.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bind/session.h"
#include "heap_allocations.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "value/parser.h"

namespace {

using namespace keldra;

constexpr size_t kEvaluations = 1000000;

// A rule compiled for a session of the default engine.
struct SessionRule {
  std::shared_ptr<const EngineCore> engine = std::make_shared<const EngineCore>(engine_default());
  SessionState session{engine};
  CompiledProgram program;
  bool ok = false;

  explicit SessionRule(const char* rule) {
    auto value = parse_json_owned(rule);
    if (!value) return;
    auto compiled = compile_rule(std::move(value).value(), *engine);
    if (!compiled) return;
    program = std::move(compiled).value();
    ok = true;
  }
};

// One million evaluations of `rule`; before each, `vary(i)` rewrites the
// data that `root` refers to.
template <class Vary>
void run_million(benchmark::State& state, const char* rule, const ArenaValue& root, Vary&& vary) {
  SessionRule r(rule);
  if (!r.ok) {
    state.SkipWithError("rule does not compile");
    return;
  }
  const uint64_t before = bench::heap_allocations.load();
  for (auto _ : state) {
    for (size_t i = 0; i < kEvaluations; ++i) {
      vary(i);
      auto result = session_run(r.session, r.program, Datum::from_arena(root));
      if (!result) {
        state.SkipWithError("evaluation failed");
        return;
      }
      benchmark::DoNotOptimize(result);
    }
  }
  const uint64_t made = bench::heap_allocations.load() - before;
  const double evaluations = static_cast<double>(state.iterations()) * kEvaluations;
  state.counters["heap_allocs"] = benchmark::Counter(static_cast<double>(made) / evaluations);
  // Seconds per evaluation, shown with its unit ("110ns").
  state.counters["per_eval"] =
      benchmark::Counter(evaluations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// ---- fractional ----

// A million distinct targeting keys, "user-0000000" on, in one text.
constexpr size_t kKeyLength = 12;
const std::string& targeting_keys() {
  static const std::string keys = [] {
    std::string s(kEvaluations * kKeyLength + 1, '\0');
    for (size_t i = 0; i < kEvaluations; ++i) std::snprintf(&s[i * kKeyLength], kKeyLength + 1, "user-%07zu", i);
    s.resize(kEvaluations * kKeyLength);
    return s;
  }();
  return keys;
}

// {"targetingKey": KEY, "$flagd": {"flagKey": "new-checkout"}}, the key
// rewritten before every evaluation.
struct FlagData {
  ObjectEntry flagd_entry{"flagKey", ArenaValue::string("new-checkout")};
  ObjectEntry entries[2] = {ObjectEntry("targetingKey", ArenaValue::null()),
                            ObjectEntry("$flagd", ArenaValue::object(&flagd_entry, 1))};
  ArenaValue root = ArenaValue::object(entries, 2);
  const std::string& keys = targeting_keys();

  explicit FlagData(bool with_flag_key) {
    if (!with_flag_key) root = ArenaValue::object(entries, 1);
  }
  void set(size_t i) { entries[0].value = ArenaValue::string(keys.data() + i * kKeyLength, kKeyLength); }
};

constexpr const char* kFourBuckets = R"(["control",40],["blue",20],["green",20],["red",20])";

void run_flag(benchmark::State& state, const std::string& rule, bool with_flag_key) {
  FlagData data(with_flag_key);
  run_million(state, rule.c_str(), data.root, [&](size_t i) { data.set(i); });
}

// The key from the data: "flagKey" then "targetingKey", joined in the arena.
void BM_FractionalDefaultKey(benchmark::State& state) {
  run_flag(state, std::string(R"({"fractional":[)") + kFourBuckets + "]}", true);
}
BENCHMARK(BM_FractionalDefaultKey)->Unit(benchmark::kMillisecond);

// The key read by the rule, borrowed from the data.
void BM_FractionalKeyArgument(benchmark::State& state) {
  run_flag(state, std::string(R"({"fractional":[{"var":"targetingKey"},)") + kFourBuckets + "]}", false);
}
BENCHMARK(BM_FractionalKeyArgument)->Unit(benchmark::kMillisecond);

// Baseline: the same loop reading the key.
void BM_FractionalBaseline(benchmark::State& state) { run_flag(state, R"({"var":"targetingKey"})", false); }
BENCHMARK(BM_FractionalBaseline)->Unit(benchmark::kMillisecond);

// ---- sem_ver ----

// Versions of every form: full texts with and without pre-release and build,
// short forms, a leading v, numbers (integers and floats), and one that is no
// version. The operand lists have lengths without common factors, so the
// million triples vary.
struct VersionData {
  std::vector<ArenaValue> left = {
      ArenaValue::string("1.2.3"),         ArenaValue::string("v2.0.0-rc.1"),  ArenaValue::string("1.2"),
      ArenaValue::string("3"),             ArenaValue::string("1.10.0+build.5"), ArenaValue::string("2.0.0-beta.11"),
      ArenaValue::integer(2),              ArenaValue::float64(1.5),           ArenaValue::string("10.4.7-alpha"),
      ArenaValue::string("0.9.12"),        ArenaValue::float64(3.0),           ArenaValue::string("1.2-rc.2"),
      ArenaValue::string("4.5.6-x.7.y.8"), ArenaValue::string("not a version"), ArenaValue::string("V1.0.0"),
      ArenaValue::integer(11),             ArenaValue::string("2.1.0")};
  std::vector<ArenaValue> right = {
      ArenaValue::string("1.2.4"),   ArenaValue::string("2.0.0"),     ArenaValue::string("1"),
      ArenaValue::integer(1),        ArenaValue::string("1.10.0"),    ArenaValue::string("2.0.0-beta.2"),
      ArenaValue::string("v3.1"),    ArenaValue::float64(2.5),        ArenaValue::string("10.4.7-beta"),
      ArenaValue::string("0.9.9"),   ArenaValue::string("3.0.0+meta"), ArenaValue::string("1.2.0-rc.10"),
      ArenaValue::string("4.5.6"),   ArenaValue::string("1.0.0"),     ArenaValue::string("1.0.0-0"),
      ArenaValue::string("11.0.1"),  ArenaValue::string("2"),         ArenaValue::string("0.0.1"),
      ArenaValue::integer(7)};
  std::vector<ArenaValue> ops = {ArenaValue::string("="),  ArenaValue::string("!="), ArenaValue::string("<"),
                                 ArenaValue::string("<="), ArenaValue::string(">"),  ArenaValue::string(">="),
                                 ArenaValue::string("^"),  ArenaValue::string("~")};
  ObjectEntry entries[3] = {ObjectEntry("a", ArenaValue::null()), ObjectEntry("op", ArenaValue::null()),
                            ObjectEntry("b", ArenaValue::null())};
  ArenaValue root = ArenaValue::object(entries, 3);

  void set(size_t i) {
    entries[0].value = left[i % left.size()];
    entries[1].value = ops[i % ops.size()];
    entries[2].value = right[i % right.size()];
  }
};

void run_versions(benchmark::State& state, const char* rule) {
  VersionData data;
  run_million(state, rule, data.root, [&](size_t i) { data.set(i); });
}

void BM_SemVerMixed(benchmark::State& state) {
  run_versions(state, R"({"sem_ver":[{"var":"a"},{"var":"op"},{"var":"b"}]})");
}
BENCHMARK(BM_SemVerMixed)->Unit(benchmark::kMillisecond);

// Baseline: the same three reads, through `and` (every operand is truthy).
void BM_SemVerBaseline(benchmark::State& state) {
  run_versions(state, R"({"and":[{"var":"a"},{"var":"op"},{"var":"b"}]})");
}
BENCHMARK(BM_SemVerBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
