/*
 * Checks the reader that turns JSON text into arena or owned values: the errors it reports, the
 * text its values write back, its number conversion and where its strings are stored. Most tests
 * read into a fresh Arena and compare the result with a table; the random number test compares it
 * with std::from_chars instead. A value read without copying can point into both its input and its
 * arena, so the tests keep both alive while they look at the value.
 */
#include "value/parser.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <limits>
#include <vector>

#include "value/emit.h"
#include "value/json_error_cases.h"

namespace keldra {
namespace {

TEST(JsonReader, ErrorTable) {
  for (const test::JsonErrorCase& c : test::json_error_cases()) {
    SCOPED_TRACE(c.input);
    Arena arena;
    auto r = parse_json_arena(c.input, arena);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(json_parse_error_text(r.error()),
              "json parse error at byte " + std::to_string(c.offset) + ": " + c.text);
    // The owned reader must fail in the same way, so its error is compared with the arena reader's
    // error as a whole and not only by its message.
    auto o = parse_json_owned(c.input);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error(), r.error());
  }
}

TEST(JsonReader, ErrorDisplayThroughSink) {
  // The byte 0x0a is expected twice in the message, once in hex and once as the escape \n.
  JsonParseError e{12, JsonParseErrorKind::UnexpectedByte, 0x0a};
  std::string out;
  StringSink sink(out);
  ASSERT_TRUE(json_parse_error_fmt(e, sink));
  EXPECT_EQ(out, "json parse error at byte 12: unexpected byte 0x0a ('\\n')");
  EXPECT_EQ(e.kind, JsonParseErrorKind::UnexpectedByte);
}

// The input is a std::string because the deeply nested cases are built at run time.
struct ReadCase {
  std::string input;
  std::string written;  // JSON text written back: order and duplicates kept
};

TEST(JsonReader, ReadsAndWritesBack) {
  // Three rules meet in the number rows. "-0" is an integer and loses its sign, while "-0.0" is a
  // float and keeps it. 9223372036854775808 is one more than the largest int64_t, so it becomes a
  // float and is written with an exponent. Escapes are decoded on reading, and the writer puts
  // back just those it needs: "\/" returns as a plain slash, but a newline as "\n".
  const ReadCase cases[] = {
      {"null", "null"},
      {"true", "true"},
      {" false\n", "false"},
      {"1   ", "1"},
      {"-0", "0"},
      {"-0.0", "-0.0"},
      {"0.5", "0.5"},
      {"1E2", "100.0"},
      {"1e400", "null"},  // infinity, written as null
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9.223372036854776e18"},
      {"1234567890123456789012345", "1.2345678901234568e24"},
      {"\"a\\/b\"", "\"a/b\""},
      {"\"\\u00e9\"", "\"\xc3\xa9\""},
      {"\"\\ud83d\\ude00\"", "\"\xf0\x9f\x98\x80\""},
      {"\"\\b\\f\\n\\r\\t\\\"\\\\\"", "\"\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\"\\u0000\"", "\"\\u0000\""},
      {"[ ]", "[]"},
      {"{ \t}", "{}"},
      {"[1,[2,[3]],{\"k\":[]}]", "[1,[2,[3]],{\"k\":[]}]"},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}"},
      {"{\"b\":1 , \"a\" : 2}", "{\"b\":1,\"a\":2}"},
      {test::nested(256, "1"), test::nested(256, "1")},
      {test::nested(257, ""), test::nested(257, "")},
  };
  for (const ReadCase& c : cases) {
    // The cut keeps the trace short for the nested rows, which are hundreds of bytes long.
    SCOPED_TRACE(c.input.substr(0, 40));
    Arena arena;
    auto v = parse_json_arena(c.input, arena);
    ASSERT_TRUE(v.has_value()) << json_parse_error_text(v.error());
    EXPECT_EQ(json_text(*v), c.written);
    auto o = parse_json_owned(c.input);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(json_text(*o), c.written);
  }
}

// is_int selects which of i and f is compared; the other one is filler.
struct NumberCase {
  const char* input;
  bool is_int;
  int64_t i;
  double f;
};

