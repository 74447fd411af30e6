// The reading operators: `cast` and `normalize` for every element type
// (widening, then narrowing with truncation and saturation), `argmax` and
// `gather` with their axes, indices and lanes, `to_list`, `shape` and
// `dtype`; each one's failures in order, its charges, and the tensors
// without elements whose huge dimensions must cost what they make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "operators/rule_run.h"
#include "operators/tensor_fixture.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace tensortest;

// Wording expected when a numeric argument such as `normalize`'s shift or scale is a string, a
// boolean or null; these are not coerced to numbers.
constexpr const char* kNumber = "Invalid arguments: expected a number";
// NaN and the infinities go into tensors through elements_json, which takes the doubles
// themselves, because JSON has no literal for them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A rule over {"t": <tensor>}, run as a table row.
struct Row {
  // JSON text of the rule; it reaches the tensor through {"var":"t"}.
  std::string rule;
  // Either the JSON text of the result or the text of the failure; the same column serves both, so
  // a row needs no flag to say which one it expects.
  std::string expect;
};
// Wraps the tensor as {"t": ...} once and hands the rows to run_cases one at a time. The table
// takes C string pointers, so the strings behind them have to stay alive for the whole call.
void run_over(const std::string& tensor, std::initializer_list<Row> rows) {
  // Named local on purpose: each row borrows data.c_str(), which would dangle if the string were a
  // temporary that ended before run_cases ran.
  const std::string data = data_t(tensor);
  for (const Row& r : rows) run_cases({{r.rule.c_str(), r.expect.c_str(), data.c_str()}});
}

// The half types are given as raw 16-bit patterns because C++ has no matching built-in type here.
// 1.0 has a different pattern in each format, while 0x4000 is 2.0 in both.
const std::string kF16 = elements_json<uint16_t>("f16", {0x3C00, 0x4000});   // 1.0, 2.0
const std::string kBF16 = elements_json<uint16_t>("bf16", {0x3F80, 0x4000});  // 1.0, 2.0
// Six elements in two rows of three. The charge tests lean on this count: two rule nodes plus six
// elements gives the 8 that recurs below.
const std::string kSix = elements_json<uint8_t>("u8", {1, 2, 3, 4, 5, 6}, "[2,3]");

// ---- cast ----

TEST(TensorCast, NarrowsThroughADoubleBySaturation) {
  // One input list serves every target type, so column n of each expected row is the same source
  // value. It holds NaN, both infinities, negative zero, fractions on both sides of zero and
  // values just past the 8-bit, 16-bit and 32-bit limits.
  const std::string values = elements_json<double>(
      "f64", {kNaN, -kInf, -1e20, -40000.5, -129.9, -1.5, -0.0, 0.7, 200.9, 40000.5, 3e9, 1e20, kInf});
  // Integers truncate toward zero and then clamp: -129.9 becomes -129 in i16 but -128 in i8, and
  // 40000.5 is 40000 in u16 but 32767 in i16. NaN becomes 0. Bool is a test against zero, not a
  // truncation, so 0.7 is true while it is 0 in the integer rows, and NaN is false. In the float
  // rows NaN and the infinities print as null inside a list.
  run_over(values, {
      {R"({"to_list":{"cast":[{"var":"t"},"i8"]}})", "[0,-128,-128,-128,-128,-1,0,0,127,127,127,127,127]"},
      {R"({"to_list":{"cast":[{"var":"t"},"u8"]}})", "[0,0,0,0,0,0,0,0,200,255,255,255,255]"},
      {R"({"to_list":{"cast":[{"var":"t"},"i16"]}})",
       "[0,-32768,-32768,-32768,-129,-1,0,0,200,32767,32767,32767,32767]"},
      {R"({"to_list":{"cast":[{"var":"t"},"u16"]}})", "[0,0,0,0,0,0,0,0,200,40000,65535,65535,65535]"},
      {R"({"to_list":{"cast":[{"var":"t"},"i32"]}})",
       "[0,-2147483648,-2147483648,-40000,-129,-1,0,0,200,40000,2147483647,2147483647,2147483647]"},
      {R"({"to_list":{"cast":[{"var":"t"},"u32"]}})", "[0,0,0,0,0,0,0,0,200,40000,3000000000,4294967295,4294967295]"},
      {R"({"to_list":{"cast":[{"var":"t"},"i64"]}})",
       "[0,-9223372036854775808,-9223372036854775808,-40000,-129,-1,0,0,200,40000,3000000000,"
       "9223372036854775807,9223372036854775807]"},
      {R"({"to_list":{"cast":[{"var":"t"},"u64"]}})",
       "[0,0,0,0,0,0,0,0,200,40000,3000000000,1.8446744073709552e19,1.8446744073709552e19]"},
      {R"({"to_list":{"cast":[{"var":"t"},"bool"]}})",
       "[false,true,true,true,true,true,false,true,true,true,true,true,true]"},
      {R"({"to_list":{"cast":[{"var":"t"},"f32"]}})",
       "[null,null,-1.0000000200408773e20,-40000.5,-129.89999389648438,-1.5,0,0.699999988079071,"
       "200.89999389648438,40000.5,3000000000,1.0000000200408773e20,null]"},
      {R"({"to_list":{"cast":[{"var":"t"},"f64"]}})",
       "[null,null,-1e20,-40000.5,-129.9,-1.5,0,0.7,200.9,40000.5,3000000000,1e20,null]"},
  });
  // A rank-0 result prints an infinity as inf, unlike the null inside lists. 3.4028235e38 lies
  // just above the largest float but rounds down to it. Conversion between two integer types goes
  // through a double: 9007199254740993 is 2^53 + 1 and loses its last unit on the way from i64 to
  // u64, but keeps it when the type stays i64.
  run_cases({
      {R"({"to_list":{"cast":[{"tensor":[1e40,"f64"]},"f32"]}})", "inf"},
      {R"({"to_list":{"cast":[{"tensor":[-1e40,"f64"]},"f32"]}})", "-inf"},
      {R"({"to_list":{"cast":[{"tensor":[3.4028235e38,"f64"]},"f32"]}})", "3.4028234663852886e38"},
      {R"({"to_list":{"cast":[{"tensor":[[300,-5,7],"i32"]},"u8"]}})", "[255,0,7]"},
      {R"({"to_list":{"cast":[{"tensor":[[200],"u8"]},"i8"]}})", "[127]"},
      {R"({"to_list":{"cast":[{"tensor":[[-1,9223372036854775807],"i64"]},"u64"]}})", "[0,9.223372036854776e18]"},
      {R"({"to_list":{"cast":[{"tensor":[[9007199254740993],"i64"]},"u64"]}})", "[9007199254740992]"},
      {R"({"to_list":{"cast":[{"tensor":[[9007199254740993],"i64"]},"i64"]}})", "[9007199254740993]"},
  });
  // The largest u64 becomes 2^64 as a double, which is past the i64 range and so clamps to the i64
  // maximum instead of wrapping to -1.
  const std::string u64max = elements_json<uint64_t>("u64", {UINT64_MAX});
  run_over(u64max, {{R"({"to_list":{"cast":[{"var":"t"},"i64"]}})", "[9223372036854775807]"}});
}

