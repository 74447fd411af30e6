// The text operators through the evaluator, over data parsed once into an
// arena: `in` and `split` with adversarial needles ("aa...ab" in a run of "a"
// or in runs of "a" ended by "b", where a naive search costs about n * m or
// n * m / 2 byte comparisons) of 1, 16, 32, 33 and 1024 bytes; `upper` and `lower` of 1 KB and 1 MB of ASCII and of
// Greek; `substr` with a negative start on 1 MB of non-ASCII text; `split`
// with the empty separator on 1 MB; `cat` of 10^4 short pieces. Each
// reports bytes per second of its input text (flat as n and m grow for the
// searches) and the heap allocations per evaluation (`heap_allocs_per_eval`).
//   bench_eval_string --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <string>

#include "rule_eval.h"

namespace {

// `piece` repeated until the text has `bytes` bytes (cut at a piece's end).
std::string repeated(std::string_view piece, size_t bytes) {
  std::string s;
  while (s.size() + piece.size() <= bytes) s += piece;
  return s;
}

constexpr std::string_view kAscii = "Rule Engine text ";
constexpr std::string_view kGreek = "\xCE\x9B\xCE\x8C\xCE\x93\xCE\x9F\xCE\xA3 ";  // ΛΌΓΟΣ and a space

// A data object of texts: {"k1": "v1", ...}; the texts hold nothing JSON escapes.
std::string text_object(std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  std::string s = "{";
  for (const auto& [key, text] : fields) {
    if (s.size() > 1) s += ',';
    s += '"';
    s += key;
    s += "\":\"";
    s += text;
    s += '"';
  }
  return s + "}";
}

// The rule's loop, reporting bytes per second of the input text (`bytes`).
void run(benchmark::State& state, const std::string& rule, const std::string& data, size_t bytes) {
  bench::run_rule(state, rule, data);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The haystack of the adversarial searches: n bytes of "a" (kind 0), or runs
// of m/2 "a" each ended by a "b" (kind 1), where every "b" is a candidate and
// the needle "aa...ab" (m bytes) matches a long way before it fails.
std::string adversarial_data(int kind, size_t n, size_t m) {
  std::string hay;
  if (kind == 0) {
    hay.assign(n, 'a');
  } else {
    const std::string run = std::string(m / 2, 'a') + "b";
    while (hay.size() < n) hay += run;
    hay.resize(n);
  }
  return text_object({{"h", hay}, {"n", std::string(m - 1, 'a') + "b"}});
}

// Arguments: haystack kind, haystack bytes n, needle bytes m.
void BM_InAdversarial(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(1)), m = static_cast<size_t>(state.range(2));
  run(state, R"({"in":[{"var":"n"},{"var":"h"}]})", adversarial_data(static_cast<int>(state.range(0)), n, m), n);
}

void BM_SplitAdversarial(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(1)), m = static_cast<size_t>(state.range(2));
  run(state, R"({"split":[{"var":"h"},{"var":"n"}]})", adversarial_data(static_cast<int>(state.range(0)), n, m), n);
}

void adversarial_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"runs", "n", "m"});
  for (int64_t kind : {0, 1})
    for (int64_t n : {1 << 16, 1 << 20})
      for (int64_t m : {1, 16, 32, 33, 1024}) b->Args({kind, n, m});
}
BENCHMARK(BM_InAdversarial)->Apply(adversarial_args);
BENCHMARK(BM_SplitAdversarial)->Apply(adversarial_args);

// Arguments: 0 ASCII, 1 Greek (with final sigmas); text bytes.
void BM_Upper(benchmark::State& state) {
  const std::string text = repeated(state.range(0) == 0 ? kAscii : kGreek, static_cast<size_t>(state.range(1)));
  run(state, R"({"upper":{"var":"s"}})", text_object({{"s", text}}), text.size());
}
void BM_Lower(benchmark::State& state) {
  const std::string text = repeated(state.range(0) == 0 ? kAscii : kGreek, static_cast<size_t>(state.range(1)));
  run(state, R"({"lower":{"var":"s"}})", text_object({{"s", text}}), text.size());
}
BENCHMARK(BM_Upper)->ArgNames({"greek", "bytes"})->ArgsProduct({{0, 1}, {1 << 10, 1 << 20}});
BENCHMARK(BM_Lower)->ArgNames({"greek", "bytes"})->ArgsProduct({{0, 1}, {1 << 10, 1 << 20}});

// The last 100 characters of 1 MB of Greek: the characters are counted.
void BM_SubstrNegativeStart(benchmark::State& state) {
  const std::string text = repeated(kGreek, 1 << 20);
  run(state, R"({"substr":[{"var":"s"},-100]})", text_object({{"s", text}}), text.size());
}
BENCHMARK(BM_SubstrNegativeStart);

// Arguments: 0 ASCII, 1 Greek.
void BM_SplitCharacters(benchmark::State& state) {
  const std::string text = repeated(state.range(0) == 0 ? kAscii : kGreek, 1 << 20);
  run(state, R"({"split":[{"var":"s"},""]})", text_object({{"s", text}}), text.size());
}
BENCHMARK(BM_SplitCharacters)->ArgName("greek")->Arg(0)->Arg(1);

// 10^4 pieces of 4 bytes: the elements of one array argument, and as many
// arguments of their own.
void BM_CatArrayOfPieces(benchmark::State& state) {
  std::string data = R"({"a":[)";
  for (int i = 0; i < 10000; ++i) data += i ? R"(,"abcd")" : R"("abcd")";
  data += "]}";
  run(state, R"({"cat":{"var":"a"}})", data, 40000);
}
BENCHMARK(BM_CatArrayOfPieces);

void BM_CatArguments(benchmark::State& state) {
  std::string rule = R"({"cat":[)";
  for (int i = 0; i < 10000; ++i) rule += i ? R"(,{"var":"s"})" : R"({"var":"s"})";
  rule += "]}";
  run(state, rule, R"({"s":"abcd"})", 40000);
}
BENCHMARK(BM_CatArguments);

}  // namespace
