// The tensor operators in a session, one evaluation per benchmark iteration:
// making (`zeros`, `full`, `one_hot` and `rle_expand` at 2^24 elements,
// `tensor` from 10^6 nested numbers, `scatter` of 10^5 points), moving
// (`gather` of 10k rows, `transpose` element-wise and by rows, `stack` and
// `concat` of 100 small tensors on the first and the last axis, `pad` with a
// fill), converting (`cast`, `normalize` of an image-sized tensor), reading
// back (`to_list`, `argmax`), and the tensors without elements whose huge
// dimensions must cost nothing but what they make (these must take
// microseconds). memset and memcpy of the same
// bytes give the floor the byte-moving operators are compared with.
//
// Compare within one run, interleaved and repeated
// (--benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// --benchmark_report_aggregates_only=true), medians with their spread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bind/session.h"
#include "heap_allocations.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "value/parser.h"

namespace {

using namespace keldra;

constexpr uint64_t kMakeElements = uint64_t{1} << 24;

// The data {"t": <tensor>, "i": <array>} held in an arena of its own.
struct Data {
  Arena arena;
  ObjectEntry entries[2];
  ArenaValue root;

  Data() : root(ArenaValue::object(entries, 0)) {}
  Data(const Data&) = delete;  // `root` points into `entries`
  Data& operator=(const Data&) = delete;

