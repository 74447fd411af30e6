// `/` and `%`: quotients and remainders of integers and floats, the
// zero-divisor rule under the three policies that can answer, duration
// division, the one-argument forms and the left folds.
#include <gtest/gtest.h>

#include <limits>

#include "operators/rule_run.h"
#include "rules/operators/arithmetic/div_mod.h"

namespace keldra {
namespace {

using namespace ruletest;

// The largest finite double. return_saturated answers with it when a positive dividend meets a
// zero divisor.
constexpr const char* kMax = "1.7976931348623157e308";
// The counterpart for negative dividends, as in -1.5 / 0.
constexpr const char* kMinusMax = "-1.7976931348623157e308";
// The four `division_by_zero` policies, in the order of a row's results:
// return_saturated, throw_error, return_null, return_infinity.
constexpr std::array<const char*, 4> kPolicies = {
    "",
    R"({"division_by_zero":"throw_error"})",
    R"({"division_by_zero":"return_null"})",
    R"({"division_by_zero":"return_infinity"})",
};

// Ties each row to the four policies above, so the results of a row must be listed in that same
// order.
void run_zero_rows(std::initializer_list<ConfigRow> rows) { run_config_rows(kPolicies, rows); }

// Integers that divide evenly stay integers, others give a float: 7 / 2 is 3.5. For
// 9007199254740993 / 2 the true quotient ends in .5, which a double of that size cannot hold, so
// it prints as 4503599627370496.0. The smallest integer divided by -1 would overflow and becomes a
// float, while its remainder is 0. A remainder takes the sign of the dividend: -7 % 3 is -1 and 7
// % -3 is 1.
TEST(ArithmeticDivMod, TwoOperands) {
  run_cases({
      {R"({"/":[6,3]})", "2"},
      {R"({"/":[7,2]})", "3.5"},
      {R"({"/":[-7,2]})", "-3.5"},
      {R"({"/":[7.5,2.5]})", "3"},
      {R"({"/":[9007199254740993,2]})", "4503599627370496.0"},
      {R"({"/":[-9223372036854775808,-1]})", "9.223372036854776e18"},
      {R"({"%":[-9223372036854775808,-1]})", "0"},
      {R"({"%":[-7,3]})", "-1"},
      {R"({"%":[7,-3]})", "1"},
      {R"({"%":[7.5,2]})", "1.5"},
      {R"({"%":[7,2.5]})", "2"},
      {R"({"%":[-4.5,1.5]})", "0"},
      {R"({"/":["6","3"]})", "2"},
      {R"({"/":["1e3",10]})", "100"},
      {R"({"/":[true,2]})", "0.5"},
      {R"({"/":[{"var":"a"},{"var":"b"}]})", "2.5", R"({"a":5,"b":"2"})"},
  });
  // A refused operand is the NaN error under every NaN policy.
  for (const char* config : {"", R"({"arithmetic_nan_handling":"ignore_value"})",
                             R"({"arithmetic_nan_handling":"coerce_to_zero"})",
                             R"({"arithmetic_nan_handling":"return_null"})"}) {
    // The loop varies the NaN policy that `+` and `*` consult, and the expected result stays the
    // same for all of its values. A date-time dividend is refused like any other text that is not
    // a number.
    run_cases({
        {R"({"/":["abc",2]})", kNaN, "null", config},
        {R"({"/":[[1],2]})", kNaN, "null", config},
        {R"({"%":[2,"abc"]})", kNaN, "null", config},
        {R"({"/":["2024-01-01T00:00:00Z",2]})", kNaN, "null", config},
    });
  }
}

// What counts is the kind of value, not just its size. 4.0 and 0.0 are integral number values, so
// they give the error, but "1" / 0 goes to the policy because its dividend is a text, and 1e300
// does because it lies outside the integer range. Saturation follows the sign of the dividend,
// with 0 for a zero or NaN dividend. Under return_infinity a zero dividend gives inf and a NaN one
// -inf.
TEST(ArithmeticDivMod, ZeroDivisorOfTwo) {
  run_zero_rows({
      // Two integral number values: the NaN error whatever the policy.
      {R"({"/":[1,0]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":[0,0]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"%":[5,0]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":[4.0,0.0]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":[4.0,-0.0]})", {kNaN, kNaN, kNaN, kNaN}},
      // Otherwise the policy.
      {R"({"/":[1.5,0]})", {kMax, kNaN, "null", "inf"}},
      {R"({"/":[-1.5,0]})", {kMinusMax, kNaN, "null", "-inf"}},
      {R"({"%":[5.5,0]})", {kMax, kNaN, "null", "inf"}},
      {R"({"/":["1",0]})", {kMax, kNaN, "null", "inf"}},
      {R"({"/":[0,"0"]})", {"0", kNaN, "null", "inf"}},
      {R"({"/":[-0.5,null]})", {kMinusMax, kNaN, "null", "-inf"}},
      {R"({"/":[1e300,0]})", {kMax, kNaN, "null", "inf"}},
      {R"({"/":[{"*":[{"*":[1e308,10]},0]},0]})", {"0", kNaN, "null", "-inf"}},  // NaN / 0
      {R"({"/":[{"*":[1e308,10]},0]})", {kMax, kNaN, "null", "inf"}},             // inf / 0
  });
}

// A duration can be divided by a number or a numeric text: 1h / "4" is 15m. Fractions of a second
// are not printed, so 10s / 4 is 2.5 s and shows 2s. A tiny divisor such as 1e-300 stops at the
// end of the duration range. A duration as divisor is refused, even under another duration, and
// `%` takes none.
TEST(ArithmeticDivMod, DurationDividend) {
  run_cases({
      {R"({"/":["1d:0h:0m:0s",2]})", R"("0d:12h:0m:0s")"},
      {R"({"/":[{"var":"t"},4]})", R"("0d:0h:0m:2s")", R"({"t":{"timestamp":"10s"}})"},
      {R"({"/":["1h",-2]})", R"("0d:0h:-30m:0s")"},
      {R"({"/":["1h","4"]})", R"("0d:0h:15m:0s")"},
      {R"({"/":["1h",1e-300]})", R"("106751991167d:7h:12m:55s")"},
      {R"({"/":["1h",-1e-300]})", R"("106751991167d:7h:12m:55s")"},
      {R"({"%":["1d",2]})", kNaN},
      {R"({"/":[10,"1d"]})", kNaN},
      {R"({"/":["1d","1h"]})", kNaN},
      {R"({"/":["1d","abc"]})", kNaN},
  });
  // A duration divided by zero is the NaN error, whatever the policy.
  run_zero_rows({
      {R"({"/":["1d",0]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":["1d","0"]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":["1d",0.0]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":["1d",null]})", {kNaN, kNaN, kNaN, kNaN}},
  });
}

