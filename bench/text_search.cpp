// Substring search: ByteSearch against std::string_view::find on the same
// haystacks. The adversarial needle is "aa...ab" (m bytes), searched in n
// bytes of "a" (Flat) and in n bytes of "a" runs of m/2 each ended by a "b"
// (Runs, where every "b" is a candidate and the two-way comparisons run): a
// search without a linear bound does about n * m (n * m / 2) byte
// comparisons. Compare bytes per second within one run: ByteSearch stays
// flat as n and m grow; std::string_view::find falls with m.
//   bench_text_search --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>

#include "value/byte_search.h"

namespace {

using keldra::ByteSearch;

std::string adversarial_needle(size_t m) { return std::string(m - 1, 'a') + "b"; }

// Kind 0: n bytes of "a"; kind 1: runs of m/2 "a", each ended by a "b".
std::string adversarial_haystack(int kind, size_t n, size_t m) {
  if (kind == 0) return std::string(n, 'a');
  std::string s;
  const std::string run = std::string(m / 2, 'a') + "b";
  while (s.size() < n) s += run;
  s.resize(n);
  return s;
}

// Words of a small vocabulary separated by spaces: a haystack where the
// needle's bytes are frequent but the needle itself is absent.
std::string prose(size_t n) {
  static const char* const words[] = {"the", "rule", "engine", "reads", "data", "and", "answers", "with",
                                      "values", "of", "every", "kind", "in", "order", "text", "search"};
  std::mt19937 rng(1);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % std::size(words)];
    s += ' ';
  }
  s.resize(n);
  return s;
}

void set_counters(benchmark::State& state, size_t n) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Arguments: haystack kind, haystack bytes, needle bytes.
void BM_Adversarial_ByteSearch(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(1)), m = static_cast<size_t>(state.range(2));
  const std::string hay = adversarial_haystack(static_cast<int>(state.range(0)), n, m);
  const std::string needle = adversarial_needle(m);
  const ByteSearch search(needle);
  for (auto _ : state) benchmark::DoNotOptimize(search.find(hay));
  set_counters(state, hay.size());
}

void BM_Adversarial_StdFind(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(1)), m = static_cast<size_t>(state.range(2));
  const std::string hay = adversarial_haystack(static_cast<int>(state.range(0)), n, m);
  const std::string needle = adversarial_needle(m);
  const std::string_view h = hay;
  for (auto _ : state) benchmark::DoNotOptimize(h.find(needle));
  set_counters(state, hay.size());
}

// Split-style counting of a needle that is absent from prose, and of one
// that occurs often.
void BM_Prose_ByteSearch(benchmark::State& state) {
  const std::string hay = prose(static_cast<size_t>(state.range(0)));
  const std::string needle = state.range(1) == 0 ? "engine reads values" : " ";
  const ByteSearch search(needle);
  for (auto _ : state) benchmark::DoNotOptimize(search.count(hay));
  set_counters(state, hay.size());
}

void BM_Prose_StdFind(benchmark::State& state) {
  const std::string hay = prose(static_cast<size_t>(state.range(0)));
  const std::string needle = state.range(1) == 0 ? "engine reads values" : " ";
  const std::string_view h = hay;
  for (auto _ : state) {
    size_t count = 0;
    for (size_t at = h.find(needle); at != std::string_view::npos; at = h.find(needle, at + needle.size())) ++count;
    benchmark::DoNotOptimize(count);
  }
  set_counters(state, hay.size());
}

void adversarial_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"runs", "n", "m"});
  for (int64_t kind : {0, 1})
    for (int64_t n : {1 << 16, 1 << 20})
      for (int64_t m : {4, 64, 1024, 4096}) b->Args({kind, n, m});
}

BENCHMARK(BM_Adversarial_ByteSearch)->Apply(adversarial_args);
BENCHMARK(BM_Adversarial_StdFind)->Apply(adversarial_args);
BENCHMARK(BM_Prose_ByteSearch)->Args({1 << 20, 0})->Args({1 << 20, 1});
BENCHMARK(BM_Prose_StdFind)->Args({1 << 20, 0})->Args({1 << 20, 1});

}  // namespace
