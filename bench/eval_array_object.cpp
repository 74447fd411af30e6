// The array and object operators on data held in an arena: `sort` of plain
// integers (10^3 to 10^6, by the numeric way and by the value order), of
// mixed kinds, by a plain path key and by an expression key; `slice` of 1 MB
// of ASCII and of UTF-8 text, forwards and backwards; `group_by` and
// `distinct` with few and with many distinct keys; `keys` and `entries` of
// an object of 10^5 entries. Run with
//
//   bench_eval_array_object --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//                           --benchmark_report_aggregates_only=true
//
// Where a benchmark has the argument `fast`, 1 takes the fast ways and 0 the
// general paths (the engines' test switch); both give the same value, which
// each benchmark checks before it is timed.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "rule_eval.h"
#include "value/emit.h"

namespace {

using namespace keldra;

// Starts from the default setup and changes the one switch, so a fast and a general engine differ
// in nothing else.
EngineSetup setup_with(bool fast) {
  EngineSetup setup = default_engine_setup();
  setup.array_fast_paths = fast;
  return setup;
}

// {"xs":[...]} from `n` items, item(i) each.
template <class Item>
std::string array_data(int n, Item&& item) {
  // The text from item(i) is pasted in as raw JSON, so an item that is a string must bring its own
  // quotes. Items are asked for in index order, and n of 0 gives an empty array.
  std::string s = R"({"xs":[)";
  for (int i = 0; i < n; ++i) {
    if (i != 0) s += ',';
    s += item(i);
  }
  s += "]}";
  return s;
}

// 7919 is prime and shares no factor with the powers of ten used as n, so i from 0 to n - 1 gives
// every value below n exactly once, out of order: for n = 1000 it starts 0, 919, 838. The product
// is widened first because 999,999 * 7919 does not fit in 32 bits. n must not be 0.
std::string scrambled(int i, int n) { return std::to_string((static_cast<int64_t>(i) * 7919) % n); }

std::string integers(int n) {
  return array_data(n, [n](int i) { return scrambled(i, n); });
}

// Kinds alternate in a cycle of four, with true and null taking turns in the last place. For n =
// 10000 the array starts 0, "t7919", 5838.5, true, 1676, "t9595", 7514.5, null.
std::string mixed(int n) {
  return array_data(n, [n](int i) {
    switch (i % 4) {
      case 0: return scrambled(i, n);
      case 1: return std::string("\"t").append(scrambled(i, n)).append("\"");
      case 2: return scrambled(i, n).append(".5");
      default: return std::string(i % 8 == 3 ? "true" : "null");
    }
  });
}

// 31 shares no factor with 10, 100 or 1000, so the groups come out equally large when n is a
// multiple of `distinct`: 2000 records give 200 in each of 10 groups, or 2 in each of 1000. Prices
// are all different, while "qty" runs from 0 to 6.
std::string records(int n, int distinct) {
  return array_data(n, [n, distinct](int i) {
    return std::string(R"({"id":)")
        .append(std::to_string(i))
        .append(R"(,"price":)")
        .append(scrambled(i, n))
        .append(R"(,"qty":)")
        .append(std::to_string(i % 7))
        .append(R"(,"group":)")
        .append(std::to_string((i * 31) % distinct))
        .append("}");
  });
}

std::string text_data(bool ascii) {
  // The second unit holds characters of 1, 2, 3 and 4 bytes. Only whole units are appended, so no
  // character is cut, and the text may pass 1 MiB by a few bytes.
  const std::string unit = ascii ? "abcdefgh" : "aé€😀";  // 8 and 10 bytes
  std::string s = R"({"s":")";
  while (s.size() < (1u << 20)) s += unit;
  s += "\"}";
  return s;
}

// Keys come in numeric order, which is not byte order: "k10" follows "k9".
std::string object_data(int n) {
  std::string s = R"({"o":{)";
  for (int i = 0; i < n; ++i) {
    if (i != 0) s += ',';
    s.append("\"k").append(std::to_string(i)).append("\":").append(std::to_string(i));
  }
  s += "}}";
  return s;
}

// The data texts, built once each.
const std::string& data(const std::string& name, std::string (*make)()) {
  // The name alone is the key, and `make` is not called once the name is known, so two different
  // texts must never share a name. Nothing is erased, so the returned reference stays valid until
  // the program exits. `make` is a plain function pointer, which only a lambda without captures
  // converts to.
  static std::map<std::string, std::unique_ptr<std::string>> built;
  auto it = built.find(name);
  if (it == built.end()) it = built.emplace(name, std::make_unique<std::string>(make())).first;
  return *it->second;
}

// Evaluates once, untimed, and returns nothing if the fixture or the evaluation fails. The value
// is turned into text because the arena ends with this call.
std::optional<std::string> value_of(const std::string& rule, const std::string& text, bool fast) {
  bench::RuleFixture f(rule, text, setup_with(fast));
  if (!f.ok) return std::nullopt;
  Arena arena;
  auto r = evaluate_program(f.engine, f.program, Datum::from_arena(f.data), arena, RunOptions{});
  if (!r.has_value()) return std::nullopt;
  return json_text(*r->value);
}

