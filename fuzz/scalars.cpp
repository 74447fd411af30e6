// The text forms of the engine's own scalars on any bytes: the input is read
// as a date-time, as a duration and as base64 (and its bytes encoded as
// base64). Whatever reads is written and read again to the same value; a
// date-time and a duration read from the input's two lines go through the
// calendar arithmetic, for the sanitizers' sake.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "value/base64.h"
#include "value/datetime.h"
#include "value/tensor.h"
#include "value/text_sink.h"

namespace keldra::fuzz {
namespace {

void check_datetime(std::string_view text) {
  const auto dt = parse_datetime(text);
  if (!dt) return;
  const std::string written = datetime_to_string(*dt);
  // Outside years 0000-9999 the text has a signed year, which is no RFC 3339
  // text and is not read back.
  if (written[0] == '+' || written[0] == '-') return;
  const auto again = parse_datetime(written);
  check(again.has_value(), "a written date-time reads again", text, written);
  check(datetime_to_string(*again) == written, "a date-time written twice gives one text", written,
        datetime_to_string(*again));
  // The text keeps whole seconds in UTC (a leap second shows as second 59).
  check(again->date == dt->date && again->secs == dt->secs && again->nanos == 0 && again->offset == 0 &&
            again->kind == kDateTimeOffset,
        "a written date-time is the same instant in UTC, in whole seconds", text, written);
}

void check_duration(std::string_view text) {
  const auto d = parse_duration(text);
  if (!d) return;
  const std::string written = duration_to_string(*d);
  const auto again = parse_duration(written);
  check(again.has_value(), "a written duration reads again", text, written);
  check(again->secs == duration_whole_secs(*d) && again->nanos == 0, "a written duration keeps its whole seconds",
        text, written);
}

std::string encode(std::span<const uint8_t> bytes) {
  std::string out;
  StringSink sink(out);
  check(base64_encode_fmt(bytes, sink), "base64 encoding to a string succeeds");
  return out;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text, DType dtype) {
  const auto len = base64_decoded_len(text);
  if (!len) return std::nullopt;
  std::vector<uint8_t> bytes(*len);
  if (!base64_decode(text, dtype, bytes)) return std::nullopt;
  return bytes;
}

void check_base64(std::string_view text) {
  for (DType dtype : {DType::U8, DType::Bool}) {
    const auto bytes = decode(text, dtype);
    if (!bytes) continue;
    // Encoding may set the unused low bits before the padding that decoding
    // ignores, so the bytes, not the texts, must agree.
    const std::string written = encode(*bytes);
    check(written.size() == text.size(), "base64 of decoded bytes is as long as the text", text, written);
    check(decode(written, dtype) == bytes, "base64 decoded, encoded and decoded gives the same bytes", text, written);
  }
  const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const std::string written = encode(raw);
  const auto back = decode(written, DType::U8);
  check(back.has_value() && std::equal(back->begin(), back->end(), raw.begin(), raw.end()),
        "bytes encoded as base64 decode to themselves", written);
}

void run_arithmetic(std::string_view input) {
  const FirstLine parts = split_first_line(input);
  if (!parts.rest) return;
  const auto dt = parse_datetime(parts.line);
  const auto d = parse_duration(*parts.rest);
  if (!dt || !d) return;
  const DateTimeValue later = datetime_add_duration(*dt, *d);
  const DateTimeValue earlier = datetime_sub_duration(*dt, *d);
  (void)datetime_since(later, earlier);
  for (const char* unit : {"days", "hours", "minutes", "seconds", "milliseconds"})
    (void)datetime_diff_in_unit(later, earlier, unit);
  const Duration twice = duration_add(*d, *d);
  (void)duration_sub(twice, *d);
  (void)duration_to_string(duration_mul_f64(*d, -1.5));
  (void)duration_to_string(duration_div_f64(*d, 1e-300));
  (void)datetime_to_string(later);
  (void)datetime_to_string(earlier);
}

}  // namespace
}  // namespace keldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = keldra::fuzz::input_text(data, size);
  keldra::fuzz::check_datetime(text);
  keldra::fuzz::check_duration(text);
  keldra::fuzz::check_base64(text);
  keldra::fuzz::run_arithmetic(text);
  return 0;
}
