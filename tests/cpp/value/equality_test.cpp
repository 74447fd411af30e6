/*
 * Checks equality and ordering of numbers, then equality of whole values in arena form, in owned
 * form and between the two. Most tables hold JSON texts that are parsed on both sides, and
 * symmetric comparisons are run in both directions. Comparing an arena value with an owned literal
 * follows narrower rules, so it has its own table and runs one way only. The last test measures
 * how deeply containers nest.
 */
#include "value/equality.h"

#include <gtest/gtest.h>

#include <limits>

#include "value/datetime.h"
#include "value/parser.h"

namespace keldra {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// One more than kMax, and exactly representable as a double, which kMax is not. Its negative
// equals kMin exactly.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// These fix the kind of a number as well as its value, so a table row can set integer 1 against
// float 1.0.
Number I(int64_t i) { return Number::of_int(i); }
Number F(double f) { return Number::of_float(f); }

struct NumberCase {
  Number a, b;
  bool equal;
  std::partial_ordering order;  // a relative to b
};

TEST(NumberEquality, AcrossIntegerAndFloat) {
  using O = std::partial_ordering;
  // Integers and floats must compare by exact value. 9007199254740993 is 2^53 + 1 and has no
  // double; converting it would round to 9007199254740992 and wrongly report equality. Likewise
  // kMax would round up to 2^63. Where the whole parts agree the fraction decides, with the sign
  // in mind: 2 is less than 2.5, but -2 is greater than -2.5. NaN is unordered against everything,
  // itself included.
  const NumberCase cases[] = {
      {I(1), I(1), true, O::equivalent},
      {I(1), F(1.0), true, O::equivalent},
      {I(1), F(1.5), false, O::less},
      {I(2), F(2.5), false, O::less},
      {I(-2), F(-2.5), false, O::greater},
      {I(0), F(-0.0), true, O::equivalent},
      {F(0.0), F(-0.0), true, O::equivalent},
      {I(9007199254740993), F(9007199254740992.0), false, O::greater},
      {I(9007199254740992), F(9007199254740992.0), true, O::equivalent},
      {I(kMax), F(kTwo63), false, O::less},
      {I(kMin), F(-kTwo63), true, O::equivalent},
      {I(kMin), F(-kTwo63 * 2), false, O::greater},
      {I(kMax), F(kInf), false, O::less},
      {I(kMin), F(-kInf), false, O::greater},
      {I(1), F(kNaN), false, O::unordered},
      {F(kNaN), F(kNaN), false, O::unordered},
      {F(kNaN), I(1), false, O::unordered},
      {I(-5), I(3), false, O::less},
      {F(2.5), F(-1e300), false, O::greater},
      {F(-0.5), I(0), false, O::less},
      {F(-0.5), I(-1), false, O::greater},
      {F(3.0), I(3), true, O::equivalent},
  };
  for (const NumberCase& c : cases) {
    // The trace shows both sides as doubles, so the two rows near 2^53 can look alike in a failure
    // message.
    SCOPED_TRACE(testing::Message() << c.a.to_f64() << " vs " << c.b.to_f64());
    EXPECT_EQ(number_equals(c.a, c.b), c.equal);
    EXPECT_EQ(number_equals(c.b, c.a), c.equal);
    EXPECT_TRUE(number_compare(c.a, c.b) == c.order);
    // Comparing 0 with an ordering reverses it: less becomes greater, while equivalent and
    // unordered stay as they are.
    EXPECT_TRUE(number_compare(c.b, c.a) == (0 <=> c.order));
  }
}

struct EqualityCase {
  const char* a;
  const char* b;
  bool equal;
};

TEST(ValueEquality, JsonValues) {
  // Members with different keys may come in any order, but those sharing a key must match in
  // sequence: "a":1,"a":2 differs from "a":2,"a":1, while moving "b" between them changes nothing.
  // Equal member counts are not enough, as a second "a" cannot pair with a "b". Strings are
  // compared without Unicode normalization, so the composed and the decomposed é differ. The 1e400
  // row requires an out-of-range number to equal itself after parsing.
  const EqualityCase cases[] = {
      {"null", "null", true},
      {"null", "false", false},
      {"1", "\"1\"", false},
      {"1", "1.0", true},
      {"1", "1.5", false},
      {"\"a\"", "\"a\"", true},
      {"\"a\"", "\"a \"", false},
      {"\"\\u00e9\"", "\"e\\u0301\"", false},
      {"[]", "{}", false},
      {"[]", "[]", true},
      {"{}", "{}", true},
      {"[1,[2]]", "[1,[2.0]]", true},
      {"[1,2]", "[2,1]", false},
      {"[1]", "[1,1]", false},
      {"{\"a\":1,\"b\":2}", "{\"b\":2,\"a\":1}", true},
      {"{\"a\":1}", "{\"a\":1.5}", false},
      {"{\"a\":1}", "{\"b\":1}", false},
      {"{\"a\":1,\"b\":2}", "{\"a\":1}", false},
      {"{\"x\":0,\"a\":1,\"b\":2,\"c\":3}", "{\"x\":0,\"c\":3,\"a\":1,\"b\":2}", true},
      {"{\"x\":0,\"a\":1,\"b\":2}", "{\"x\":1,\"b\":2,\"a\":1}", false},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}", true},
      {"{\"a\":1,\"a\":2}", "{\"a\":2,\"a\":1}", false},
      {"{\"a\":1,\"b\":0,\"a\":2}", "{\"b\":0,\"a\":1,\"a\":2}", true},
      {"{\"a\":1,\"a\":1}", "{\"a\":1,\"b\":1}", false},
      {"[1e400]", "[1e400]", true},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    Arena arena;
    auto a = parse_json_arena(c.a, arena);
    auto b = parse_json_arena(c.b, arena);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(value_equals(*a, *b), c.equal);
    EXPECT_EQ(value_equals(*b, *a), c.equal);
    // The owned forms must give the same answer as the arena forms for every row.
    EXPECT_EQ(owned_equals(arena_to_owned(*a), arena_to_owned(*b)), c.equal);
  }
}

