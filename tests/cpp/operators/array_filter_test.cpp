// `filter`: argument forms and inputs, truthiness under each evaluator, the
// strict-equality scan on the same cases as the general loop, and the
// operations charged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "operators/fast_paths.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";
constexpr const char* kRows = R"({"r":[{"a":1},{"a":2},{"b":1},{"a":"1"},{"a":null}],"one":1})";

TEST(ArrayFilter, ArgumentFormsAndInputs) {
  run_array_cases({
      {R"({"filter":[{"var":"xs"},{">":[{"var":""},1]}]})", "[2,3]", R"({"xs":[1,2,3]})"},
      {R"({"filter":[{"var":"xs"},{">":[{"var":""},5]}]})", "[]", R"({"xs":[1,2,3]})"},
      {R"({"filter":[null,{"var":"nope"}]})", "[]", "null", kMissingError},
      {R"({"filter":[[],{"var":"nope"}]})", "[]", "null", kMissingError},
      {R"({"filter":[{"var":"xs"},true]})", "[]", "{}"},
      {R"({"filter":[{"var":"xs"},true]})", "Variable not found: xs", "{}", kMissingError},
      // An object keeps the entries whose values pass; the key is in scope.
      {R"({"filter":[{"var":"o"},{">":[{"var":""},1]}]})", R"({"b":2,"c":3})", R"({"o":{"a":1,"b":2,"c":3}})"},
      {R"({"filter":[{"var":"o"},{"==":[{"val":[[0],"key"]},"a"]}]})", R"({"a":1})", R"({"o":{"a":1,"b":2}})"},
      {R"({"filter":[{"var":"o"},false]})", "{}", R"({"o":{"a":1}})"},
      {R"({"filter":[{"var":"o"},true]})", "{}", R"({"o":{}})"},
      // The index counts every item, kept or not.
      {R"({"filter":[["a","b","c"],{"!==":[{"val":[[0],"index"]},1]}]})", R"(["a","c"])"},
      // Anything but an array, an object or null; any other count.
      {R"({"filter":["abc",true]})", kInvalid},
      {R"({"filter":[5,true]})", kInvalid},
      {R"({"filter":[true,true]})", kInvalid},
      {R"({"filter":[[1]]})", kInvalid},
      {R"({"filter":[[1],true,true]})", kInvalid},
      {R"({"filter":[]})", kInvalid},
      // A failing predicate ends the filter.
      {R"({"filter":[{"var":"xs"},{"var":"nope"}]})", "Variable not found: nope", R"({"xs":[1]})", kMissingError},
  });
}

TEST(ArrayFilter, Truthiness) {
  constexpr const char* kPython = R"({"truthy_evaluator":"python"})";
  constexpr const char* kStrictBool = R"({"truthy_evaluator":"strict_boolean"})";
  const char* rule = R"({"filter":[{"var":"xs"},{"var":""}]})";
  const char* data = R"({"xs":[0,1,"",[],[0],{},{"a":1},null,false,true,-0.0,0.5]})";
  run_array_cases({
      {rule, R"([1,[0],{"a":1},true,0.5])", data},
      {rule, R"([1,[0],{"a":1},true,0.5])", data, kPython},
      {rule, R"([0,1,"",[],[0],{},{"a":1},true,-0.0,0.5])", data, kStrictBool},
  });
  // NaN: falsy for javascript, truthy for python.
  const char* nan = R"({"filter":[[1],{"*":[{"*":[1e308,10]},0]}]})";
  run_array_cases({{nan, "[]"}, {nan, "[1]", "null", kPython}});
}

