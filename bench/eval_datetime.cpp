// The date-time operators through the evaluator, one call per evaluation:
// `parse_date` and `format_date` without a zone and in America/New_York
// (lookup by name and the offset search), `date_diff`, `datetime`, and a
// single data path as the baseline every figure compares with. The
// arguments come from the data, so nothing is computed at compile time.
// Each benchmark reports the heap allocations made per evaluation.
#include <benchmark/benchmark.h>

#include <string>

#include "rule_eval.h"

namespace {

constexpr const char* kData =
    R"({"t":"2024-07-01T16:00:00Z","u":"2024-01-01T00:00:00Z","l":"2024-07-01 12:00:00",
        "f":"yyyy-MM-dd HH:mm:ss","z":"America/New_York","unit":"hours"})";

void run(benchmark::State& state, const char* rule) { bench::run_rule(state, rule, kData); }

void BM_DataPath(benchmark::State& state) { run(state, R"({"var":"t"})"); }
BENCHMARK(BM_DataPath);

void BM_Datetime(benchmark::State& state) { run(state, R"({"datetime":{"var":"t"}})"); }
BENCHMARK(BM_Datetime);

void BM_ParseDate(benchmark::State& state) { run(state, R"({"parse_date":[{"var":"l"},{"var":"f"}]})"); }
BENCHMARK(BM_ParseDate);

void BM_ParseDateInZone(benchmark::State& state) {
  run(state, R"({"parse_date":[{"var":"l"},{"var":"f"},{"var":"z"}]})");
}
BENCHMARK(BM_ParseDateInZone);

void BM_FormatDate(benchmark::State& state) { run(state, R"({"format_date":[{"var":"t"},{"var":"f"}]})"); }
BENCHMARK(BM_FormatDate);

void BM_FormatDateInZone(benchmark::State& state) {
  run(state, R"({"format_date":[{"var":"t"},{"var":"f"},{"var":"z"}]})");
}
BENCHMARK(BM_FormatDateInZone);

void BM_FormatDateOffsetInZone(benchmark::State& state) {
  run(state, R"({"format_date":[{"var":"t"},"z",{"var":"z"}]})");
}
BENCHMARK(BM_FormatDateOffsetInZone);

void BM_DateDiff(benchmark::State& state) { run(state, R"({"date_diff":[{"var":"t"},{"var":"u"},{"var":"unit"}]})"); }
BENCHMARK(BM_DateDiff);

}  // namespace