  // A tensor of `dtype` and `dims` whose element bytes `fill` writes, as "t".
  template <class Fill>
  void tensor(DType dtype, std::vector<uint64_t> dims, Fill&& fill) {
    add("t", make(dtype, std::move(dims), fill));
  }
  // The same tensor as a value of this arena.
  template <class Fill>
  ArenaValue make(DType dtype, std::vector<uint64_t> dims, Fill&& fill) {
    auto* shape = arena.alloc_array<uint64_t>(dims.size());
    std::memcpy(shape, dims.data(), dims.size() * sizeof(uint64_t));
    uint64_t count = 1;
    for (uint64_t d : dims) count *= d;
    const size_t bytes = static_cast<size_t>(count * dtype_size(dtype));
    auto* data = static_cast<uint8_t*>(arena.alloc(bytes, dtype_size(dtype)));
    fill(data, count);
    const auto* view = arena.make<TensorView>(TensorView{shape, dims.size(), data, bytes, dtype});
    return ArenaValue::tensor(view);
  }
  void add(std::string_view key, ArenaValue v) {
    const size_t n = root.object_size();
    entries[n] = ObjectEntry(key, v);
    root = ArenaValue::object(entries, n + 1);
  }
};

// One evaluation of `rule` per iteration, in a session that rewinds its arena.
void run(benchmark::State& state, const std::string& rule, const ArenaValue& root, uint64_t budget = kNoBudget) {
  EngineSetup setup = default_engine_setup();
  if (budget != kNoBudget) setup.config.ops_budget = budget;
  auto engine = std::make_shared<const EngineCore>(engine_build_with_operators(std::move(setup)));
  SessionState session{engine};
  auto value = parse_json_owned(rule);
  if (!value) return state.SkipWithError("bad rule text");
  auto program = compile_rule(std::move(value).value(), *engine);
  if (!program) return state.SkipWithError("rule does not compile");
  const uint64_t before = bench::heap_allocations.load();
  for (auto _ : state) {
    auto result = session_run(session, *program, Datum::from_arena(root));
    if (!result && budget == kNoBudget) return state.SkipWithError("evaluation failed");
    benchmark::DoNotOptimize(result);
  }
  state.counters["heap_allocs"] = benchmark::Counter(static_cast<double>(bench::heap_allocations.load() - before) /
                                                     static_cast<double>(state.iterations()));
}

const ArenaValue& no_data() {
  static const ArenaValue null = ArenaValue::null();
  return null;
}

// ---- making ----

void BM_Zeros_U8(benchmark::State& state) {
  run(state, R"({"zeros":[[16777216],"u8"]})", no_data());
  state.SetBytesProcessed(state.iterations() * kMakeElements);
}
BENCHMARK(BM_Zeros_U8)->Unit(benchmark::kMillisecond);

void BM_Full_U8(benchmark::State& state) {
  run(state, R"({"full":[[16777216],"u8",7]})", no_data());
  state.SetBytesProcessed(state.iterations() * kMakeElements);
}
BENCHMARK(BM_Full_U8)->Unit(benchmark::kMillisecond);

// Wide stores: 2^24 four-byte elements.
void BM_Full_F32(benchmark::State& state) {
  run(state, R"({"full":[[16777216],"f32",0.5]})", no_data());
  state.SetBytesProcessed(state.iterations() * kMakeElements * 4);
}
BENCHMARK(BM_Full_F32)->Unit(benchmark::kMillisecond);

// The floor of both: one memset of the 64 MiB.
void BM_Baseline_Memset64MiB(benchmark::State& state) {
  std::vector<uint8_t> buf(kMakeElements * 4);
  for (auto _ : state) {
    std::memset(buf.data(), 7, buf.size());
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kMakeElements * 4);
}
BENCHMARK(BM_Baseline_Memset64MiB)->Unit(benchmark::kMillisecond);

// 10^6 numbers as [1000][1000] nested arrays of the data, to f32.
void BM_TensorFromNested(benchmark::State& state) {
  Data d;
  auto* rows = d.arena.alloc_array<ArenaValue>(1000);
  for (size_t r = 0; r < 1000; ++r) {
    auto* row = d.arena.alloc_array<ArenaValue>(1000);
    for (size_t c = 0; c < 1000; ++c) row[c] = ArenaValue::float64(static_cast<double>(r * 1000 + c) * 0.5);
    rows[r] = ArenaValue::array(row, 1000);
  }
  d.add("t", ArenaValue::array(rows, 1000));
  run(state, R"({"tensor":[{"var":"t"},"f32"]})", d.root);
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_TensorFromNested)->Unit(benchmark::kMillisecond);

// ---- moving and converting ----

// 10k random rows of a [10000, 128] f32 tensor.
void BM_Gather_10kRows(benchmark::State& state) {
  Data d;
  d.tensor(DType::F32, {10000, 128}, [](uint8_t* p, uint64_t n) { std::memset(p, 1, n * 4); });
  std::mt19937 rng(7);
  auto* indices = d.arena.alloc_array<ArenaValue>(10000);
  for (size_t i = 0; i < 10000; ++i) indices[i] = ArenaValue::integer(static_cast<int64_t>(rng() % 10000));
  d.add("i", ArenaValue::array(indices, 10000));
  run(state, R"({"gather":[{"var":"t"},{"var":"i"}]})", d.root);
  state.SetBytesProcessed(state.iterations() * 10000 * 128 * 4);
}
BENCHMARK(BM_Gather_10kRows)->Unit(benchmark::kMillisecond);

// The floor of the gather: one memcpy of the same 5 MB.
void BM_Baseline_Memcpy5MB(benchmark::State& state) {
  std::vector<uint8_t> from(10000 * 128 * 4, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(from.size()));
}
BENCHMARK(BM_Baseline_Memcpy5MB)->Unit(benchmark::kMillisecond);

constexpr uint64_t kImage = 3 * 224 * 224;

void BM_Cast_F64ToI32_Image(benchmark::State& state) {
  Data d;
  d.tensor(DType::F64, {3, 224, 224}, [](uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      const double v = static_cast<double>(i % 1000) * 3.7 - 1500.0;
      std::memcpy(p + i * 8, &v, 8);
    }
  });
  run(state, R"({"cast":[{"var":"t"},"i32"]})", d.root);
  state.SetItemsProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_Cast_F64ToI32_Image)->Unit(benchmark::kMicrosecond);

void BM_Normalize_U8ToF32_Image(benchmark::State& state) {
  Data d;
  d.tensor(DType::U8, {3, 224, 224}, [](uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 31);
  });
  run(state, R"({"normalize":[{"var":"t"},127.5,0.00784313725490196]})", d.root);
  state.SetItemsProcessed(state.iterations() * kImage);
}
BENCHMARK(BM_Normalize_U8ToF32_Image)->Unit(benchmark::kMicrosecond);

// ---- reading back ----

// `rule` over {"t": a [1000, 1000] f64 tensor}, counting its elements.
void run_over_square(benchmark::State& state, const char* rule) {
  Data d;
  d.tensor(DType::F64, {1000, 1000}, [](uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      const double v = static_cast<double>((i * 7919) % 100003) * (i % 3 == 0 ? 1.0 : 0.5);
      std::memcpy(p + i * 8, &v, 8);
    }
  });
  run(state, rule, d.root);
  state.SetItemsProcessed(state.iterations() * 1000000);
}

