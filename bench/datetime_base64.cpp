// Date-time text in and out (the 20-byte UTC shape against RFC 3339 with an
// offset and a fraction) and base64 of 1 MiB in both directions.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "value/base64.h"
#include "value/datetime.h"

namespace {

using namespace keldra;

void BM_ParseDateTimeUtc(benchmark::State& state) {
  const std::string text = "2024-01-31T12:34:56Z";
  for (auto _ : state) benchmark::DoNotOptimize(parse_datetime(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDateTimeUtc);

void BM_ParseDateTimeOffset(benchmark::State& state) {
  const std::string text = "2024-01-31T12:34:56.123456+02:00";
  for (auto _ : state) benchmark::DoNotOptimize(parse_datetime(text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDateTimeOffset);

void BM_FormatDateTime(benchmark::State& state) {
  // Parsed outside the loop so that only formatting is timed.
  const DateTimeValue dt = *parse_datetime("2024-01-31T12:34:56Z");
  char buf[kDateTimeTextMax];
  for (auto _ : state) {
    benchmark::DoNotOptimize(datetime_fmt(dt, buf));
    // Makes the compiler assume the buffer is read, so the writes to it cannot be dropped as dead.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatDateTime);

// Discards the text and adds up its length, so the encoder is timed without the growth of an
// output string.
class NullSink final : public TextSink {
 public:
  bool write(const char* data, size_t len) override {
    benchmark::DoNotOptimize(data);
    bytes += len;
    return true;
  }
  size_t bytes = 0;
};

std::vector<uint8_t> mib_of_bytes() {
  std::vector<uint8_t> data(1 << 20);
  // Multiplies first, then shifts, then keeps the low 8 bits: i = 1 gives 324027, stored as 187.
  // The bytes vary but are the same in every run.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return data;
}

void BM_Base64Encode1MiB(benchmark::State& state) {
  const std::vector<uint8_t> data = mib_of_bytes();
  NullSink sink;
  for (auto _ : state) benchmark::DoNotOptimize(base64_encode_fmt(data, sink));
  // Counts the 1,048,576 raw bytes, not the longer base64 text. Decoding counts the same, so the
  // two rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64Encode1MiB);

void BM_Base64Decode1MiB(benchmark::State& state) {
  const std::vector<uint8_t> data = mib_of_bytes();
  std::string text;
  StringSink sink(text);
  (void)base64_encode_fmt(data, sink);
  // Sized once to the exact decoded length and reused, so no iteration pays for allocating the
  // output vector.
  std::vector<uint8_t> out(data.size());
  for (auto _ : state) {
    // Only the success flag is handed on here; the clobber after it is what keeps the decoded
    // bytes in `out` from counting as unused.
    benchmark::DoNotOptimize(base64_decode(text, DType::U8, out).has_value());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_Base64Decode1MiB);

}  // namespace
