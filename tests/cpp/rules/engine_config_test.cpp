/*
 * Checks how an engine's settings are read from JSON and what they do. The reader starts from a
 * preset, lays the other keys over it and answers either a config or a configuration error with an
 * exact message; the tests pin the presets, the accepted values and the messages. The second half
 * covers is_truthy under each evaluator and the fingerprint that tells configs apart. A custom
 * predicate enters the fingerprint by its identity as an object, so two predicates of the same
 * class count as different.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "rules/engine/engine_config.h"

namespace keldra {
namespace {

// Reads a text that must be accepted. On an error the test is marked as failed with the message,
// and the default config is returned so that the remaining checks can still run.
EngineConfig read(std::string_view text) {
  auto r = engine_config_from_json(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : eval_error_text(r.error()));
  return r ? *r : EngineConfig();
}

// Compares field by field so that a failure names the field. Truthiness is compared by kind alone,
// so two configs with different custom predicates would pass as equal. A setting added to
// EngineConfig is not covered until it gets a line here.
void expect_same(const EngineConfig& a, const EngineConfig& b, std::string_view what) {
  EXPECT_EQ(a.ops_budget, b.ops_budget) << what;
  EXPECT_EQ(a.truthy_evaluator.kind, b.truthy_evaluator.kind) << what;
  EXPECT_EQ(a.numeric_coercion.empty_string_to_zero, b.numeric_coercion.empty_string_to_zero) << what;
  EXPECT_EQ(a.numeric_coercion.null_to_zero, b.numeric_coercion.null_to_zero) << what;
  EXPECT_EQ(a.numeric_coercion.bool_to_number, b.numeric_coercion.bool_to_number) << what;
  EXPECT_EQ(a.numeric_coercion.reject_non_numeric, b.numeric_coercion.reject_non_numeric) << what;
  EXPECT_EQ(a.max_recursion_depth, b.max_recursion_depth) << what;
  EXPECT_EQ(a.loose_equality_errors, b.loose_equality_errors) << what;
  EXPECT_EQ(a.missing_var, b.missing_var) << what;
  EXPECT_EQ(a.arithmetic_nan_handling, b.arithmetic_nan_handling) << what;
  EXPECT_EQ(a.division_by_zero, b.division_by_zero) << what;
}

TEST(EngineConfig, Presets) {
  struct Case {
    const char* text;
    // Given as an aggregate, so the four flags follow the declaration order of NumericCoercion.
    // The last one is reject_non_numeric, the only flag that the strict preset turns on.
    NumericCoercion coercion;
    bool loose_equality_errors;
    NanHandling nan;
    DivisionByZero division;
  };
  const Case cases[] = {
      {R"({})", {true, true, true, false}, true, NanHandling::ThrowError, DivisionByZero::ReturnSaturated},
      {R"({"preset":"default"})", {true, true, true, false}, true, NanHandling::ThrowError,
       DivisionByZero::ReturnSaturated},
      {R"({"preset":"safe_arithmetic"})", {true, true, true, false}, false, NanHandling::IgnoreValue,
       DivisionByZero::ReturnNull},
      {R"({"preset":"strict"})", {false, false, false, true}, true, NanHandling::ThrowError,
       DivisionByZero::ThrowError},
  };
  for (const Case& c : cases) {
    // Starts from the default config, so expect_same also proves that no preset touches the
    // budget, the truthiness, the recursion depth or missing_var.
    EngineConfig expected;
    expected.numeric_coercion = c.coercion;
    expected.loose_equality_errors = c.loose_equality_errors;
    expected.arithmetic_nan_handling = c.nan;
    expected.division_by_zero = c.division;
    expect_same(read(c.text), expected, c.text);
  }
  expect_same(default_engine_config(), EngineConfig(), "the default is the default preset");
  // The checks above compare the default with itself for these four fields, so their actual values
  // are pinned here.
  const EngineConfig d = default_engine_config();
  EXPECT_FALSE(d.ops_budget.has_value());
  EXPECT_EQ(d.truthy_evaluator.kind, TruthyEvaluator::Kind::Javascript);
  EXPECT_EQ(d.max_recursion_depth, 256u);
  EXPECT_EQ(d.missing_var, MissingVar::Null);
}

TEST(EngineConfig, AcceptedKeys) {
  // A nested object changes only the flags it names: null_to_zero is turned on while the other
  // three, and the division setting, stay as strict has them.
  EngineConfig c = read(R"({"preset": "strict", "numeric_coercion": {"null_to_zero": true}})");
  EXPECT_FALSE(c.numeric_coercion.empty_string_to_zero);
  EXPECT_TRUE(c.numeric_coercion.null_to_zero);
  EXPECT_FALSE(c.numeric_coercion.bool_to_number);
  EXPECT_TRUE(c.numeric_coercion.reject_non_numeric);
  EXPECT_EQ(c.division_by_zero, DivisionByZero::ThrowError);

  expect_same(read(R"({"numeric_coercion": {}})"), EngineConfig(), "empty coercion");
  expect_same(read(R"({"ops_budget": null})"), EngineConfig(), "null budget");

  // One is the smallest budget accepted, and the next check takes the largest unsigned 64-bit
  // value. A null budget means that there is no limit value at all, not a budget of zero.
  EXPECT_EQ(read(R"({"ops_budget": 1})").ops_budget, std::optional<uint64_t>(1));
  EXPECT_EQ(read(R"({"ops_budget": 18446744073709551615})").ops_budget,
            std::optional<uint64_t>(std::numeric_limits<uint64_t>::max()));
  EXPECT_FALSE(read(R"({"ops_budget": 7, "ops_budget": null})").ops_budget.has_value()) << "the last value wins";
  // The recursion depth takes the full unsigned 32-bit range except 0, and has no null form.
  EXPECT_EQ(read(R"({"max_recursion_depth": 4294967295})").max_recursion_depth, 4294967295u);
  EXPECT_EQ(read(R"({"max_recursion_depth": 1})").max_recursion_depth, 1u);

  // Sets every key but the preset and the budget in one text, with the nested flags in a mixed
  // order, to show that the order of writing does not matter.
  c = read(R"({"truthy_evaluator": "python", "loose_equality_errors": false, "missing_var": "error",
               "arithmetic_nan_handling": "coerce_to_zero", "division_by_zero": "return_infinity",
               "numeric_coercion": {"bool_to_number": false, "empty_string_to_zero": false,
                                    "reject_non_numeric": true, "null_to_zero": false}})");
  EXPECT_EQ(c.truthy_evaluator.kind, TruthyEvaluator::Kind::Python);
  EXPECT_FALSE(c.loose_equality_errors);
  EXPECT_EQ(c.missing_var, MissingVar::Error);
  EXPECT_EQ(c.arithmetic_nan_handling, NanHandling::CoerceToZero);
  EXPECT_EQ(c.division_by_zero, DivisionByZero::ReturnInfinity);
  EXPECT_EQ(c.numeric_coercion.bool_to_number, false);
  EXPECT_EQ(c.numeric_coercion.reject_non_numeric, true);

  struct Word {
    const char* text;
    // The enumerator's number. Comparing numbers lets one table serve four enum types, and it
    // fails when enumerators are reordered.
    int stored;
  };
  const Word words[] = {
      {R"({"truthy_evaluator":"javascript"})", 0},       {R"({"truthy_evaluator":"strict_boolean"})", 2},
      {R"({"arithmetic_nan_handling":"throw_error"})", 0}, {R"({"arithmetic_nan_handling":"ignore_value"})", 1},
      {R"({"arithmetic_nan_handling":"return_null"})", 3}, {R"({"division_by_zero":"return_saturated"})", 0},
      {R"({"division_by_zero":"throw_error"})", 1},        {R"({"division_by_zero":"return_null"})", 2},
      {R"({"missing_var":"null"})", 0},
  };
  for (const Word& w : words) {
    const EngineConfig r = read(w.text);
    const std::string_view t = w.text;
    // The field to read is picked by a piece of the key found in the text. The order of these
    // tests matters little today because no row contains two of the pieces; a new row must keep to
    // that or it will be compared with the wrong field.
    const int stored = t.find("truthy") != std::string_view::npos ? static_cast<int>(r.truthy_evaluator.kind)
                       : t.find("nan") != std::string_view::npos  ? static_cast<int>(r.arithmetic_nan_handling)
                       : t.find("division") != std::string_view::npos ? static_cast<int>(r.division_by_zero)
                                                                      : static_cast<int>(r.missing_var);
    EXPECT_EQ(stored, w.stored) << w.text;
  }
}

TEST(EngineConfig, Messages) {
  struct Case {
    std::string_view text;
    const char* message;
  };
  // Besides the wording, the rows fix which error is reported when there are several. Byte order
  // puts capitals first, so "Preset" is reported before "missing_var", and within numeric_coercion
  // "bool_to_number" comes before "reject_non_numeric" although it is written later. Integers must
  // be written as integers: 5.0, 1e3 and -0 are refused like 1.5. Words are matched with their
  // case, so "Strict" is unknown.
  const Case cases[] = {
      {"{", "config is not valid JSON: json parse error at byte 1: unexpected end of input"},
      {"", "config is not valid JSON: json parse error at byte 0: unexpected end of input"},
      {"[]", "config must be a JSON object"},
      {"5", "config must be a JSON object"},
      {"null", "config must be a JSON object"},
      {R"("default")", "config must be a JSON object"},
      // "preset" comes first.
      {R"({"preset": null})", R"(config key "preset" must be a string)"},
      {R"({"preset": "x"})", R"(unknown preset "x" (expected "default", "safe_arithmetic", or "strict"))"},
      {R"({"preset": "Strict"})", R"(unknown preset "Strict" (expected "default", "safe_arithmetic", or "strict"))"},
      {R"({"arithmetic_nan_handling": 5, "preset": "x"})",
       R"(unknown preset "x" (expected "default", "safe_arithmetic", or "strict"))"},
      // Then the other keys in byte order; the first failure wins.
      {R"({"division_by_zero": 1, "zzz": 1})", R"(config key "division_by_zero" must be a string)"},
      {R"({"division_by_zero": 1, "aaa": 1})", R"(unknown config key "aaa")"},
      {R"({"missing_var": 1, "Preset": 1})", R"(unknown config key "Preset")"},
      {R"({"ops_budget": 0})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"ops_budget": -1})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"ops_budget": 1.5})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"ops_budget": 1e3})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"ops_budget": 5.0})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"ops_budget": -0})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"ops_budget": 18446744073709551616})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"ops_budget": "5"})", R"(config key "ops_budget" must be a positive integer or null)"},
      {R"({"max_recursion_depth": 0})",
       R"(config key "max_recursion_depth" must be an integer between 1 and 4294967295)"},
      {R"({"max_recursion_depth": 4294967296})",
       R"(config key "max_recursion_depth" must be an integer between 1 and 4294967295)"},
      {R"({"max_recursion_depth": 5e0})",
       R"(config key "max_recursion_depth" must be an integer between 1 and 4294967295)"},
      {R"({"max_recursion_depth": null})",
       R"(config key "max_recursion_depth" must be an integer between 1 and 4294967295)"},
      {R"({"truthy_evaluator": true})", R"(config key "truthy_evaluator" must be a string)"},
      {R"({"truthy_evaluator": "custom"})",
       R"(unknown truthy_evaluator "custom" (expected "javascript", "python", or "strict_boolean"; custom evaluators can only be installed from host code))"},
      {R"({"numeric_coercion": []})", R"(config key "numeric_coercion" must be an object)"},
      {R"({"numeric_coercion": {"zero": true}})", R"(unknown numeric_coercion key "zero")"},
      {R"({"numeric_coercion": {"null_to_zero": 1}})", R"(config key "null_to_zero" must be a boolean)"},
      {R"({"numeric_coercion": {"reject_non_numeric": 1, "bool_to_number": "x"}})",
       R"(config key "bool_to_number" must be a boolean)"},
      {R"({"numeric_coercion": {"null_to_zero": 1, "a": true}})", R"(unknown numeric_coercion key "a")"},
      {R"({"loose_equality_errors": "yes"})", R"(config key "loose_equality_errors" must be a boolean)"},
      {R"({"missing_var": 1})", R"(config key "missing_var" must be a string)"},
      {R"({"missing_var": "undefined"})", R"(unknown missing_var "undefined" (expected "null" or "error"))"},
      {R"({"arithmetic_nan_handling": "Throw_Error"})",
       R"(unknown arithmetic_nan_handling "Throw_Error" (expected "throw_error", "ignore_value", "coerce_to_zero", or "return_null"))"},
      {R"({"division_by_zero": "infinity"})",
       R"(unknown division_by_zero "infinity" (expected "return_saturated", "throw_error", "return_null", or "return_infinity"))"},
      // Keys and words are quoted with escapes.
      {R"({"a\"b": 1})", R"(unknown config key "a\"b")"},
      {R"({"a\\b\u0001\n\u0000": 1})", R"(unknown config key "a\\b\u{1}\n\0")"},
      {R"({"caf\u00e9\u0301": 1})", "unknown config key \"caf\xC3\xA9\\u{301}\""},
      {R"({"missing_var": "\t"})", R"(unknown missing_var "\t" (expected "null" or "error"))"},
  };
  for (const Case& c : cases) {
    auto r = engine_config_from_json(c.text);
    // Has to stop the test, since r holds no error to look at when the text was accepted.
    ASSERT_FALSE(r.has_value()) << c.text;
    const EvalError& e = r.error();
    EXPECT_EQ(e.type(), ErrorType::ConfigurationError) << c.text;
    EXPECT_EQ(e.kind.text(), c.message) << c.text;
    // A config error arises before any rule exists, so it carries neither a node path nor an
    // operator.
    EXPECT_TRUE(e.path.empty());
    EXPECT_FALSE(e.operator_name.present());
    EXPECT_EQ(eval_error_text(e), std::string("Configuration error: ") + c.message);
  }
}

// Answers by type alone, which contradicts the built-in evaluators on purpose: an empty string is
// true and the boolean true is false. A result that matches it can therefore not have come from a
// built-in rule.
class RecordingPredicate final : public TruthyPredicate {
 public:
  bool test(const OwnedValue& v) const override {
    ++calls;
    return v.is_string();
  }
  // Mutable because test() is const in the interface. It is a plain int, so one predicate must not
  // be shared between threads.
  mutable int calls = 0;
};

TEST(Truthiness, ByEvaluator) {
  // A shape of 2 by 0 has no elements, which makes the tensor falsy under all three evaluators.
  const uint64_t zero_dim[] = {2, 0};
  // The array has one entry only because C++ has no empty arrays; the view is given rank 0. Such a
  // tensor is a single element and is truthy whatever that element holds.
  const uint64_t no_dims[] = {0};
  const uint8_t byte[8] = {1};
  const TensorView empty_tensor{zero_dim, 2, byte, 0, DType::U8};
  const TensorView scalar_tensor{no_dims, 0, byte, 1, DType::U8};
  // Backs both the empty and the one-element array, as entry below does for objects. The empty
  // cases thus have a valid pointer and length 0, so it is the length that decides.
  const ArenaValue item = ArenaValue::integer(0);
  const ObjectEntry entry("k", ArenaValue::null());

  struct Case {
    const char* name;
    ArenaValue value;
    bool javascript, python, strict_boolean;
  };
  // The evaluators part in two places. NaN is false for javascript and true for the other two.
  // Strict boolean treats zeros, the empty string, and the empty array and object as true; it is
  // false only for null, false and the tensor without elements. A container's contents do not
  // count: [0] is true everywhere.
  const Case cases[] = {
      {"null", ArenaValue::null(), false, false, false},
      {"false", ArenaValue::boolean(false), false, false, false},
      {"true", ArenaValue::boolean(true), true, true, true},
      {"0", ArenaValue::integer(0), false, false, true},
      {"-7", ArenaValue::integer(-7), true, true, true},
      {"0.0", ArenaValue::float64(0.0), false, false, true},
      {"-0.0", ArenaValue::float64(-0.0), false, false, true},
      {"NaN", ArenaValue::float64(std::nan("")), false, true, true},
      {"0.5", ArenaValue::float64(0.5), true, true, true},
      {"\"\"", ArenaValue::string(""), false, false, true},
      {"\"a\"", ArenaValue::string("a"), true, true, true},
      {"[]", ArenaValue::array(&item, 0), false, false, true},
      {"[0]", ArenaValue::array(&item, 1), true, true, true},
      {"{}", ArenaValue::object(&entry, 0), false, false, true},
      {"{k}", ArenaValue::object(&entry, 1), true, true, true},
      {"datetime", ArenaValue::datetime(DateTimeValue{}), true, true, true},
      {"zero duration", ArenaValue::duration(Duration{0, 0}), true, true, true},
      {"tensor with a zero dimension", ArenaValue::tensor(&empty_tensor), false, false, true},
      {"rank-0 tensor", ArenaValue::tensor(&scalar_tensor), true, true, true},
  };
  // The first config is left as it is, since javascript is the default evaluator.
  EngineConfig js, py, strict;
  py.truthy_evaluator = TruthyEvaluator::of(TruthyEvaluator::Kind::Python);
  strict.truthy_evaluator = TruthyEvaluator::of(TruthyEvaluator::Kind::StrictBoolean);
  for (const Case& c : cases) {
    EXPECT_EQ(is_truthy(c.value, js), c.javascript) << c.name;
    EXPECT_EQ(is_truthy(c.value, py), c.python) << c.name;
    EXPECT_EQ(is_truthy(c.value, strict), c.strict_boolean) << c.name;
  }

  auto predicate = std::make_shared<RecordingPredicate>();
  EngineConfig custom;
  custom.truthy_evaluator = TruthyEvaluator::with_predicate(predicate);
  // These three values get the opposite or the same answer as javascript would give: "" turns
  // true, true turns false and null stays false. The call count then shows that even null was
  // passed to the predicate and not settled beforehand.
  EXPECT_TRUE(is_truthy(ArenaValue::string(""), custom));
  EXPECT_FALSE(is_truthy(ArenaValue::boolean(true), custom));
  EXPECT_FALSE(is_truthy(ArenaValue::null(), custom));
  EXPECT_EQ(predicate->calls, 3) << "the predicate decides every value";
}

TEST(Fingerprint, CoversTheFieldsProgramsDependOn) {
  const EngineConfig base;
  const uint64_t fp = config_fingerprint(base);
  EXPECT_EQ(config_fingerprint(EngineConfig()), fp);

  // All three fields are changed at once; if any of them entered the hash, the result would differ
  // from the base.
  EngineConfig ignored = base;
  ignored.ops_budget = 10;
  ignored.max_recursion_depth = 3;
  ignored.missing_var = MissingVar::Error;
  EXPECT_EQ(config_fingerprint(ignored), fp) << "budget, depth and missing_var are not part of it";

  // Applies one change to a fresh copy of the base, so each variant differs from it in exactly one
  // field.
  auto changed = [&](auto change) {
    EngineConfig c = base;
    change(c);
    return config_fingerprint(c);
  };
  const uint64_t variants[] = {
      changed([](EngineConfig& c) { c.arithmetic_nan_handling = NanHandling::ReturnNull; }),
      changed([](EngineConfig& c) { c.division_by_zero = DivisionByZero::ReturnNull; }),
      changed([](EngineConfig& c) { c.loose_equality_errors = false; }),
      changed([](EngineConfig& c) { c.truthy_evaluator = TruthyEvaluator::of(TruthyEvaluator::Kind::Python); }),
      changed([](EngineConfig& c) { c.numeric_coercion.empty_string_to_zero = false; }),
      changed([](EngineConfig& c) { c.numeric_coercion.null_to_zero = false; }),
      changed([](EngineConfig& c) { c.numeric_coercion.bool_to_number = false; }),
      changed([](EngineConfig& c) { c.numeric_coercion.reject_non_numeric = true; }),
  };
  // Compares each variant with the base and with those before it, 8 + 28 = 36 comparisons. The
  // pairs matter for the boolean flags: hashing only how many are set would pass against the base
  // and fail here, as the three coercion flags turned off would look alike.
  for (size_t i = 0; i < std::size(variants); ++i) {
    EXPECT_NE(variants[i], fp) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(variants[i], variants[j]) << i << " " << j;
  }

  // Both predicates stay alive to the end of the test and behave the same, so only their identity
  // can separate the fingerprints of a and c.
  auto p1 = std::make_shared<RecordingPredicate>();
  auto p2 = std::make_shared<RecordingPredicate>();
  EngineConfig a = base, b = base, c = base;
  a.truthy_evaluator = TruthyEvaluator::with_predicate(p1);
  b.truthy_evaluator = TruthyEvaluator::with_predicate(p1);
  c.truthy_evaluator = TruthyEvaluator::with_predicate(p2);
  // Two separate evaluators around the same predicate must agree, so the hash may not depend on
  // the evaluator or the shared pointer that wraps it.
  EXPECT_EQ(config_fingerprint(a), config_fingerprint(b)) << "one predicate object";
  EXPECT_NE(config_fingerprint(a), config_fingerprint(c)) << "another predicate object";
  EXPECT_NE(config_fingerprint(a), fp);
  EXPECT_NE(p1->serial(), p2->serial());
}

TEST(Fingerprint, PredicateIdentityIsNeverReused) {
  uint64_t first_serial;
  {
    auto p = std::make_shared<RecordingPredicate>();
    // The number is copied out because the predicate is destroyed at the end of this block.
    first_serial = p->serial();
  }
  // A new predicate may well reuse the freed address; it never reuses the serial.
  auto q = std::make_shared<RecordingPredicate>();
  // Stronger than being different: serials grow, so a later predicate cannot take the number of
  // one that is gone. Without this, a config with a new predicate could get the fingerprint of an
  // old one.
  EXPECT_GT(q->serial(), first_serial);
}

}  // namespace
}  // namespace keldra
