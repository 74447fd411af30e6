/*
 * Pins down the exact texts and data that evaluation errors expose. Factory functions make the
 * errors, which may then get an operator name and a path of ids. From there they become display
 * text or a catch value in an arena, or travel up through Result by way of macros. The operator
 * suffix belongs to the whole error and not to its kind, so several tests compare both texts.
 * Error texts are either borrowed static strings or owned copies, which decides what a copy
 * shares.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "rules/error/result.h"

namespace keldra {
namespace {

TEST(EvalError, DisplayTextsByKind) {
  struct Case {
    EvalError error;
    ErrorType type;
    const char* type_name;
    const char* text;
  };
  const uint64_t u64_max = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {invalid_operator_error("Unknown Operator"), ErrorType::InvalidOperator, "InvalidOperator",
       "Invalid operator: Unknown Operator"},
      {invalid_arguments_error("Invalid Arguments"), ErrorType::InvalidArguments, "InvalidArguments",
       "Invalid arguments: Invalid Arguments"},
      {variable_not_found_error("a.b"), ErrorType::VariableNotFound, "VariableNotFound", "Variable not found: a.b"},
      {invalid_context_level_error(-3), ErrorType::InvalidContextLevel, "InvalidContextLevel",
       "Invalid context level: -3"},
      {type_error("not a number"), ErrorType::TypeError, "TypeError", "Type error: not a number"},
      {arithmetic_error("overflow"), ErrorType::ArithmeticError, "ArithmeticError", "Arithmetic error: overflow"},
      {custom_error(error_object_from_text("its own words")), ErrorType::Custom, "Custom", "its own words"},
      {parse_error("json parse error at byte 0: unexpected end of input"), ErrorType::ParseError, "ParseError",
       "Parse error: json parse error at byte 0: unexpected end of input"},
      {format_error("bad pattern"), ErrorType::FormatError, "FormatError", "Format error: bad pattern"},
      {index_out_of_bounds_error(-1, 3), ErrorType::IndexOutOfBounds, "IndexOutOfBounds",
       "Index -1 out of bounds for array of length 3"},
      {configuration_error("config must be a JSON object"), ErrorType::ConfigurationError, "ConfigurationError",
       "Configuration error: config must be a JSON object"},
      {budget_exceeded_error(0, 1), ErrorType::BudgetExceeded, "BudgetExceeded",
       "Operation budget exceeded: 1 operations charged against a budget of 0"},
      {budget_exceeded_error(u64_max - 1, u64_max), ErrorType::BudgetExceeded, "BudgetExceeded",
       "Operation budget exceeded: 18446744073709551615 operations charged against a budget of "
       "18446744073709551614"},
      {max_recursion_depth_error(), ErrorType::ConfigurationError, "ConfigurationError",
       "Configuration error: config key \"max_recursion_depth\" must be an integer between 1 and 4294967295"},
      {ops_budget_error(), ErrorType::ConfigurationError, "ConfigurationError",
       "Configuration error: config key \"ops_budget\" must be a positive integer or null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.type(), c.type) << c.text;
    EXPECT_EQ(error_type_name(c.error.type()), c.type_name);
    EXPECT_EQ(error_kind_text(c.error.kind), c.text);
    EXPECT_EQ(eval_error_text(c.error), c.text) << "no operator, no suffix";
  }
}

TEST(EvalError, ThrownDisplaysItsValueAsCompactJson) {
  OwnedArray items;
  items.push_back(OwnedValue::integer(1));
  items.push_back(OwnedValue::float64(2.5));
  items.push_back(OwnedValue::string("a\"b"));
  items.push_back(OwnedValue::null());
  OwnedObject nested;
  // Keys go in as z, then a, but the expected text lists a first: the JSON output doesn't keep the
  // insertion order.
  nested.push_back(OwnedEntry{"z", OwnedValue::boolean(true)});
  nested.push_back(OwnedEntry{"a", OwnedValue::array(std::move(items))});
  struct Case {
    OwnedValue value;
    const char* text;
  };
  const Case cases[] = {
      {OwnedValue::null(), "Thrown: null"},
      {OwnedValue::string("boom"), R"(Thrown: "boom")"},
      {OwnedValue::integer(-3), "Thrown: -3"},
      {OwnedValue::object(std::move(nested)), R"(Thrown: {"a":[1,2.5,"a\"b",null],"z":true})"},
      {OwnedValue::datetime(DateTimeValue{1, 0, 19723, 0, 0}), R"(Thrown: {"datetime":"2024-01-01T00:00:00Z"})"},
  };
  for (const Case& c : cases) {
    EvalError e = thrown_error(c.value);
    // Naming the operator shows where the suffix comes from: the kind's text stays as it was,
    // while the error's text gains ` (in operator: throw)`.
    e.operator_name = "throw";
    EXPECT_EQ(error_kind_text(e.kind), c.text);
    EXPECT_EQ(eval_error_text(e), std::string(c.text) + " (in operator: throw)");
  }
}

TEST(EvalError, TypeNamesInIdentityOrder) {
  const char* names[] = {"InvalidOperator", "InvalidArguments", "VariableNotFound", "InvalidContextLevel",
                         "TypeError",       "ArithmeticError",  "Custom",           "ParseError",
                         "Thrown",          "FormatError",      "IndexOutOfBounds", "ConfigurationError",
                         "BudgetExceeded"};
  // Stops the test if the counts differ, since the loop could otherwise index past the end of
  // names. The position is the enum value: names[8] is `Thrown`.
  ASSERT_EQ(std::size(names), kErrorTypeCount);
  for (size_t i = 0; i < kErrorTypeCount; ++i) EXPECT_EQ(error_type_name(static_cast<ErrorType>(i)), names[i]);
}

TEST(EvalError, OperatorSuffix) {
  EvalError e = invalid_arguments_error("Invalid Arguments");
  e.operator_name = "substr";
  EXPECT_EQ(eval_error_text(e), "Invalid arguments: Invalid Arguments (in operator: substr)");
  EXPECT_EQ(error_kind_text(e.kind), "Invalid arguments: Invalid Arguments");

  EvalError owned = invalid_operator_error(ErrorText::owned("my_op"));
  owned.operator_name = ErrorText::owned("my_op");
  EXPECT_EQ(eval_error_text(owned), "Invalid operator: my_op (in operator: my_op)");
}

TEST(EvalError, PayloadAccessors) {
  EXPECT_EQ(index_out_of_bounds_error(-1, 3).kind.index_out_of_bounds().index, -1);
  EXPECT_EQ(index_out_of_bounds_error(-1, 3).kind.index_out_of_bounds().length, 3u);
  EXPECT_EQ(budget_exceeded_error(10, 11).kind.budget().budget, 10u);
  EXPECT_EQ(budget_exceeded_error(10, 11).kind.budget().spent, 11u);
  EXPECT_EQ(invalid_context_level_error(7).kind.level(), 7);
  EXPECT_EQ(variable_not_found_error("x").kind.text(), "x");
  // Asking for a payload that the kind doesn't carry gives a neutral result, not a failure: a zero
  // budget, a null object or an empty text. Callers have to look at the kind to tell this from a
  // real zero.
  EXPECT_EQ(type_error("t").kind.budget().spent, 0u);
  EXPECT_EQ(type_error("t").kind.custom_object(), nullptr);
  EXPECT_EQ(budget_exceeded_error(1, 2).kind.text(), "");
}

TEST(ErrorText, StatesCopiesAndMoves) {
  ErrorText absent;
  // Absent and empty look the same through view(), so presence needs its own query.
  EXPECT_FALSE(absent.present());
  EXPECT_EQ(absent.view(), "");

  static const char kStatic[] = "val";
  ErrorText fixed = ErrorText::borrowed(kStatic);
  EXPECT_TRUE(fixed.present());
  EXPECT_FALSE(fixed.is_owned());
  EXPECT_EQ(fixed.view().data(), kStatic) << "static texts are referenced, not copied";

  std::string source = "custom_name";
  ErrorText owned = ErrorText::owned(source);
  // Overwriting the source after the copy shows that the owned text has its own buffer and still
  // reads `custom_name`.
  source[0] = 'X';
  EXPECT_TRUE(owned.is_owned());
  EXPECT_EQ(owned.view(), "custom_name");

  ErrorText copy = owned;
  // Copying an owned text duplicates the characters, whereas moving one leaves the source absent.
  EXPECT_NE(copy.view().data(), owned.view().data());
  EXPECT_EQ(copy.view(), "custom_name");
  ErrorText moved = std::move(copy);
  EXPECT_EQ(moved.view(), "custom_name");
  EXPECT_FALSE(copy.present());  // NOLINT(bugprone-use-after-move)
  moved = fixed;
  EXPECT_EQ(moved.view().data(), kStatic);
}

TEST(EvalError, WithLocation) {
  struct Case {
    ErrorText own;
    ErrorText fallback;
    const char* expected_operator;
    bool present;
  };
  // The error's own operator name wins over the fallback: `var` stays although `if` is offered.
  // The fallback fills in only for an absent name, and if both are absent the result is absent
  // too.
  const Case cases[] = {
      {ErrorText(), ErrorText(), "", false},
      {ErrorText(), ErrorText("if"), "if", true},
      {ErrorText(), ErrorText::owned("custom"), "custom", true},
      {ErrorText("var"), ErrorText("if"), "var", true},
  };
  for (const Case& c : cases) {
    EvalError e = type_error("t");
    // A path already in the error is replaced, not extended: 99 must be gone afterwards, with 3,
    // 2, 1 kept in the order given.
    e.path = {99};
    e.operator_name = c.own;
    std::vector<uint32_t> ids = {3, 2, 1};
    EvalError done = error_with_location(std::move(e), std::move(ids), c.fallback);
    EXPECT_EQ(done.path, (std::vector<uint32_t>{3, 2, 1}));
    EXPECT_EQ(done.operator_name.present(), c.present);
    EXPECT_EQ(done.operator_name.view(), c.expected_operator);
    if (c.fallback.is_owned() && c.present) {
      EXPECT_NE(done.operator_name.view().data(), c.fallback.view().data()) << "an owned fallback is copied";
    }
  }
}

TEST(EvalError, CatchValues) {
  struct Case {
    EvalError error;
    const char* type;
  };
  // For two kinds the type field isn't the display text. An invalid operator gives the fixed
  // `Unknown Operator`, even when its text was `my_custom_op`, and invalid arguments give their
  // bare text, such as `NaN`, without the prefix. The other rows match the kind's display text.
  const Case cases[] = {
      {invalid_operator_error("Unknown Operator"), "Unknown Operator"},
      {invalid_operator_error(ErrorText::owned("my_custom_op")), "Unknown Operator"},
      {invalid_arguments_error("Invalid Arguments"), "Invalid Arguments"},
      {invalid_arguments_error(ErrorText::owned("NaN")), "NaN"},
      {variable_not_found_error("a.b"), "Variable not found: a.b"},
      {budget_exceeded_error(5, 6), "Operation budget exceeded: 6 operations charged against a budget of 5"},
      {type_error("bad"), "Type error: bad"},
      {index_out_of_bounds_error(4, 2), "Index 4 out of bounds for array of length 2"},
      {custom_error(error_object_from_text("own text")), "own text"},
  };
  Arena arena;
  for (const Case& c : cases) {
    EvalError error = c.error;
    // Only the kind is handed on, so this name must not show up in the catch value.
    error.operator_name = "substr";
    const ArenaValue* v = error_to_catch_value(error.kind, arena);
    error = EvalError();  // the catch value outlives the error
    ASSERT_TRUE(v->is_object());
    ASSERT_EQ(v->object_size(), 1u);
    EXPECT_EQ(v->as_object()[0].key(), "type");
    ASSERT_TRUE(v->as_object()[0].value.is_string());
    EXPECT_EQ(v->as_object()[0].value.as_string(), c.type);
  }
}

TEST(EvalError, ThrownPayloadAndTensorErrors) {
  EvalError thrown = thrown_error(owned_object_with_string("type", "NaN"));
  EXPECT_EQ(thrown.type(), ErrorType::Thrown);
  const OwnedValue& v = thrown.kind.thrown_value();
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.as_object().size(), 1u);
  EXPECT_EQ(v.as_object()[0].key, "type");
  EXPECT_EQ(v.as_object()[0].value.as_string(), "NaN");
  EXPECT_EQ(eval_error_text(thrown), R"(Thrown: {"type":"NaN"})");
  // Taking the payload hands it to the caller and leaves null behind, the same answer that a kind
  // without a thrown value gives. Anything needed from the error's payload has to be read first.
  const OwnedValue taken = thrown.kind.take_thrown();
  EXPECT_TRUE(taken.is_object());
  EXPECT_TRUE(thrown.kind.thrown_value().is_null());
  EXPECT_TRUE(type_error("t").kind.thrown_value().is_null());

  // A tensor error has no kind of its own: it arrives as Custom, with the text that
  // tensor_error_fmt gives for it.
  const EvalError tensor = error_from_tensor_error(TensorError::unknown_dtype("f8"));
  EXPECT_EQ(tensor.type(), ErrorType::Custom);
  EXPECT_EQ(error_kind_text(tensor.kind), tensor_error_fmt(TensorError::unknown_dtype("f8")));
  const EvalError shared = tensor;  // copies share the error object
  EXPECT_EQ(shared.kind.custom_object(), tensor.kind.custom_object());
}

// Fails with a TypeError for anything outside '0' to '9'. Otherwise the distance from '0' is the
// digit, so '7' gives 7. The two functions below pass its error up.
Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(type_error("not a digit"));
  return c - '0';
}

Result<int> sum_two(char a, char b) {
  // The macro is used once with a declaration and once with an existing variable, as both forms
  // must work. It returns from the function on failure, so with 'y' first the second digit is
  // never parsed.
  KELDRA_TRY_ASSIGN(const int x, parse_digit(a));
  int y = 0;
  KELDRA_TRY_ASSIGN(y, parse_digit(b));
  return x + y;
}

Result<void> check_digit(char c) {
  // Drops the parsed digit and looks only for failure; the error has to carry over from
  // Result<int> to Result<void>.
  KELDRA_TRY(parse_digit(c));
  return {};
}

TEST(Result, PropagationMacros) {
  EXPECT_EQ(*sum_two('3', '4'), 7);
  const Result<int> bad = sum_two('3', 'x');
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(error_kind_text(bad.error().kind), "Type error: not a digit");
  EXPECT_FALSE(sum_two('y', '4').has_value());
  EXPECT_TRUE(check_digit('5').has_value());
  EXPECT_EQ(check_digit('z').error().type(), ErrorType::TypeError);
}

}  // namespace
}  // namespace keldra
