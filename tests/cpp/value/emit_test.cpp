/*
 * Compares the JSON writers with literal texts and with each other: the ones that append to a
 * string, and value_fmt_json, which writes through a TextSink. The first tests fix the exact text
 * of scalars, containers and tensors. The later ones take the output of json_text or
 * value_fmt_json as the reference and vary lengths and offsets, so that chunk and buffer edges
 * fall at many places. Backing arrays, tensor views and the Arena stay in scope until the writes
 * that use them are done.
 */
#include "value/emit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "value/base64.h"
#include "value/datetime.h"
#include "value/parser.h"

namespace keldra {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A text that fails to parse is reported without ending the test, and a default value keeps the
// table complete. ASSERT_TRUE cannot be used here, because it needs a function returning void.
DateTimeValue dt(std::string_view text) {
  auto d = parse_datetime(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(DateTimeValue{});
}

struct WriteCase {
  ArenaValue value;
  const char* text;
};

TEST(JsonWriter, ScalarTexts) {
  static const char quoted[] = "\"\\\t\x01\xc3\xa9";
  // Whole floats keep ".0" to stay distinct from integers, and the form changes to an exponent
  // between 1e15 and 1e16. NaN and the infinities have no JSON number, so they become null.
  // Datetimes are written in UTC without their fraction: 14:00+02:00 gives 12:00Z. Durations split
  // into units, as 90061 = 86400 + 3600 + 60 + 1, and each nonzero unit carries the sign: -90
  // gives -1m and -30s. The pair {-2, 500000000} is -1.5 seconds and is cut towards zero, to -1s.
  const WriteCase cases[] = {
      {ArenaValue::null(), "null"},
      {ArenaValue::boolean(true), "true"},
      {ArenaValue::boolean(false), "false"},
      {ArenaValue::integer(1), "1"},
      {ArenaValue::integer(-42), "-42"},
      {ArenaValue::integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {ArenaValue::float64(1.0), "1.0"},
      {ArenaValue::float64(1e16), "1e16"},
      {ArenaValue::float64(1e15), "1000000000000000.0"},
      {ArenaValue::float64(0.1), "0.1"},
      {ArenaValue::float64(1e-7), "1e-7"},
      {ArenaValue::float64(0.00001), "0.00001"},
      {ArenaValue::float64(-0.0), "-0.0"},
      {ArenaValue::float64(kNaN), "null"},
      {ArenaValue::float64(kInf), "null"},
      {ArenaValue::float64(-kInf), "null"},
      {ArenaValue::string(quoted, sizeof quoted - 1), "\"\\\"\\\\\\t\\u0001\xc3\xa9\""},
      {ArenaValue::string("a/b\x7f"), "\"a/b\x7f\""},
      {ArenaValue::string("\x1f\b\f\n\r"), "\"\\u001f\\b\\f\\n\\r\""},
      {ArenaValue::string(""), "\"\""},
      {ArenaValue::datetime(dt("2024-03-01T12:00:00.75Z")), "\"2024-03-01T12:00:00Z\""},
      {ArenaValue::datetime(dt("2024-03-01T14:00:00+02:00")), "\"2024-03-01T12:00:00Z\""},
      {ArenaValue::datetime(dt("0000-01-01T00:00:00Z")), "\"0000-01-01T00:00:00Z\""},
      {ArenaValue::datetime(DateTimeValue{1, 0, static_cast<int32_t>(days_from_civil(12000, 1, 1)), 3661, 5}),
       "\"+12000-01-01T01:01:01Z\""},
      {ArenaValue::duration(Duration{90061, 0}), "\"1d:1h:1m:1s\""},
      {ArenaValue::duration(Duration{59, 0}), "\"0d:0h:0m:59s\""},
      {ArenaValue::duration(Duration{-90, 0}), "\"0d:0h:-1m:-30s\""},
      {ArenaValue::duration(Duration{-2, 500000000}), "\"0d:0h:0m:-1s\""},
      {ArenaValue::duration(Duration{0, 0}), "\"0d:0h:0m:0s\""},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(json_text(c.value), c.text);
    // Converting to the owned form must not change the text, so both forms share one expectation.
    EXPECT_EQ(json_text(arena_to_owned(c.value)), c.text);
  }
}

TEST(JsonWriter, ContainersKeepOrderAndDuplicates) {
  Arena arena;
  // Already in the writer's own spelling, without spaces, so parsing and writing must return the
  // same bytes. Sorting the keys or merging the two "a" members would show as a difference.
  const std::string text = "{\"b\":[1,2.5,{}],\"a\":1,\"a\":2,\"e\":[],\"k\\\"\":\"v\"}";
  auto v = parse_json_arena(text, arena);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json_text(*v), text);
  EXPECT_EQ(json_text(arena_to_owned(*v)), text);
}

TEST(JsonWriter, Tensors) {
  static const uint64_t shape[2] = {2, 3};
  static const int32_t elems[6] = {1, 2, 3, 4, 5, 6};
  // The view exposes the integers in the host's byte order, and the expected base64 assumes
  // little-endian: 1 is 01 00 00 00, hence the leading "AQAAAA". The 24 bytes divide by three, so
  // there is no padding.
  const TensorView t{shape, 2, reinterpret_cast<const uint8_t*>(elems), sizeof elems, DType::I32};
  EXPECT_EQ(json_text(ArenaValue::tensor(&t)),
            "{\"tensor\":{\"dtype\":\"i32\",\"shape\":[2,3],\"data\":\"AQAAAAIAAAADAAAABAAAAAUAAAAGAAAA\"}}");

  static const uint8_t one = 1;
  // Rank 0 means one element and an empty shape list, so no entry of the shape array may reach the
  // text.
  const TensorView scalar{shape, 0, &one, 1, DType::Bool};
  EXPECT_EQ(json_text(ArenaValue::tensor(&scalar)), "{\"tensor\":{\"dtype\":\"bool\",\"shape\":[],\"data\":\"AQ==\"}}");

  static const uint64_t zero_shape[1] = {0};
  // A zero dimension leaves no bytes to encode, yet the data field must still appear, as an empty
  // string.
  const TensorView empty{zero_shape, 1, &one, 0, DType::F64};
  EXPECT_EQ(json_text(ArenaValue::tensor(&empty)), "{\"tensor\":{\"dtype\":\"f64\",\"shape\":[0],\"data\":\"\"}}");

  // Data longer than one encoding chunk gives the one-shot encoding.
  std::vector<uint8_t> bytes(5000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  static const uint64_t long_shape[1] = {5000};
  const TensorView big{long_shape, 1, bytes.data(), bytes.size(), DType::U8};
  std::string expected;
  StringSink sink(expected);
  ASSERT_TRUE(base64_encode_fmt(std::span<const uint8_t>(bytes), sink));
  // 5000 bytes are 1666 full triples and two bytes over, so 1667 groups of four characters, the
  // last one padded.
  ASSERT_EQ(expected.size(), 6668u);
  const std::string text = json_text(ArenaValue::tensor(&big));
  EXPECT_EQ(text, "{\"tensor\":{\"dtype\":\"u8\",\"shape\":[5000],\"data\":\"" + expected + "\"}}");
  std::string through_sink;
  StringSink s2(through_sink);
  ASSERT_TRUE(value_fmt_json(ArenaValue::tensor(&big), s2));
  EXPECT_EQ(through_sink, text);
}

// The ends of a tensor's text, alone and as the last element of an array,
// against the whole text: the end is written from the data's last chunk
// backwards, so every length across the chunks' boundaries is tried.
TEST(JsonWriter, EndsOfTensorsAreThoseOfTheirText) {
  // Lengths 0 to 4 cover empty data and each padding case; the others sit on or beside the ends of
  // the first and second chunk.
  for (const size_t len : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, kBase64ChunkBytes - 1,
                           kBase64ChunkBytes, kBase64ChunkBytes + 1, 2 * kBase64ChunkBytes, 2 * kBase64ChunkBytes + 2}) {
    std::vector<uint8_t> bytes(len);
    for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    const uint64_t shape[2] = {1, len};
    const TensorView t{shape, 2, bytes.data(), len, DType::U8};
    const ArenaValue tensor = ArenaValue::tensor(&t);
    // As the last element, the tensor is followed by the array's bracket, which shifts every cut
    // in its data by one character from the end.
    const ArenaValue items[2] = {ArenaValue::integer(5), tensor};
    for (const ArenaValue& v : {tensor, ArenaValue::array(items, 2)}) {
      const std::string text = json_text(v);
      // The small counts cut in or just past the closing characters: a lone tensor ends in three
      // of them, a quote and two braces, so 3 stops short of the data and 4 takes one character of
      // it. The last three counts ask for all but one character, the whole text, and more than
      // there is.
      for (const size_t n : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, size_t{100}, kBase64ChunkChars - 1,
                             kBase64ChunkChars + 5, text.size() - 1, text.size(), text.size() + 1}) {
        std::string tail;
        std::string head;
        // The flag picks the side: true gives the last n characters, false the first n.
        ASSERT_TRUE(write_json_end(v, n, true, tail));
        ASSERT_TRUE(write_json_end(v, n, false, head));
        // A count beyond the text yields the whole text. Without this clamp the subtraction below
        // would wrap round and substr would throw.
        const size_t k = std::min(n, text.size());
        EXPECT_EQ(tail, text.substr(text.size() - k)) << len << " bytes, the last " << n;
        EXPECT_EQ(head, text.substr(0, k)) << len << " bytes, the first " << n;
      }
    }
  }
}

TEST(JsonWriter, ArrayOfValues) {
  std::string out;
  // With a count of zero the item pointer may be null.
  EXPECT_TRUE(write_json_array(nullptr, 0, out));
  EXPECT_EQ(out, "[]");
  const ArenaValue a = ArenaValue::integer(1), b = ArenaValue::string("x");
  const ArenaValue* items[] = {&a, &b};
  out = "prefix:";
  EXPECT_TRUE(write_json_array(items, 2, out));
  EXPECT_EQ(out, "prefix:[1,\"x\"]");
}

// Records every write; fails from the `fail_at`-th write on (0-based).
class RecordingSink final : public TextSink {
 public:
  explicit RecordingSink(size_t fail_at = SIZE_MAX) : fail_at_(fail_at) {}
  // Declaring this overload hides any others in TextSink, so the using-declaration below brings
  // them back.
  bool write(const char* data, size_t len) override {
    // Counts accepted writes only. A refused write adds nothing, so once the limit is reached
    // every later write fails too.
    if (writes.size() >= fail_at_) return false;
    // Keeps a copy of the bytes, as the tests compare them after the writer has returned.
    writes.emplace_back(data, len);
    return true;
  }
  using TextSink::write;
  std::string joined() const {
    std::string s;
    for (const std::string& w : writes) s += w;
    return s;
  }
  std::vector<std::string> writes;