TEST(JsonReader, NumbersKeepTheirMarker) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A point, an exponent or a value outside int64_t makes a number a float, so "1e2" is one
  // although it is whole. -9223372036854775809 has no exact double and rounds to -2^63.
  const NumberCase cases[] = {
      {"0", true, 0, 0},
      {"-0", true, 0, 0},
      {"123456789012345678", true, 123456789012345678, 0},
      {"-9223372036854775808", true, std::numeric_limits<int64_t>::min(), 0},
      {"1.0", false, 0, 1.0},
      {"1e2", false, 0, 100.0},
      {"9223372036854775808", false, 0, 9223372036854775808.0},
      {"-9223372036854775809", false, 0, -9223372036854775808.0},
      {"1e400", false, 0, kInf},
      {"-1e400", false, 0, -kInf},
      {"1e-400", false, 0, 0.0},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.input);
    Arena arena;
    auto v = parse_json_arena(c.input, arena);
    ASSERT_TRUE(v.has_value());
    ASSERT_TRUE(v->is_number());
    Number n = v->as_number();
    ASSERT_EQ(n.is_int(), c.is_int);
    if (c.is_int) {
      EXPECT_EQ(n.int_value(), c.i);
    } else {
      EXPECT_EQ(n.float_value(), c.f);
    }
  }
  Arena arena;
  // EXPECT_EQ takes -0.0 and 0.0 as equal, so the table cannot check the sign of a zero. A
  // negative number too small for a double must keep its sign as well.
  EXPECT_TRUE(std::signbit(parse_json_arena("-0.0", arena)->as_number().float_value()));
  EXPECT_TRUE(std::signbit(parse_json_arena("-1e-400", arena)->as_number().float_value()));
}

// Digits are read eight at a time while eight bytes remain and one by one
// at the end of the input; numbers of every length, at the end and inside
// an array, agree with the general conversions of their text.
TEST(JsonReader, NumbersAgreeWithTheGeneralConversion) {
  std::mt19937_64 rng(31);
  // The first digit is 1 to 9, since JSON refuses an integer part with a leading zero.
  auto digits = [&](size_t n) {
    std::string d(1, static_cast<char>('1' + rng() % 9));
    while (d.size() < n) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string t = (rng() & 1) ? "-" : "";
    // Lengths of 1 to 22 digits fall on both sides of the 19 digits of the largest int64_t.
    t += (rng() % 8 == 0) ? "0" : digits(1 + rng() % 22);
    const bool fraction = rng() % 3 != 0, exponent = rng() % 3 == 0;
    // Up to three zeros may follow the point before the first nonzero digit, as in "0.0007".
    if (fraction) t.append(".").append(rng() % 4, '0').append(digits(1 + rng() % 20));
    if (exponent) t.append(1, "eE"[rng() & 1]).append(rng() & 1 ? "-" : "+").append(std::to_string(rng() % 250));
    std::string in_array = "[";
    in_array.append(t).append(",true]");
    // In the array the number starts one byte later and has ",true]" after it, so its last digits
    // are no longer the end of the input.
    for (const std::string& text : {t, in_array}) {
      SCOPED_TRACE(text);
      Arena arena;
      auto v = parse_json_arena(text, arena);
      ASSERT_TRUE(v.has_value()) << json_parse_error_text(v.error());
      const Number n = (v->is_array() ? v->as_array()[0] : *v).as_number();
      int64_t i64;
      const auto ri = std::from_chars(t.data(), t.data() + t.size(), i64);
      // An integer is expected only if from_chars used the whole text without overflow. "12"
      // qualifies; "9223372036854775808" gives a range error and goes on to the double comparison.
      if (!fraction && !exponent && ri.ec == std::errc() && ri.ptr == t.data() + t.size()) {
        ASSERT_TRUE(n.is_int());
        ASSERT_EQ(n.int_value(), i64);
        continue;
      }
      double d;
      const auto rd = std::from_chars(t.data(), t.data() + t.size(), d);
      ASSERT_FALSE(n.is_int());
      if (rd.ec == std::errc()) {
        // Comparing bits catches an error in the last place and a lost sign on zero.
        ASSERT_EQ(std::bit_cast<uint64_t>(n.float_value()), std::bit_cast<uint64_t>(d));
      } else {
        ASSERT_TRUE(n.float_value() == 0 || std::isinf(n.float_value()));  // out of range
      }
    }
  }
}

TEST(JsonReader, StringsBorrowTheInputUnlessEscaped) {
  const std::string text = "[\"plain\",\"esc\\n\",{\"key\":1,\"k\\u0041\":2}]";
  Arena arena;
  auto v = parse_json_arena(text, arena);
  ASSERT_TRUE(v.has_value());
  // Tells by address whether a string's bytes lie inside the input, which comparing contents could
  // not show.
  auto in_text = [&](std::string_view s) { return s.data() >= text.data() && s.data() < text.data() + text.size(); };
  auto items = v->as_array();
  EXPECT_TRUE(in_text(items[0].as_string()));
  EXPECT_FALSE(in_text(items[1].as_string()));
  EXPECT_EQ(items[1].as_string(), "esc\n");
  auto entries = items[2].as_object();
  EXPECT_TRUE(in_text(entries[0].key()));
  EXPECT_FALSE(in_text(entries[1].key()));
  EXPECT_EQ(entries[1].key(), "kA");
}