// Widening starts from the extremes of the source types, where a wrong signedness or width would
// show. Wider does not mean exact: 2147483647 needs 31 bits and f32 holds 24, so it comes back as
// 2147483648, and 2^53 + 1 rounds to 2^53 in f64.
TEST(TensorCast, WidensEveryType) {
  run_cases({
      {R"({"to_list":{"cast":[{"tensor":[[true,false],"bool"]},"f64"]}})", "[1,0]"},
      {R"({"dtype":{"cast":[{"tensor":[[true,false],"bool"]},"f32"]}})", R"("f32")"},
      {R"({"to_list":{"cast":[{"tensor":[[true,false],"bool"]},"u64"]}})", "[1,0]"},
      {R"({"to_list":{"cast":[{"tensor":[[-128,127],"i8"]},"f64"]}})", "[-128,127]"},
      {R"({"to_list":{"cast":[{"tensor":[[0,255],"u8"]},"i16"]}})", "[0,255]"},
      {R"({"to_list":{"cast":[{"tensor":[[-32768,32767],"i16"]},"f32"]}})", "[-32768,32767]"},
      {R"({"to_list":{"cast":[{"tensor":[[65535],"u16"]},"i32"]}})", "[65535]"},
      {R"({"to_list":{"cast":[{"tensor":[[-2147483648,2147483647],"i32"]},"f64"]}})", "[-2147483648,2147483647]"},
      {R"({"to_list":{"cast":[{"tensor":[[-2147483648,2147483647],"i32"]},"f32"]}})", "[-2147483648,2147483648]"},
      {R"({"to_list":{"cast":[{"tensor":[[4294967295],"u32"]},"i64"]}})", "[4294967295]"},
      {R"({"to_list":{"cast":[{"tensor":[[-9223372036854775808,9007199254740993],"i64"]},"f64"]}})",
       "[-9223372036854775808,9007199254740992]"},
      {R"({"to_list":{"cast":[{"tensor":[[0.1],"f32"]},"f64"]}})", "[0.10000000149011612]"},
      {R"({"to_list":{"cast":[{"tensor":[[2.9,-2.9],"f32"]},"i32"]}})", "[2,-2]"},
  });
  // Both values have the top bit set, so reading them as signed would give -1 and -2^63. They
  // print in exponent form because they exceed the largest i64.
  run_over(elements_json<uint64_t>("u64", {UINT64_MAX, uint64_t{1} << 63}),
           {{R"({"to_list":{"cast":[{"var":"t"},"f64"]}})", "[1.8446744073709552e19,9.223372036854776e18]"}});
  // Truncation drops the fraction toward zero on both sides, 2.9 to 2 and -2.9 to -2, where a
  // floor would give -3.
  run_over(elements_json<double>("f64", {2.9, -2.9, kNaN, kInf, -kInf}),
           {{R"({"to_list":{"cast":[{"var":"t"},"i32"]}})", "[2,-2,0,2147483647,-2147483648]"}});
  // 0.5 separates the two possible rules for bool: compared with zero it is true, truncated first
  // it would be false. Both zeros and NaN are false, and negative infinity is true.
  run_over(elements_json<double>("f64", {0.0, -0.0, kNaN, 0.5, -kInf}),
           {{R"({"to_list":{"cast":[{"var":"t"},"bool"]}})", "[false,false,false,true,true]"}});
}

// A half-type tensor can be cast to its own type, which changes nothing, but not to or from any
// other type tried here, not even the other half type.
TEST(TensorCast, HalfTypesAreOnlyShared) {
  // The results are compared as encoded tensors, not lists, because `to_list` refuses f16. The
  // "F16" row shows that dtype names match without regard to case. The f16 to bf16 row names the
  // source in its message, although the target is unsupported too.
  run_over(kF16, {
      {R"({"cast":[{"var":"t"},"f16"]})", kF16},
      {R"({"cast":[{"var":"t"},"F16"]})", kF16},
      {R"({"cast":[{"var":"t"},"f32"]})", "dtype f16 is not supported by this conversion"},
      {R"({"cast":[{"var":"t"},"bf16"]})", "dtype f16 is not supported by this conversion"},
  });
  // With the two half types swapped the message names bf16, again the source, so the source type
  // is judged before the target.
  run_over(kBF16, {{R"({"cast":[{"var":"t"},"f16"]})", "dtype bf16 is not supported by this conversion"}});
  // Here the source converts and the target does not, so the message names the target.
  run_cases({{R"({"cast":[{"tensor":[[1],"f32"]},"bf16"]})", "dtype bf16 is not supported by this conversion"}});
}

// When several things are wrong, the row order shows which failure wins: argument count, then
// evaluation of both arguments from left to right, then the tensor, then the dtype.
TEST(TensorCast, Failures) {
  // In [1,{"throw":"b"}] the first argument is no tensor, yet the throw surfaces, because both
  // arguments are evaluated before either is judged. In [1,2] the tensor complaint comes before
  // the dtype one. Names ignore case but not spaces, so " f32" is unknown and is quoted back with
  // its space. A plain object gets a message of its own, distinct from the one for numbers and
  // arrays.
  run_cases({
      {R"({"cast":[{"tensor":[[1],"u8"]}]})", kMissing},
      {R"({"cast":[]})", kMissing},
      {R"({"cast":[{"tensor":[[1],"u8"]},"f32",1]})", kTooMany},
      {R"({"cast":[1,2]})", kNotTensor},
      {R"({"cast":[[1],"f32"]})", kNotTensor},
      {R"({"cast":[{"throw":"a"},{"throw":"b"}]})", R"(Thrown: {"type":"a"})"},
      {R"({"cast":[1,{"throw":"b"}]})", R"(Thrown: {"type":"b"})"},
      {R"({"cast":[{"tensor":[[1],"u8"]},2]})", "Invalid arguments: dtype must be a string"},
      {R"({"cast":[{"tensor":[[1],"u8"]}," f32"]})", "unknown dtype  f32"},
      {R"({"cast":[{"tensor":[[1],"u8"]},"float32"]})", "unknown dtype float32"},
      {R"({"dtype":{"cast":[{"tensor":[[1],"u8"]},"F32"]}})", R"("f32")"},
      {R"({"cast":[{"var":"o"},"f32"]})", R"(value is not a {"tensor": {...}} object)", R"({"o":{"a":1}})"},
  });
  // The two rows of three come back as rows: a cast changes the element type and keeps the shape.
  run_over(kSix, {{R"({"to_list":{"cast":[{"var":"t"},"i8"]}})", "[[1,2,3],[4,5,6]]"}});
}