void BM_ToList_F64_1000x1000(benchmark::State& state) { run_over_square(state, R"({"to_list":{"var":"t"}})"); }
BENCHMARK(BM_ToList_F64_1000x1000)->Unit(benchmark::kMillisecond);

// Axis 1: lanes along rows (contiguous); axis 0: lanes down columns (row by row).
void BM_Argmax_F64_Axis1(benchmark::State& state) { run_over_square(state, R"({"argmax":[{"var":"t"},1]})"); }
BENCHMARK(BM_Argmax_F64_Axis1)->Unit(benchmark::kMicrosecond);

void BM_Argmax_F64_Axis0(benchmark::State& state) { run_over_square(state, R"({"argmax":[{"var":"t"},0]})"); }
BENCHMARK(BM_Argmax_F64_Axis0)->Unit(benchmark::kMicrosecond);

// ---- building, joining and reshaping ----

void BM_OneHot_U8(benchmark::State& state) {
  run(state, R"({"one_hot":[[0,1,2,3],4194304,"u8"]})", no_data());
  state.SetBytesProcessed(state.iterations() * kMakeElements);
}
BENCHMARK(BM_OneHot_U8)->Unit(benchmark::kMillisecond);

// Four runs of 2^22: memset for one-byte types, wide stores for four.
void BM_RleExpand_U8(benchmark::State& state) {
  run(state, R"({"rle_expand":[[1,4194304,2,4194304,3,4194304,4,4194304],[16777216],"u8"]})", no_data());
  state.SetBytesProcessed(state.iterations() * kMakeElements);
}
BENCHMARK(BM_RleExpand_U8)->Unit(benchmark::kMillisecond);

void BM_RleExpand_F32(benchmark::State& state) {
  run(state, R"({"rle_expand":[[1,4194304,2,4194304,3,4194304,4,4194304],[16777216],"f32"]})", no_data());
  state.SetBytesProcessed(state.iterations() * kMakeElements * 4);
}
BENCHMARK(BM_RleExpand_F32)->Unit(benchmark::kMillisecond);

// 10^5 random points with their own values into a [1000, 1000] f32.
void BM_Scatter_100kPoints(benchmark::State& state) {
  Data d;
  std::mt19937 rng(11);
  auto* points = d.arena.alloc_array<ArenaValue>(100000);
  for (size_t i = 0; i < 100000; ++i) {
    auto* p = d.arena.alloc_array<ArenaValue>(3);
    p[0] = ArenaValue::integer(static_cast<int64_t>(rng() % 1000));
    p[1] = ArenaValue::integer(static_cast<int64_t>(rng() % 1000));
    p[2] = ArenaValue::float64(static_cast<double>(i) * 0.25);
    points[i] = ArenaValue::array(p, 3);
  }
  d.add("p", ArenaValue::array(points, 100000));
  run(state, R"({"scatter":[{"var":"p"},[1000,1000],"f32"]})", d.root);
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Scatter_100kPoints)->Unit(benchmark::kMicrosecond);

// `rule` over {"t": a [1024, 1024] f32 tensor}.
void run_over_f32_square(benchmark::State& state, const char* rule) {
  Data d;
  d.tensor(DType::F32, {1024, 1024}, [](uint8_t* p, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
      const float v = static_cast<float>(i);
      std::memcpy(p + i * 4, &v, 4);
    }
  });
  run(state, rule, d.root);
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4);
}

// Reversed axes move element by element; a perm that keeps the last axis
// moves whole rows.
void BM_Transpose_F32_Reversed(benchmark::State& state) {
  run_over_f32_square(state, R"({"transpose":[{"var":"t"}]})");
}
BENCHMARK(BM_Transpose_F32_Reversed)->Unit(benchmark::kMicrosecond);

void BM_Transpose_F32_KeepsLastAxis(benchmark::State& state) {
  run_over_f32_square(state, R"({"transpose":[{"var":"t"},[0,1]]})");
}
BENCHMARK(BM_Transpose_F32_KeepsLastAxis)->Unit(benchmark::kMicrosecond);

// [512, 512] to [1024, 1024] with a nonzero fill: the doubling fill, then
// 512 row copies.
void BM_Pad_F32_WithFill(benchmark::State& state) {
  Data d;
  d.tensor(DType::F32, {512, 512}, [](uint8_t* p, uint64_t n) { std::memset(p, 0x3F, n * 4); });
  run(state, R"({"pad":[{"var":"t"},[256,256],[256,256],1.5]})", d.root);
  state.SetBytesProcessed(state.iterations() * 1024 * 1024 * 4);
}
BENCHMARK(BM_Pad_F32_WithFill)->Unit(benchmark::kMicrosecond);