TEST(ArrayFilter, StrictEqualityScan) {
  run_array_cases({
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},1]}]})", R"([{"a":1}])", kRows},
      {R"({"filter":[{"var":"r"},{"===":[1,{"var":"a"}]}]})", R"([{"a":1}])", kRows},
      {R"({"filter":[{"var":"r"},{"!==":[{"var":"a"},1]}]})", R"([{"a":2},{"b":1},{"a":"1"},{"a":null}])", kRows},
      // A missing value compares as null.
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},null]}]})", R"([{"b":1},{"a":null}])", kRows},
      // A constant from the root data, read once.
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},{"val":[[2],"one"]}]}]})", R"([{"a":1}])", kRows},
      {R"({"filter":[{"var":"r"},{"===":[{"val":[[2],"one"]},{"var":"a"}]}]})", R"([{"a":1}])", kRows},
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},{"val":[[2],"nope"]}]}]})", "Variable not found: nope", kRows,
       kMissingError},
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},{"val":[[2],"nope"]}]}]})", R"([{"b":1},{"a":null}])", kRows},
      // Date-times and durations compare as what they denote; containers structurally.
      {R"({"filter":[{"var":"r"},{"===":[{"var":"d"},"24h"]}]})", R"([{"d":"1d"}])", R"({"r":[{"d":"1d"},{"d":"2d"}]})"},
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},[1,2]]}]})", R"([{"a":[1,2]}])",
       R"({"r":[{"a":[1,2]},{"a":[2,1]},{"a":1}]})"},
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a.b"},1]}]})", R"([{"a":{"b":1}}])",
       R"({"r":[{"a":{"b":1}},{"a":{"b":2}},{"a":1}]})"},
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},1]}]})", R"([{"b":2,"a":1},{"a":1}])",
       R"({"r":[{"b":2,"a":1},{"a":1},{"b":1,"c":3}]})"},
      // Not for the scan: no segment, two item paths, another operator or count.
      {R"({"filter":[[1,2,1],{"===":[{"var":""},1]}]})", "[1,1]"},
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},{"var":"b"}]}]})", R"([{"a":1,"b":1}])",
       R"({"r":[{"a":1,"b":1},{"a":1,"b":2}]})"},
      {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},1,1]}]})", R"([{"a":1}])", kRows},
      {R"({"filter":[{"var":"r"},{"==":[{"var":"a"},1]}]})", R"([{"a":1},{"a":"1"}])", kRows},
  });
}

TEST(ArrayFilter, OperationsCharged) {
  expect_operations("", {
                            // The node, the input's size, and 2 per item for path === literal.
                            {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},1]}]})", kRows, 1 + 5 + 10},
                            // A root-data constant: 3 per item.
                            {R"({"filter":[{"var":"r"},{"===":[{"var":"a"},{"val":[[2],"one"]}]}]})", kRows,
                             1 + 5 + 15},
                            {R"({"filter":[{"var":"xs"},{">":[{"var":""},1]}]})", R"({"xs":[1,2,3]})", 1 + 3 + 6},
                            {R"({"filter":[null,true]})", "null", 1 + 1},
                            {R"({"filter":[[],true]})", "null", 1 + 1},
                            {R"({"filter":[{"var":"o"},true]})", R"({"o":{"a":1,"b":2}})", 1 + 2},
                        });
  // A string is refused after its size is charged.
  const Outcome s = run_rule(R"({"filter":[{"var":"s"},true]})", R"({"s":"abc"})", engine_for("", false), 1);
  EXPECT_EQ(s.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(run_rule(R"({"filter":[{"var":"s"},true]})", R"({"s":"abc"})", engine_for("", false), 2).text, kInvalid);
}

TEST(ArrayFilter, TheScanOverBudgetReportsItsWholeBatch) {
  const char* rule = R"({"filter":[{"var":"r"},{"===":[{"var":"a"},1]}]})";
  EXPECT_TRUE(run_rule(rule, kRows, engine_for("", false), 16).ok);
  const Outcome fast = run_rule(rule, kRows, engine_for("", false), 7);
  ASSERT_EQ(fast.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(fast.error.kind.budget().spent, 16u);
  const Outcome general = run_rule(rule, kRows, general_engine_for("", false), 7);
  ASSERT_EQ(general.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(general.error.kind.budget().spent, 8u);
}

TEST(ArrayFilter, ARepeatedKeyMayYieldItsLaterEntry) {
  const char* rule = R"({"filter":[{"var":"r"},{"===":[{"var":"a"},2]}]})";
  const char* data = R"({"r":[{"b":0,"a":9},{"a":1,"a":2}]})";
  EXPECT_EQ(run_rule(rule, data, engine_for("", false)).text, R"([{"a":1,"a":2}])");
  EXPECT_EQ(run_rule(rule, data, general_engine_for("", false)).text, "[]");
}

// A custom truthiness decides every kept item, so the scan, which decides
// truth without it, stands aside.
TEST(ArrayFilter, CustomTruthinessTakesTheGeneralLoop) {
  const EngineCore engine = engine_with_only_false_truthy();
  const Outcome out = run_rule(R"({"filter":[{"var":"r"},{"===":[{"var":"a"},1]}]})", kRows, engine);
  EXPECT_EQ(out.text, R"([{"a":2},{"b":1},{"a":"1"},{"a":null}])");
  EXPECT_EQ(out.ops, 1u + 5 + 10);
}

}  // namespace
}  // namespace keldra