// The charge is one for each rule node plus one for each element, and it is taken before the
// element type is looked at. The f16 tensor has six elements as well, so both tensors cost the
// same and only the type differs.
TEST(TensorCast, ChargesTheElementCountFirst) {
  const std::string six = data_t(kSix), f16 = data_t(elements_json<uint16_t>("f16", {1, 2, 3, 4, 5, 6}));
  // Two nodes, `cast` and `var`, and six elements make 8.
  EXPECT_EQ(charged(R"({"cast":[{"var":"t"},"i32"]})", six), 8u);
  // Casting to the type the tensor already has costs the same 8; there is no discount for work
  // that changes nothing.
  EXPECT_EQ(charged(R"({"cast":[{"var":"t"},"u8"]})", six), 8u);
  // Two nodes, one for making the scalar tensor and one for casting it.
  EXPECT_EQ(charged(R"({"cast":[{"tensor":[5,"u8"]},"f32"]})"), 4u);            // rank 0: one element
  // Two nodes and the rank of `zeros`, 2, make 4; the cast adds nothing because the tensor has no
  // element.
  EXPECT_EQ(charged(R"({"cast":[{"zeros":[[0,3],"u8"]},"f32"]})"), 4u);         // none
  // One short of the need: budget_text takes the total that would have been reached, 8, and then
  // the limit, 7.
  EXPECT_EQ(under_budget(R"({"cast":[{"var":"t"},"u8"]})", 7, six).text, budget_text(8, 7));
  // At 7 an unsupported source type reports the budget, and at 8 it reports the type. Moving the
  // type check ahead of the charge would change this answer.
  EXPECT_EQ(under_budget(R"({"cast":[{"var":"t"},"f32"]})", 7, f16).text, budget_text(8, 7));
  EXPECT_EQ(under_budget(R"({"cast":[{"var":"t"},"f32"]})", 8, f16).text,
            "dtype f16 is not supported by this conversion");
  // A tensor without elements still casts and keeps its dimensions, which `shape` can show and a
  // list could not: [0,3] lists as [].
  run_cases({{R"({"shape":{"cast":[{"zeros":[[0,3],"u8"]},"f32"]}})", "[0,3]"}});
}

// ---- normalize ----

TEST(TensorNormalize, ShiftsAndScalesIntoF32) {
  // Each element becomes (x - shift) * scale, with a scale of 1 when none is given: 3 with shift 1
  // and scale 0.5 gives 1. The integer 2^53 + 1 is turned into a double before the subtraction, so
  // shifting it by 2^53 gives 0, not 1. The number 1e400 reads as infinity: 5 minus it is -inf,
  // and multiplying that by 0 gives nan.
  run_cases({
      {R"({"to_list":{"normalize":[{"tensor":[[1,2,3],"i32"]},2]}})", "[-1,0,1]"},
      {R"({"to_list":{"normalize":[{"tensor":[[1,2,3],"i32"]},2.0]}})", "[-1,0,1]"},
      {R"({"to_list":{"normalize":[{"tensor":[[1,2,3],"i32"]},1,0.5]}})", "[0,0.5,1]"},
      {R"({"dtype":{"normalize":[{"tensor":[[1,2,3],"i32"]},1,0.5]}})", R"("f32")"},
      {R"({"to_list":{"normalize":[{"tensor":[[true,false],"bool"]},0]}})", "[1,0]"},
      {R"({"to_list":{"normalize":[{"tensor":[[true,false],"bool"]},0.5,2]}})", "[1,-1]"},
      {R"({"to_list":{"normalize":[{"tensor":[[0,128,255],"u8"]},128]}})", "[-128,0,127]"},
      {R"({"to_list":{"normalize":[{"tensor":[[1,-2],"f64"]},0,-1]}})", "[-1,2]"},
      {R"({"to_list":{"normalize":[{"tensor":[[1,-2],"f64"]},0,1]}})", "[1,-2]"},
      // Computed in doubles, rounded to f32 once.
      {R"({"to_list":{"normalize":[{"tensor":[0.1,"f64"]},0]}})", "0.10000000149011612"},
      {R"({"to_list":{"normalize":[{"tensor":[1e300,"f64"]},0]}})", "inf"},
      {R"({"to_list":{"normalize":[{"tensor":[1e39,"f64"]},0]}})", "inf"},
      {R"({"to_list":{"normalize":[{"tensor":[1e-50,"f64"]},0]}})", "0"},
      {R"({"to_list":{"normalize":[{"tensor":[[9007199254740993],"i64"]},0]}})", "[9007199254740992]"},
      {R"({"to_list":{"normalize":[{"tensor":[[9007199254740993],"i64"]},9007199254740992]}})", "[0]"},
      {R"({"to_list":{"normalize":[{"tensor":[5,"f64"]},1e400]}})", "-inf"},
      {R"({"to_list":{"normalize":[{"tensor":[5,"f64"]},1e400,0]}})", "nan"},
      {R"({"shape":{"normalize":[{"zeros":[[2,0],"u8"]},0]}})", "[2,0]"},
      {R"({"shape":{"normalize":[{"tensor":[5,"u8"]},0]}})", "[]"},
  });
  // Every source type, at its extremes.
  run_cases({
      {R"({"to_list":{"normalize":[{"tensor":[[-128,127],"i8"]},0]}})", "[-128,127]"},
      {R"({"to_list":{"normalize":[{"tensor":[[0,255],"u8"]},0]}})", "[0,255]"},
      {R"({"to_list":{"normalize":[{"tensor":[[-32768,32767],"i16"]},0]}})", "[-32768,32767]"},
      {R"({"to_list":{"normalize":[{"tensor":[[65535],"u16"]},0]}})", "[65535]"},
      {R"({"to_list":{"normalize":[{"tensor":[[-2147483648,2147483647],"i32"]},0]}})", "[-2147483648,2147483648]"},
      {R"({"to_list":{"normalize":[{"tensor":[[4294967295],"u32"]},0]}})", "[4294967296]"},
      {R"({"to_list":{"normalize":[{"tensor":[[-9223372036854775808],"i64"]},0]}})", "[-9223372036854775808]"},
      {R"({"to_list":{"normalize":[{"tensor":[[0.1],"f32"]},0]}})", "[0.10000000149011612]"},
  });
  // With the top bit set, a signed reading would produce -1 here; the expected value is 2^64, the
  // nearest float.
  run_over(elements_json<uint64_t>("u64", {UINT64_MAX}),
           {{R"({"to_list":{"normalize":[{"var":"t"},0]}})", "[1.8446744073709552e19]"}});
  // An f32 input comes back with its values (negative zero included), in a new buffer.
  const std::string f32 = elements_json<float>("f32", {-0.0f, 1.5f});
  // Compared as an encoded tensor, because `to_list` prints negative zero as 0 and would hide a
  // lost sign.
  run_over(f32, {{R"({"normalize":[{"var":"t"},0]})", f32}});
}

