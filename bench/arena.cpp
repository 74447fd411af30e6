// Arena fast path: value-cell allocations from a warm chunk, and growth of an
// arena vector that stays the newest block.
#include <benchmark/benchmark.h>

#include "value/arena.h"
#include "value/value.h"

namespace {

using keldra::Arena;
using keldra::ArenaValue;

void BM_ArenaAllocValueCell(benchmark::State& state) {
  constexpr int kPerRound = 4096;
  Arena arena(kPerRound * sizeof(ArenaValue));
  int64_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < kPerRound; ++k) {
      ArenaValue* cell = keldra::arena_cell(arena, ArenaValue::integer(i++));
      benchmark::DoNotOptimize(cell);
    }
    // The rewind is timed with the round, its cost spread over 4,096 cells; without it each
    // iteration would pile more cells onto the last.
    arena.rewind();
  }
  state.SetItemsProcessed(state.iterations() * kPerRound);
  state.counters["arena_bytes"] = static_cast<double>(arena.allocated_bytes());
}
BENCHMARK(BM_ArenaAllocValueCell);

void BM_ArenaAllocMixedAlign(benchmark::State& state) {
  constexpr int kPerRound = 4096;
  Arena arena(kPerRound * 32);
  for (auto _ : state) {
    for (int k = 0; k < kPerRound; ++k) {
      // Sizes 0 to 15 at alignment 1 leave the 8-aligned request after them at varying offsets.
      // From an aligned start, k = 3 needs 5 bytes of padding, and k = 15 takes 15 + 1 + 16 = 32
      // bytes, the most for a pair and the figure the arena is sized by.
      void* text = arena.alloc(static_cast<size_t>(k & 15), 1);
      void* slot = arena.alloc(16, 8);
      benchmark::DoNotOptimize(text);
      benchmark::DoNotOptimize(slot);
    }
    arena.rewind();
  }
  state.SetItemsProcessed(state.iterations() * kPerRound * 2);
}
BENCHMARK(BM_ArenaAllocMixedAlign);

void BM_ArenaVecPush(benchmark::State& state) {
  constexpr int kItems = 4096;
  Arena arena(kItems * sizeof(ArenaValue) * 2);
  for (auto _ : state) {
    // A new vector each round, since the rewind reclaims the storage of the last one; growth is
    // thus timed from empty.
    keldra::ArenaVec<ArenaValue> vec(arena);
    for (int k = 0; k < kItems; ++k) vec.push_back(ArenaValue::integer(k));
    benchmark::DoNotOptimize(vec.data());
    arena.rewind();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_ArenaVecPush);

}  // namespace