TEST(ValueEquality, NaNIsUnequalToItself) {
  const ArenaValue nan = ArenaValue::float64(kNaN);
  // Both arguments are one object, so a shortcut that treats the same address as equal would fail
  // here, and below for an array sharing its elements.
  EXPECT_FALSE(value_equals(nan, nan));
  const ArenaValue arr = ArenaValue::array(&nan, 1);
  EXPECT_FALSE(value_equals(arr, arr));
}

TEST(ValueEquality, ManyUnorderedMembers) {
  // More than 64 remaining members use the heap bitset.
  std::string a = "{", b = "{";
  // One text counts up and the other down. As i never equals 99 - i, no member has its partner at
  // the same position, and all 100 are left for the unordered match.
  for (int i = 0; i < 100; ++i) {
    a += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    b += (i ? ",\"k" : "\"k") + std::to_string(99 - i) + "\":" + std::to_string(99 - i);
  }
  a += "}";
  b += "}";
  Arena arena;
  auto x = parse_json_arena(a, arena);
  auto y = parse_json_arena(b, arena);
  ASSERT_TRUE(x && y);
  EXPECT_TRUE(value_equals(*x, *y));
  std::string c = b;
  // Swaps eight characters for eight, so the keys and the member count stay the same and only one
  // value differs. The mismatch has to come from comparing values after a key is found.
  c.replace(c.find("\"k50\":50"), 8, "\"k50\":51");
  auto z = parse_json_arena(c, arena);
  ASSERT_TRUE(z);
  EXPECT_FALSE(value_equals(*x, *z));
}

TEST(ValueEquality, TemporalKinds) {
  // All three name the same instant: 12:00 at +02:00 is 10:00 UTC, and the text without a zone is
  // compared as if it were UTC.
  auto utc = parse_datetime("2024-01-01T10:00:00Z");
  auto offset = parse_datetime("2024-01-01T12:00:00+02:00");
  auto plain = parse_datetime("2024-01-01T10:00:00");
  ASSERT_TRUE(utc && offset && plain);
  EXPECT_TRUE(value_equals(ArenaValue::datetime(*utc), ArenaValue::datetime(*offset)));
  EXPECT_TRUE(value_equals(ArenaValue::datetime(*plain), ArenaValue::datetime(*offset)));
  // The kinds must agree first: a datetime does not equal a string that spells it.
  EXPECT_FALSE(value_equals(ArenaValue::datetime(*utc), ArenaValue::string("2024-01-01T10:00:00Z")));
  EXPECT_TRUE(value_equals(ArenaValue::duration({1, 0}), ArenaValue::duration({1, 0})));
  EXPECT_FALSE(value_equals(ArenaValue::duration({1, 0}), ArenaValue::duration({1, 1})));
  EXPECT_TRUE(owned_equals(OwnedValue::datetime(*utc), OwnedValue::datetime(*offset)));
}

