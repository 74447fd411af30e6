// `map`: argument forms and inputs of every kind, the fast ways over item
// paths on the same cases as the general loop, the arithmetic they share
// with `+`, `-` and `*`, and the operations charged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operators/fast_paths.h"
#include "rules/operators/array/input.h"
#include "value/parser.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

// An object of `n` entries k0 .. k(n-1) whose keys are not in order, with
// `value` under the key "want" at position n / 2.
std::string wide_object(int n, int value) {
  std::string s = "{";
  for (int i = n - 1; i >= 0; --i) {
    if (s.size() > 1) s += ',';
    if (i == n / 2) {
      s.append("\"want\":").append(std::to_string(value));
    } else {
      s.append("\"k").append(std::to_string(i)).append("\":0");
    }
  }
  s += '}';
  return s;
}

TEST(ArrayMap, ArgumentFormsAndInputs) {
  run_array_cases({
      {R"({"map":[[1,2,3],{"*":[{"var":""},2]}]})", "[2,4,6]"},
      {R"({"map":[{"var":"rows"},{"var":"a"}]})", "[1,null,3]", R"({"rows":[{"a":1},{"b":2},{"a":3}]})"},
      {R"({"map":[{"var":"rows"},{"var":"a"}]})", "Variable not found: a", R"({"rows":[{"a":1},{"b":2}]})",
       kMissingError},
      {R"({"map":[{"var":"rows"},{"var":"a"}]})", "[]", "{}"},
      {R"({"map":[{"var":"rows"},{"var":"a"}]})", "Variable not found: rows", "{}", kMissingError},
      {R"({"map":[null,{"var":"a"}]})", "[]", "null", kMissingError},
      {R"({"map":[[],{"var":"a"}]})", "[]", "null", kMissingError},
      // A single value is the one item; an object is mapped over its values.
      {R"({"map":[5,{"+":[{"var":""},1]}]})", "[6]"},
      {R"({"map":["ab",{"var":""}]})", R"(["ab"])"},
      {R"({"map":[{"var":"p"},{"*":[{"var":""},10]}]})", "[10,20]", R"({"p":{"a":1,"b":2}})"},
      {R"({"map":[{"var":"p"},{"*":[{"var":""},10]}]})", "[]", R"({"p":{}})"},
      {R"({"map":[{"var":"p"},[{"val":[[0],"key"]},{"val":[[0],"index"]},{"var":""}]]})", R"([["a",0,1],["b",1,2]])",
       R"({"p":{"a":1,"b":2}})"},
      {R"({"map":[[1,2],7]})", "[7,7]"},
      {R"({"map":[[1,2],[{"val":[[0],"index"]}]]})", "[[0],[1]]"},
      // Any other count of arguments.
      {R"({"map":[]})", kInvalid},
      {R"({"map":[[1]]})", kInvalid},
      {R"({"map":[[1],{"var":""},3]})", kInvalid},
      {R"({"map":5})", kInvalid},
      // A body error ends the map.
      {R"({"map":[[1,"x",3],{"*":[{"var":""},2]}]})", kNaN},
  });
}

