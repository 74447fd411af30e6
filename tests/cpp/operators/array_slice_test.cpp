// `slice`: bounds in both directions, texts by characters, the argument
// errors in their order, and the charges.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "operators/rule_run.h"

namespace keldra {
namespace {

using namespace ruletest;

// Expected when a bound or step is not a whole number that fits a signed 64-bit integer. Wrong
// argument counts, a zero step and values that cannot be sliced expect kInvalid instead.
constexpr const char* kNotANumber = "Invalid arguments: NaN";

// A negative bound counts from the end, so -2 on five items is position 3 and gives [4,5]. With a
// negative step the end is still exclusive: -5 resolves to position 0 and leaves the first item
// out, while -6 lies before the array and lets the walk take it.
TEST(ArraySlice, Arrays) {
  // There is no `i` here, so the rows that read it expect a missing variable to act like null, as
  // no position.
  const char* a = R"({"a":[1,2,3,4,5]})";
  run_cases({
      {R"({"slice":[{"var":"a"}]})", "[1,2,3,4,5]", a},
      {R"({"slice":[{"var":"a"},1,3]})", "[2,3]", a},
      {R"({"slice":[{"var":"a"},-2]})", "[4,5]", a},
      {R"({"slice":[{"var":"a"},null,-1]})", "[1,2,3,4]", a},
      {R"({"slice":[{"var":"a"},-10]})", "[1,2,3,4,5]", a},
      {R"({"slice":[{"var":"a"},10]})", "[]", a},
      {R"({"slice":[{"var":"a"},3,1]})", "[]", a},
      {R"({"slice":[{"var":"a"},2,2]})", "[]", a},
      {R"({"slice":[{"var":"a"},null,null,2]})", "[1,3,5]", a},
      {R"({"slice":[{"var":"a"},1,null,3]})", "[2,5]", a},
      {R"({"slice":[{"var":"a"},null,null,-1]})", "[5,4,3,2,1]", a},
      {R"({"slice":[{"var":"a"},1,null,-1]})", "[2,1]", a},
      {R"({"slice":[{"var":"a"},3,1,-1]})", "[4,3]", a},
      {R"({"slice":[{"var":"a"},-1,-3,-1]})", "[5,4]", a},
      {R"({"slice":[{"var":"a"},null,-5,-1]})", "[5,4,3,2]", a},
      {R"({"slice":[{"var":"a"},null,-6,-1]})", "[5,4,3,2,1]", a},
      {R"({"slice":[{"var":"a"},1,3,-1]})", "[]", a},
      {R"({"slice":[{"var":"a"},-10,null,-1]})", "[1]", a},
      {R"({"slice":[{"var":"a"},10,null,-1]})", "[5,4,3,2,1]", a},
      {R"({"slice":[{"var":"a"},10,null,-2]})", "[4,2]", a},  // position 5 is skipped
      {R"({"slice":[{"var":"a"},4,null,-2]})", "[5,3,1]", a},
      {R"({"slice":[[],null,null,-1]})", "[]"},
      // steps whose next position overflows take only the first
      {R"({"slice":[{"var":"a"},1,null,9223372036854775807]})", "[2]", a},
      {R"({"slice":[{"var":"a"},-1,null,-9223372036854775808]})", "[5]", a},
      {R"({"slice":[{"var":"a"},-9223372036854775808,9223372036854775807]})", "[1,2,3,4,5]", a},
      // whole floats are positions; null is no position
      {R"({"slice":[{"var":"a"},1.0,-0.0]})", "[]", a},
      {R"({"slice":[{"var":"a"},1.0,null]})", "[2,3,4,5]", a},
      {R"({"slice":[{"var":"a"},{"var":"i"}]})", "[1,2,3,4,5]", a},
      {R"({"slice":[{"var":"a"},{"var":"i"},1]})", "[1]", a},
  });
}

// Every start, end and step near a short array's bounds against the walk
// stated directly: from the resolved start, step by step while short of the
// end, choosing the positions inside the array, stopping before an overflow.
TEST(ArraySlice, AgainstTheWalk) {
  const EngineCore& engine = engine_for("", false);
  // The bounds reach two past the longest array on both sides, so clamping is exercised at every
  // length. An empty optional is written as null in the rule.
  const std::optional<int64_t> bounds[] = {std::nullopt, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7};
  // The smallest int64 is spelled as a subtraction because its magnitude does not fit a signed
  // 64-bit literal. Zero must stay out of this list: the walk below would never advance.
  const int64_t steps[] = {-9223372036854775807 - 1, -3, -2, -1, 1, 2, 3, 9223372036854775807};
  for (int64_t n = 0; n <= 5; ++n) {
    std::string items = "[";
    // Each item equals its own position, so the expected text can be built from positions alone; n
    // = 3 gives [0,1,2].
    for (int64_t i = 0; i < n; ++i) items.append(i ? "," : "").append(std::to_string(i));
    items += "]";
    // Non-negative positions are capped at n, not n - 1. For n = 3, -1 becomes 2, -7 becomes 0 and
    // 7 becomes 3.
    auto resolve = [n](int64_t i) { return i < 0 ? std::max<int64_t>(0, n + i) : std::min(i, n); };
    for (auto start : bounds) {
      for (auto end : bounds) {
        for (int64_t step : steps) {
          int64_t p, hi;
          if (step > 0) {
            p = start ? resolve(*start) : 0;
            hi = end ? resolve(*end) : n;
          } else {
            // For an empty array the max gives 0 instead of -1; the range check in the loop then
            // rejects that position.
            p = start ? resolve(*start) : std::max<int64_t>(n - 1, 0);
            // Going down, -1 is the end that still lets position 0 be taken. An end before the
            // array must not go through resolve, which would clamp it to 0 and drop the first
            // item: for n = 5, -5 gives 0 but -6 gives -1.
            hi = (!end || *end < -n) ? -1 : resolve(*end);
          }
          std::string expect = "[";
          bool first = true;
          while (step > 0 ? p < hi : p > hi) {
            // A downward walk may start at n itself, which holds no item but still counts as a
            // step: n = 5, start 7, step -2 visits 5, 3, 1 and takes 3 and 1.
            if (p >= 0 && p < n) {
              expect.append(first ? "" : ",").append(std::to_string(p));
              first = false;
            }
            // With the largest step, any position from 1 up overflows here. Plain signed addition
            // would be undefined behaviour.
            if (__builtin_add_overflow(p, step, &p)) break;
          }
          expect += "]";
          auto text = [](std::optional<int64_t> v) { return v ? std::to_string(*v) : std::string("null"); };
          std::string rule = R"({"slice":[)";
          rule.append(items).append(",").append(text(start)).append(",").append(text(end)).append(",");
          rule.append(std::to_string(step)).append("]}");
          EXPECT_EQ(run_rule(rule, "null", engine).text, expect) << rule;
        }
      }
    }
  }
}

// An empty selection from a text is an empty text, not null. The characters used take one to four
// bytes each, so a walk by bytes would cut through them.
TEST(ArraySlice, Texts) {
  run_cases({
      {R"({"slice":["hello",1,3]})", R"("el")"},
      {R"({"slice":["hello",null,null,-1]})", R"("olleh")"},
      {R"({"slice":["hello",-3]})", R"("llo")"},
      {R"({"slice":["hello",null,null,2]})", R"("hlo")"},
      {R"({"slice":["hello",4,1]})", R"("")"},
      {R"({"slice":[""]})", R"("")"},
      {R"({"slice":["",null,null,-1]})", R"("")"},
      // characters, not bytes
      {R"({"slice":["héllo",1,3]})", R"("él")"},
      {R"({"slice":["héllo",null,null,-2]})", R"("olh")"},
      {R"({"slice":["héllo",null,null,-1]})", R"("olléh")"},
      {R"({"slice":["a€😀b",1,3]})", R"("€😀")"},
      {R"({"slice":["a€😀b",-2]})", R"("😀b")"},
      {R"({"slice":["a€😀b",10,null,-1]})", R"("b😀€a")"},
      {R"({"slice":["a€😀b",2,2]})", R"("")"},
      {R"({"slice":["é€",5,null,2]})", R"("")"},
      {R"({"slice":[{"var":"s"},2,4]})", R"("cd")", R"({"s":"abcdef"})"},
  });
}

// Bytes that are no valid UTF-8 (the readers pass them through): each byte
// that is no continuation byte starts a character, and both walks, from
// the start and from the end, agree on where.
TEST(ArraySlice, TextsOfInvalidBytes) {
  // The literals are split after the hex escapes because a following `a` would be read as another
  // hex digit. In the first text \xF0 stands alone as a character and \x7F\x97 forms the last one;
  // a leading \x97 joins the `a` after it, so position 1 is `b`.
  run_cases({
      {"{\"slice\":[\"\xF0" "ag\x7F\x97\",1,3]}", R"("ag")"},
      {"{\"slice\":[\"\xF0" "ag\x7F\x97\",-1]}", "\"\x7F\x97\""},
      {"{\"slice\":[\"\x97" "ab\",1]}", R"("b")"},
      {"{\"slice\":[\"\x97" "ab\",0,1]}", "\"\x97" "a\""},
  });
}

// The last column is the engine's configuration. Where it makes a missing variable an error, a
// different result proves that the argument reading `nope` was not evaluated.
TEST(ArraySlice, Errors) {
  run_cases({
      {R"({"slice":[]})", kInvalid},
      {R"({"slice":[[1,2],null,null,0]})", kInvalid},
      {R"({"slice":[null,0,0,0]})", "null"},  // nothing after a null value is evaluated
      {R"({"slice":[null,"x"]})", "null"},
      {R"({"slice":[{"var":"n"},{"var":"nope"}]})", "null", R"({"n":null})", R"({"missing_var":"error"})"},
      {R"({"slice":[42,1]})", kInvalid},
      {R"({"slice":[42,"x"]})", kNotANumber},  // positions are read before the value's kind
      {R"({"slice":[{"var":"o"},1]})", kInvalid, R"({"o":{"a":1}})"},
      {R"({"slice":[{"var":"o"},true]})", kNotANumber, R"({"o":{"a":1}})"},
      {R"({"slice":[true]})", kInvalid},
      {R"({"slice":[[1],1.5]})", kNotANumber},
      {R"({"slice":[[1],"1"]})", kNotANumber},
      {R"({"slice":[[1],[1]]})", kNotANumber},
      {R"({"slice":[[1],null,1e300]})", kNotANumber},
      {R"({"slice":[[1],null,9223372036854775808.0]})", kNotANumber},
      {R"({"slice":[[1],null,null,{"*":[1e308,10]}]})", kNotANumber},
      // the first failing position wins; later ones are not evaluated
      {R"({"slice":[[1],"x",{"var":"nope"}]})", kNotANumber, "null", R"({"missing_var":"error"})"},
      {R"({"slice":[[1],0,0,0,{"var":"nope"}]})", kInvalid, "null", R"({"missing_var":"error"})"},
  });
  // The errors take the slice node's id, not the position's.
  const Outcome out = run_rule(R"({"slice":[[1],"x"]})", "null", engine_for("", false));
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.error.path.size(), 1u);
}

TEST(ArraySlice, OperationsCharged) {
  const std::string t63(63, 'a');
  const std::string t64(64, 'a');
  // This is 200 bytes in 199 characters.
  const std::string t200 = std::string(198, 'a') + "é";
  // The text is pasted in unescaped, so it must hold no quote or backslash. The rest is empty or
  // begins with a comma.
  auto text = [](const std::string& s, const char* rest) {
    std::string rule = R"({"slice":[")";
    rule.append(s).append("\"").append(rest).append("]}");
    return rule;
  };
  const std::string r63 = text(t63, ",1"), r64 = text(t64, ",1"), r200 = text(t200, ""),
                    r200s = text(t200, ",null,null,-3"), r64s = text(t64, ",null,null,5");
  std::string thousand = R"({"xs":[0)";
  for (int i = 1; i < 1000; ++i) thousand.append(",").append(std::to_string(i));
  thousand += "]}";
  // The node costs 1 and each variable read 1. A text adds one per full 64 bytes, whatever is
  // chosen: 63 bytes add 0, 64 add 1, 200 add 3. An array walked with a step above 1 adds one per
  // chosen item, so every tenth of a thousand adds 100, while a plain run of items adds nothing.
  expect_operations("", {
                            {r63.c_str(), "null", 1},
                            {r64.c_str(), "null", 1 + 1},
                            {r200.c_str(), "null", 1 + 3},
                            {r200s.c_str(), "null", 1 + 3},
                            {r64s.c_str(), "null", 1 + 1},
                            {R"({"slice":[{"var":"xs"},null,null,2]})", R"({"xs":[1,2,3,4,5,6,7,8,9,10]})", 1 + 1 + 5},
                            {R"({"slice":[{"var":"xs"},5,null,2]})", R"({"xs":[1,2,3]})", 1 + 1},  // nothing chosen
                            {R"({"slice":[{"var":"xs"},null,null,10]})", thousand.c_str(), 1 + 1 + 100},
                            {R"({"slice":[{"var":"xs"},3]})", thousand.c_str(), 1 + 1},
                            {R"({"slice":[{"var":"xs"},{"var":"i"}]})", thousand.c_str(), 1 + 1 + 1},
                        });
  // The rule needs 1 + 1 + 100 = 102 operations, so a budget of 101 is one short. The reported
  // amount includes the charge that went over.
  const Outcome out = run_rule(R"({"slice":[{"var":"xs"},null,null,10]})", thousand, engine_for("", false), 101);
  // The type is asserted first because the budget details are read from the error next.
  ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(out.error.kind.budget().spent, 102u);
}

}  // namespace
}  // namespace keldra