// The sequence of checks matches `cast`: count, evaluation of the arguments, the tensor, then the
// numbers.
TEST(TensorNormalize, FailuresAndCharges) {
  // An explicit null scale is an error, not the same as leaving the scale out. With [1,"x"] the
  // tensor complaint wins over the number one, and a throw in the third argument wins over both.
  run_cases({
      {R"({"normalize":[{"tensor":[[1],"u8"]}]})", kMissing},
      {R"({"normalize":[{"tensor":[[1],"u8"]},0,1,2]})", kTooMany},
      {R"({"normalize":[{"tensor":[[1],"u8"]},0,null]})", kNumber},
      {R"({"normalize":[{"tensor":[[1],"u8"]},"1"]})", kNumber},
      {R"({"normalize":[{"tensor":[[1],"u8"]},true]})", kNumber},
      {R"({"normalize":[{"tensor":[[1],"u8"]},0,"1"]})", kNumber},
      {R"({"normalize":[1,"x"]})", kNotTensor},
      {R"({"normalize":[1,"x",{"throw":"c"}]})", R"(Thrown: {"type":"c"})"},
      {R"({"normalize":[{"tensor":[[1],"u8"]},"x",null]})", kNumber},
  });
  // With valid numbers and enough budget, the half types are refused by name, since their elements
  // would have to be read.
  run_over(kF16, {{R"({"normalize":[{"var":"t"},0]})", "dtype f16 is not supported by this conversion"}});
  run_over(kBF16, {{R"({"normalize":[{"var":"t"},0]})", "dtype bf16 is not supported by this conversion"}});
  // The two tensors differ in size: the u8 one has six elements and the f16 one has two, which
  // gives the 8 and the 4 in the budgets below.
  const std::string six = data_t(kSix), f16 = data_t(kF16);
  EXPECT_EQ(charged(R"({"normalize":[{"var":"t"},0]})", six), 8u);
  // Two nodes plus a rank of 2 for `zeros`; normalizing no elements adds nothing.
  EXPECT_EQ(charged(R"({"normalize":[{"zeros":[[2,0],"u8"]},0]})"), 4u);
  EXPECT_EQ(charged(R"({"normalize":[{"tensor":[5,"u8"]},0]})"), 4u);
  // A budget equal to the charge is enough; the next line shows that one less is not.
  EXPECT_EQ(under_budget(R"({"normalize":[{"var":"t"},0]})", 8, six).ok, true);
  EXPECT_EQ(under_budget(R"({"normalize":[{"var":"t"},0]})", 7, six).text, budget_text(8, 7));
  // Two nodes and two elements need 4, so a budget of 3 fails before the unsupported f16 is
  // noticed.
  EXPECT_EQ(under_budget(R"({"normalize":[{"var":"t"},0]})", 3, f16).text, budget_text(4, 3));
}

// ---- argmax ----

TEST(TensorArgmax, LanesAndAxes) {
  // [2, 3, 4]: along axis 1 each of the 2 x 4 lanes has three elements.
  const char* cube = R"({"tensor":[[[[0,1,2,3],[4,0,6,1],[1,9,0,3]],[[5,5,5,5],[1,6,5,7],[9,0,5,4]]],"u8"]})";
  // Lane by lane for axis 1: the first column of the first block is 0, 4, 1, so its index is 1;
  // the last column is 3, 1, 3, and the tie goes to the earlier index, 0. The result keeps the
  // other two dimensions, [2,4].
  const std::string on1 = cat(R"({"argmax":[)", cube, ",1]}");
  // Axis -1 counts from the end and is axis 2 here. Its lanes are contiguous rows: [4,0,6,1] gives
  // 2 and the all-equal [5,5,5,5] gives 0.
  const std::string on2 = cat(R"({"argmax":[)", cube, ",-1]}");
  // Axis 0 compares the two blocks position by position, so elements of one lane lie twelve apart
  // and the result has shape [3,4].
  const std::string on0 = cat(R"({"argmax":[)", cube, ",0]}");
  // Reducing a rank-1 tensor yields a bare number, while higher ranks yield nested lists with that
  // axis removed. A whole number written as 0.0 is accepted as an axis.
  run_cases({
      {R"({"argmax":[{"tensor":[[3,7,7,1],"f64"]},0]})", "1"},
      {R"({"argmax":[{"tensor":[[3,1,2],"f64"]},-1]})", "0"},
      {R"({"argmax":[{"tensor":[[[1,5,5],[7,2,7]],"i32"]},1]})", "[1,0]"},
      {R"({"argmax":[{"tensor":[[[1,5,5],[7,2,7]],"i32"]},0]})", "[1,0,1]"},
      {R"({"argmax":[{"tensor":[[[1,5,5],[7,2,7]],"i32"]},-2]})", "[1,0,1]"},
      {on1.c_str(), "[[1,2,1,0],[2,1,0,1]]"},
      {on2.c_str(), "[[3,2,1],[0,3,0]]"},
      {on0.c_str(), "[[1,1,1,1],[0,1,0,1],[1,0,1,1]]"},
      {R"({"argmax":[{"tensor":[[3,7],"f64"]},0.0]})", "1"},
      {R"({"argmax":[{"var":"t"},0]})", "[1,1,1]", data_t(kSix).c_str()},
  });
}