 private:
  size_t fail_at_;
};

// Strings too long to ask for their worst-case room at once are written run
// by run; both ways give the text of the general writer, appended to what the
// buffer holds.
TEST(JsonWriter, LongStringsMatchTheGeneralWriter) {
  for (size_t len : {size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    std::string s(len, 'q');
    // Since 4097 leaves 2 when divided by 5, the marks come in the order quote, newline, slash,
    // backslash, 0x01. All but the slash need an escape, which breaks the long clean runs.
    for (size_t i = 0; i < len; i += 4097) s[i] = "\"\\\n\x01/"[i % 5];
    Arena arena;
    const ArenaValue v = ArenaValue::array(arena.make<ArenaValue>(ArenaValue::string(s)), 1);
    std::string general;
    StringSink sink(general);
    ASSERT_TRUE(value_fmt_json(v, sink));
    // The prefix shows that write_json appends instead of replacing.
    std::string direct = "prefix";
    ASSERT_TRUE(write_json(v, direct));
    ASSERT_EQ(direct, "prefix" + general) << len;
  }
}

// The string writer checks its room once per piece; with the end of the
// room falling at every place of a document, the text is the general
// writer's.
TEST(JsonWriter, EveryRoomBoundaryMatchesTheGeneralWriter) {
  const std::string fixture =
      "{\"a\":[null,true,false,-0.0,1e300,-123456789,0.1,[],{},[[1],{\"k\":\"v\\n\"}]],"
      "\"long key with \\\"escapes\\\"\":\"\\u0001\\t\",\"b\":{\"c\":{\"d\":[2.5,\"\",null]}},\"e\":false}";
  // Without numbers, whose room is generous, the closing runs meet the end
  // of the room byte by byte.
  const std::string closers = "{\"a\":[null,[true,[false,{\"b\":{\"c\":null}}]]],\"d\":[{\"e\":[]}]}";
  Arena arena;
  auto doc = parse_json_arena(fixture, arena);
  auto tight = parse_json_arena(closers, arena);
  ASSERT_TRUE(doc.has_value() && tight.has_value());
  // Each step makes the text before the document exactly one byte longer: lead 4 starts with four
  // x's, nine characters less one in all, and lead 5 with an empty string and one "null,", which
  // is nine.
  for (size_t lead = 0; lead < 320; ++lead) {
    // A short string and nulls in front move the document byte by byte
    // without asking for much room at once.
    std::vector<ArenaValue> items(1 + lead / 5, ArenaValue::null());
    // The temporary string dies at the end of this statement, so the value is made from the
    // arena's copy.
    items[0] = ArenaValue::string(arena.copy_text(std::string(lead % 5, 'x')));
    for (const ArenaValue& part : {*tight, *doc, ArenaValue::datetime(dt("2024-02-29T12:34:56.789Z")), *tight, *doc})
      items.push_back(part);
    const ArenaValue v = ArenaValue::array(items.data(), items.size());
    std::string general;
    StringSink sink(general);
    ASSERT_TRUE(value_fmt_json(v, sink));
    // Starts empty for every lead, so room left from an earlier document cannot hide a boundary.
    std::string direct;
    ASSERT_TRUE(write_json(v, direct));
    ASSERT_EQ(direct, general) << lead;
  }
}

TEST(JsonWriter, StagingBufferForSinks) {
  Arena arena;
  // Longer than the 128-byte staging buffer and free of escapes, so it can go to the sink as one
  // piece.
  const std::string clean(300, 'x');
  const std::string text = "[1,\"" + clean + "\",2]";
  auto v = parse_json_arena(text, arena);
  ASSERT_TRUE(v.has_value());

  RecordingSink rec;
  ASSERT_TRUE(value_fmt_json(*v, rec));
  ASSERT_EQ(rec.writes.size(), 3u);
  EXPECT_EQ(rec.writes[0], "[1,\"");  // pending pieces, flushed before the long run
  EXPECT_EQ(rec.writes[1], clean);    // the long run, written directly
  EXPECT_EQ(rec.writes[2], "\",2]");
  EXPECT_EQ(rec.joined(), json_text(*v));

  // Many small pieces reach the sink in buffers of at most 128 bytes.
  std::string many = "[";
  // Each element is six characters of JSON text, as the newline stays a two-character escape. With
  // 99 commas and two brackets the text has 701 bytes, which needs at least six writes of 128.
  for (int i = 0; i < 100; ++i) many += (i ? ",\"ab\\n\"" : "\"ab\\n\"");
  many += "]";
  auto m = parse_json_arena(many, arena);
  ASSERT_TRUE(m.has_value());
  RecordingSink small;
  ASSERT_TRUE(value_fmt_json(*m, small));
  EXPECT_EQ(small.joined(), many);
  for (const std::string& w : small.writes) EXPECT_LE(w.size(), 128u);
  EXPECT_GT(small.writes.size(), 1u);

  RecordingSink failing(0);
  EXPECT_FALSE(value_fmt_json(*v, failing));
  EXPECT_TRUE(failing.writes.empty());
  // Accepts the opening piece and refuses the long run, so a failure midway must also come back as
  // false.
  RecordingSink late(1);
  EXPECT_FALSE(value_fmt_json(*v, late));
  EXPECT_EQ(late.writes.size(), 1u);
}

}  // namespace
}  // namespace keldra
