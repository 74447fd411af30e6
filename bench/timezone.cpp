// The time-zone layer and date patterns: zone lookup by name, the offset at an
// instant from a stored transition (1990) and from a footer rule (2024),
// local-time resolution, and a date pattern written and read.
#include <benchmark/benchmark.h>

#include <string>

#include "value/arena.h"
#include "value/date_pattern.h"
#include "value/datetime.h"
#include "value/timezone.h"

namespace {

using namespace keldra;

// Treats the civil date and hour as plain seconds with no zone applied, so offset_at can use the
// result as a UTC instant and BM_ResolveLocal as a wall-clock time.
int64_t at(int64_t y, uint32_t m, uint32_t d, uint32_t h) { return days_from_civil(y, m, d) * kSecsPerDay + h * 3600; }

void BM_FindTimeZone(benchmark::State& state) {
  const std::string name = "America/New_York";
  for (auto _ : state) benchmark::DoNotOptimize(find_time_zone(name));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindTimeZone);

void offset_at(benchmark::State& state, int64_t year) {
  // Looked up once before the loop, so the timing leaves out the search by name.
  const TimeZone zone = *find_time_zone("America/New_York");
  int64_t t = at(year, 1, 15, 12);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zone.offset_at(t));
    // Steps a week at a time and wraps before December 31, so queries cover both winter and summer
    // offsets but never leave the year. For 1990 that is 50 instants, January 15 to December 24.
    // This date arithmetic is timed too.
    t = t + 86400 * 7 < at(year, 12, 31, 0) ? t + 86400 * 7 : at(year, 1, 15, 12);
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_OffsetAtStoredTransition(benchmark::State& state) { offset_at(state, 1990); }
void BM_OffsetAtFooterRule(benchmark::State& state) { offset_at(state, 2024); }
BENCHMARK(BM_OffsetAtStoredTransition);
BENCHMARK(BM_OffsetAtFooterRule);

void BM_ResolveLocal(benchmark::State& state) {
  const TimeZone zone = *find_time_zone("America/New_York");
  // Noon in July is far from any clock change, so this local time has a single instant, 16:00 UTC.
  const int64_t local = at(2024, 7, 1, 12);
  for (auto _ : state) benchmark::DoNotOptimize(zone.resolve_local(local));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResolveLocal);

void BM_FormatDatePattern(benchmark::State& state) {
  Arena arena;
  // The second field is seconds into the day: 50400 + 300 + 9 = 50709, or 14:05:09.
  const LocalDateTime t{days_from_civil(2024, 3, 10), 14 * 3600 + 5 * 60 + 9, 0};
  for (auto _ : state) {
    ArenaText out(arena);
    benchmark::DoNotOptimize(format_date_pattern("%Y-%m-%d %H:%M:%S %Z", t, -14400, "EDT", out));
    // Rewinding lets each pass reuse the same space; out must not be read afterwards.
    arena.rewind();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatDatePattern);

void BM_ParseDatePattern(benchmark::State& state) {
  const std::string text = "2024-03-10 14:05:09";
  for (auto _ : state) benchmark::DoNotOptimize(parse_date_pattern(text, "%Y-%m-%d %H:%M:%S"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDatePattern);

}  // namespace