// The best element so far is replaced only by a strictly greater one, compared in the tensor's own
// type. Ties therefore keep the first index, and a wrong signedness would change several of these
// answers.
TEST(TensorArgmax, ComparesInTheElementType) {
  // Nothing compares greater than NaN, so a NaN in first place keeps index 0 even though 2 follows
  // it.
  run_over(elements_json<double>("f64", {kNaN, 1, 2}), {{R"({"argmax":[{"var":"t"},0]})", "0"}});
  // A NaN further along is not greater than 1, so it is passed over and the 2 after it still wins.
  run_over(elements_json<double>("f64", {1, kNaN, 2}), {{R"({"argmax":[{"var":"t"},0]})", "2"}});
  // The counterpart in which the NaN is followed by something smaller: the 1 at index 0 remains
  // the best.
  run_over(elements_json<double>("f64", {1, kNaN, 0}), {{R"({"argmax":[{"var":"t"},0]})", "0"}});
  // The two zeros compare equal, so this counts as a tie and the first index stays.
  run_over(elements_json<double>("f64", {-0.0, 0.0}), {{R"({"argmax":[{"var":"t"},0]})", "0"}});
  run_over(elements_json<float>("f32", {1.0f, std::nanf(""), 2.0f}), {{R"({"argmax":[{"var":"t"},0]})", "2"}});
  // 2^63 read as signed would be the smallest i64 and lose to 1.
  run_over(elements_json<uint64_t>("u64", {uint64_t{1} << 63, 1}), {{R"({"argmax":[{"var":"t"},0]})", "0"}});
  // The pairs around zero check signedness from both sides: [-1,1] in i8 would give 0 if read as
  // unsigned, since -1 has the byte of 255, and [255,1] in u8 would give 1 if read as signed.
  run_cases({
      {R"({"argmax":[{"tensor":[[false,true,true],"bool"]},0]})", "1"},
      {R"({"argmax":[{"tensor":[[false,false],"bool"]},0]})", "0"},
      {R"({"argmax":[{"tensor":[[-1,-9223372036854775808],"i64"]},0]})", "0"},
      {R"({"argmax":[{"tensor":[[-128,-1],"i8"]},0]})", "1"},
      {R"({"argmax":[{"tensor":[[-1,1],"i8"]},0]})", "1"},
      {R"({"argmax":[{"tensor":[[255,1],"u8"]},0]})", "0"},
      {R"({"argmax":[{"tensor":[[1,65535],"u16"]},0]})", "1"},
      {R"({"argmax":[{"tensor":[[-5,-2,-9],"i16"]},0]})", "1"},
      {R"({"argmax":[{"tensor":[[1,4294967295],"u32"]},0]})", "1"},
      {R"({"argmax":[{"tensor":[[1.5,2.5,2.5],"f32"]},0]})", "1"},
  });
}

// Checks run from the arguments inward: their count, their evaluation, the tensor, the axis as a
// whole number in the 64-bit range, then the axis against the shape.
TEST(TensorArgmax, FailuresInOrder) {
  // A rank-0 tensor is reported as such even when the axis, 7, would be out of range too. The
  // smallest i64 as an axis is refused like any other, with no overflow when counting from the
  // end. A zero length matters only on the reduced axis: [2,0] along axis 1 has no element to
  // pick, while along axis 0 there are simply no lanes, and the result is [].
  run_cases({
      {R"({"argmax":[{"tensor":[[1],"u8"]}]})", kMissing},
      {R"({"argmax":[{"tensor":[[1],"u8"]},0,0]})", kTooMany},
      {R"({"argmax":["x",{"throw":"b"}]})", R"(Thrown: {"type":"b"})"},
      {R"({"argmax":["x",null]})", kNotTensor},
      {R"({"argmax":[[[1,2]],0]})", kNotTensor},
      {R"({"argmax":[{"tensor":[[1],"u8"]},1.5]})", kWhole},
      {R"({"argmax":[{"tensor":[[1],"u8"]},"1"]})", kWhole},
      {R"({"argmax":[{"tensor":[[1],"u8"]},null]})", kWhole},
      {R"({"argmax":[{"tensor":[[1],"u8"]},true]})", kWhole},
      {R"({"argmax":[{"tensor":[[1],"u8"]},1e19]})", kRange},
      {R"({"argmax":[{"tensor":[5,"u8"]},0]})", "Invalid arguments: argmax: a 0-d tensor has no axis to reduce"},
      {R"({"argmax":[{"tensor":[5,"u8"]},7]})", "Invalid arguments: argmax: a 0-d tensor has no axis to reduce"},
      {R"({"argmax":[{"tensor":[[[1,2]],"u8"]},2]})", kAxis},
      {R"({"argmax":[{"tensor":[[[1,2]],"u8"]},-3]})", kAxis},
      {R"({"argmax":[{"tensor":[[[1,2]],"u8"]},-9223372036854775808]})", kAxis},
      {R"({"argmax":[{"zeros":[[2,0],"u8"]},1]})", "Invalid arguments: argmax: cannot reduce a zero-length axis"},
      {R"({"argmax":[{"zeros":[[2,0],"u8"]},0]})", "[]"},
      {R"({"argmax":[{"zeros":[[2,0,4],"u8"]},2]})", "[[],[]]"},
  });
  run_over(kF16, {{R"({"argmax":[{"var":"t"},0]})", "dtype f16 is not supported by this conversion"}});
  // Both the axis and the type are unacceptable here, and the axis is the one reported.
  run_over(kBF16, {{R"({"argmax":[{"var":"t"},5]})", kAxis}});
  // The budget of 3 is one short of two nodes plus two elements, and that is reported ahead of the
  // unsupported type.
  EXPECT_EQ(under_budget(R"({"argmax":[{"var":"t"},0]})", 3, data_t(kF16)).text, budget_text(4, 3));
}

// The result is made of lists, so its cost can exceed the element count: [3,2,0] has no elements,
// yet its result [3,0] needs three inner lists. Charging elements alone would let such shapes
// build lists for free.
TEST(TensorArgmax, ChargesTheLargerOfElementsAndTheListsItMakes) {
  // Two nodes and six elements; the result is one flat list, which adds nothing below the top, so
  // the elements decide.
  EXPECT_EQ(charged(R"({"argmax":[{"var":"t"},1]})", data_t(kSix)), 8u);
  // The two nodes, then what `zeros` charges, then argmax's own charge.
  EXPECT_EQ(charged(R"({"argmax":[{"zeros":[[2,0],"u8"]},0]})"), 4u);  // nothing made below the top
  // Two nodes and a rank of 3, then three lists as the larger of 3 and 0, which makes 8.
  EXPECT_EQ(charged(R"({"argmax":[{"zeros":[[3,2,0],"u8"]},1]})"), 8u);  // [[],[],[]]: 3 lists
  EXPECT_EQ(under_budget(R"({"argmax":[{"var":"t"},1]})", 7, data_t(kSix)).text, budget_text(8, 7));
  // Few elements, many lists: refused by the budget before any is made.
  EXPECT_EQ(under_budget(R"({"argmax":[{"zeros":[[1,1000000000,0],"u8"]},0]})", 1000000).text,
            budget_text(1000000005, 1000000));
  // Reducing the middle axis leaves [2^40, 0], so 2^40 inner lists are charged on top of two nodes
  // and a rank of 3.
  EXPECT_EQ(under_budget(R"({"argmax":[{"zeros":[[1099511627776,1,0],"u8"]},1]})", 1000000).text,
            budget_text(1099511627781, 1000000));
}

// ---- gather ----

