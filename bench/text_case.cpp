// Case mapping and character counting on 1 KB and 1 MB texts: ASCII (one
// block, letters flipped), mostly ASCII with one non-ASCII character at the
// end (the general path over ASCII runs), and Greek (the tables on every
// character, with sigmas).
#include <benchmark/benchmark.h>

#include <string>

#include "value/arena.h"
#include "value/case_map.h"
#include "value/utf8.h"

namespace {

using keldra::Arena;
using keldra::LetterCase;

// Kind 0: ASCII; 1: ASCII then one "é"; 2: Greek words with final sigmas.
std::string text_of(int kind, size_t n) {
  std::string s;
  const std::string piece = kind == 2 ? "\xCE\x9B\xCE\x8C\xCE\x93\xCE\x9F\xCE\xA3 " : "Rule Engine text ";
  while (s.size() + piece.size() <= n) s += piece;
  if (kind == 1) s += "\xC3\xA9";
  return s;
}

void BM_Lower(benchmark::State& state) {
  const std::string text = text_of(static_cast<int>(state.range(0)), static_cast<size_t>(state.range(1)));
  Arena arena(3 * text.size() + 4096);
  for (auto _ : state) {
    benchmark::DoNotOptimize(keldra::change_case(text, LetterCase::Lower, arena).data());
    arena.rewind();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Lower)->ArgsProduct({{0, 1, 2}, {1 << 10, 1 << 20}});

void BM_CountCodePoints(benchmark::State& state) {
  const std::string text = text_of(2, 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(keldra::count_code_points(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountCodePoints);

}  // namespace
