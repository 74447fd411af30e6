// `keys`, `values` and `entries`: entries in the object's stored order, a
// key stored twice listed twice (shown through JSON-text data, which keeps
// both), the refused kinds, and the charge of one operation per entry.
#include <gtest/gtest.h>

#include "operators/rule_run.h"

namespace keldra {
namespace {

using namespace ruletest;

TEST(ObjectListing, Results) {
  const char* ba = R"({"o":{"b":1,"a":{"x":[2]}}})";
  const char* twice = R"({"o":{"a":1,"b":null,"a":[]}})";
  run_cases({
      {R"({"keys":{"var":"o"}})", R"(["b","a"])", ba},
      {R"({"values":{"var":"o"}})", R"([1,{"x":[2]}])", ba},
      {R"({"entries":{"var":"o"}})", R"([{"key":"b","value":1},{"key":"a","value":{"x":[2]}}])", ba},
      {R"({"keys":{"var":"o"}})", R"(["a","b","a"])", twice},
      {R"({"values":{"var":"o"}})", R"([1,null,[]])", twice},
      {R"({"entries":{"var":"o"}})", R"([{"key":"a","value":1},{"key":"b","value":null},{"key":"a","value":[]}])",
       twice},
      {R"({"keys":{"var":"o"}})", R"([""])", R"({"o":{"":0}})"},
      {R"({"entries":{"var":"o"}})", R"([{"key":"","value":0}])", R"({"o":{"":0}})"},
      // an object shaped like a date-time wrapper is an object like any other
      {R"({"keys":{"var":"o"}})", R"(["datetime"])", R"({"o":{"datetime":"2024-01-01T00:00:00Z"}})"},
      {R"({"keys":{"var":""}})", R"(["o"])", R"({"o":1})"},
      {R"({"keys":{"var":"o"}})", "[]", R"({"o":{}})"},
      {R"({"values":null})", "[]"},
      {R"({"entries":{"var":"absent"}})", "[]"},
      // only the first argument is read
      {R"({"keys":[{"var":"o"},{"var":"nope"}]})", R"(["b","a"])", ba, R"({"missing_var":"error"})"},
  });
  for (const char* op : {"keys", "values", "entries"}) {
    for (const char* arg : {"[]", R"([[1]])", R"("ab")", "5", "true", R"({"var":"xs"})"}) {
      const std::string rule = std::string(R"({")").append(op).append(R"(":)").append(arg).append("}");
      run_cases({{rule.c_str(), kInvalid, R"({"xs":[1]})"}});
    }
    const std::string missing = std::string(R"({")").append(op).append(R"(":{"var":"nope"}})");
    run_cases({{missing.c_str(), "Variable not found: nope", "null", R"({"missing_var":"error"})"}});
  }
  // The operator's name is on its errors.
  const Outcome out = run_rule(R"({"values":"ab"})", "null", engine_for("", false));
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(eval_error_text(out.error), "Invalid arguments: Invalid Arguments (in operator: values)");
}

TEST(ObjectListing, OperationsCharged) {
  const char* five = R"({"o":{"a":1,"b":2,"c":3,"d":4,"e":5}})";
  for (const char* op : {"keys", "values", "entries"}) {
    const std::string rule = std::string(R"({")").append(op).append(R"(":{"var":"o"}})");
    expect_operations("", {
                              {rule.c_str(), five, 1 + 1 + 5},
                              {rule.c_str(), R"({"o":{}})", 1 + 1},
                              {rule.c_str(), R"({"o":null})", 1 + 1},
                          });
    EXPECT_TRUE(run_rule(rule, five, engine_for("", false), 7).ok) << op;
    const Outcome out = run_rule(rule, five, engine_for("", false), 6);
    ASSERT_EQ(out.error.type(), ErrorType::BudgetExceeded) << op;
    EXPECT_EQ(out.error.kind.budget().spent, 7u) << op;
  }
  // A constant argument is computed when the rule is compiled.
  const Outcome folded = run_rule(R"({"keys":null})", "null", engine_for("", true));
  EXPECT_TRUE(folded.ok);
  EXPECT_EQ(folded.ops, 0u);
}

}  // namespace
}  // namespace keldra
