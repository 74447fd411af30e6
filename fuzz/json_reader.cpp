// The JSON readers on any bytes: the arena reader, the owned reader and the
// JsonValue reader agree on what is JSON and where it fails; whatever they
// read, written and read again, gives the same value; the arena value
// crosses into a JsonValue as the JsonValue reader reads the text; and each
// way of reading a text into a data handle reads what the arena reader reads
// and fails where it fails, into at least twice the text's bytes.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "rules/error/eval_error.h"
#include "rules/parsed_data.h"
#include "value/arena.h"
#include "value/emit.h"
#include "value/equality.h"
#include "value/json_bridge.h"
#include "value/json_parse_error.h"
#include "value/json_value.h"
#include "value/parser.h"

namespace keldra::fuzz {
namespace {

// Whether some number in `v` is a float that is not finite: the arena
// reader reads "1e400" as an infinity, which is written as null.
bool has_non_finite(const ArenaValue& v) {
  switch (v.kind()) {
    case ValueKind::Number: return v.as_number().is_float() && !std::isfinite(v.as_number().float_value());
    case ValueKind::Array:
      for (const ArenaValue& e : v.as_array())
        if (has_non_finite(e)) return true;
      return false;
    case ValueKind::Object:
      for (const ObjectEntry& e : v.as_object())
        if (has_non_finite(e.value)) return true;
      return false;
    default: return false;
  }
}

// `bridged` (an arena value brought into a JsonValue) against `read` (the
// JsonValue reader's value of the same text): equal, except that an
// unsigned integer above 2^63-1 reaches the arena as the nearest float.
bool same_as_read(const JsonValue& bridged, const JsonValue& read) {
  if (bridged.kind() != read.kind()) return false;
  switch (read.kind()) {
    case JsonValue::Kind::Number: {
      const JsonNumber& b = bridged.as_number();
      const JsonNumber& r = read.as_number();
      if (r.is_unsigned() && r.as_u64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return b.is_float() && b.as_double() == static_cast<double>(r.as_u64());
      return b == r;
    }
    case JsonValue::Kind::Array: {
      const JsonArray& b = bridged.as_array();
      const JsonArray& r = read.as_array();
      if (b.size() != r.size()) return false;
      for (size_t i = 0; i < b.size(); ++i)
        if (!same_as_read(b[i], r[i])) return false;
      return true;
    }
    case JsonValue::Kind::Object: {
      const JsonObject& b = bridged.as_object();
      const JsonObject& r = read.as_object();
      if (b.size() != r.size()) return false;
      for (size_t i = 0; i < b.size(); ++i)
        if (b[i].key != r[i].key || !same_as_read(b[i].value, r[i].value)) return false;
      return true;
    }
    default: return bridged == read;
  }
}

void check_arena_and_owned(std::string_view text) {
  Arena arena;
  auto a = parse_json_arena(text, arena);
  auto o = parse_json_owned(text);
  check(a.has_value() == o.has_value(), "the arena and owned readers accept the same texts", text);
  if (!a) {
    check(a.error() == o.error(), "the arena and owned readers fail alike", json_parse_error_text(a.error()),
          json_parse_error_text(o.error()));
    return;
  }
  const std::string written = json_text(*a);
  check(json_text(*o) == written, "arena and owned values write the same text", written, json_text(*o));

  Arena again_arena;
  auto again = parse_json_arena(written, again_arena);
  check(again.has_value(), "written JSON reads again", written);
  check(json_text(*again) == written, "writing what was read back gives the same text", written, json_text(*again));
  if (!has_non_finite(*a)) check(value_equals(*a, *again), "the value read back equals the value written", written);

  auto j = parse_json_value(text);
  if (!j) {
    // A JsonValue holds no infinity, so it refuses what the arena reads as one.
    check(j.error().kind == JsonParseErrorKind::InvalidNumber && has_non_finite(*a),
          "the JsonValue reader accepts what the arena reader accepts", text, json_parse_error_text(j.error()));
    return;
  }
  check(same_as_read(arena_to_json_value(*a), *j), "the arena value bridges to the JsonValue read",
        json_value_text(arena_to_json_value(*a)), json_value_text(*j));
}

void check_json_value(std::string_view text) {
  auto j = parse_json_value(text);
  if (!j) {
    Arena arena;
    auto a = parse_json_arena(text, arena);
    if (a) return;  // an infinity, which check_arena_and_owned covers
    // Where the arena reader reads an infinity, the JsonValue reader stops.
    const bool stops_sooner = j.error().kind == JsonParseErrorKind::InvalidNumber && j.error().offset <= a.error().offset;
    check(a.error() == j.error() || stops_sooner, "the JsonValue and arena readers fail alike",
          json_parse_error_text(a.error()), json_parse_error_text(j.error()));
    return;
  }
  const std::string written = json_value_text(*j);
  auto again = parse_json_value(written);
  check(again.has_value(), "a written JsonValue reads again", written);
  check(*again == *j, "a JsonValue written and read again is the same value", written, json_value_text(*again));

  // Through the engine's values and back.
  Arena arena;
  const ArenaValue borrowed = json_value_to_arena(*j, arena);
  check(same_as_read(arena_to_json_value(borrowed), *j), "a JsonValue survives the arena", written,
        json_value_text(arena_to_json_value(borrowed)));
  check(same_as_read(owned_to_json_value(json_value_to_owned(*j)), *j), "a JsonValue survives the owned form",
        written);
}

void check_handles(std::string_view text) {
  Arena arena;
  auto a = parse_json_arena(text, arena);
  for (TextRead way : {TextRead::Scratch, TextRead::Chunk, TextRead::InPlace, TextRead::Growing}) {
    auto d = parsed_data_from_text_by(text, way);
    check(d.has_value() == a.has_value(), "a data handle reads the texts the arena reader reads", text);
    if (!a) {
      check(eval_error_text(d.error()) == "Parse error: " + json_parse_error_text(a.error()),
            "a data handle fails where the arena reader fails", eval_error_text(d.error()));
      continue;
    }
    check(json_text((*d)->value) == json_text(*a), "a data handle holds the value the arena reader reads",
          json_text((*d)->value), json_text(*a));
    check((*d)->arena.allocated_bytes() >= 2 * text.size(), "a data handle holds twice its text's bytes");
  }
}

}  // namespace
}  // namespace keldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = keldra::fuzz::input_text(data, size);
  keldra::fuzz::check_arena_and_owned(text);
  keldra::fuzz::check_json_value(text);
  keldra::fuzz::check_handles(text);
  return 0;
}
