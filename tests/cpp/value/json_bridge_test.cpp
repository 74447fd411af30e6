/*
 * Converts values between JsonValue and the engine's arena and owned forms and checks what
 * survives: number kind, key order, duplicates, string storage, and the text of temporal and
 * tensor values. Most checks compare the written text, while the string test compares pointers to
 * tell borrowing from copying. The last tests walk an ArenaValue through the serializer interface,
 * into text, into a value builder, and into a stub that fails on purpose.
 */
#include "value/json_bridge.h"

#include <gtest/gtest.h>

#include <limits>

#include "value/datetime.h"
#include "value/emit.h"
#include "value/equality.h"
#include "value/parser.h"

namespace keldra {
namespace {

// A parse failure is recorded but does not stop the test; the default JsonValue is returned so
// that an empty optional is never dereferenced.
JsonValue jv(std::string_view text) {
  auto v = parse_json_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : JsonValue();
}

// Unsigned values above the int64_t maximum turn into floats and lose digits, while
// 9223372036854775807 stays an exact integer. 2^63 is the first value on the float side. The owned
// conversion must give the same text as the arena one.
TEST(JsonBridge, NumbersIntoTheEngine) {
  Arena arena;
  const std::pair<JsonValue, const char*> cases[] = {
      {JsonValue(uint64_t{18446744073709551615ull}), "1.8446744073709552e19"},
      {JsonValue(uint64_t{9223372036854775807ull}), "9223372036854775807"},
      {JsonValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {JsonValue(2.0), "2.0"},
      {JsonValue(0), "0"},
  };
  for (const auto& [j, text] : cases) {
    EXPECT_EQ(json_text(json_value_to_arena(j, arena)), text);
    EXPECT_EQ(json_text(json_value_to_owned(j)), text);
  }
  EXPECT_TRUE(json_value_to_arena(JsonValue(uint64_t{1} << 63), arena).as_number().is_float());
  EXPECT_TRUE(json_value_to_arena(JsonValue(5), arena).as_number().is_int());
}

TEST(JsonBridge, NumbersOutOfTheEngine) {
  const JsonValue nan = arena_to_json_value(ArenaValue::float64(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_TRUE(nan.is_null());
  EXPECT_TRUE(arena_to_json_value(ArenaValue::float64(-std::numeric_limits<double>::infinity())).is_null());
  EXPECT_TRUE(arena_to_json_value(ArenaValue::integer(-1)).as_number().is_negative());
  EXPECT_TRUE(arena_to_json_value(ArenaValue::integer(0)).as_number().is_unsigned());
  EXPECT_TRUE(arena_to_json_value(ArenaValue::float64(3.0)).as_number().is_float());
}

TEST(JsonBridge, ObjectsSortAndKeepTheLastDuplicate) {
  Arena arena;
  auto v = parse_json_arena("{\"b\":1,\"a\":2,\"b\":3}", arena);
  ASSERT_TRUE(v);
  const JsonValue j = arena_to_json_value(*v);
  EXPECT_EQ(json_value_text(j), "{\"a\":2,\"b\":3}");
  // The route through the owned form must apply the same sorting and the same choice of duplicate
  // as the direct one.
  EXPECT_EQ(owned_to_json_value(arena_to_owned(*v)), j);
  EXPECT_EQ(json_text(json_value_to_arena(j, arena)), "{\"a\":2,\"b\":3}");
}

// The borrowed value points into the JsonValue's own strings and keys, so that JsonValue must
// outlive it and stay unchanged. The copied value has separate storage, yet compares equal.
TEST(JsonBridge, StringsBorrowedOrCopied) {
  Arena arena;
  const JsonValue j = jv("{\"key\":[\"text\"]}");
  const ArenaValue borrowed = json_value_to_arena(j, arena);
  const ArenaValue copied = json_value_to_arena_copied(j, arena);
  // Must be a reference: a copy would have its own buffer and make the pointer checks meaningless.
  const std::string& text = j.as_object()[0].value.as_array()[0].as_string();
  EXPECT_EQ(borrowed.as_object()[0].value.as_array()[0].string_data(), text.data());
  EXPECT_EQ(borrowed.as_object()[0].key().data(), j.as_object()[0].key.data());
  EXPECT_NE(copied.as_object()[0].value.as_array()[0].string_data(), text.data());
  EXPECT_NE(copied.as_object()[0].key().data(), j.as_object()[0].key.data());
  EXPECT_TRUE(value_equals(borrowed, copied));
}

TEST(JsonBridge, TemporalValuesPlainAndTagged) {
  auto with_offset = parse_datetime("2024-05-01T12:30:00.25+02:00");
  ASSERT_TRUE(with_offset);
  // 12:30 at +02:00 is written as 10:30 in UTC, and the quarter second does not appear in the
  // text. The duration of -90 seconds splits into -1m and -30s, with the sign on each nonzero
  // part.
  const ArenaValue items[2] = {ArenaValue::datetime(*with_offset), ArenaValue::duration({-90, 0})};
  const ArenaValue arr = ArenaValue::array(items, 2);
  EXPECT_EQ(json_value_text(arena_to_json_value(arr)), "[\"2024-05-01T10:30:00Z\",\"0d:0h:-1m:-30s\"]");
  const char* tagged = "[{\"datetime\":\"2024-05-01T10:30:00Z\"},{\"timestamp\":\"0d:0h:-1m:-30s\"}]";
  // Tagging wraps each temporal value in a one-key object; a duration goes under "timestamp".
  EXPECT_EQ(json_value_text(arena_to_json_value_tagged(arr)), tagged);
  EXPECT_EQ(json_value_text(owned_to_json_value_tagged(arena_to_owned(arr))), tagged);

  // The entries are stored as z, then a, and come out sorted, with tags applied inside the nested
  // array as well.
  const ObjectEntry nested[2] = {ObjectEntry("z", items[1]), ObjectEntry("a", arr)};
  const ArenaValue obj = ArenaValue::object(nested, 2);
  EXPECT_EQ(json_value_text(arena_to_json_value_tagged(obj)),
            "{\"a\":[{\"datetime\":\"2024-05-01T10:30:00Z\"},{\"timestamp\":\"0d:0h:-1m:-30s\"}],"
            "\"z\":{\"timestamp\":\"0d:0h:-1m:-30s\"}}");

  // A tagged object read back is an ordinary object.
  Arena arena;
  const ArenaValue back = json_value_to_arena(jv("{\"datetime\":\"2024-01-01T00:00:00Z\"}"), arena);
  EXPECT_TRUE(back.is_object());
  EXPECT_EQ(json_value_text(json_object_with_string("datetime", "x")), "{\"datetime\":\"x\"}");
}

TEST(JsonBridge, TensorsAndSerialisers) {
  // Two U8 elements, bytes 1 and 2, which are "AQI=" in base64. The JsonValue form sorts the
  // tensor's keys, so data comes first, whereas the text writer emits dtype, shape, data.
  static const uint64_t shape[1] = {2};
  static const uint8_t data[2] = {1, 2};
  const TensorView t{shape, 1, data, 2, DType::U8};
  const ArenaValue tv = ArenaValue::tensor(&t);
  EXPECT_EQ(json_value_text(arena_to_json_value(tv)), "{\"tensor\":{\"data\":\"AQI=\",\"dtype\":\"u8\",\"shape\":[2]}}");
  EXPECT_EQ(arena_to_json_value(tv), tensor_to_json_value(t));
  EXPECT_EQ(owned_to_json_value(arena_to_owned(tv)), tensor_to_json_value(t));

  // Through the compact text writer: stored order, duplicates, "1e+16" floats.
  const ObjectEntry entries[4] = {ObjectEntry("t", tv), ObjectEntry("f", ArenaValue::float64(1e16)),
                                  ObjectEntry("f", ArenaValue::float64(1e-7)),
                                  ObjectEntry("d", ArenaValue::duration({3600, 0}))};
  const ArenaValue obj = ArenaValue::object(entries, 4);
  std::string text;
  JsonTextSerializer ts(text);
  ASSERT_TRUE(arena_value_serialize(obj, ts));
  EXPECT_EQ(text,
            "{\"t\":{\"tensor\":{\"dtype\":\"u8\",\"shape\":[2],\"data\":\"AQI=\"}},\"f\":1e+16,\"f\":1e-7,"
            "\"d\":\"0d:1h:0m:0s\"}");

  // Through the value builder: the same as the plain conversion.
  JsonValueBuilder b;
  ASSERT_TRUE(arena_value_serialize(obj, b));
  // The text above kept both "f" entries; the builder must settle them as the plain conversion
  // does.
  EXPECT_EQ(b.take(), arena_to_json_value(obj));
}

// A serialiser that fails at its n-th call stops the walk there.
class FailingSerializer final : public JsonSerializer {
 public:
  // The first n calls succeed and the one after them fails.
  explicit FailingSerializer(int n) : left_(n) {}
  int calls = 0;
  // Counts the call before deciding, so the failing call is included. The remaining allowance
  // keeps falling below zero, so later calls fail too.
  bool step() { return ++calls, left_-- > 0; }
  bool null() override { return step(); }
  bool boolean(bool) override { return step(); }
  bool int64(int64_t) override { return step(); }
  bool uint64(uint64_t) override { return step(); }
  bool float64(double) override { return step(); }
  bool string(std::string_view) override { return step(); }
  bool begin_array(size_t) override { return step(); }
  bool end_array() override { return step(); }
  bool begin_object(size_t) override { return step(); }
  bool key(std::string_view) override { return step(); }
  bool end_object() override { return step(); }

 private:
  int left_;
};

TEST(JsonBridge, SerialiserFailureStops) {
  Arena arena;
  auto v = parse_json_arena("[1,[2,3],{\"a\":4}]", arena);
  ASSERT_TRUE(v);
  FailingSerializer s(3);
  EXPECT_FALSE(arena_value_serialize(*v, s));
  // The outer array, the 1 and the inner array use up the three successes, and the 2 fails as call
  // four. A higher count would mean that the walk went on after the failure, for example to close
  // the arrays.
  EXPECT_EQ(s.calls, 4);
}

}  // namespace
}  // namespace keldra