TEST(ArrayMap, FastWaysGiveTheGeneralResults) {
  std::string wide_rows = R"({"r":[)";
  wide_rows.append(wide_object(40, 5)).append(",").append(wide_object(40, 6)).append("]}");
  run_array_cases({
      // A path and a literal, either order.
      {R"({"map":[{"var":"r"},{"*":[{"var":"price"},2]}]})", "[6,3]", R"({"r":[{"price":3},{"price":1.5}]})"},
      {R"({"map":[{"var":"r"},{"-":[100,{"var":"x"}]}]})", "[99,-150]", R"({"r":[{"x":1},{"x":250}]})"},
      {R"({"map":[{"var":"r"},{"-":[{"var":"x"},100]}]})", "[-99,150]", R"({"r":[{"x":1},{"x":250}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},2.0]}]})", "[3]", R"({"r":[{"x":1}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},2.5]}]})", "[3.5]", R"({"r":[{"x":1}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},0.5]}]})", "[1]", R"({"r":[{"x":0.5}]})"},
      {R"({"map":[{"var":"r"},{"*":[{"var":"x"},10]}]})", "[null]", R"({"r":[{"x":1e308}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},1]}]})", "[9.223372036854776e18]",
       R"({"r":[{"x":9223372036854775807}]})"},
      {R"({"map":[{"var":"r"},{"-":[{"var":"x"},1]}]})", "[-9223372036854775808]",
       R"({"r":[{"x":-9223372036854775808}]})"},
      {R"({"map":[[1,2],{"*":[{"var":""},3]}]})", "[3,6]"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"0"},1]}]})", "[6,8]", R"({"r":[[5,6],{"0":7}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a.b"},1]}]})", "[2,3]", R"({"r":[{"a":{"b":1}},{"a":{"b":2}}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},1]}]})", "[2,5]", R"({"r":[{"a":1,"b":2},{"b":3,"a":4}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"want"},1]}]})", "[6,7]", wide_rows.c_str()},
      // Where the fast ways decline, the general loop decides.
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},1]}]})", "[2,3]", R"({"r":[{"x":1},{"x":"2"}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},1]}]})", "[2,2]", R"({"r":[{"x":1},{"x":true}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},1]}]})", "[2,1]", R"({"r":[{"x":1},{}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"0"},1]}]})", "[1]", R"({"r":[[]]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},"a"]}]})", kNaN, R"({"r":[{"x":1}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},null]}]})", "[1]", R"({"r":[{"x":1}]})"},
      {R"({"map":[[1,"a"],{"*":[{"var":""},3]}]})", kNaN},
      {R"({"map":[{"var":"r"},{"+":[{"var":"x"},1]}]})", "Variable not found: x", R"({"r":[{"x":1},{}]})",
       kMissingError},
      // Two paths.
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"}]}]})", "[3,3]", R"({"r":[{"a":1,"b":2},{"a":2.5,"b":0.5}]})"},
      {R"({"map":[{"var":"r"},{"-":[{"var":"a"},{"var":"b"}]}]})", "[6]", R"({"r":[{"a":10,"b":4}]})"},
      {R"({"map":[{"var":"r"},{"*":[{"var":"a"},{"var":"b"}]}]})", "[1.8446744073709552e19]",
       R"({"r":[{"a":4294967296,"b":4294967296}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"}]}]})", "[9007199254740993]",
       R"({"r":[{"a":9007199254740992.0,"b":1}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"}]}]})", "[9007199254740992]",
       R"({"r":[{"a":9007199254740993,"b":0.5}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"}]}]})", "[0.30000000000000004]",
       R"({"r":[{"a":0.1,"b":0.2}]})"},
      {R"({"map":[{"var":"r"},{"*":[{"var":"a"},{"var":"b"}]}]})", "[0]", R"({"r":[{"a":-0.0,"b":5}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"}]}]})", "[3,2]", R"({"r":[{"a":1,"b":2},{"a":2}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"}]}]})", "[3,4]", R"({"r":[{"a":1,"b":2},{"a":2,"b":"2"}]})"},
      // Bodies of other shapes take the general loop.
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"},1]}]})", "[4]", R"({"r":[{"a":1,"b":2}]})"},
      {R"({"map":[{"var":"r"},{"/":[{"var":"a"},2]}]})", "[0.5]", R"({"r":[{"a":1}]})"},
      {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"a"}]}]})", "[2]", R"({"r":[{"a":1}]})"},
  });
}

TEST(ArrayMap, OperationsCharged) {
  // The map node, the input (nothing for a path read at the top of the rule,
  // 1 for an array written in the rule, which is not folded into a literal
  // here), its size, and per item what the body's evaluation charges.
  expect_operations("", {
                            {R"({"map":[[1,2,3],{"*":[{"var":""},2]}]})", "null", 1 + 1 + 3 + 6},
                            {R"({"map":[{"var":"r"},{"var":"a"}]})", R"({"r":[{"a":1},{"b":2},{"a":3}]})", 1 + 3 + 3},
                            {R"({"map":[{"var":"r"},{"var":"a"}]})", "{}", 1 + 1 + 1},
                            {R"({"map":[{"var":"r"},{"var":"a"}]})", R"({"r":null})", 1 + 1},
                            {R"({"map":[{"var":"r"},{"+":[{"var":"a"},{"var":"b"}]}]})",
                             R"({"r":[{"a":1,"b":2},{"a":2,"b":3}]})", 1 + 2 + 6},
                            {R"({"map":[[1,2],7]})", "null", 1 + 1 + 2},
                            {R"({"map":[[],{"var":""}]})", "null", 1 + 1},
                            {R"({"map":[{"var":"p"},{"var":""}]})", R"({"p":{"a":1,"b":2}})", 1 + 2 + 2},
                        });
}