// A scalar given to `/` yields its reciprocal, 4 to 0.25, while an array is folded: 100 / 2 = 50,
// then 50 / 5 = 10. A one-element array returns its element, so `[8]` gives 8 and not 0.125. `%`
// needs two operands and checks the count first, which is why "abc" alone is an argument error and
// not NaN. An array written in the rule is folded here, unlike for `+`.
TEST(ArithmeticDivMod, SingleArgument) {
  run_cases({
      {R"({"/":4})", "0.25"},
      {R"({"/":0.5})", "2"},
      {R"({"/":1})", "1"},
      {R"({"/":-1})", "-1"},
      {R"({"/":"4"})", "0.25"},
      {R"({"/":true})", "1"},
      {R"({"/":{"*":[1e308,10]}})", "0"},
      {R"({"%":5})", kInvalid},
      {R"({"%":"abc"})", kInvalid},
      {R"({"/":"abc"})", kNaN},
      {R"({"/":"1d"})", kNaN},
      {R"({"/":[[8,2]]})", "4"},
      {R"({"/":{"var":"a"}})", "4", R"({"a":[8,2]})"},
      {R"({"/":{"var":"a"}})", "2.6666666666666665", R"({"a":[8,3]})"},
      {R"({"/":{"var":"a"}})", "10", R"({"a":[100,2,5]})"},
      {R"({"/":{"var":"a"}})", "0.1111111111111111", R"({"a":[1,3,3]})"},
      {R"({"/":{"var":"a"}})", "8", R"({"a":[8]})"},
      {R"({"/":{"var":"a"}})", "2.5", R"({"a":[2.5]})"},
      {R"({"/":{"var":"a"}})", kInvalid, R"({"a":[]})"},
      {R"({"/":{"var":"a"}})", kNaN, R"({"a":["abc"]})"},
      {R"({"/":{"var":"a"}})", kNaN, R"({"a":["1d",2]})"},
      {R"({"%":{"var":"a"}})", "1", R"({"a":[7,3]})"},
      {R"({"%":{"var":"a"}})", "-1", R"({"a":[-7,3]})"},
      {R"({"%":{"var":"a"}})", "1", R"({"a":[7,-3]})"},
      {R"({"%":{"var":"a"}})", "1.5", R"({"a":[7.5,2]})"},
      {R"({"%":{"var":"a"}})", "2", R"({"a":[10,4,3]})"},
      {R"({"%":{"var":"a"}})", kInvalid, R"({"a":[7]})"},
      {R"({"%":{"var":"a"}})", kInvalid, R"({"a":["abc"]})"},
      {R"({"%":{"var":"a"}})", kInvalid, R"({"a":[]})"},
      {R"({"/":{"var":"a"}})", "9.223372036854776e18", R"({"a":[-9223372036854775808,-1]})"},
      {R"({"%":{"var":"a"}})", "0", R"({"a":[-9223372036854775808,-1]})"},
  });
  // In a fold the running quotient decides. `[6,2,0]` reaches 3, a whole number, and fails;
  // `[7,2,0]` reaches 3.5 and gets the policy's answer. A text or null on either side also leads
  // to the policy, since it is no integral number value.
  run_zero_rows({
      // The reciprocal of zero is the NaN error whatever the policy.
      {R"({"/":0})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":0.0})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":"0"})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":null})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":{"var":"a"}})", {kNaN, kNaN, kNaN, kNaN}, R"({"a":[6,0]})"},
      {R"({"/":{"var":"a"}})", {kNaN, kNaN, kNaN, kNaN}, R"({"a":[6,2,0]})"},
      {R"({"/":{"var":"a"}})", {kMax, kNaN, "null", "inf"}, R"({"a":[7,2,0]})"},
      {R"({"/":{"var":"a"}})", {kMinusMax, kNaN, "null", "-inf"}, R"({"a":[-6,4,0]})"},
      {R"({"/":{"var":"a"}})", {kMax, kNaN, "null", "inf"}, R"({"a":["6",0]})"},
      {R"({"/":{"var":"a"}})", {kMax, kNaN, "null", "inf"}, R"({"a":[6,null]})"},
      {R"({"/":{"var":"a"}})", {kMax, kNaN, "null", "inf"}, R"({"a":[6,"0"]})"},
      // The zero divisor ends the fold: the text after it is never read.
      {R"({"/":{"var":"a"}})", {kMax, kNaN, "null", "inf"}, R"({"a":[5.5,0,"x"]})"},
  });
}

// Folds run left to right on the running result: 7 / 2 = 3.5, then 3.5 / 2 = 1.75. Order can show
// in the text: 9007199254740993 divided by 2 and then by 1 prints without the `.0` that remains
// when 2 comes last. Durations divide in the two-operand form but are refused here, and a refused
// first operand ends the fold before the `throw` behind it.
TEST(ArithmeticDivMod, ThreeOrMoreOperands) {
  run_cases({
      {R"({"/":[100,2,5]})", "10"},
      {R"({"/":[8,2,2]})", "2"},
      {R"({"/":[7,2,2]})", "1.75"},
      {R"({"/":[100,3,2]})", "16.666666666666668"},
      {R"({"/":[1,3,3]})", "0.1111111111111111"},
      {R"({"/":[6,4,0.5]})", "3"},
      {R"({"/":[9007199254740993,1,2]})", "4503599627370496.0"},
      {R"({"/":[9007199254740993,2,1]})", "4503599627370496"},
      {R"({"%":[10,4,3]})", "2"},
      {R"({"%":[-10,4,3]})", "-2"},
      {R"({"%":[7.5,2,1]})", "0.5"},
      {R"({"/":[-9223372036854775808,-1,1]})", "9.223372036854776e18"},
      {R"({"%":[-9223372036854775808,-1,5]})", "0"},
      {R"({"/":["8","2","2"]})", "2"},
      {R"({"/":[true,true,true]})", "1"},
      {R"({"/":[[8,2],2,1]})", kNaN},
      {R"({"/":["1d",2,1]})", kNaN},
      {R"({"/":[6,"x",2]})", kNaN},
      {R"({"/":["x",{"throw":"late"},2]})", kNaN},
      {R"({"/":[6,{"throw":"second"},{"var":"nope"}]})", R"(Thrown: {"type":"second"})", "null",
       R"({"missing_var":"error"})"},
  });
  // A zero divisor ends the fold even when the policy supplies a value: the answer is not divided
  // further, so 0.5 / 0 yields the saturated value without running the `throw` after it.
  run_zero_rows({
      {R"({"/":[6,0,2]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":[6,2,0]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"/":[7,2,0]})", {kMax, kNaN, "null", "inf"}},
      {R"({"/":[-7,2,0]})", {kMinusMax, kNaN, "null", "-inf"}},
      {R"({"/":[0.5,0,{"throw":"late"}]})", {kMax, kNaN, "null", "inf"}},
      {R"({"/":["6",0,1]})", {kMax, kNaN, "null", "inf"}},
      {R"({"/":[6,null,1]})", {kMax, kNaN, "null", "inf"}},
      // Integral dividend and divisor: the NaN error, and nothing after the divisor runs.
      {R"({"/":[6,0,{"throw":"late"}]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"%":[7.5,0,{"throw":"late"}]})", {kMax, kNaN, "null", "inf"}},
  });
}

// Literal operands cost nothing; each other operand one operation; an array
// operand of one-argument `/` and `%` its length.
TEST(ArithmeticDivMod, OperationCharges) {
  // return_null gives the last row an answer: 7 / 2 = 3.5 meets 0 and becomes null before the
  // variable is reached, which leaves a charge of 1 for `/` itself. The array row adds 1 for `/`,
  // 1 for the lookup and 2 for the length.
  expect_operations(kPolicies[2], {
      {R"({"/":[{"var":"a"},{"var":"b"},{"var":"b"}]})", R"({"a":8,"b":2})", 4},
      {R"({"/":[8,{"var":"b"},{"var":"b"}]})", R"({"a":8,"b":2})", 3},
      {R"({"/":{"var":"a"}})", R"({"a":[8,2]})", 4},
      {R"({"/":[7,2,0,{"var":"b"}]})", R"({"b":1})", 1},
  });
}

// Without the dividend's own value (a running result) a whole dividend of
// magnitude up to 2^63 counts as integral; with the value, 2^63 is no
// integral number value and the policy answers.
TEST(ArithmeticDivMod, ZeroDivisorWithoutDividendValue) {
  // Answers are read through pointers, so the arena is kept alive until the last check.
  Arena arena;
  EvalContext ctx(static_null(), kNoBudget, false);
  const ArenaValue zero = ArenaValue::integer(0);
  // 2^63 is exact as a double and one more than the largest 64-bit integer, which puts it right on
  // the boundary between the two rules.
  const ArenaValue two63 = ArenaValue::float64(9223372036854775808.0);
  // Null as the policy's answer is easy to tell from the NaN error, so each call shows which rule
  // decided.
  const DivisionByZero policy = DivisionByZero::ReturnNull;

  EvalResult running = zero_divisor_result(ctx, arena, 9223372036854775808.0, nullptr, zero, policy);
  ASSERT_FALSE(running.has_value());
  EXPECT_EQ(error_kind_text(running.error().kind), kNaN);

  // Same number, divisor and policy as the call before; passing the dividend's value is the one
  // difference, and it turns the error into the policy's null.
  EvalResult valued = zero_divisor_result(ctx, arena, 9223372036854775808.0, &two63, zero, policy);
  ASSERT_TRUE(valued.has_value());
  EXPECT_TRUE((*valued)->is_null());

  // 2.5 is not whole, so the policy answers even without the dividend's value. A missing value
  // alone does not force the error.
  EvalResult fractional = zero_divisor_result(ctx, arena, 2.5, nullptr, zero, policy);
  ASSERT_TRUE(fractional.has_value());
  EXPECT_TRUE((*fractional)->is_null());
}

}  // namespace
}  // namespace keldra
