/*
 * Pins the JSON written for evaluation errors in two forms. The short form goes from an EvalError
 * through structured_error_new to structured_error_to_json and carries a message, a tag and, where
 * one is set, the operator. The detailed form is written as text straight from the EvalError and
 * adds fields that belong to the kind of error, along with the node ids of its path. Both are
 * compared as whole strings, so key order counts.
 */
#include "bind/structured_error.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

// The error constructors used in this test leave the operator name unset, so cases that need one
// pass through here.
EvalError with_operator(EvalError e, const char* op) {
  e.operator_name = ErrorText::owned(op);
  return e;
}

TEST(StructuredError, JsonOfEveryKind) {
  struct Case {
    EvalError error;
    const char* json;
  };
  // A set operator name appears twice, as a field and as a suffix of the message; without one,
  // both are absent. A Custom message is the given text with no prefix, while a Thrown message
  // embeds the thrown object as JSON, so its quotes are escaped.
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

// An internal fault is built from a message alone, with no EvalError behind it, and has a tag that
// none of the kinds above uses.
TEST(StructuredError, InternalFault) {
  EXPECT_EQ(json_value_text(structured_error_to_json(structured_internal_error("out of memory"))),
            R"j({"message":"out of memory","tag":"InternalError"})j");
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

// A null op leaves the operator name unset. The path is moved into the error and comes out as
// node_ids in the detailed form.
EvalError located(EvalError e, const char* op, std::vector<uint32_t> path) {
  if (op) e.operator_name = ErrorText::owned(op);
  e.path = std::move(path);
  return e;
}

TEST(StructuredError, DetailedFormOfATracedRun) {
  struct Case {
    EvalError error;
    const char* text;
  };
  // Here the message has no operator suffix, since the operator is given in its field alone. A
  // missing operator or an empty path drops its field and is not written as null or an empty list.
  // For the budget error the arguments are the budget and then the amount spent, so (2, 3) gives
  // budget 2 and spent 3. The thrown object appears both as escaped text in the message and as
  // real JSON under thrown.
  Case cases[] = {
      {located(budget_exceeded_error(2, 3), "+", {4, 1}),
       R"j({"type":"BudgetExceeded","message":"Operation budget exceeded: 3 operations charged against a budget of 2","budget":2,"spent":3,"operator":"+","node_ids":[4,1]})j"},
      {located(variable_not_found_error("a.b"), "var", {2}),
       R"j({"type":"VariableNotFound","message":"Variable not found: a.b","variable":"a.b","operator":"var","node_ids":[2]})j"},
      {located(invalid_context_level_error(-2), nullptr, {}),
       R"j({"type":"InvalidContextLevel","message":"Invalid context level: -2","level":-2})j"},
      {located(thrown_error(owned_object_with_string("type", "x")), "throw", {1}),
       R"j({"type":"Thrown","message":"Thrown: {\"type\":\"x\"}","thrown":{"type":"x"},"operator":"throw","node_ids":[1]})j"},
      {located(index_out_of_bounds_error(-1, 3), nullptr, {7}),
       R"j({"type":"IndexOutOfBounds","message":"Index -1 out of bounds for array of length 3","index":-1,"length":3,"node_ids":[7]})j"},
      {located(parse_error("json parse error at byte 0: \"x\""), nullptr, {}),
       R"j({"type":"ParseError","message":"Parse error: json parse error at byte 0: \"x\""})j"},
  };
  for (Case& c : cases) {
    std::string out;
    append_detailed_structured_error(c.error, out);
    EXPECT_EQ(out, c.text);
  }
}

}  // namespace
}  // namespace keldra