// The copying read shares one copy among equal short texts: texts that differ
// in any byte (the words it compares overlap for most lengths) stay apart,
// equal ones share their bytes, and nothing is shared with an earlier read.
TEST(JsonReader, CopyingReadSharesRepeatedShortTexts) {
  // Each length n gives the text of all 'a' and n texts with a single 'b', one for each position.
  // Lengths 1 to 18 make 189 distinct texts.
  std::vector<std::string> texts;
  for (size_t n = 1; n <= 18; ++n) {
    texts.emplace_back(n, 'a');
    for (size_t i = 0; i < n; ++i) {
      std::string t(n, 'a');
      t[i] = 'b';
      texts.push_back(t);
    }
  }
  // Each text as a value, as a key and decoded from an escape, and again.
  std::string json = "[";
  for (int round = 0; round < 2; ++round) {
    for (const std::string& t : texts) {
      std::string escaped = t;
      escaped.replace(0, 1, t[0] == 'a' ? "\\u0061" : "\\u0062");
      json += "\"" + t + "\",{\"" + t + "\":0},\"" + escaped + "\",";
    }
  }
  // Turns the comma after the last item into the closing bracket.
  json.back() = ']';
  Arena arena;
  auto v = parse_json_arena_copying(json, arena);
  ASSERT_TRUE(v.has_value());
  const auto items = v->as_array();
  ASSERT_EQ(items.size(), texts.size() * 6);
  // A text takes three items in each round: string, object, escaped string. Text k therefore
  // starts at item 3 * k in the first round and at half + 3 * k in the second, where half is 567.
  const size_t half = texts.size() * 3;
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::string& t = texts[k];
    const std::string_view first = items[3 * k].as_string();
    EXPECT_EQ(first, t);
    // Even a string without escapes must not point into the input here, unlike in the borrowing
    // read.
    EXPECT_FALSE(first.data() >= json.data() && first.data() < json.data() + json.size()) << t;
    for (size_t at : {3 * k, 3 * k + 2, half + 3 * k, half + 3 * k + 2}) EXPECT_EQ(items[at].as_string(), t);
    EXPECT_EQ(items[3 * k + 1].as_object()[0].key(), t);
    // The copy is found at least while no other text came between.
    if (t.size() <= 16) {
      // Equal addresses prove the sharing. Texts of 17 and 18 bytes are checked by content alone.
      EXPECT_EQ(items[3 * k + 1].as_object()[0].key().data(), first.data()) << t;
      EXPECT_EQ(items[3 * k + 2].as_string().data(), first.data()) << t;
    }
  }

  // The first arena is still alive, so an equal address below would mean shared bytes and not
  // memory that was freed and used again.
  Arena other;
  auto again = parse_json_arena_copying(R"(["a","aaaa","aaaaaaaa"])", other);
  ASSERT_TRUE(again.has_value());
  for (size_t i = 0; i < 3; ++i) {
    const char* p = again->as_array()[i].as_string().data();
    for (const ArenaValue& item : items) {
      if (item.is_string()) {
        EXPECT_NE(p, item.as_string().data());
      }
    }
  }
}

TEST(JsonReader, EmptyContainersAllocateNothing) {
  Arena arena;
  ASSERT_TRUE(parse_json_arena("{}", arena).has_value());
  ASSERT_TRUE(parse_json_arena(" [ ] ", arena).has_value());
  // This comes before the nested case, where the outer array needs room for its two items.
  EXPECT_EQ(arena.allocated_bytes(), 0u);
  auto v = parse_json_arena("[[],{}]", arena);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_array()[0].array_size(), 0u);
  // An empty container still gives a non-null data pointer, even with a size of zero.
  EXPECT_NE(v->as_array()[0].array_data(), nullptr);
  EXPECT_NE(v->as_array()[1].object_data(), nullptr);
}

TEST(JsonReader, FailureLeavesTheArenaUsable) {
  Arena arena;
  // The input ends with an array, an object and another array still open, so the reader gives up
  // with partly read items at three levels. The next read must not pick any of them up.
  ASSERT_FALSE(parse_json_arena("[1,2,{\"a\":[3,", arena).has_value());
  auto v = parse_json_arena("[4]", arena);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_text(*v), "[4]");
}

}  // namespace
}  // namespace keldra