TEST(ArrayMap, AFastWayOverBudgetReportsItsWholeBatch) {
  const char* rule = R"({"map":[{"var":"xs"},{"*":[{"var":""},2]}]})";
  const char* data = R"({"xs":[1,2,3]})";
  // 1 for the node, 3 for the input, 6 for the items.
  EXPECT_TRUE(run_rule(rule, data, engine_for("", false), 10).ok);
  const Outcome fast = run_rule(rule, data, engine_for("", false), 5);
  ASSERT_EQ(fast.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(fast.error.kind.budget().spent, 10u);
  EXPECT_EQ(fast.error.path.size(), 1u);  // the map node's
  const Outcome general = run_rule(rule, data, general_engine_for("", false), 5);
  ASSERT_EQ(general.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(general.error.kind.budget().spent, 6u);  // the second node of the first item
}

TEST(ArrayMap, ARepeatedKeyMayYieldItsLaterEntry) {
  // The remembered position points at the second "a" after the first item;
  // the general path takes the first entry with the key.
  const char* rule = R"({"map":[{"var":"r"},{"var":"a"}]})";
  const char* data = R"({"r":[{"b":0,"a":9},{"a":1,"a":2}]})";
  EXPECT_EQ(run_rule(rule, data, engine_for("", false)).text, "[9,2]");
  EXPECT_EQ(run_rule(rule, data, general_engine_for("", false)).text, "[9,1]");
  // A path of two segments takes the first entry on both paths.
  const char* deep = R"({"map":[{"var":"r"},{"var":"o.a"}]})";
  const char* deep_data = R"({"r":[{"o":{"b":0,"a":9}},{"o":{"a":1,"a":2}}]})";
  EXPECT_EQ(run_rule(deep, deep_data, engine_for("", false)).text, "[9,1]");
  expect_paths_agree(deep, deep_data);
}

// The fast ways' arithmetic is the operators' own: every pair of these
// numbers gives, by fast_arith, what the two-operand `+`, `-` and `*` give.
TEST(ArrayMap, FastArithmeticIsTheOperatorsArithmetic) {
  const std::vector<std::string> numbers = {"0",     "1",   "-1",   "2.5",    "-0.0",  "3.0",
                                            "0.1",   "0.2", "1e308", "-1e308", "4294967296",
                                            "9223372036854775807", "-9223372036854775808",
                                            "9007199254740992.0",  "9007199254740993", "1.5e19"};
  const char* ops[] = {"+", "-", "*"};
  Arena arena;
  for (const std::string& a : numbers) {
    for (const std::string& b : numbers) {
      const std::string pair = "[" + a + "," + b + "]";
      auto operands = parse_json_arena(arena.copy_text(pair), arena);
      ASSERT_TRUE(operands.has_value());
      const Number x = operands.value().as_array()[0].as_number();
      const Number y = operands.value().as_array()[1].as_number();
      const Number fast[] = {fast_arith<FastArithOp::Add>(x, y), fast_arith<FastArithOp::Subtract>(x, y),
                             fast_arith<FastArithOp::Multiply>(x, y)};
      for (int i = 0; i < 3; ++i) {
        const std::string rule = std::string(R"({")") + ops[i] + R"(":)" + pair + "}";
        const Outcome general = run_rule(rule, "null", engine_for("", false));
        EXPECT_EQ(describe(ArenaValue::number(fast[i])), general.text) << rule;
      }
    }
  }
}

}  // namespace
}  // namespace keldra