TEST(TensorGather, SlicesAlongAnAxis) {
  // Three rows of two, so axis 0 and axis 1 have different lengths and a mix-up between them would
  // show.
  const char* rows = R"({"tensor":[[[1,2],[3,4],[5,6]],"i32"]})";
  // Without an axis argument the slices are taken along axis 0. Indices may repeat and come in any
  // order, so the result can be longer than the input.
  const std::string picks = cat(R"({"to_list":{"gather":[)", rows, ",[2,0,2]]}}");
  // Along axis 1 each row gives up one element, and the axis stays with length 1: [[2],[4],[6]],
  // not [2,4,6].
  const std::string column = cat(R"({"to_list":{"gather":[)", rows, ",[1],1]}}");
  const std::string last = cat(R"({"to_list":{"gather":[)", rows, ",[1],-1]}}");
  // With rank 2, axis -2 is axis 0.
  const std::string first = cat(R"({"to_list":{"gather":[)", rows, ",[0],-2]}}");
  const std::string repeat = cat(R"({"to_list":{"gather":[)", rows, ",[1,1,0],0]}}");
  const std::string back = cat(R"({"to_list":{"gather":[)", rows, ",[-1]]}}");
  // An empty index list is valid and leaves the axis with length 0. The row asks for `shape`
  // because a list would print [] and lose the trailing 2.
  const std::string none = cat(R"({"shape":{"gather":[)", rows, ",[]]}}");
  const std::string floats = cat(R"({"to_list":{"gather":[)", rows, ",[0,1.0]]}}");
  // The [2,2,2] case picks along its middle axis, so blocks of two elements are copied within each
  // outer half: [1,0,1] turns [[1,2],[3,4]] into [[3,4],[1,2],[3,4]]. Even an axis of length 0 can
  // be gathered from, provided the index list is empty.
  run_cases({
      {picks.c_str(), "[[5,6],[1,2],[5,6]]"},
      {column.c_str(), "[[2],[4],[6]]"},
      {last.c_str(), "[[2],[4],[6]]"},
      {first.c_str(), "[[1,2]]"},
      {repeat.c_str(), "[[3,4],[3,4],[1,2]]"},
      {back.c_str(), "[[5,6]]"},
      {none.c_str(), "[0,2]"},
      {floats.c_str(), "[[1,2],[3,4]]"},
      {R"({"to_list":{"gather":[{"tensor":[[1.5,2.5,3.5,4.5],"f64"]},[3,0]]}})", "[4.5,1.5]"},
      {R"({"to_list":{"gather":[{"tensor":[[[[1,2],[3,4]],[[5,6],[7,8]]],"u16"]},[1,0,1],1]}})",
       "[[[3,4],[1,2],[3,4]],[[7,8],[5,6],[7,8]]]"},
      {R"({"to_list":{"gather":[{"tensor":[[[1,2,3],[4,5,6]],"u8"]},[0,0],1]}})", "[[1,1],[4,4]]"},
      {R"({"shape":{"gather":[{"tensor":[[[1,2,3],[4,5,6]],"u8"]},[],1]}})", "[2,0]"},
      {R"({"shape":{"gather":[{"zeros":[[0,4],"u8"]},[]]}})", "[0,4]"},
      {R"({"to_list":{"gather":[{"tensor":[[true,false],"bool"]},[1,1,0]]}})", "[false,false,true]"},
  });
  // Bytes are moved, never read: the half types too.
  run_over(kF16, {{R"({"gather":[{"var":"t"},[1,0]]})", elements_json<uint16_t>("f16", {0x4000, 0x3C00})}});
  // One index yields a tensor of one element, and the stored pattern 0x4000 comes through
  // unchanged.
  run_over(kBF16, {{R"({"gather":[{"var":"t"},[1]]})", elements_json<uint16_t>("bf16", {0x4000})}});
}

// The argument kinds are checked first, then the rank, the axis, and the indices against that
// axis, each while a later fault may also be present.
TEST(TensorGather, FailuresInOrder) {
  const char* rows = R"({"tensor":[[[1,2],[3,4],[5,6]],"i32"]})";
  // Length 3 allows indices from -3 to 2, so 3 and the -4 below are the first refused values at
  // either end.
  const std::string past = cat(R"({"gather":[)", rows, ",[3]]}");
  const std::string before = cat(R"({"gather":[)", rows, ",[-4]]}");
  // Index 9 and axis 2 are both wrong. The axis must be settled first, since its length is what
  // the index is measured against.
  const std::string axis_first = cat(R"({"gather":[)", rows, ",[9],2]}");
  const std::string axis_low = cat(R"({"gather":[)", rows, ",[0],-3]}");
  // An explicit null axis is an error; it does not fall back to the default axis 0.
  const std::string null_axis = cat(R"({"gather":[)", rows, ",[0],null]}");
  const std::string frac_axis = cat(R"({"gather":[)", rows, ",[0],1.5]}");
  const std::string huge_axis = cat(R"({"gather":[)", rows, ",[0],1e19]}");
  const std::string frac_index = cat(R"({"gather":[)", rows, ",[1.5]]}");
  const std::string text_index = cat(R"({"gather":[)", rows, ",[0,\"a\"]]}");
  const std::string bool_index = cat(R"({"gather":[)", rows, ",[true]]}");
  // 1e19 is whole but larger than an i64 can hold, so it gets the range message and not the
  // whole-number one.
  const std::string huge_index = cat(R"({"gather":[)", rows, ",[1e19]]}");
  const std::string number_list = cat(R"({"gather":[)", rows, ",2]}");
  // An integer tensor is no substitute for a list: the indices have to come as a plain array.
  const std::string tensor_list = cat(R"({"gather":[)", rows, R"(,{"tensor":[[0],"i64"]}]})");
  const std::string explicit_axis = cat(R"({"to_list":{"gather":[)", rows, ",[1],0]}}");
  run_cases({
      {R"({"gather":[{"tensor":[[1],"u8"]}]})", kMissing},
      {R"({"gather":[{"tensor":[[1],"u8"]},[0],0,0]})", kTooMany},
      {R"({"gather":["x",[0],{"throw":"c"}]})", R"(Thrown: {"type":"c"})"},
      {R"({"gather":["x",1]})", kNotTensor},
      {number_list.c_str(), "Invalid arguments: expected an array of integers"},
      {tensor_list.c_str(), "Invalid arguments: expected an array of integers"},
      {frac_index.c_str(), kWhole},
      {text_index.c_str(), kWhole},
      {bool_index.c_str(), kWhole},
      {huge_index.c_str(), kRange},
      {null_axis.c_str(), kWhole},
      {frac_axis.c_str(), kWhole},
      {huge_axis.c_str(), kRange},
      {R"({"gather":[{"tensor":[5,"u8"]},[0]]})", "Invalid arguments: gather: a 0-d tensor has no axis to index"},
      {R"({"gather":[{"tensor":[5,"u8"]},[0],5]})", "Invalid arguments: gather: a 0-d tensor has no axis to index"},
      {axis_first.c_str(), kAxis},
      {axis_low.c_str(), kAxis},
      {past.c_str(), "Invalid arguments: gather: index out of range"},
      {before.c_str(), "Invalid arguments: gather: index out of range"},
      {R"({"gather":[{"zeros":[[0,4],"u8"]},[0]]})", "Invalid arguments: gather: index out of range"},
      {explicit_axis.c_str(), "[[3,4]]"},
      // The running product 4 x 2^62 overflows before the last dimension, 0.
      {R"({"gather":[{"zeros":[[1,4611686018427387904,0],"u8"]},[0,0,0,0]]})", "tensor shape overflows usize"},
  });
  // Before any charge: the budget covers only the nodes and the tensor's making.
  EXPECT_EQ(under_budget(past, 8).text, "Invalid arguments: gather: index out of range");
}

