#include "bind/structured_error.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

EvalError with_operator(EvalError e, const char* op) {
  e.operator_name = ErrorText::owned(op);
  return e;
}

TEST(StructuredError, JsonOfEveryKind) {
  struct Case {
    EvalError error;
    const char* json;
  };
  Case cases[] = {
      {invalid_operator_error("foo"), R"j({"message":"Invalid operator: foo","tag":"InvalidOperator"})j"},
      {with_operator(invalid_arguments_error("Invalid Arguments"), "substr"),
       R"j({"message":"Invalid arguments: Invalid Arguments (in operator: substr)","operator":"substr","tag":"InvalidArguments"})j"},
      {variable_not_found_error("a.b"), R"j({"message":"Variable not found: a.b","tag":"VariableNotFound"})j"},
      {invalid_context_level_error(-3), R"j({"message":"Invalid context level: -3","tag":"InvalidContextLevel"})j"},
      {type_error("not a number"), R"j({"message":"Type error: not a number","tag":"TypeError"})j"},
      {arithmetic_error("overflow"), R"j({"message":"Arithmetic error: overflow","tag":"ArithmeticError"})j"},
      {custom_error(error_object_from_text("custom operator 'f' threw: boom")),
       R"j({"message":"custom operator 'f' threw: boom","tag":"Custom"})j"},
      {parse_error("json parse error at byte 1: x"),
       R"j({"message":"Parse error: json parse error at byte 1: x","tag":"ParseError"})j"},
      {thrown_error(owned_object_with_string("type", "NaN")),
       R"j({"message":"Thrown: {\"type\":\"NaN\"}","tag":"Thrown"})j"},
      {format_error("bad pattern"), R"j({"message":"Format error: bad pattern","tag":"FormatError"})j"},
      {index_out_of_bounds_error(5, 2),
       R"j({"message":"Index 5 out of bounds for array of length 2","tag":"IndexOutOfBounds"})j"},
      {configuration_error("max recursion depth exceeded (1)"),
       R"j({"message":"Configuration error: max recursion depth exceeded (1)","tag":"ConfigurationError"})j"},
      {with_operator(budget_exceeded_error(3, 4), "+"),
       R"j({"message":"Operation budget exceeded: 4 operations charged against a budget of 3 (in operator: +)","operator":"+","tag":"BudgetExceeded"})j"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(json_value_text(structured_error_to_json(structured_error_new(c.error))), c.json);
  }
}

TEST(StructuredError, InternalFault) {
  EXPECT_EQ(json_value_text(structured_error_to_json(structured_internal_error("out of memory"))),
            R"j({"message":"out of memory","tag":"InternalError"})j");
}

}  // namespace
}  // namespace keldra
