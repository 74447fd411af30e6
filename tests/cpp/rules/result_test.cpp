/*
 * Checks that errors and values survive the conversions between result types. A chain of small
 * helpers passes one error from EvalResult through Result<bool> and Result<void> back to
 * EvalResult, each returning early on failure.
 */
#include <gtest/gtest.h>

#include "rules/eval/eval_node.h"

namespace keldra {
namespace {

EvalResult failing() { return unexpected(type_error("boom")); }

Result<bool> through_bool() {
  KELDRA_TRY_ASSIGN(const ArenaValue* v, failing());
  return v != nullptr;
}

Result<void> through_void() {
  KELDRA_TRY(through_bool());
  return {};
}

EvalResult back_to_value() {
  KELDRA_TRY(through_void());
  return static_null();
}

TEST(Result, AnErrorCrossesEveryResultTypeUnchanged) {
  EvalResult r = back_to_value();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().type(), ErrorType::TypeError);
  EXPECT_EQ(r.error().kind.text(), "boom");
  // None of the hops may attach an operator name to the error.
  EXPECT_FALSE(r.error().operator_name.present());
}

TEST(Result, AWordCarriesAValueOrAnErrorAndGivesItBack) {
  EvalResult value = EvalResult::from_word(EvalResult(static_true()).into_word());
  ASSERT_TRUE(value.has_value());
  // Compares pointers: the very same node must come back.
  EXPECT_EQ(*value, static_true());

  EvalResult error = EvalResult::from_word(failing().into_word());
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error_kind_text(error.error().kind), "Type error: boom");
}

}  // namespace
}  // namespace keldra