// The charge is the element count of the input or of the result, whichever is larger, so neither a
// small pick from a large tensor nor a long list of repeats is undercharged.
TEST(TensorGather, ChargesTheLargerOfInputAndResult) {
  // Ten elements in two rows of five, so each index along axis 0 adds five elements to the result.
  const char* rows = R"({"tensor":[[[1,2,3,4,5],[6,7,8,9,10]],"u8"]})";
  EXPECT_EQ(charged(cat(R"({"gather":[)", rows, ",[0,1,0,1]]}")), 32u);  // 1 + 10 to make, 20 to gather
  // The result has only five elements, so the input's ten are charged: 1 for `gather`, 11 to make
  // the tensor and 10 to gather.
  EXPECT_EQ(charged(cat(R"({"gather":[)", rows, ",[0]]}")), 22u);
  // The same 22 with nothing picked at all, since the input's ten elements still count.
  EXPECT_EQ(charged(cat(R"({"gather":[)", rows, ",[]]}")), 22u);
  // One below the 32 reached above, where the result's twenty elements are the larger count.
  EXPECT_EQ(under_budget(cat(R"({"gather":[)", rows, ",[0,1,0,1]]}"), 31).text, budget_text(32, 31));
  // No element, huge outer dimensions: nothing to copy, done at once.
  run_cases({{R"({"shape":{"gather":[{"zeros":[[1099511627776,1,0],"u8"]},[0],1]}})", "[1099511627776,1,0]"},
             {R"({"shape":{"gather":[{"zeros":[[1099511627776,1,0],"u8"]},[0,0,0],1]}})", "[1099511627776,3,0]"}});
  // Two nodes and a rank of 3. The result stays a tensor, so unlike `argmax` there are no lists to
  // charge for its 2^40 outer positions.
  EXPECT_EQ(charged(R"({"gather":[{"zeros":[[1099511627776,1,0],"u8"]},[0,0,0],1]})"), 5u);
}

// ---- to_list ----

TEST(TensorToList, ElementForms) {
  // A whole float prints as an integer while it fits an i64: -2^63 does, 2^63 does not and takes
  // the exponent form. Rank 0 gives a bare value, not a list of one. An empty inner dimension
  // keeps its outer lists, [[],[]], but an empty outer one ends the list at once.
  run_cases({
      {R"({"to_list":{"tensor":[7,"i32"]}})", "7"},
      {R"({"to_list":{"tensor":[true,"bool"]}})", "true"},
      {R"({"to_list":{"tensor":[[true,false],"bool"]}})", "[true,false]"},
      {R"({"to_list":{"tensor":[[1.0,1.5,-0.0],"f64"]}})", "[1,1.5,0]"},
      {R"({"to_list":{"tensor":[9223372036854775808.0,"f64"]}})", "9.223372036854776e18"},
      {R"({"to_list":{"tensor":[-9223372036854775808.0,"f64"]}})", "-9223372036854775808"},
      {R"({"to_list":{"tensor":[1e300,"f64"]}})", "1e300"},
      {R"({"to_list":{"tensor":[0.1,"f32"]}})", "0.10000000149011612"},
      {R"({"to_list":{"tensor":[3.0,"f32"]}})", "3"},
      {R"({"to_list":{"zeros":[0,"u8"]}})", "[]"},
      {R"({"to_list":{"zeros":[[2,0],"u8"]}})", "[[],[]]"},
      {R"({"to_list":{"zeros":[[0,5],"u8"]}})", "[]"},
      {R"({"to_list":{"var":"t"}})", "[[1,2,3],[4,5,6]]", data_t(kSix).c_str()},
  });
  // The two values straddle the i64 limit: 2^63 - 1 stays an exact integer, and the largest u64 is
  // printed as the nearest double.
  run_over(elements_json<uint64_t>("u64", {(uint64_t{1} << 63) - 1, UINT64_MAX}),
           {{R"({"to_list":{"var":"t"}})", "[9223372036854775807,1.8446744073709552e19]"}});
  run_over(elements_json<double>("f64", {kNaN, kInf}), {{R"({"to_list":{"var":"t"}})", "[null,null]"}});
  // tensor_json takes the raw bytes, so these rows fix how stored bytes are read, not how numbers
  // are written.
  run_over(tensor_json("bool", "[2]", {1, 0}), {{R"({"to_list":{"var":"t"}})", "[true,false]"}});
  // The byte 0xFF is -1 here and 255 in the next row; only the dtype differs.
  run_over(tensor_json("i8", "[1]", {0xFF}), {{R"({"to_list":{"var":"t"}})", "[-1]"}});
  run_over(tensor_json("u8", "[1]", {0xFF}), {{R"({"to_list":{"var":"t"}})", "[255]"}});
  // Bytes are stored low first: 0x00 then 0x80 is 0x8000, the smallest i16. The opposite order
  // would read as 128.
  run_over(tensor_json("i16", "[1]", {0x00, 0x80}), {{R"({"to_list":{"var":"t"}})", "[-32768]"}});
  run_over(elements_json<int32_t>("i32", {5, -6}), {{R"({"to_list":{"var":"t"}})", "[5,-6]"}});
}