TEST(ValueEquality, Tensors) {
  static const uint64_t s23[2] = {2, 3}, s32[2] = {3, 2};
  static const uint8_t bytes[24] = {1, 2, 3};
  // Each variant changes one property. Both shapes hold six elements and both types take four
  // bytes each, so all four views cover the same 24 bytes and only the shape or type can tell them
  // apart.
  const TensorView a{s23, 2, bytes, 24, DType::I32};
  const TensorView same{s23, 2, bytes, 24, DType::I32};
  const TensorView shape{s32, 2, bytes, 24, DType::I32};
  const TensorView type{s23, 2, bytes, 24, DType::F32};
  EXPECT_TRUE(value_equals(ArenaValue::tensor(&a), ArenaValue::tensor(&same)));
  EXPECT_FALSE(value_equals(ArenaValue::tensor(&a), ArenaValue::tensor(&shape)));
  EXPECT_FALSE(value_equals(ArenaValue::tensor(&a), ArenaValue::tensor(&type)));

  // Bytes, not numbers: NaN equals itself, 0.0 and -0.0 differ.
  static const uint64_t s1[1] = {1};
  // 0.0 and -0.0 are equal as numbers but differ in the sign bit, while one stored NaN has the
  // same bits on both sides.
  static const double nan = kNaN, pz = 0.0, nz = -0.0;
  const TensorView tn{s1, 1, reinterpret_cast<const uint8_t*>(&nan), 8, DType::F64};
  const TensorView tp{s1, 1, reinterpret_cast<const uint8_t*>(&pz), 8, DType::F64};
  const TensorView tz{s1, 1, reinterpret_cast<const uint8_t*>(&nz), 8, DType::F64};
  EXPECT_TRUE(value_equals(ArenaValue::tensor(&tn), ArenaValue::tensor(&tn)));
  EXPECT_FALSE(value_equals(ArenaValue::tensor(&tp), ArenaValue::tensor(&tz)));

  OwnedValue shared = arena_to_owned(ArenaValue::tensor(&tn));
  OwnedValue copy = owned_value_clone(shared);
  EXPECT_TRUE(owned_equals(shared, copy));  // one OwnedTensor: equal without reading bytes
  EXPECT_TRUE(owned_equals(shared, arena_to_owned(ArenaValue::tensor(&tn))));
  EXPECT_FALSE(owned_equals(shared, arena_to_owned(ArenaValue::tensor(&tp))));
}

TEST(ArenaEqualsOwned, LiteralRules) {
  // Rows fit a lookup by key of each left member in the literal, after comparing member counts. So
  // repeated keys behave differently from value_equals: "a":1,"a":2 fails against itself, because
  // both members meet the same entry, while "a":1,"a":1 matches "a":1,"b":2. Bare scalars at the
  // top give false even when equal, though inside a container they compare by value.
  const EqualityCase cases[] = {
      {"[1,\"a\",null,true]", "[1.0,\"a\",null,true]", true},
      {"[1,2]", "[1,2,3]", false},
      {"{\"a\":1,\"b\":[{}]}", "{\"b\":[{}],\"a\":1}", true},
      {"{\"a\":1}", "{\"b\":1}", false},
      {"{\"a\":1,\"a\":2}", "{\"a\":1,\"a\":2}", false},
      {"{\"a\":1,\"a\":1}", "{\"a\":1,\"b\":2}", true},
      {"[]", "{}", false},
      {"1", "1", false},
      {"\"x\"", "\"x\"", false},
  };
  for (const EqualityCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    Arena arena;
    auto a = parse_json_arena(c.a, arena);
    auto b = parse_json_owned(c.b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(arena_equals_owned(*a, *b), c.equal);
  }
  auto when = parse_datetime("2024-01-01T00:00:00Z");
  ASSERT_TRUE(when);
  const ArenaValue dt = ArenaValue::datetime(*when);
  OwnedArray lit;
  lit.push_back(OwnedValue::datetime(*when));
  // Both arrays hold the same datetime, which value_equals would accept; in a literal comparison
  // it does not match.
  EXPECT_FALSE(arena_equals_owned(ArenaValue::array(&dt, 1), OwnedValue::array(std::move(lit))));
}

TEST(OwnedValueDepth, Nesting) {
  // Depth counts the containers on the deepest path. A scalar is 0 and an empty container is
  // already 1. In the last row the outer array, the object, its array and the empty array inside
  // make 4.
  const std::pair<const char*, uint32_t> cases[] = {
      {"5", 0}, {"[]", 1}, {"{}", 1}, {"[[1],[[2]]]", 3}, {"{\"a\":{\"b\":[]}}", 3}, {"[1,{\"k\":[[]]}]", 4},
  };
  for (const auto& [text, depth] : cases) {
    auto v = parse_json_owned(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(owned_value_depth(*v), std::optional<uint32_t>(depth)) << text;
  }
}

}  // namespace
}  // namespace keldra
