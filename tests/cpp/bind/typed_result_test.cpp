/*
 * Checks the conversions from an evaluated ArenaValue to a plain bool, double or safe integer, and
 * the kind words their error messages use. One table of values that are not numbers feeds both the
 * kind test and the mismatch test, so a word reported by json_type_name must be the same one that
 * appears after "got" in an error. The numeric tests then fix the edges: the safe integer range,
 * NaN, the infinities and negative zero.
 */
#include "bind/typed_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace keldra {
namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The system's own kinds and the plain ones that the numeric checks refuse.
struct Odd {
  const char* label;
  ArenaValue value;
  const char* kind;
};

std::vector<Odd> odd_values() {
  // These are static because the view points at the two arrays and the returned tensor value
  // points at the view. As locals they would be gone when the caller reads the value.
  static const uint64_t shape[] = {2};
  static const uint8_t bytes[] = {1, 0};
  static const TensorView view{shape, 1, bytes, 2, DType::Bool};
  return {
      {"null", ArenaValue::null(), "null"},
      {"boolean", ArenaValue::boolean(true), "boolean"},
      {"digits", ArenaValue::string("42"), "string"},
      {"array", ArenaValue::array(nullptr, 0), "array"},
      {"object", ArenaValue::object(nullptr, 0), "object"},
      {"date-time", ArenaValue::datetime(DateTimeValue{kDateTimeOffset, 0, 19723, 0, 0}), "string"},
      {"duration", ArenaValue::duration(Duration{90, 0}), "string"},
      {"tensor", ArenaValue::tensor(&view), "object"},
  };
}

TEST(TypedResult, KindWordsFollowTheWrittenJson) {
  for (const Odd& o : odd_values()) EXPECT_EQ(json_type_name(o.value), o.kind) << o.label;
  EXPECT_EQ(json_type_name(ArenaValue::integer(3)), "number");
  EXPECT_EQ(json_type_name(ArenaValue::float64(kNan)), "number");
}

TEST(TypedResult, SafeIntegers) {
  struct Case {
    ArenaValue value;
    double expected;
  };
  // The range ends at 2^53 - 1 on both sides, whether the number is stored as an integer or as a
  // float with no fraction.
  const Case accepted[] = {
      {ArenaValue::integer(9007199254740991), 9007199254740991.0},
      {ArenaValue::integer(-9007199254740991), -9007199254740991.0},
      {ArenaValue::float64(9007199254740991.0), 9007199254740991.0},
      {ArenaValue::float64(3.0), 3.0},
      {ArenaValue::float64(-0.0), 0.0},
  };
  for (const Case& c : accepted) {
    auto r = expect_safe_integer_result(c.value);
    ASSERT_TRUE(r) << c.expected;
    EXPECT_EQ(*r, c.expected);
    // Negative zero compares equal to zero, so the check above cannot tell them apart and the sign
    // bit is compared as well.
    EXPECT_EQ(std::signbit(*r), std::signbit(c.expected));  // -0.0 comes out as 0
  }
  // 2^53 itself is refused although a double holds it exactly: 2^53 + 1 rounds to the same double,
  // so the value could stand for either integer.
  const ArenaValue refused[] = {
      ArenaValue::integer(9007199254740992),    ArenaValue::integer(-9007199254740992),
      ArenaValue::float64(9007199254740992.0),  ArenaValue::float64(-9007199254740992.0),
      ArenaValue::integer(INT64_MIN),           ArenaValue::float64(2.5),
      ArenaValue::float64(kNan),                ArenaValue::float64(kInf),
      ArenaValue::float64(-kInf),               ArenaValue::float64(1e300),
  };
  for (const ArenaValue& v : refused) {
    auto r = expect_safe_integer_result(v);
    ASSERT_FALSE(r) << v.as_number().to_f64();
    EXPECT_EQ(r.error(), "result is not a safe integer (got number)");
  }
}

TEST(TypedResult, NumbersPassAsStored) {
  EXPECT_TRUE(std::isnan(*expect_number_result(ArenaValue::float64(kNan))));
  EXPECT_EQ(*expect_number_result(ArenaValue::float64(-kInf)), -kInf);
  EXPECT_TRUE(std::signbit(*expect_number_result(ArenaValue::float64(-0.0))));
  // 2^53 + 1 has no double of its own and rounds to 2^53. This conversion accepts the rounding
  // that the safe integer one refuses.
  EXPECT_EQ(*expect_number_result(ArenaValue::integer(9007199254740993)), 9007199254740992.0);
  EXPECT_EQ(*expect_number_result(ArenaValue::integer(-7)), -7.0);
}

TEST(TypedResult, BooleansPassAsStored) {
  EXPECT_EQ(*expect_bool_result(ArenaValue::boolean(false)), false);
  EXPECT_EQ(*expect_bool_result(ArenaValue::boolean(true)), true);
  auto one = expect_bool_result(ArenaValue::integer(1));
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "result is not a boolean (got number)");
}

TEST(TypedResult, MismatchesNameTheKind) {
  for (const Odd& o : odd_values()) {
    const std::string got = std::string(" (got ") + o.kind + ")";
    // The table holds one boolean, which is a valid result here and a mismatch only for the two
    // numeric conversions.
    if (!o.value.is_bool()) {
      auto b = expect_bool_result(o.value);
      ASSERT_FALSE(b) << o.label;
      EXPECT_EQ(b.error(), "result is not a boolean" + got);
    }
    auto n = expect_number_result(o.value);
    ASSERT_FALSE(n) << o.label;
    EXPECT_EQ(n.error(), "result is not a number" + got);
    auto i = expect_safe_integer_result(o.value);
    ASSERT_FALSE(i) << o.label;
    EXPECT_EQ(i.error(), "result is not a safe integer" + got);
  }
}

}  // namespace
}  // namespace keldra