// A plain array is refused even though it already looks like the result; the argument has to be a
// tensor.
TEST(TensorToList, FailuresAndCharges) {
  run_cases({
      {R"({"to_list":[]})", kMissing},
      {R"({"to_list":[{"tensor":[[1],"u8"]},1]})", kTooMany},
      {R"({"to_list":5})", kNotTensor},
      {R"({"to_list":"x"})", kNotTensor},
      {R"({"to_list":[[1,2]]})", kNotTensor},
  });
  run_over(kF16, {{R"({"to_list":{"var":"t"}})", "dtype f16 is not supported by this conversion"}});
  run_over(tensor_json("bf16", "[]", {0, 0}),
           {{R"({"to_list":{"var":"t"}})", "dtype bf16 is not supported by this conversion"}});
  // The type is refused even when there is no element to read, so the outcome does not depend on
  // the shape.
  run_over(tensor_json("f16", "[0,3]", {}),
           {{R"({"to_list":{"var":"t"}})", "dtype f16 is not supported by this conversion"}});
  const std::string six = data_t(kSix);
  EXPECT_EQ(charged(R"({"to_list":{"var":"t"}})", six), 8u);
  EXPECT_EQ(under_budget(R"({"to_list":{"var":"t"}})", 7, six).text, budget_text(8, 7));
  // Two nodes and two elements need 4, and the budget failure comes before the refusal of f16.
  EXPECT_EQ(under_budget(R"({"to_list":{"var":"t"}})", 3, data_t(kF16)).text, budget_text(4, 3));
  // Two nodes, one to make the scalar and one to read it.
  EXPECT_EQ(charged(R"({"to_list":{"tensor":[7,"i32"]}})"), 4u);
  // The two nodes, `zeros`' rank, then the lists below the top: none for
  // [0, 5]; [2, 0] makes 2, [3, 1, 1] 3 + 3 and [2, 3, 0] 2 + 6.
  EXPECT_EQ(charged(R"({"to_list":{"zeros":[[0,5],"u8"]}})"), 4u);
  // The two inner lists are charged although the tensor has no elements; as with `argmax`, the
  // larger of the two counts is taken.
  EXPECT_EQ(charged(R"({"to_list":{"zeros":[[2,0],"u8"]}})"), 6u);
  // There are three elements but six lists, 3 at the second level and 3 at the third, so the lists
  // decide: 2 + 3 + 6 = 11.
  EXPECT_EQ(charged(R"({"to_list":{"zeros":[[3,1,1],"u8"]}})"), 11u);
  EXPECT_EQ(charged(R"({"to_list":{"zeros":[[2,3,0],"u8"]}})"), 13u);
  // Two nodes, a rank of 2 and 10^9 inner lists. The failure reports the full need, so the lists
  // are counted from the shape before they are built.
  EXPECT_EQ(under_budget(R"({"to_list":{"zeros":[[1000000000,0],"u8"]}})", 1000000).text,
            budget_text(1000000004, 1000000));
}

// Nesting this deep exercises both the building and the printing of the list, while the tensor
// holds a single element.
TEST(TensorToList, RankTwoHundredFiftySixOfOnes) {
  // The text starts with one dimension and the loop adds 255 more, which makes 256.
  std::string dims = "[1";
  for (int i = 1; i < 256; ++i) dims += ",1";
  dims += ']';
  // The expected text grows from the inside out: the single zero gets one pair of brackets for
  // each dimension.
  std::string nested = "0";
  for (int i = 0; i < 256; ++i) nested = cat("[", nested, "]");
  const std::string rule = cat(R"({"to_list":{"zeros":[)", dims, R"(,"u8"]}})");
  run_cases({{rule.c_str(), nested.c_str()}});
  EXPECT_EQ(charged(rule), 2u + 256u + 255u);  // the nodes, zeros' rank, 255 lists below the top
}

// ---- shape and dtype ----

TEST(TensorShapeAndDtype, ReadTheMetadataOnly) {
  // Neither operator looks at an element, so the half types that `cast` and `to_list` refuse work
  // here as well.
  run_over(kSix, {
      {R"({"shape":{"var":"t"}})", "[2,3]"},
      {R"({"dtype":{"var":"t"}})", R"("u8")"},
  });
  run_over(kF16, {{R"({"shape":{"var":"t"}})", "[2]"}, {R"({"dtype":{"var":"t"}})", R"("f16")"}});
  run_over(kBF16, {{R"({"dtype":{"var":"t"}})", R"("bf16")"}});
  // With two arguments the count is refused before the throw in the first one runs. The last row
  // shows that an encoded tensor is checked in full even when only its shape is wanted: its data
  // is one byte short of the three that the shape requires.
  run_cases({
      {R"({"shape":{"tensor":[7,"i32"]}})", "[]"},
      {R"({"dtype":{"tensor":[7,"i32"]}})", R"("i32")"},
      {R"({"shape":{"zeros":[[0,5],"f32"]}})", "[0,5]"},
      {R"({"dtype":{"zeros":[[0,5],"f32"]}})", R"("f32")"},
      {R"({"shape":[]})", kMissing},
      {R"({"dtype":[{"throw":"a"},1]})", kTooMany},
      {R"({"shape":[[1,2]]})", kNotTensor},
      {R"({"shape":null})", kNotTensor},
      {R"({"dtype":true})", kNotTensor},
      {R"({"dtype":1})", kNotTensor},
      {R"({"shape":{"throw":"a"}})", R"(Thrown: {"type":"a"})"},
      {R"({"shape":{"var":"t"}})", "tensor data length 2 does not match shape (3 bytes expected)",
       R"({"t":{"tensor":{"dtype":"u8","shape":[3],"data":"AQI="}}})"},
  });
  // Each dtype name goes through `zeros` and back, so the names accepted and the names reported
  // have to agree, the half types included.
  for (const char* name : {"bool", "i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "f16", "bf16", "f32", "f64"}) {
    const std::string rule = cat(R"({"dtype":{"zeros":[1,")", name, "\"]}}");
    const std::string expect = cat("\"", name, "\"");
    run_cases({{rule.c_str(), expect.c_str()}});
  }
}

// The operator's own charge is a flat 1, whatever the size of the tensor.
TEST(TensorShapeAndDtype, ChargeOne) {
  const std::string six = data_t(kSix);
  // Two nodes plus 1; the six elements do not count.
  EXPECT_EQ(charged(R"({"shape":{"var":"t"}})", six), 3u);
  EXPECT_EQ(charged(R"({"dtype":{"var":"t"}})", six), 3u);
  EXPECT_TRUE(under_budget(R"({"shape":{"var":"t"}})", 3, six).ok);
  // A budget of 2 covers both nodes, so it is the operator's own charge that fails, and the error
  // carries the name `shape`.
  const Outcome core = under_budget(R"({"shape":{"var":"t"}})", 2, six);
  EXPECT_EQ(core.text, budget_text(3, 2));
  EXPECT_EQ(core.error.operator_name.view(), "shape");
  // With a budget of 1 the outer node fits and the argument's node does not. The error then names
  // `var`, the operator being charged at that moment.
  const Outcome arg = under_budget(R"({"shape":{"var":"t"}})", 1, six);
  EXPECT_EQ(arg.text, budget_text(2, 1));
  EXPECT_EQ(arg.error.operator_name.view(), "var");
}

}  // namespace
}  // namespace keldra
