// JSON reader and writer throughput over three generated documents: about
// 1 MB of mixed API-like objects, 10,000 flat records, and a float-heavy
// array. Prints MB/s and the arena bytes held per input byte, for the reader
// into a rewound arena and for a data handle's own arena (fresh per text).
//
//   bench_json                      run the benchmarks
//   bench_json --write-docs DIR     write the documents (mixed.json,
//                                   records.json, floats.json) for
//                                   bench/json_v8.js and exit
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_data.h"
#include "rules/parsed_data.h"
#include "value/emit.h"
#include "value/json_value.h"
#include "value/parser.h"

namespace {

using namespace keldra;

struct Docs {
  std::string mixed, records, floats;
};

const Docs& docs() {
  static const Docs d = [] {
    bench::DocGen g(bench::kDocSeed);
    Docs out;
    out.mixed = g.mixed(bench::kMixedBytes);
    out.records = g.records(10000);
    out.floats = g.floats(100000);
    return out;
  }();
  return d;
}

const std::string& doc(int i) {
  const Docs& d = docs();
  return i == 0 ? d.mixed : i == 1 ? d.records : d.floats;
}

void label(benchmark::State& state) {
  static const char* const names[] = {"mixed", "records", "floats"};
  state.SetLabel(names[state.range(0)]);
}

void BM_ParseArena(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  Arena arena;
  for (auto _ : state) {
    arena.rewind();
    auto v = parse_json_arena(text, arena);
    benchmark::DoNotOptimize(v);
  }
  Arena fresh;
  (void)parse_json_arena(text, fresh);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["arena_bytes_per_input_byte"] =
      static_cast<double>(fresh.allocated_bytes()) / static_cast<double>(text.size());
  label(state);
}
BENCHMARK(BM_ParseArena)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The reading of `new DataHandle(text)` without the JavaScript boundary: a
// fresh arena per text, every string copied into it, the record dropped.
void BM_DataHandleText(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  size_t held = 0;
  for (auto _ : state) {
    auto data = parsed_data_from_text(text);
    if (!data) {
      state.SkipWithError("the document does not read");
      return;
    }
    held = data.value()->arena.allocated_bytes();
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["arena_bytes_per_input_byte"] = static_cast<double>(held) / static_cast<double>(text.size());
  label(state);
}
BENCHMARK(BM_DataHandleText)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The same as Node runs it: handles are let go when the garbage collector
// takes them, some tens at a time (V8 collects once about 64 MiB of external
// memory has been reported since the last collection), so most handles meet
// no kept chunk of a handle gone before. Mixed document; the argument is the
// number of handles collected together.
void BM_DataHandleTextCollected(benchmark::State& state) {
  const std::string& text = doc(0);
  const auto together = static_cast<size_t>(state.range(0));
  std::vector<std::unique_ptr<ParsedData>> pending;
  pending.reserve(together);
  for (auto _ : state) {
    auto data = parsed_data_from_text(text);
    if (!data) {
      state.SkipWithError("the document does not read");
      return;
    }
    pending.push_back(std::move(data).value());
    if (pending.size() == together) pending.clear();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel("mixed");
}
BENCHMARK(BM_DataHandleTextCollected)->Arg(1)->Arg(20)->Unit(benchmark::kMicrosecond);

void BM_WriteJson(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  Arena arena;
  auto v = parse_json_arena(text, arena);
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(write_json(*v, out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  label(state);
}
BENCHMARK(BM_WriteJson)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ValueFmtJson(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  Arena arena;
  auto v = parse_json_arena(text, arena);
  std::string out;
  for (auto _ : state) {
    out.clear();
    StringSink sink(out);
    benchmark::DoNotOptimize(value_fmt_json(*v, sink));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
  label(state);
}
BENCHMARK(BM_ValueFmtJson)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ParseJsonValue(benchmark::State& state) {
  const std::string& text = doc(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = parse_json_value(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  label(state);
}
BENCHMARK(BM_ParseJsonValue)->Arg(0)->Unit(benchmark::kMicrosecond);

int write_docs(const char* dir) {
  const char* names[] = {"mixed.json", "records.json", "floats.json"};
  for (int i = 0; i < 3; ++i) {
    std::string path = std::string(dir) + "/" + names[i];
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(doc(i).data(), 1, doc(i).size(), f) != doc(i).size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "bench_json: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-docs") == 0) return write_docs(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