// 100 [64, 64] f32 tensors joined on the first axis (one block each) or the
// last (64 rows of 256 bytes from each).
void run_join(benchmark::State& state, const char* rule) {
  Data d;
  auto* list = d.arena.alloc_array<ArenaValue>(100);
  for (size_t i = 0; i < 100; ++i) {
    list[i] = d.make(DType::F32, {64, 64}, [i](uint8_t* p, uint64_t n) { std::memset(p, static_cast<int>(i), n * 4); });
  }
  d.add("l", ArenaValue::array(list, 100));
  run(state, rule, d.root);
  state.SetBytesProcessed(state.iterations() * 100 * 64 * 64 * 4);
}

void BM_Stack_100_Axis0(benchmark::State& state) { run_join(state, R"({"stack":[{"var":"l"},0]})"); }
BENCHMARK(BM_Stack_100_Axis0)->Unit(benchmark::kMicrosecond);
void BM_Stack_100_LastAxis(benchmark::State& state) { run_join(state, R"({"stack":[{"var":"l"},-1]})"); }
BENCHMARK(BM_Stack_100_LastAxis)->Unit(benchmark::kMicrosecond);
void BM_Concat_100_Axis0(benchmark::State& state) { run_join(state, R"({"concat":[{"var":"l"},0]})"); }
BENCHMARK(BM_Concat_100_Axis0)->Unit(benchmark::kMicrosecond);
void BM_Concat_100_LastAxis(benchmark::State& state) { run_join(state, R"({"concat":[{"var":"l"},-1]})"); }
BENCHMARK(BM_Concat_100_LastAxis)->Unit(benchmark::kMicrosecond);

// ---- no elements, huge dimensions: refused by the budget or done at once ----

void BM_Guard_ToListOfEmptyRows(benchmark::State& state) {
  run(state, R"({"to_list":{"zeros":[[1000000000,0],"u8"]}})", no_data(), 1000000);
}
BENCHMARK(BM_Guard_ToListOfEmptyRows)->Unit(benchmark::kMicrosecond);

void BM_Guard_ArgmaxOfEmptyLanes(benchmark::State& state) {
  run(state, R"({"argmax":[{"zeros":[[1,1000000000,0],"u8"]},0]})", no_data(), 1000000);
}
BENCHMARK(BM_Guard_ArgmaxOfEmptyLanes)->Unit(benchmark::kMicrosecond);

void BM_Guard_GatherOfEmptyBlocks(benchmark::State& state) {
  run(state, R"({"gather":[{"zeros":[[1099511627776,1,0],"u8"]},[0],1]})", no_data(), 1000000);
}
BENCHMARK(BM_Guard_GatherOfEmptyBlocks)->Unit(benchmark::kMicrosecond);

void BM_Guard_StackOfEmptyBlocks(benchmark::State& state) {
  run(state, R"({"stack":[[{"zeros":[[1099511627776,0],"u8"]}],1]})", no_data(), 1000000);
}
BENCHMARK(BM_Guard_StackOfEmptyBlocks)->Unit(benchmark::kMicrosecond);

void BM_Guard_ConcatOfEmptyBlocks(benchmark::State& state) {
  run(state, R"({"concat":[[{"zeros":[[1099511627776,0],"u8"]},{"zeros":[[1099511627776,0],"u8"]}],1]})", no_data(),
      1000000);
}
BENCHMARK(BM_Guard_ConcatOfEmptyBlocks)->Unit(benchmark::kMicrosecond);

void BM_Guard_UnstackOfEmptyPieces(benchmark::State& state) {
  run(state, R"({"unstack":[{"zeros":[[1000000000,0],"u8"]},0]})", no_data(), 1000000);
}
BENCHMARK(BM_Guard_UnstackOfEmptyPieces)->Unit(benchmark::kMicrosecond);

void BM_Guard_UnstackOfEmptyBlocks(benchmark::State& state) {
  run(state, R"({"unstack":[{"zeros":[[1099511627776,1,0],"u8"]},1]})", no_data(), 1000000);
}
BENCHMARK(BM_Guard_UnstackOfEmptyBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
