// `merge`: one level of flattening, nulls dropped, each array charged its
// length, and the first failure ending it.
#include <gtest/gtest.h>

#include "operators/fast_paths.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

TEST(ArrayMerge, Flattening) {
  run_cases({
      {R"({"merge":[]})", "[]"},
      {R"({"merge":[null]})", "[]"},
      {R"({"merge":[null,null]})", "[]"},
      {R"({"merge":[[1,2,3],null]})", "[1,2,3]"},
      {R"({"merge":[null,4,[5]]})", "[4,5]"},
      {R"({"merge":[[1,null,2]]})", "[1,2]"},
      {R"({"merge":[[null]]})", "[]"},
      {R"({"merge":[[1,[2,3]],[[4]]]})", "[1,[2,3],[4]]"},
      {R"({"merge":[[[null]]]})", "[[null]]"},
      {R"({"merge":[false,0,"",{}]})", R"([false,0,"",{}])"},
      {R"({"merge":[[],{}]})", "[{}]"},
      {R"({"merge":[[],[]]})", "[]"},
      {R"({"merge":["ab",{"var":"o"}]})", R"(["ab",{"a":1}])", R"({"o":{"a":1}})"},
      {R"({"merge":{"var":"x"}})", "[1,2]", R"({"x":[1,2]})"},
      {R"({"merge":[{"var":"x"},{"var":"y"},3]})", "[1,2,{\"b\":1},3]", R"({"x":[1,2],"y":{"b":1}})"},
      {R"({"merge":[{"var":"x"},{"var":"y"}]})", "[1,2,1,2]", R"({"x":[1,2],"y":[1,null,2]})"},
      {R"({"merge":[1,{"var":"nope"},{"var":"nope2"}]})", "Variable not found: nope", "null", kMissingError},
  });
}

TEST(ArrayMerge, OperationsCharged) {
  // The node, each non-literal argument, each array's length with its nulls.
  expect_operations("", {
                            {R"({"merge":[]})", "null", 1},
                            {R"({"merge":[1,2,null]})", "null", 1},
                            {R"({"merge":[{"var":"x"},{"var":"x"}]})", R"({"x":[null,null,1]})", 1 + 1 + 3 + 1 + 3},
                            {R"({"merge":[{"var":"x"},5]})", R"({"x":"ab"})", 1 + 1},
                        });
  // An array the budget cannot pay for stops the merge before its items.
  const Outcome out =
      run_rule(R"({"merge":[{"var":"x"},{"var":"nope"}]})", R"({"x":[1,2,3]})", engine_for(kMissingError, false), 4);
  ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(out.error.kind.budget().spent, 5u);
}

}  // namespace
}  // namespace keldra
