/*
 * Checks JsonValue, whose objects keep their keys sorted and unique and whose numbers are
 * unsigned, negative or float. The table tests go from text to value and back through the parse
 * helper. The last two tests make the same kind of begin, key, value and end calls on two
 * receivers: the serializer writes them as text in the order given, while the builder makes a
 * value with sorted keys.
 */
#include "value/json_value.h"

#include <gtest/gtest.h>

#include <limits>

#include "value/json_error_cases.h"

namespace keldra {
namespace {

// A failed read is recorded without stopping the test, and the caller gets a default JsonValue to
// go on with.
JsonValue parse(std::string_view text) {
  auto r = parse_json_value(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : json_parse_error_text(r.error()));
  return r ? std::move(*r) : JsonValue();
}

TEST(JsonValue, ObjectKeysSortedLastWins) {
  JsonObject o;
  o.set("b", 1);
  o.set("a", 2);
  o.set("c", 3);
  o.set("b", 4);  // replaces in place
  // The second "b" replaced a value, so four calls leave three members.
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "a");
  EXPECT_EQ(o[1].key, "b");
  EXPECT_EQ(*o.find("b"), JsonValue(4));
  EXPECT_EQ(o.find("z"), nullptr);
  EXPECT_TRUE(o.erase("a"));
  EXPECT_FALSE(o.erase("a"));

  // Byte order: "B" (0x42) < "a" (0x61) < "\xc3\xa9" (UTF-8, top bit set).
  JsonObject bytes = JsonObject::from_members({{"\xc3\xa9", 1}, {"a", 2}, {"B", 3}, {"a", 5}, {"", 0}});
  // Of the two "a" members the later one, 5, stays, and the empty key sorts before all others.
  EXPECT_EQ(json_value_text(JsonValue(bytes)), "{\"\":0,\"B\":3,\"a\":5,\"\xc3\xa9\":1}");
}

TEST(JsonValue, NumberForms) {
  // The form follows the value and not the C++ type: a signed int that is zero or more is held as
  // unsigned.
  EXPECT_TRUE(JsonValue(5).as_number().is_unsigned());
  EXPECT_TRUE(JsonValue(0).as_number().is_unsigned());
  EXPECT_TRUE(JsonValue(-1).as_number().is_negative());
  EXPECT_TRUE(JsonValue(2.0).as_number().is_float());
  EXPECT_TRUE(JsonValue(std::numeric_limits<double>::quiet_NaN()).is_null());
  EXPECT_TRUE(JsonValue(std::numeric_limits<double>::infinity()).is_null());
  // Numbers of different forms are unequal even when their values match.
  EXPECT_NE(JsonValue(1), JsonValue(1.0));
}

struct TextCase {
  const char* input;
  const char* output;  // compact text written back
};

TEST(JsonValue, ReadAndWrite) {
  // Integers reach up to 18446744073709551615, the largest uint64_t, and down to the smallest
  // int64_t; one step beyond either end gives a float. This writer puts a plus sign in large
  // exponents, so "1e16" returns as "1e+16". Control bytes below 0x20 are escaped, while 0x7f and
  // UTF-8 bytes are written as they are.
  const TextCase cases[] = {
      {"null", "null"},
      {" true ", "true"},
      {"false", "false"},
      {"0", "0"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"1E2", "100.0"},
      {"1e16", "1e+16"},
      {"1.5e300", "1.5e+300"},
      {"1e-7", "1e-7"},
      {"0.1", "0.1"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
      {"1e-400", "0.0"},
      {"\"a\\/b\"", "\"a/b\""},
      {"\"\\u00e9\"", "\"\xc3\xa9\""},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      {"\"\\u0000\\u001f\\u0020\"", "\"\\u0000\\u001f \""},
      {"\"q\\\"b\\\\t\\t\\u0001\xc3\xa9\x7f\"", "\"q\\\"b\\\\t\\t\\u0001\xc3\xa9\x7f\""},
      {"[ 1 , [ ] , { } , \"x\" ]", "[1,[],{},\"x\"]"},
      {"{\"b\":1,\"a\":2,\"b\":3}", "{\"a\":2,\"b\":3}"},
      {"{\"z\":{\"y\":[{\"b\":0,\"a\":1}]}}", "{\"z\":{\"y\":[{\"a\":1,\"b\":0}]}}"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(json_value_text(parse(c.input)), c.output);
  }
  // The written digits do not show which form holds them, so it is checked here. "-0" counts as
  // unsigned zero.
  EXPECT_TRUE(parse("18446744073709551615").as_number().is_unsigned());
  EXPECT_TRUE(parse("-0").as_number().is_unsigned());
  EXPECT_TRUE(parse("9223372036854775808").as_number().is_unsigned());
}

TEST(JsonValue, ReaderErrors) {
  for (const test::JsonErrorCase& c : test::json_error_cases()) {
    SCOPED_TRACE(c.input);
    auto r = parse_json_value(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().offset, c.offset);
    EXPECT_EQ(json_parse_error_kind_text(r.error()), c.text);
  }
  // A float beyond the double range has no JsonValue.
  auto r = parse_json_value("[1, -1e400]");
  ASSERT_FALSE(r.has_value());
  // Byte 4 is the minus sign: the error points to the start of the number.
  EXPECT_EQ(json_parse_error_text(r.error()), "json parse error at byte 4: invalid number literal");
}

TEST(JsonValue, DepthLimit) {
  EXPECT_TRUE(parse_json_value(test::nested(256, "1")).has_value());
  EXPECT_TRUE(parse_json_value(test::nested(257, "")).has_value());
  // Objects are nested 256 deep as well, since the cases above come from another helper.
  std::string objects;
  for (int i = 0; i < 256; ++i) objects += "{\"k\":";
  objects += "1";
  objects.append(256, '}');
  EXPECT_TRUE(parse_json_value(objects).has_value());
}

TEST(JsonValue, TextSerializerKeepsGivenOrder) {
  std::string out;
  JsonTextSerializer s(out);
  // The count covers each key call, so the repeated "b" is included. NaN is written as null.
  ASSERT_TRUE(s.begin_object(3));
  ASSERT_TRUE(s.key("b") && s.int64(-1));
  ASSERT_TRUE(s.key("a") && s.begin_array(2) && s.float64(std::numeric_limits<double>::quiet_NaN()) &&
              s.uint64(18446744073709551615ull) && s.end_array());
  ASSERT_TRUE(s.key("b") && s.boolean(true));
  ASSERT_TRUE(s.end_object());
  EXPECT_EQ(out, "{\"b\":-1,\"a\":[null,18446744073709551615],\"b\":true}");
}

TEST(JsonValue, BuilderSortsAndKeepsLast) {
  JsonValueBuilder b;
  // The count is again 3, though the result has two members. The later "b" wins even with a value
  // of another type, and infinity becomes null.
  ASSERT_TRUE(b.begin_object(3) && b.key("b") && b.int64(1) && b.key("a") && b.begin_array(1) &&
              b.float64(std::numeric_limits<double>::infinity()) && b.end_array() && b.key("b") && b.string("x") &&
              b.end_object());
  EXPECT_EQ(json_value_text(b.take()), "{\"a\":[null],\"b\":\"x\"}");
}

}  // namespace
}  // namespace keldra
