// Key lookups in wide objects read from JSON text, keys in a scrambled order:
// - `BM_Lookup/<keys>/<present>/<mixed>`: one `var` of a key, present (1)
//   or absent (0), in an object of 10, 200, 2,000 or 20,000 keys, the keys
//   of one length (0) or of mixed lengths (1), over the data of a handle;
//   64 rules of different keys evaluated in turn;
// - `BM_MissingPaths/<keys>`: `missing` of 100,000 paths read from the data
//   (every other one absent) over such an object under a budget of 10^6,
//   over the data of a handle, and over the text read for each evaluation
//   (`BM_MissingPathsText`).
// - `BM_RuleObject/<keys>/<made>`: 5,000 absent keys of a handle's data
//   looked up, one by one, in an object of 10, 200 or 100,000 keys written in
//   the rule (templates on): a literal once compiled (0), the rule as JSON
//   text, or a template made by each evaluation, one of its values read
//   from the data (1); `ns_per_lookup` is the evaluation's time over 5,000.
// Compare the figures of 20,000 keys (100,000) with those of 200 within one
// run, interleaved (--benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/parsed_data.h"
#include "value/parser.h"

namespace {

using namespace keldra;

// Texts are built by appending: g++ 12 warns on `"literal" + std::string`
// chains.

// The i-th key: "k" and eight digits (one length), or "k" and a number of
// one to seven digits (mixed); absent keys start with "q" instead.
std::string key(size_t i, bool mixed, bool present) {
  std::string s(1, present ? 'k' : 'q');
  const std::string digits = std::to_string(i * 7919 % (mixed ? 1000003 : 100000000));
  if (!mixed) s.append(8 - digits.size(), '0');
  s += digits;
  return s;
}

// The object's keys in a scrambled order, each holding its position.
std::vector<std::string> scrambled_keys(size_t n, bool mixed) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) keys.push_back(key(i, mixed, true));
  std::shuffle(keys.begin(), keys.end(), std::mt19937_64(42));
  return keys;
}

std::string members(const std::vector<std::string>& keys) {
  std::string s;
  for (size_t i = 0; i < keys.size(); ++i) {
    s += '"';
    s += keys[i];
    s += "\":";
    s += std::to_string(i);
    s += ',';
  }
  return s;
}

std::unique_ptr<ParsedData> handle_of(const std::string& text) {
  auto data = parsed_data_from_text(text);
  return data.has_value() ? std::move(data).value() : nullptr;
}

CompiledProgram compile_text(const std::string& rule, const EngineCore& engine) {
  return std::move(compile_rule(std::move(parse_json_owned(rule)).value(), engine)).value();
}

void BM_Lookup(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const bool present = state.range(1) != 0;
  const bool mixed = state.range(2) != 0;
  const std::vector<std::string> keys = scrambled_keys(n, mixed);
  std::string text = members(keys);
  text.back() = '}';
  text.insert(0, 1, '{');
  const std::unique_ptr<ParsedData> data = handle_of(text);
  const EngineCore engine = engine_build_with_operators(default_engine_setup());
  std::vector<CompiledProgram> programs;
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < 64; ++i) {
    const std::string k = present ? keys[rng() % n] : key(i, mixed, false);
    std::string rule = R"({"var":")";
    rule += k;
    rule += "\"}";
    programs.push_back(compile_text(rule, engine));
  }
  Arena arena;
  size_t turn = 0;
  for (auto _ : state) {
    auto r = evaluate_program(engine, programs[turn++ % programs.size()], Datum::from_arena(data->value), arena,
                              RunOptions{});
    if (!r.has_value() || r->value->is_null() == present) {
      state.SkipWithError("wrong answer");
      break;
    }
    benchmark::DoNotOptimize(r);
    arena.rewind();
  }
}
BENCHMARK(BM_Lookup)->ArgsProduct({{10, 200, 2000, 20000}, {1, 0}, {0, 1}});

// The object's keys with "paths": 100,000 paths, every other one a key of
// the object and the others absent.
std::string missing_data(size_t n) {
  const std::vector<std::string> keys = scrambled_keys(n, true);
  std::string s = "{";
  s += members(keys);
  s += "\"paths\":[";
  for (size_t i = 0; i < 100000; ++i) {
    if (i != 0) s += ',';
    s += '"';
    s += i % 2 == 0 ? keys[i / 2 % n] : key(i, true, false);
    s += '"';
  }
  s += "]}";
  return s;
}

void run_missing(benchmark::State& state, bool text_each_time) {
  const std::string text = missing_data(static_cast<size_t>(state.range(0)));
  const std::unique_ptr<ParsedData> data = handle_of(text);
  const EngineCore engine = engine_build_with_operators(default_engine_setup());
  const CompiledProgram program = compile_text(R"({"missing":{"var":"paths"}})", engine);
  Arena arena;
  for (auto _ : state) {
    const Datum datum = text_each_time ? Datum::from_text(text) : Datum::from_arena(data->value);
    auto r = evaluate_program(engine, program, datum, arena, RunOptions{1000000, nullptr});
    if (!r.has_value() || r->value->array_size() != 50000 || r->ops != 100002) {
      state.SkipWithError("wrong answer");
      break;
    }
    benchmark::DoNotOptimize(r);
    arena.rewind();
  }
}

void BM_MissingPaths(benchmark::State& state) { run_missing(state, false); }
void BM_MissingPathsText(benchmark::State& state) { run_missing(state, true); }
BENCHMARK(BM_MissingPaths)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MissingPathsText)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

// The rule of the object's keys, each holding its position (the first
// one's value read from the data when `computed`), that looks the data's
// `look` up in it.
std::string rule_object_rule(size_t n, bool computed) {
  const std::vector<std::string> keys = scrambled_keys(n, true);
  std::string s = R"({"map":[[{)";
  if (computed) s += R"("x":{"var":"x"},)";
  s += members(keys);
  s.back() = '}';
  s += R"(],{"map":[{"val":[[2],"look"]},{"val":[[1],{"var":""}]}]}]})";
  return s;
}

constexpr size_t kRuleObjectLooks = 5000;

void BM_RuleObject(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  EngineSetup setup = default_engine_setup();
  setup.templating = true;
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  const CompiledProgram program = compile_text(rule_object_rule(n, state.range(1) != 0), engine);
  std::string data = R"({"x":0,"look":[)";
  for (size_t i = 0; i < kRuleObjectLooks; ++i) {
    if (i != 0) data += ',';
    data += '"';
    data += key(i, true, false);
    data += '"';
  }
  data += "]}";
  const std::unique_ptr<ParsedData> handle = handle_of(data);
  Arena arena;
  for (auto _ : state) {
    auto r = evaluate_program(engine, program, Datum::from_arena(handle->value), arena, RunOptions{});
    if (!r.has_value() || r->value->array_data()[0].array_size() != kRuleObjectLooks) {
      state.SkipWithError("wrong answer");
      break;
    }
    benchmark::DoNotOptimize(r);
    arena.rewind();
  }
  state.counters["ns_per_lookup"] = benchmark::Counter(
      static_cast<double>(kRuleObjectLooks) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RuleObject)->ArgsProduct({{10, 200, 100000}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace
