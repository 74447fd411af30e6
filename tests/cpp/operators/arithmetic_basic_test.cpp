// `+`, `-` and `*`: argument counts, integer arithmetic and its float
// fallback, numeric coercion, the NaN policy, date-time and duration
// arithmetic, folds and operation charges.
#include <gtest/gtest.h>

#include "operators/rule_run.h"
#include "value/parser.h"

namespace keldra {
namespace {

using namespace ruletest;

// A refused operand drops out of the result under this config: `{"*":[5,"abc"]}` gives 5. When no
// operand is left, the answer is the operator's identity, 0 for `+` and 1 for `*`.
constexpr const char* kIgnore = R"({"arithmetic_nan_handling":"ignore_value"})";
// A refused operand counts as 0 here. A sum comes out the same as under ignore_value, so it takes
// a product to tell the two apart: `{"*":[5,"abc"]}` gives 0 here and 5 there.
constexpr const char* kZero = R"({"arithmetic_nan_handling":"coerce_to_zero"})";
// The first refused operand ends the operation with null, and the arguments after it are not
// evaluated; the Laziness rows depend on that.
constexpr const char* kNull = R"({"arithmetic_nan_handling":"return_null"})";
// The four NaN policies, in the order of a row's results.
constexpr std::array<const char*, 4> kNanPolicies = {"", kIgnore, kZero, kNull};

// With no arguments `+` and `*` answer their identities, 0 and 1, while `-` has none and reports
// invalid arguments. A bare value acts like a list of one: `+` and `*` hand back its number and
// `-` negates it. Longer lists fold from the left, so `[10,3,2]` goes 10 - 3 = 7, then 7 - 2 = 5.
TEST(ArithmeticBasic, ArgumentCounts) {
  run_cases({
      {R"({"+":[]})", "0"},
      {R"({"*":[]})", "1"},
      {R"({"-":[]})", kInvalid},
      {R"({"+":[5]})", "5"},
      {R"({"+":5})", "5"},
      {R"({"-":5})", "-5"},
      {R"({"*":[3]})", "3"},
      {R"({"+":[1,2]})", "3"},
      {R"({"+":[1,2,3]})", "6"},
      {R"({"*":[2,3,4]})", "24"},
      {R"({"-":[10,3,2]})", "5"},
      {R"({"+":[1,2,3,4,5,6,7,8,9,10]})", "55"},
  });
}

// Integers add exactly in 64 bits and switch to a double on overflow. The double of
// 9223372036854775807 + 1 is 2^63, outside the integer range, and prints in float form. On the
// negative side the sum rounds to -2^63, which does fit, so it prints as an integer. Whole floats
// join the integer path: 9007199254740992.0 + 1 gives 9007199254740993, a value no double can
// hold.
TEST(ArithmeticBasic, AdditionOfTwo) {
  run_cases({
      {R"({"+":[9223372036854775807,1]})", "9.223372036854776e18"},
      {R"({"+":[-9223372036854775808,-1]})", "-9223372036854775808"},
      {R"({"+":[9007199254740992.0,1]})", "9007199254740993"},
      {R"({"+":[1.5,1.5]})", "3"},
      {R"({"+":[0.1,0.2]})", "0.30000000000000004"},
      {R"({"+":[1e308,1e308]})", "inf"},
      {R"({"+":[2.5,-0.5]})", "2"},
      {R"({"+":["2","3"]})", "5"},
      {R"({"+":["1e3",1]})", "1001"},
      {R"({"+":["2.5",1]})", "3.5"},
      {R"({"+":[null,5]})", "5"},
      {R"({"+":[true,true]})", "2"},
      {R"({"+":["",false]})", "0"},
      {R"({"+":[{"var":"x"},{"var":"y"}]})", "7", R"({"x":3,"y":"4"})"},
  });
}

// Overflow works as in addition: the largest integer minus the smallest is 2^64 - 1, which rounds
// to 1.8446744073709552e19. Whole results lose their fraction, so 5.0 - 2 prints 3, while 0.3 -
// 0.1 shows the usual binary rounding. Null, booleans and the empty text read as 0 or 1 on either
// side, but an array operand is refused.
TEST(ArithmeticBasic, SubtractionOfTwo) {
  run_cases({
      {R"({"-":[7,10]})", "-3"},
      {R"({"-":[5.0,2]})", "3"},
      {R"({"-":[5.5,2]})", "3.5"},
      {R"({"-":[0.5,0.5]})", "0"},
      {R"({"-":[0.3,0.1]})", "0.19999999999999998"},
      {R"({"-":[-9223372036854775808,1]})", "-9223372036854775808"},
      {R"({"-":[9223372036854775807,-1]})", "9.223372036854776e18"},
      {R"({"-":[9223372036854775807,-9223372036854775808]})", "1.8446744073709552e19"},
      {R"({"-":[-1e308,1e308]})", "-inf"},
      {R"({"-":["10","4"]})", "6"},
      {R"({"-":["10","2.5"]})", "7.5"},
      {R"({"-":["2.0","1"]})", "1"},
      {R"({"-":[null,3]})", "-3"},
      {R"({"-":[true,1]})", "0"},
      {R"({"-":["",1]})", "-1"},
      {R"({"-":[[1],1]})", kNaN},
      // Two-operand `-` never consults the NaN policy.
      {R"({"-":["abc",1]})", kNaN, "null", kIgnore},
      {R"({"-":[1,"abc"]})", kNaN, "null", kZero},
      {R"({"-":[1,"abc"]})", kNaN, "null", kNull},
  });
}

// The rows around 4611686018427387904 (2^62) probe the edge of the integer range. Twice that is
// 2^63, one too many, and becomes a float; twice its negative is -2^63, which still fits. One step
// further, -4611686018427387905 * 2 overflows, but its double rounds back to -2^63 and prints as
// an integer. The 3.0 row needs the exact integer path, since 9007199254740993 has no double of
// its own. A negative zero prints as plain 0.
TEST(ArithmeticBasic, MultiplicationOfTwo) {
  run_cases({
      {R"({"*":[6,7]})", "42"},
      {R"({"*":[2.0,3]})", "6"},
      {R"({"*":[2.5,2]})", "5"},
      {R"({"*":[0.1,3]})", "0.30000000000000004"},
      {R"({"*":[3.0,9007199254740993]})", "27021597764222979"},
      {R"({"*":[4611686018427387904,2]})", "9.223372036854776e18"},
      {R"({"*":[-4611686018427387904,2]})", "-9223372036854775808"},
      {R"({"*":[-9223372036854775808,-1]})", "9.223372036854776e18"},
      {R"({"*":[-4611686018427387905,2]})", "-9223372036854775808"},
      {R"({"*":[-0.0,5]})", "0"},
      {R"({"*":[1e308,10]})", "inf"},
      {R"({"*":["3","4"]})", "12"},
      {R"({"*":["2.5",2]})", "5"},
      {R"({"*":["",5]})", "0"},
      {R"({"*":[null,5]})", "0"},
      {R"({"*":[false,5]})", "0"},
      {R"({"*":[true,5]})", "5"},
  });
}

// Every coercion flag, alone and through the presets.
TEST(ArithmeticBasic, NumericCoercionFlags) {
  // Each of the next three configs turns off one coercion and leaves the others alone. The rows
  // that pair a config with another kind of operand check this: with booleans refused, null - 3 is
  // still -3.
  constexpr const char* kNoNull = R"({"numeric_coercion":{"null_to_zero":false}})";
  constexpr const char* kNoBool = R"({"numeric_coercion":{"bool_to_number":false}})";
  constexpr const char* kNoEmpty = R"({"numeric_coercion":{"empty_string_to_zero":false}})";
  // Refuses null, booleans and the empty text together, yet "10" - "4" is still 6, because a text
  // that spells a number counts as numeric.
  constexpr const char* kReject = R"({"numeric_coercion":{"reject_non_numeric":true}})";
  // Through this preset null is refused even by one-argument `-`, whereas "2" * "5" still gives
  // 10.
  constexpr const char* kStrict = R"({"preset":"strict"})";
  // With this preset null reads as 0 and a refused text does not fail the sum: "x" + 5 is 5. A sum
  // cannot show whether the text was dropped or counted as 0, since both leave 5.
  constexpr const char* kSafe = R"({"preset":"safe_arithmetic"})";
  run_cases({
      {R"({"-":[null,3]})", kNaN, "null", kNoNull},
      {R"({"-":[true,1]})", kNaN, "null", kNoBool},
      {R"({"-":["",1]})", kNaN, "null", kNoEmpty},
      {R"({"-":[null,3]})", "-3", "null", kNoBool},
      {R"({"-":["",1]})", "-1", "null", kNoNull},
      // reject_non_numeric overrides the three others; numeric texts still read.
      {R"({"-":[null,3]})", kNaN, "null", kReject},
      {R"({"-":[false,3]})", kNaN, "null", kReject},
      {R"({"-":["",3]})", kNaN, "null", kReject},
      {R"({"-":["10","4"]})", "6", "null", kReject},
      {R"({"-":["10.5","4"]})", "6.5", "null", kReject},
      {R"({"*":[null,5]})", kNaN, "null", kStrict},
      {R"({"*":["2","5"]})", "10", "null", kStrict},
      {R"({"+":[null,5]})", "5", "null", kSafe},
      {R"({"+":["x",5]})", "5", "null", kSafe},
      {R"({"-":[5]})", "-5", "null", kStrict},
      {R"({"-":[null]})", kNaN, "null", kStrict},
      {R"({"-":["5"]})", "-5", "null", kStrict},
  });
}

// The NaN policy where `+` and `*` consult it, two operands.
// Texts read as integers (exactly) or as numbers (through a double).
TEST(ArithmeticBasic, OperandReadings) {
  // The form of the text picks the reading. "9007199254740993" is read as an integer and survives
  // exactly; with ".0" added it passes through a double and arrives as 9007199254740992.
  // "9223372036854775808" has integer form but is one past the range, so it becomes a float.
  // Signs, leading zeros and a missing digit on one side of the point are accepted. "1e-400"
  // underflows to 0 and is no error.
  run_cases({
      {R"({"+":["007",1]})", "8"},
      {R"({"+":["-0",1]})", "1"},
      {R"({"+":["+5",1]})", "6"},
      {R"({"+":["-9223372036854775808",0]})", "-9223372036854775808"},
      {R"({"+":["9223372036854775808",0]})", "9.223372036854776e18"},
      {R"({"+":["9007199254740993",0]})", "9007199254740993"},
      {R"({"+":["9007199254740993.0",0]})", "9007199254740992"},
      {R"({"+":[".5","5."]})", "5.5"},
      {R"({"+":["+.5","1E3"]})", "1000.5"},
      {R"({"+":["2.5e-1","-1e+1"]})", "-9.75"},
      {R"({"+":["1e-400",1]})", "1"},
      {R"({"+":[5.0,0]})", "5"},
  });
  // These texts are refused whole, with no numeric prefix salvaged: "5e" does not read as 5.
  // "1e400" overflows and is refused, unlike the underflowing "1e-400" above. Infinity can still
  // come out of a computation, as 1e308 + 1e308 does, but no spelling of it here is accepted as an
  // operand.
  for (const char* text : {"1e400", " 5", "5 ", "0x10", "1_000", "Infinity", "-inf", "nan", "NaN", "-", "+", ".",
                           "++5", "+-5", "5e", "abc"}) {
    // Splices the text between JSON quotes, so "5e" becomes `{"+":["5e",1]}`. No escaping is
    // needed while the list holds no quote, backslash or control character; a new entry with one
    // would break the rule's JSON instead of testing the operand.
    const std::string rule = std::string(R"({"+":[")") + text + R"(",1]})";
    // The row gets a pointer into `rule`, which stays alive until the call returns.
    run_cases({{rule.c_str(), kNaN}});
  }
}

// Once an operand is refused, the remaining sum goes through a double: 9007199254740993 next to
// "abc" comes back as 9007199254740992. Temporal texts that do not combine count as refused too.
// Two date-times cannot be added, leaving 0, and a date-time beside 86400 drops out, leaving the
// plain number. Two durations cannot be multiplied, so ignore_value falls back to 1 and
// coerce_to_zero to 0.
TEST(ArithmeticBasic, NanPolicyOfTwoOperands) {
  // throw_error, ignore_value, coerce_to_zero, return_null
  run_config_rows(kNanPolicies, {
      {R"({"+":["abc",1]})", {kNaN, "1", "1", "null"}},
      {R"({"+":[1,"abc"]})", {kNaN, "1", "1", "null"}},
      {R"({"+":["abc","xyz"]})", {kNaN, "0", "0", "null"}},
      {R"({"+":[[1,2],3]})", {kNaN, "3", "3", "null"}},
      {R"({"+":[9007199254740993,"abc"]})", {kNaN, "9007199254740992", "9007199254740992", "null"}},
      {R"({"+":["5",{"var":"o"}]})", {kNaN, "5", "5", "null"}, R"({"o":{"a":1}})"},
      {R"({"+":["2024-01-01T00:00:00Z","2024-01-02T00:00:00Z"]})", {kNaN, "0", "0", "null"}},
      {R"({"+":["2024-01-01T00:00:00Z",86400]})", {kNaN, "86400", "86400", "null"}},
      {R"({"*":["abc",5]})", {kNaN, "5", "0", "null"}},
      {R"({"*":[5,"abc"]})", {kNaN, "5", "0", "null"}},
      {R"({"*":[2.5,"abc"]})", {kNaN, "2.5", "0", "null"}},
      {R"({"*":["abc","xyz"]})", {kNaN, "1", "0", "null"}},
      {R"({"*":["1d","1h"]})", {kNaN, "1", "0", "null"}},
      {R"({"*":["1d","abc"]})", {kNaN, "1", "0", "null"}},
      {R"({"*":["2024-01-01T00:00:00Z",2]})", {kNaN, "2", "0", "null"}},
      {R"({"*":[[2],3]})", {kNaN, "3", "0", "null"}},
  });
}

// For `+`, a date-time and a duration combine in either order. For `-`, order matters: date-time
// minus date-time is a duration, date-time minus duration is a date-time, and duration minus
// date-time is refused. Offsets are folded into UTC, so 10:00+02:00 plus 1h is 09:00Z. Printed
// durations drop fractions of a second: 3s * 1.5 is 4.5 s and shows 4s, and half a second shows 0s
// with either sign.
TEST(ArithmeticBasic, DateTimeAndDuration) {
  // Negative durations carry the sign on each non-zero part, so -90s prints as -1m:-30s. In the
  // row marked as NaN, 1e308 * 10 is infinity and infinity * 0 is NaN; the 90s duration comes
  // through that factor unchanged. Factors too large for the range, such as 1e300, stop at its end
  // and keep their sign.
  run_cases({
      {R"({"+":["2024-01-31T00:00:00Z","1d"]})", R"("2024-02-01T00:00:00Z")"},
      {R"({"+":["1d","2024-01-31T00:00:00Z"]})", R"("2024-02-01T00:00:00Z")"},
      {R"({"+":["1d","2h30m"]})", R"("1d:2h:30m:0s")"},
      {R"({"+":["2024-01-31T10:00:00+02:00","1h"]})", R"("2024-01-31T09:00:00Z")"},
      {R"({"+":[{"var":"d"},{"var":"t"}]})", R"("2024-01-02T00:00:00Z")",
       R"({"d":{"datetime":"2024-01-01T00:00:00Z"},"t":{"timestamp":"1d"}})"},
      // Saturation at the ends of the ranges.
      {R"({"+":["9999-12-31T00:00:00Z","106751991167d"]})", R"("+262142-12-31T23:59:59Z")"},
      {R"({"-":["0001-01-01T00:00:00Z","106751991167d"]})", R"("-262143-01-01T00:00:00Z")"},
      {R"({"+":["106751991167d","106751991167d"]})", R"("106751991167d:7h:12m:55s")"},
      {R"({"-":["-106751991167d:0h:0m:0s","106751991167d"]})", R"("-106751991167d:-7h:-12m:-55s")"},
      {R"({"-":["2024-01-02T00:00:00Z","2024-01-01T00:00:00Z"]})", R"("1d:0h:0m:0s")"},
      {R"({"-":["2024-01-01T00:00:00Z","2024-01-02T01:01:01Z"]})", R"("-1d:-1h:-1m:-1s")"},
      {R"({"-":[{"var":"a"},{"var":"b"}]})", R"("1d:0h:0m:0s")",
       R"({"a":{"datetime":"2024-01-02T00:00:00Z"},"b":{"datetime":"2024-01-01T00:00:00Z"}})"},
      {R"({"-":["2024-01-02T00:00:00Z","1d:0h:0m:0s"]})", R"("2024-01-01T00:00:00Z")"},
      {R"({"-":["1d:0h:0m:0s","0d:1h:0m:0s"]})", R"("0d:23h:0m:0s")"},
      {R"({"-":["2024-01-01T12:00:00+02:00","2024-01-01T10:00:00Z"]})", R"("0d:0h:0m:0s")"},
      {R"({"-":["2024-01-01T12:00:00+02:00","0d:1h:0m:0s"]})", R"("2024-01-01T09:00:00Z")"},
      {R"({"-":["2024-01-01T00:00:00.5Z","2024-01-01T00:00:00Z"]})", R"("0d:0h:0m:0s")"},
      {R"({"-":["2024-01-01T00:00:00Z","2024-01-01T00:00:00.5Z"]})", R"("0d:0h:0m:0s")"},
      {R"({"-":["1d","2024-01-01T00:00:00Z"]})", kNaN},
      {R"({"-":["2024-01-01T00:00:00Z",1]})", kNaN},
      {R"({"-":[1,"2024-01-01T00:00:00Z"]})", kNaN},
      {R"({"*":["3s",1.5]})", R"("0d:0h:0m:4s")"},
      {R"({"*":[2,"1d"]})", R"("2d:0h:0m:0s")"},
      {R"({"*":["1d",-1]})", R"("-1d:0h:0m:0s")"},
      {R"({"*":["-90s",1]})", R"("0d:0h:-1m:-30s")"},
      {R"({"*":["90s",{"*":[{"*":[1e308,10]},0]}]})", R"("0d:0h:1m:30s")"},  // times NaN
      {R"({"*":["1s",1e300]})", R"("106751991167d:7h:12m:55s")"},
      {R"({"*":["1s",-1e300]})", R"("-106751991167d:-7h:-12m:-55s")"},
      {R"({"*":[{"var":"t"},"2"]})", R"("0d:0h:0m:20s")", R"({"t":{"timestamp":"10s"}})"},
  });
}

// Negating the smallest integer overflows and gives the float 9.223372036854776e18; in the other
// direction the float 2^63 becomes -2^63 and fits the integers again. Numeric texts pass through a
// double here, so "9007199254740993" loses its last unit, although `+` reads the same text
// exactly. Zero comes back without a sign. An array argument takes a different path: `[5]` gives
// -5 but `[[5]]` gives 5.
TEST(ArithmeticBasic, Negation) {
  run_cases({
      {R"({"-":[5]})", "-5"},
      {R"({"-":[-9223372036854775808]})", "9.223372036854776e18"},
      {R"({"-":[2.0]})", "-2"},
      {R"({"-":[2.5]})", "-2.5"},
      {R"({"-":[0.0]})", "0"},
      {R"({"-":[-0.0]})", "0"},
      {R"({"-":[9223372036854775808.0]})", "-9223372036854775808"},
      {R"({"-":[1e19]})", "-1e19"},
      {R"({"-":["5"]})", "-5"},
      {R"({"-":["2.5"]})", "-2.5"},
      {R"({"-":["-9223372036854775808"]})", "9.223372036854776e18"},
      {R"({"-":["9007199254740993"]})", "-9007199254740992"},
      {R"({"-":[null]})", "0"},
      {R"({"-":[""]})", "0"},
      {R"({"-":[true]})", "-1"},
      // The array fold: left-to-right difference, no negation.
      {R"({"-":[[10,3,2]]})", "5"},
      {R"({"-":[[5]]})", "5"},
      {R"({"-":[[5.5,0.5]]})", "5"},
      {R"({"-":[[-9223372036854775808,1]]})", "-9223372036854775808"},
      {R"({"-":[[]]})", kInvalid},
      {R"({"-":{"var":"a"}})", "5", R"({"a":[10,3,2]})"},
  });
  // A refused single operand is the NaN error under every policy.
  for (const char* config : {"", kIgnore, kZero, kNull}) {
    // The last row is an array whose first element is refused. A difference has nothing to start
    // from then, so this fails even under the policies that would skip or zero a later element.
    run_cases({
        {R"({"-":["abc"]})", kNaN, "null", config},
        {R"({"-":[" 5"]})", kNaN, "null", config},
        {R"({"-":["Infinity"]})", kNaN, "null", config},
        {R"({"-":["2024-01-01T00:00:00Z"]})", kNaN, "null", config},
        {R"({"-":["1d"]})", kNaN, "null", config},
        {R"({"-":{"var":"o"}})", kNaN, R"({"o":{"a":1}})", config},
        {R"({"-":[["x",1]]})", kNaN, "null", config},
    });
  }
  // After the first element the fold does consult the policy. With "x" dropped or counted as 0, 10
  // - 1 leaves 9; return_null answers null, and the first row's config fails.
  run_cases({
      {R"({"-":[[10,"x",1]]})", kNaN},
      {R"({"-":[[10,"x",1]]})", "9", "null", kIgnore},
      {R"({"-":[[10,"x",1]]})", "9", "null", kZero},
      {R"({"-":[[10,"x",1]]})", "null", "null", kNull},
  });
}

// An argument that evaluates to an array is folded over its elements, and a scalar is coerced to a
// number. The same array gives different answers by origin: `[1,2,3]` from a variable sums to 6,
// while written in the rule it is one refused operand, so ignore_value leaves 0 for `+` and 1 for
// `*`. In the last row the `throw` inside such an array does not fire.
TEST(ArithmeticBasic, SingleArgument) {
  run_cases({
      {R"({"+":{"var":"a"}})", "5", R"({"a":5})"},
      {R"({"+":{"var":"a"}})", "5", R"({"a":"5"})"},
      {R"({"+":{"var":"a"}})", "2.5", R"({"a":"2.5"})"},
      {R"({"+":{"var":"a"}})", "2", R"({"a":"2.0"})"},
      {R"({"+":{"var":"a"}})", "1", R"({"a":true})"},
      {R"({"+":{"var":"a"}})", "0", R"({"a":null})"},
      {R"({"+":{"var":"a"}})", "6", R"({"a":[1,2,3]})"},
      {R"({"*":{"var":"a"}})", "6", R"({"a":[1,2,3]})"},
      {R"({"+":{"var":"a"}})", "3.5", R"({"a":[1.5,2]})"},
      {R"({"*":{"var":"a"}})", "3", R"({"a":[1.5,2]})"},
      {R"({"+":{"var":"a"}})", "0", R"({"a":[]})"},
      {R"({"*":{"var":"a"}})", "1", R"({"a":[]})"},
      {R"({"+":{"var":"a"}})", "9.223372036854776e18", R"({"a":[9223372036854775807,1]})"},
      {R"({"*":{"var":"a"}})", "1.8446744073709552e19", R"({"a":[4294967296,4294967296]})"},
      // No one-operand date arithmetic.
      {R"({"+":{"var":"a"}})", kNaN, R"({"a":"2024-01-01T00:00:00Z"})"},
      {R"({"+":{"var":"a"}})", "0", R"({"a":"1d"})", kIgnore},
      // An array written in the rule is refused before anything in it runs.
      {R"({"+":[[1,2,3]]})", kNaN},
      {R"({"+":[[1,2,3]]})", "0", "null", kIgnore},
      {R"({"*":[[1,2,3]]})", "1", "null", kIgnore},
      {R"({"*":[[1,2,3]]})", "0", "null", kZero},
      {R"({"+":[[{"var":"x"},{"throw":"boom"}]]})", "0", "null", kIgnore},
  });
  // Elements of an array follow the policy one by one: `[2,"x",3]` multiplies to 6 with "x"
  // dropped and to 0 with it zeroed. A nested array is not flattened but refused like a text, so
  // `[[1],2]` sums to 2.
  run_config_rows(kNanPolicies, {
      {R"({"+":{"var":"a"}})", {kNaN, "0", "0", "null"}, R"({"a":"abc"})"},
      {R"({"*":{"var":"a"}})", {kNaN, "1", "0", "null"}, R"({"a":"abc"})"},
      {R"({"*":{"var":"a"}})", {kNaN, "6", "0", "null"}, R"({"a":[2,"x",3]})"},
      {R"({"+":{"var":"a"}})", {kNaN, "5", "5", "null"}, R"({"a":[2,"x",3]})"},
      {R"({"+":{"var":"a"}})", {kNaN, "2", "2", "null"}, R"({"a":[[1],2]})"},
  });
}

// A fold that overflows goes on as a double and does not return to exact integers:
// 9223372036854775807 + 1 - 1 stays 9.223372036854776e18. Operands after the overflow still count,
// so a later factor of 0 brings the product to 0. The result is reduced at the end: 2 * "3" *
// "0.5" is 3.0 and prints 3, and a negative zero prints 0.
TEST(ArithmeticBasic, Folds) {
  run_cases({
      {R"({"*":[2.0,3,4]})", "24"},
      {R"({"*":[0.5,4,3]})", "6"},
      {R"({"*":[4294967296,4294967296,2]})", "3.6893488147419103e19"},
      {R"({"*":[9223372036854775807,2,0]})", "0"},
      {R"({"+":[9223372036854775807,0,0]})", "9223372036854775807"},
      {R"({"+":[9223372036854775807,1,-1]})", "9.223372036854776e18"},
      {R"({"*":[-0.5,0,1]})", "0"},
      {R"({"*":[1e20,0,5]})", "0"},
      {R"({"*":[1e308,10,1]})", "inf"},
      {R"({"*":[2,"3","0.5"]})", "3"},
      {R"({"*":[[2],3,4]})", "12", "null", kIgnore},
      {R"({"*":["x","y","z"]})", "1", "null", kIgnore},
      {R"({"+":[null,2,3]})", "5"},
      {R"({"+":[null,2,3]})", kNaN, "null", R"({"preset":"strict"})"},
      // The same sums with a literal number first (the plain fold) and a
      // variable first (the fold continued from its value).
      {R"({"+":[1,{"var":"b"},{"var":"c"}]})", "6", R"({"b":2,"c":3})"},
      {R"({"+":[{"var":"a"},2,3]})", "6", R"({"a":1})"},
      {R"({"+":["5",2,3]})", "10"},
      {R"({"-":[10,2.5,0.5]})", "7"},
      {R"({"-":[1.5,0.5,0.25]})", "0.75"},
      {R"({"-":[5.0,1,1]})", "3"},
      {R"({"-":[-9223372036854775808,1,0]})", "-9223372036854775808"},
      {R"({"-":[9223372036854775807,-1,0]})", "9.223372036854776e18"},
      {R"({"-":[null,1,2]})", "-3"},
  });
  // Gives the variable the same value as the literal 2, so that `[2,"x",3]` and `[a,"x",3]` must
  // agree although they start from different kinds of operand.
  constexpr const char* kA = R"({"a":2})";
  // A fold begun with a number stays numeric. In 5 + date-time + 1d both temporal texts are
  // refused one after the other, even though they could be added to each other, and 5 remains. For
  // `-`, refusals after the first operand follow the policy, 10 - 3 = 7, but a refused first
  // operand fails in all four columns.
  run_config_rows(kNanPolicies, {
      {R"({"*":[2,"x",3]})", {kNaN, "6", "0", "null"}},
      {R"({"+":[2,"x",3]})", {kNaN, "5", "5", "null"}},
      {R"({"+":[{"var":"a"},"x",3]})", {kNaN, "5", "5", "null"}, kA},
      {R"({"+":[5,"2024-01-01T00:00:00Z","1d"]})", {kNaN, "5", "5", "null"}},
      {R"({"+":[{"var":"a"},"2024-01-01T00:00:00Z","1d"]})", {kNaN, "2", "2", "null"}, kA},
      {R"({"-":[10,"abc",3]})", {kNaN, "7", "7", "null"}},
      {R"({"-":[10.5,"abc",0.5]})", {kNaN, "10", "10", "null"}},
      {R"({"-":[10,"2024-01-01T00:00:00Z",3]})", {kNaN, "7", "7", "null"}},
      // A first operand of `-` that is neither numeric nor temporal.
      {R"({"-":["abc",1,2]})", {kNaN, kNaN, kNaN, kNaN}},
  });
}

// A run keeps one running value whose type may change. Durations can come first and pick up a
// date-time later, as in 1h + 1h + date-time. In `-`, two date-times nine days apart become 9d,
// and taking off 1d leaves 8d. Offsets count too: 06:00+02:00 on the 10th is 04:00Z, and 1d plus
// 2h less is 02:00Z on the 9th.
TEST(ArithmeticBasic, TemporalRuns) {
  run_cases({
      {R"({"+":["2024-01-31T00:00:00Z","1d","1h"]})", R"("2024-02-01T01:00:00Z")"},
      {R"({"+":["1d","2h","30m"]})", R"("1d:2h:30m:0s")"},
      {R"({"+":["1h","1h","2024-01-31T00:00:00Z"]})", R"("2024-01-31T02:00:00Z")"},
      {R"({"+":["1d",1,2]})", "3", "null", kIgnore},
      {R"({"-":["2024-01-10T00:00:00Z","2024-01-01T00:00:00Z","1d"]})", R"("8d:0h:0m:0s")"},
      {R"({"-":["2024-01-10T06:00:00+02:00","1d","2h"]})", R"("2024-01-09T02:00:00Z")"},
      {R"({"-":["3d","1d","2h"]})", R"("1d:22h:0m:0s")"},
  });
  // When an operand breaks a `+` run, the temporal part gathered so far is given up and the
  // numbers are summed instead: date-time + 1d + 5 + 3 gives 8 under ignore_value and
  // coerce_to_zero. With no number among the operands the sum is 0.
  run_config_rows(kNanPolicies, {
      {R"({"+":["2024-01-01T00:00:00Z","1d","2024-01-05T00:00:00Z"]})", {kNaN, "0", "0", "null"}},
      {R"({"+":["2024-01-01T00:00:00Z","1d",5,3]})", {kNaN, "8", "8", "null"}},
      // Every unusable operand of a temporal run of `-` fails, whatever the policy.
      {R"({"-":["2024-01-03T00:00:00Z","2024-01-02T00:00:00Z","2024-01-01T00:00:00Z"]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"-":["2024-01-03T00:00:00Z",5,1]})", {kNaN, kNaN, kNaN, kNaN}},
      {R"({"-":["1d",5,1]})", {kNaN, kNaN, kNaN, kNaN}},
  });
}

// Arguments are evaluated left to right, each once, and none after the one
// that decides: an argument that would fail then never runs.
TEST(ArithmeticBasic, Laziness) {
  // Makes the lookup of an absent variable an error. The rows then show the order: if `nope` were
  // evaluated before the `throw`, its error would surface instead of the thrown one.
  constexpr const char* kMissingError = R"({"missing_var":"error"})";
  // Whether a later argument runs depends on the policy. After "x", return_null and the NaN error
  // already have their answer, so the late `throw` stays silent; ignore_value needs the remaining
  // factors and hits it. In the same way date-time + date-time ends the operation under
  // return_null, while date-time + 1d is valid and the third argument runs.
  run_cases({
      {R"({"+":[{"throw":"first"},{"var":"nope"}]})", R"(Thrown: {"type":"first"})", "null", kMissingError},
      {R"({"*":[{"throw":"first"},{"var":"nope"}]})", R"(Thrown: {"type":"first"})", "null", kMissingError},
      {R"({"-":[{"throw":"first"},{"var":"nope"}]})", R"(Thrown: {"type":"first"})", "null", kMissingError},
      {R"({"*":[2,"x",{"throw":"late"}]})", "null", "null", kNull},
      {R"({"*":[2,"x",{"throw":"late"}]})", kNaN, "null", ""},
      {R"({"*":[2,"x",{"throw":"late"}]})", R"(Thrown: {"type":"late"})", "null", kIgnore},
      {R"({"+":["2024-01-01T00:00:00Z","2024-01-02T00:00:00Z",{"throw":"late"}]})", "null", "null", kNull},
      {R"({"+":["2024-01-01T00:00:00Z","1d",{"throw":"late"}]})", R"(Thrown: {"type":"late"})", "null", kNull},
      {R"({"-":[10,"abc",{"throw":"late"}]})", "null", "null", kNull},
      {R"({"-":[10,{"throw":"second"},{"var":"nope"}]})", R"(Thrown: {"type":"second"})", "null", kMissingError},
      {R"({"-":["abc",{"throw":"late"},1]})", kNaN},
  });
}

// Operations charged: one per non-literal node, literals free, an array
// operand of one-argument `+`, `*` and `-` charged its length.
TEST(ArithmeticBasic, OperationCharges) {
  // The third value is the expected charge. For a four-element array it is 1 for `+`, 1 for the
  // lookup and 4 for the length, 6 in all; an empty array adds nothing and leaves 2. In the last
  // row "x" settles the answer as null, so the variable behind it is neither evaluated nor
  // charged.
  expect_operations(kNull, {
      {R"({"+":[1,2]})", "null", 1},
      {R"({"+":[{"var":"a"},2]})", R"({"a":1})", 2},
      {R"({"+":[1,{"var":"a"},{"var":"a"}]})", R"({"a":1})", 3},
      {R"({"+":{"var":"a"}})", R"({"a":[1,2,3,4]})", 6},
      {R"({"*":{"var":"a"}})", R"({"a":[]})", 2},
      {R"({"-":{"var":"a"}})", R"({"a":[10,1,1]})", 5},
      {R"({"-":[[10,1,1]]})", "null", 5},  // unoptimised, the array is a node of its own
      {R"({"+":[[1,2,3]]})", "null", 1},
      {R"({"*":[2,"x",{"var":"a"}]})", R"({"a":1})", 1},
  });
  // The array's length is charged before any element is read: a budget the
  // lookup stays within but the length passes fails at the operator.
  const Outcome over = run_rule(R"({"+":{"var":"a"}})", R"({"a":[1,2,3]})", engine_for("", false), 4);
  // One for `+`, one for the lookup and three for the length make 5. The lookup alone brings the
  // count to 2, within the budget of 4, so it is the length that passes the limit.
  EXPECT_EQ(over.text, "Operation budget exceeded: 5 operations charged against a budget of 4");
  // A budget equal to the charge is enough; the run fails when the count goes beyond it.
  const Outcome exact = run_rule(R"({"+":{"var":"a"}})", R"({"a":[1,2,3]})", engine_for("", false), 5);
  EXPECT_EQ(exact.text, "6");
  // Constant applications are computed when the rule is compiled; one that
  // fails stays, and fails when it runs.
  EXPECT_EQ(run_rule(R"({"*":[{"+":[1,2]},{"-":[5]}]})", "null", engine_for("", true)).ops, 0u);
  // The second argument of `engine_for` turns compile-time computing on. The budget runs above
  // pass false, so their nodes are charged at run time.
  const Outcome failing = run_rule(R"({"-":["x",1]})", "null", engine_for("", true));
  EXPECT_EQ(failing.text, kNaN);
}

// Errors the operators raise leave with the operator's node and name.
TEST(ArithmeticBasic, ErrorsNameTheOperator) {
  // The failing `-` sits inside a `+` that is itself well formed, which separates the operator
  // that raised the error from the one it passed through on the way out.
  const Outcome out = run_rule(R"({"+":[1,{"-":["x",1]}]})", "null", engine_for("", false));
  ASSERT_FALSE(out.ok);
  // The name is that of the inner operator; the enclosing `+` must not overwrite it.
  EXPECT_EQ(out.error.operator_name.view(), "-");
  // Both nested operators count towards the path, so a failure two levels deep has two entries.
  EXPECT_EQ(out.error.path.size(), 2u);
  // The argument count is checked with no operand to evaluate, and that error must carry the
  // operator's name as well.
  const Outcome none = run_rule(R"({"-":[]})", "null", engine_for("", false));
  EXPECT_EQ(none.error.operator_name.view(), "-");
  EXPECT_EQ(none.error.type(), ErrorType::InvalidArguments);
}

// Under a `try` the NaN error leaves {"type": "NaN"} in the context and
// carries null; with a tracer attached it carries the object itself.
TEST(ArithmeticBasic, NanErrorUnderTry) {
  // The hooks do nothing because the test depends on whether a tracer is attached, not on what it
  // records.
  class NullRecorder final : public TraceRecorder {
   public:
    void begin_node(const ArenaValue&) override {}
    void end_node(uint32_t, const Result<const ArenaValue*>&) override {}
  };
  const EngineCore& engine = engine_for("", false);
  // The rule is compiled once and evaluated in both passes, so a difference between them comes
  // from the tracer alone.
  Result<CompiledProgram> program = compile_rule(parse_json_owned(R"({"-":["x",1]})").value(), engine);
  ASSERT_TRUE(program.has_value());
  for (bool traced : {false, true}) {
    // Arena and context are new in each pass. The untraced pass leaves an object in
    // `pending_thrown`, and a shared context would carry it into the traced pass, where the slot
    // must be null.
    Arena arena;
    EvalContext ctx(static_null(), kNoBudget, false);
    NullRecorder recorder;
    // The context holds a plain pointer, so the recorder has to stay in scope until `eval_node`
    // returns.
    if (traced) ctx.tracer = &recorder;
    // Stands in for an enclosing `try` without compiling one. A real `try` would handle the error,
    // and its content could not be inspected here.
    ctx.try_depth = 1;
    EvalResult r = eval_node(program->root, ctx, engine, arena);
    ASSERT_FALSE(r.has_value());
    ASSERT_EQ(r.error().type(), ErrorType::Thrown);
    if (traced) {
      // The object travels inside the error when traced, so the context slot stays empty.
      EXPECT_EQ(ctx.pending_thrown, nullptr);
      EXPECT_EQ(error_kind_text(r.error().kind), kNaN);
    } else {
      // Compares addresses, not contents: the slot must point at the one shared static object, not
      // at an equal copy.
      EXPECT_EQ(ctx.pending_thrown, static_nan_object());
      // The error itself holds null in this mode, so code that handles it has to take the thrown
      // object from the context.
      EXPECT_TRUE(r.error().kind.thrown_value().is_null());
    }
  }
}

}  // namespace
}  // namespace keldra