void run(benchmark::State& state, const std::string& rule, const std::string& text, bool fast, int items) {
  const std::optional<std::string> mine = value_of(rule, text, fast);
  const std::optional<std::string> general = value_of(rule, text, false);
  // A failed evaluation stops the benchmark with the same message as a difference. When `fast` is
  // false both texts come from the general paths, so the comparison then shows only that the rule
  // evaluates.
  if (!mine || !general || *mine != *general) {
    state.SkipWithError("the fast ways and the general paths give different values");
    return;
  }
  bench::run_rule(state, rule, text, setup_with(fast));
  // The library multiplies `items` by the iteration count and divides by the elapsed time, so
  // `items` is the count for one evaluation.
  state.counters["items_per_s"] = benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SortIntegers(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  static std::map<int, std::string> texts;
  // The text is kept per size, so the fast and the general run of one size sort the same text and
  // build it once.
  if (!texts.count(n)) texts[n] = integers(n);
  run(state, R"({"sort":[{"var":"xs"}]})", texts[n], state.range(0) != 0, n);
}
BENCHMARK(BM_SortIntegers)
    ->ArgNames({"fast", "n"})
    ->ArgsProduct({{1, 0}, {1000, 10000, 100000, 1000000}})
    ->Unit(benchmark::kMicrosecond);

void BM_SortMixed(benchmark::State& state) {
  run(state, R"({"sort":[{"var":"xs"}]})", data("mixed", [] { return mixed(10000); }), true, 10000);
}
BENCHMARK(BM_SortMixed)->Unit(benchmark::kMicrosecond);

const std::string& records_10k() {
  return data("records", [] { return records(10000, 100); });
}

// Every price from 0 to 9999 occurs once, so this sort meets no equal keys.
void BM_SortPathKey(benchmark::State& state) {
  run(state, R"({"sort":[{"var":"xs"},true,{"var":"price"}]})", records_10k(), state.range(0) != 0, 10000);
}
BENCHMARK(BM_SortPathKey)->ArgName("fast")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Every seventh record has a "qty" of 0 and so the key 0, which gives many ties. The records
// differ in "id", so the check before timing also requires both ways to order ties alike.
void BM_SortExpressionKey(benchmark::State& state) {
  run(state, R"({"sort":[{"var":"xs"},false,{"*":[{"var":"price"},{"var":"qty"}]}]})", records_10k(), true, 10000);
}
BENCHMARK(BM_SortExpressionKey)->Unit(benchmark::kMicrosecond);

void BM_SliceText(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const std::string& text = ascii ? data("ascii", [] { return text_data(true); })
                                  : data("utf8", [] { return text_data(false); });
  // Step 1 cuts one character off either end, and step -1 walks the whole text backwards.
  const char* rule = state.range(1) == 1 ? R"({"slice":[{"var":"s"},1,-1]})" : R"({"slice":[{"var":"s"},null,null,-1]})";
  run(state, rule, text, true, 1);
  // Bytes are the fair measure here: at equal size the UTF-8 text has about 419,000 characters
  // against about a million in the ASCII one.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_SliceText)->ArgNames({"ascii", "step"})->ArgsProduct({{1, 0}, {1, -1}})->Unit(benchmark::kMicrosecond);

// 2,000 records in 10 or in 1,000 groups.
const std::string& grouped_records(int64_t groups) {
  return groups == 10 ? data("g10", [] { return records(2000, 10); })
                      : data("g1000", [] { return records(2000, 1000); });
}

void BM_GroupBy(benchmark::State& state) {
  run(state, R"({"group_by":[{"var":"xs"},{"var":"group"}]})", grouped_records(state.range(0)), true, 2000);
}
BENCHMARK(BM_GroupBy)->ArgName("groups")->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_DistinctByKey(benchmark::State& state) {
  run(state, R"({"distinct":[{"var":"xs"},{"var":"group"}]})", grouped_records(state.range(0)), true, 2000);
}
BENCHMARK(BM_DistinctByKey)->ArgName("groups")->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_DistinctItems(benchmark::State& state) {
  const int distinct = static_cast<int>(state.range(0));
  static std::map<int, std::string> texts;
  // The generator captures `distinct`, so it cannot be passed to data() and the texts are kept in
  // a map of their own. The first `distinct` items all differ, and the later ones repeat them.
  if (!texts.count(distinct))
    texts[distinct] = array_data(2000, [distinct](int i) { return std::to_string((i * 31) % distinct); });
  run(state, R"({"distinct":[{"var":"xs"}]})", texts[distinct], true, 2000);
}
BENCHMARK(BM_DistinctItems)->ArgName("distinct")->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ObjectListing(benchmark::State& state) {
  const char* rule = state.range(0) == 0 ? R"({"keys":{"var":"o"}})" : R"({"entries":{"var":"o"}})";
  run(state, rule, data("object", [] { return object_data(100000); }), true, 100000);
}
BENCHMARK(BM_ObjectListing)->ArgName("entries")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
