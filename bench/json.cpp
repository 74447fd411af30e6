// JSON reader and writer throughput over three generated documents: about
// 1 MB of mixed API-like objects, 10,000 flat records, and a float-heavy
// array. Prints MB/s and the arena bytes held per input byte.
//
//   bench_json                      run the benchmarks
//   bench_json --write-docs DIR     write the documents (mixed.json,
//                                   records.json, floats.json) for
//                                   bench/json_v8.js and exit
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "value/emit.h"
#include "value/json_value.h"
#include "value/parser.h"

namespace {

using namespace keldra;

class DocGen {
 public:
  explicit DocGen(uint64_t seed) : rng_(seed) {}

  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  OwnedValue word() {
    static const char* const words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf",
                                        "hotel", "india", "juliet", "kilo", "lima", "mike", "november"};
    return OwnedValue::string(words[pick(std::size(words))]);
  }
  OwnedValue sentence() {
    std::string s;
    for (size_t n = 3 + pick(10); n > 0; --n) {
      s += word().as_string();
      s += ' ';
    }
    if (pick(8) == 0) s += "\"quoted\"\n";
    return OwnedValue::string(std::move(s));
  }
  OwnedValue money() { return OwnedValue::float64(static_cast<double>(pick(10000000)) / 100.0); }

  OwnedValue mixed_item(int64_t id) {
    OwnedObject address{{"street", OwnedValue::string(std::to_string(pick(999)) + " Main Street")},
                        {"city", word()},
                        {"zip", OwnedValue::string(std::to_string(10000 + pick(89999)))},
                        {"geo", OwnedValue::array({OwnedValue::float64(static_cast<double>(pick(180000000)) / 1e6 - 90),
                                                   OwnedValue::float64(static_cast<double>(pick(360000000)) / 1e6 - 180)})}};
    OwnedArray tags;
    for (size_t n = pick(5); n > 0; --n) tags.push_back(word());
    OwnedArray history;
    for (size_t n = pick(4); n > 0; --n) {
      history.push_back(OwnedValue::object({{"ts", OwnedValue::integer(1700000000 + static_cast<int64_t>(pick(1u << 25)))},
                                            {"amount", money()},
                                            {"note", sentence()}}));
    }
    return OwnedValue::object({{"id", OwnedValue::integer(id)},
                               {"name", word()},
                               {"email", OwnedValue::string(word().as_string() + "@example.com")},
                               {"active", OwnedValue::boolean(pick(2) == 1)},
                               {"score", OwnedValue::float64(static_cast<double>(pick(1000)) / 7.0)},
                               {"balance", money()},
                               {"tags", OwnedValue::array(std::move(tags))},
                               {"address", OwnedValue::object(std::move(address))},
                               {"history", OwnedValue::array(std::move(history))},
                               {"manager", OwnedValue::null()}});
  }

  std::string mixed(size_t min_bytes) {
    std::string out = "[";
    for (int64_t id = 1; out.size() < min_bytes; ++id) {
      if (id > 1) out += ',';
      (void)emit_owned_json_vec(mixed_item(id), out);  // shallow items
    }
    out += ']';
    return out;
  }

  std::string records(int count) {
    OwnedArray items;
    for (int i = 0; i < count; ++i) {
      items.push_back(OwnedValue::object({{"id", OwnedValue::integer(i)},
                                          {"sku", OwnedValue::string("SKU-" + std::to_string(100000 + pick(900000)))},
                                          {"price", money()},
                                          {"qty", OwnedValue::integer(static_cast<int64_t>(pick(500)))},
                                          {"in_stock", OwnedValue::boolean(pick(4) != 0)},
                                          {"category", word()}}));
    }
    return json_text(OwnedValue::array(std::move(items)));
  }

  std::string floats(int count) {
    OwnedArray items;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < count; ++i) {
      double d = unit(rng_);
      switch (pick(4)) {
        case 0: break;
        case 1: d *= 1e6; break;
        case 2: d *= std::pow(10.0, static_cast<double>(pick(60)) - 30.0); break;
        default: d = static_cast<double>(static_cast<int>(d * 100000)) / 1000.0; break;
      }
      items.push_back(OwnedValue::float64(d));
    }
    return json_text(OwnedValue::array(std::move(items)));
  }

 private:
  std::mt19937_64 rng_;
};

struct Docs {
  std::string mixed, records, floats;
};

const Docs& docs() {
  static const Docs d = [] {
    DocGen g(42);
    Docs out;
    out.mixed = g.mixed(1000000);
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
