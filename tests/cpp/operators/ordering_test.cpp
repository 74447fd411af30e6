/*
 * Checks how the four ordering operators compare values, both through whole rules and by calling
 * order_values directly. The rule tables run on engines built from a configuration and compare the
 * outcome's text and, in places, the operations charged. The direct tests pass in cells that
 * include kinds a rule's JSON cannot spell, and look at the partial ordering that comes back. A
 * comparison that merely answers false is kept apart from one that ends in the NaN error, as
 * "unordered" is from "error" in the direct calls. The last test changes state on one shared
 * context, so its steps depend on their order.
 */
#include "rules/operators/comparison/ordering.h"

#include <gtest/gtest.h>

#include <cmath>

#include "operators/frames_fixture.h"
#include "operators/operator_fixture.h"
#include "value/datetime.h"
#include "value/tensor_convert.h"

namespace keldra {
namespace {

using namespace optest;

constexpr const char* kNaN = R"(Thrown: {"type":"NaN"})";

// The error text once an operator's name is attached: nan_in(">") gives the text above followed by
// " (in operator: >)".
std::string nan_in(const char* op) { return std::string(kNaN) + " (in operator: " + op + ")"; }

TEST(Ordering, Chains) {
  // A missing variable is made an error so that a row shows whether an operand was evaluated:
  // [2,1,absent] answers false because 2 < 1 already fails, while [1,2,absent] gets as far as the
  // third operand and reports it.
  const Engines e = engines(config_with([](EngineConfig& c) { c.missing_var = MissingVar::Error; }));
  expect_cases(e, {
                      {R"({"<":[1,2,3]})", "null", "true"},
                      {R"({"<":[1,3,2]})", "null", "false"},
                      {R"({"<":[1,5,3]})", "null", "false"},  // neighbours, not the first
                      {R"({"<=":[1,1,1]})", "null", "true"},
                      {R"({">":[3,2,1]})", "null", "true"},
                      {R"({">=":[2,2.0]})", "null", "true"},
                      {R"({">":[2,2.0]})", "null", "false"},
                      {R"({"<":[2,1,{"var":"absent"}]})", "{}", "false"},  // stops at the failing pair
                      {R"({"<":[1,2,{"var":"absent"}]})", "{}", "Variable not found: absent (in operator: var)"},
                      {R"({">":[1]})", "null", "Invalid arguments: Invalid Arguments (in operator: >)"},
                      {R"({"<=":[]})", "null", "Invalid arguments: Invalid Arguments (in operator: <=)"},
                  });
  struct Case {
    const char* rule;
    const char* data;
    uint64_t ops;
  };
  // The operator costs one operation, each variable evaluated one more, and literals nothing: 1 +
  // 3 = 4 when the chain reaches c, 3 when 2 < 1 ends it before c, and 2 for a single variable
  // beside 5 and 10.
  const Case charges[] = {
      {R"({"<":[{"var":"a"},{"var":"b"},{"var":"c"}]})", R"({"a":1,"b":2,"c":3})", 4},
      {R"({"<":[{"var":"a"},{"var":"b"},{"var":"c"}]})", R"({"a":2,"b":1,"c":3})", 3},
      {R"({"<":[{"var":"a"},5,10]})", R"({"a":2})", 2},
  };
  for (const Case& c : charges) EXPECT_EQ(run(e, c.rule, c.data).ops, c.ops) << c.rule;
  // Texts: the shorter of two per 64 bytes; a text against another kind,
  // which is read for its readings or as a number, whole.
  const auto texts = [](std::string_view a, std::string_view b) {
    // The texts are pasted in without escaping, so one holding a quote or a backslash would break
    // the JSON.
    return std::string(R"({"a":")") + std::string(a) + R"(","b":")" + std::string(b) + R"("})";
  };
  // The lengths show that the byte charge rounds down: 63 / 64 adds 0, 100 / 64 adds 1 and 200 /
  // 64 adds 3.
  const std::string x200(200, 'x'), x100(100, 'x'), x63(63, 'x');
  // 200 bytes that read as the number 1, so reading the whole text costs 3.
  const std::string zeros = std::string(199, '0') + "1";
  const std::string pair = R"({"<":[{"var":"a"},{"var":"b"}]})";
  // In each sum the first number is the operator with its variables, and the rest are byte
  // charges. In 1 <= a <= 2 the text belongs to both pairs and is charged in each, hence 2 + 3 +
  // 3. The date-time inside the object has 20 + 100 + 1 = 121 bytes and adds 1, while the 20-byte
  // text beside it adds nothing.
  const struct {
    std::string rule;
    std::string data;
    const char* text;
    uint64_t ops;
  } long_texts[] = {
      {pair, texts(x63, x200), "true", 3},
      {pair, texts(x100, x200), "true", 3 + 1},
      {pair, texts(x200, x200), "false", 3 + 3},
      {pair, texts("5d", zeros), "false", 3 + 3},  // the longer read to find that it is no duration
      {pair, texts("1d", std::string(198, '0') + "2d"), "true", 3 + 3},
      {R"({">":[{"var":"a"},1]})", texts(zeros, ""), "false", 2 + 3},
      {R"({"<=":[1,{"var":"a"},2]})", texts(zeros, ""), "true", 2 + 3 + 3},
      {R"({"<":[{"var":"a"},{"var":"d"}]})",
       R"({"a":"2023-01-01T00:00:00Z","d":{"datetime":"2024-01-01T00:00:00.)" + std::string(100, '0') + R"(Z"}})",
       "true", 3 + 1},  // the object's text
  };
  for (const auto& c : long_texts) {
    const Outcome out = run(e, c.rule, c.data);
    EXPECT_EQ(out.text, c.text) << c.rule;
    EXPECT_EQ(out.ops, c.ops) << c.rule;
  }
  // The full run needs 3 + 3 = 6 operations, so with a budget of 5 the charge for the texts fails
  // the run instead of letting it answer false.
  EXPECT_EQ(run(e, pair, texts(x200, x200), 5).error.type(), ErrorType::BudgetExceeded);
  // The single argument of a refused call is never evaluated.
  const CompiledProgram p = compile(R"({">":[{"var":"absent"}]})", e.plain);
  // The root is evaluated directly on a frame here, so that the context's counter can be read
  // afterwards.
  Frames f("{}", false);
  EXPECT_EQ(f.text(p.root, e.plain), "Invalid arguments: Invalid Arguments (in operator: >)");
  // The one operation is the operator's own; evaluating the variable would have added another.
  EXPECT_EQ(f.ctx().op_count, 1u);
}

TEST(Ordering, PairRules) {
  const Engines e = engines();
  // The value d is 10:00 at +01:00, which is 09:00Z, so its >= row below holds by equality. The
  // value t is one day, and bad wraps a text that is no date-time, which leads to the NaN error.
  const char* data =
      R"({"d":{"datetime":"2024-01-01T10:00:00+01:00"},"t":{"timestamp":"1d"},"o":{"k":1},"bad":{"datetime":"x"}})";
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. Against a float it is compared
  // exactly and is greater; against a text both sides become doubles, round to 2^53 and are equal.
  // Two plain texts go by bytes, so "10" is below "9", while 10 against "9" is compared as
  // numbers. A date-time text against a duration text also goes by bytes, and '2' is above '1'.
  expect_cases(e, {
                      // numbers exactly, texts by bytes
                      {R"({">":[9007199254740993,9007199254740992.0]})", "null", "true"},
                      {R"({">":[9007199254740993,"9007199254740992"]})", "null", "false"},  // as doubles
                      {R"({">":["10","9"]})", "null", "false"},
                      {R"({">":[10,"9"]})", "null", "true"},
                      {R"({"<":["Z","a"]})", "null", "true"},
                      {R"({"<":["ab","abc"]})", "null", "true"},
                      {R"({"<":["é","z"]})", "null", "false"},  // UTF-8 bytes above ASCII
                      {R"({">":[10,"abc"]})", "null", nan_in(">")},
                      {R"({"<":["abc",10]})", "null", nan_in("<")},
                      {R"({"<":["abc",null]})", "null", "false"},
                      {R"({"<":["abc",true]})", "null", "false"},
                      {R"({"<":["5",10]})", "null", "true"},
                      {R"({"<":["+5",".6e1"]})", "null", "true"},  // two texts never compare as numbers
                      // the default coercion
                      {R"({">":[5,""]})", "null", "true"},
                      {R"({">":[1,null]})", "null", "true"},
                      {R"({">":[true,false]})", "null", "true"},
                      {R"({">=":[null,null]})", "null", "true"},
                      {R"({"<":[null,"1"]})", "null", "true"},
                      // arrays and objects reach the NaN error
                      {R"({"<":[[1],2]})", "null", nan_in("<")},
                      {R"({"<":[[],[]]})", "null", nan_in("<")},
                      {R"({"<":[{"var":"o"},1]})", data, nan_in("<")},
                      {R"({"<":[{"var":"o"},{"var":"o"}]})", data, nan_in("<")},
                      // date-times and durations
                      {R"({"<":["2024-01-01T10:00:00+02:00","2024-01-01T09:00:00Z"]})", "null", "true"},
                      {R"({">":["2024-01-01T10:00:00Z","2024-01-01T09:00:00Z"]})", "null", "true"},
                      {R"({">":["2024-13-01T10:00:00Z","2024-12-01T10:00:00Z"]})", "null", "true"},  // same shape: bytes
                      {R"({">=":["2024-01-01T09:00:00Z",{"var":"d"}]})", data, "true"},
                      {R"({">":[{"var":"t"},"2h"]})", data, "true"},
                      {R"({"<":[{"var":"d"},"1d"]})", data, nan_in("<")},
                      {R"({"<":[{"var":"bad"},"2024-01-01T09:00:00Z"]})", data, nan_in("<")},
                      {R"({">":["1d","23h"]})", "null", "true"},  // 1 day against 23 hours
                      {R"({"<":["2024-01-01","2024-01-02"]})", "null", "true"},  // dates alone: bytes
                      {R"({"<":["2024-01-01T00:00:00Z","1d"]})", "null", "false"},
                      {R"({">":["2024-01-01T00:00:00Z","1d"]})", "null", "true"},
                      {R"({"<":["2024-01-01T00:00:00Z",5]})", "null", nan_in("<")},
                      {R"({"<":["1d",5]})", "null", nan_in("<")},
                      // signed texts are not read as durations: bytes decide
                      {R"({"<":["-2d:0h:0m:0s","-1d:0h:0m:0s"]})", "null", "false"},
                  });
}

// Each row changes a single setting. With null_to_zero off, 1 > null turns from the default's true
// into a plain false, not an error, whereas an empty string that may not be read as zero raises
// the NaN error.
TEST(Ordering, CoercionSettings) {
  struct Case {
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*edit)(EngineConfig&);
    const char* rule;
    // Owns its text, because nan_in returns a temporary string and a pointer into it would dangle
    // once the table is built.
    std::string expect;
  };
  const Case cases[] = {
      {[](EngineConfig& c) { c.numeric_coercion.reject_non_numeric = true; }, R"({">":[5,""]})", nan_in(">")},
      {[](EngineConfig& c) { c.numeric_coercion.reject_non_numeric = true; }, R"({">":[1,null]})", "false"},
      {[](EngineConfig& c) { c.numeric_coercion.reject_non_numeric = true; }, R"({">":[true,false]})", "false"},
      {[](EngineConfig& c) { c.numeric_coercion.reject_non_numeric = true; }, R"({">":["6",5]})", "true"},
      {[](EngineConfig& c) { c.numeric_coercion.null_to_zero = false; }, R"({">":[1,null]})", "false"},
      {[](EngineConfig& c) { c.numeric_coercion.bool_to_number = false; }, R"({">":[2,true]})", "false"},
      {[](EngineConfig& c) { c.numeric_coercion.empty_string_to_zero = false; }, R"({">":[5,""]})", nan_in(">")},
  };
  for (const Case& c : cases) EXPECT_EQ(run(engines(config_with(c.edit)), c.rule).text, c.expect) << c.rule;
}

// Failure is tested first, since a failed result holds no ordering to dereference.
std::string order_text(const ArenaValue& a, const ArenaValue& b, EvalContext& ctx) {
  Result<std::partial_ordering> r = order_values(a, b, default_engine_config(), ctx);
  if (!r) return "error";
  if (*r == std::partial_ordering::less) return "less";
  if (*r == std::partial_ordering::greater) return "greater";
  if (*r == std::partial_ordering::equivalent) return "equal";
  return "unordered";
}

TEST(Ordering, ValuesOfTheSystemsOwnKinds) {
  Frames f("null", false);
  const ArenaValue dt = ArenaValue::datetime(*parse_datetime("2024-01-01T10:00:00Z"));
  const ArenaValue day = ArenaValue::duration(*parse_duration("1d"));
  // The result must be checked before value() is taken from it below, hence the ASSERT.
  auto view = tensor_from_nested(*f.value("[1]"), DType::U8, f.arena());
  ASSERT_TRUE(view.has_value());
  // The view is placed in the arena of f, so it stays alive while the table's rows use it.
  const ArenaValue tensor = ArenaValue::tensor(f.arena().make<TensorView>(view.value()));
  const ArenaValue nan = ArenaValue::float64(std::nan(""));
  struct Case {
    ArenaValue a;
    ArenaValue b;
    const char* expect;
  };
  // The equal rows meet by conversion: 12:00 at +02:00 is 10:00Z, and 86400s is one day, while 25h
  // exceeds the day's 24 hours. A date-time, duration or tensor beside a number, null or text it
  // cannot be matched with is unordered, but beside an array or an object that wraps nothing it is
  // an error.
  const Case cases[] = {
      {dt, *f.value(R"("2024-01-01T11:00:00Z")"), "less"},
      {dt, *f.value(R"("2024-01-01T12:00:00+02:00")"), "equal"},
      {dt, *f.value(R"({"datetime":"2024-01-01T09:00:00Z"})"), "greater"},
      {dt, day, "unordered"},
      {dt, ArenaValue::integer(1), "unordered"},
      {dt, *f.value(R"("abc")"), "unordered"},
      {dt, *f.value("[1]"), "error"},
      {day, *f.value(R"("25h")"), "less"},
      {day, *f.value(R"({"timestamp":"86400s"})"), "equal"},
      {day, *f.value(R"("2024-01-01T00:00:00Z")"), "unordered"},  // reads as a date-time, not a duration
      {day, ArenaValue::null(), "unordered"},
      {tensor, ArenaValue::integer(1), "unordered"},
      {tensor, *f.value(R"("1")"), "unordered"},
      {tensor, dt, "unordered"},
      {tensor, tensor, "unordered"},
      {tensor, *f.value("{}"), "error"},
      {nan, ArenaValue::integer(1), "unordered"},
      {nan, nan, "unordered"},
      {ArenaValue::float64(-0.0), ArenaValue::integer(0), "equal"},
      {*f.value("1e400"), ArenaValue::integer(1), "greater"},  // the JSON reader's infinity
  };
  for (const Case& c : cases) {
    EXPECT_EQ(order_text(c.a, c.b, f.ctx()), c.expect) << json_text(c.a) << " vs " << json_text(c.b);
    // Swapping the operands must swap less and greater and leave equal, unordered and error as
    // they are. The string_view makes the test compare characters, where two plain pointers would
    // compare addresses.
    const char* mirrored = std::string_view(c.expect) == "less"      ? "greater"
                           : std::string_view(c.expect) == "greater" ? "less"
                                                                     : c.expect;
    EXPECT_EQ(order_text(c.b, c.a, f.ctx()), mirrored) << json_text(c.b) << " vs " << json_text(c.a);
  }
}

// The same pair, [1] against 2, fails three times on one context; what changes is whether the
// thrown value travels in the error or waits in pending_thrown.
TEST(Ordering, TheNaNErrorInsideTry) {
  Frames f("null", false);
  const ArenaValue* list = f.value("[1]");
  const ArenaValue two = ArenaValue::integer(2);
  // Outside `try`: the error carries {"type":"NaN"}.
  Result<std::partial_ordering> outside = order_values(*list, two, default_engine_config(), f.ctx());
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().type(), ErrorType::Thrown);
  EXPECT_EQ(json_text(outside.error().kind.thrown_value()), R"({"type":"NaN"})");
  EXPECT_EQ(f.ctx().pending_thrown, nullptr);
  // Inside, without a tracer: the static value waits for the handler.
  f.ctx().try_depth = 1;
  Result<std::partial_ordering> inside = order_values(*list, two, default_engine_config(), f.ctx());
  ASSERT_FALSE(inside.has_value());
  // The error's own value is null here, so code that reads only the error would miss the thrown
  // object.
  EXPECT_TRUE(inside.error().kind.thrown_value().is_null());
  // Compares addresses: the pending value is the shared static object itself, not an equal copy.
  EXPECT_EQ(f.ctx().pending_thrown, static_nan_object());
  // With a tracer the error carries the value itself.
  f.ctx().pending_thrown = nullptr;
  // The callbacks do nothing, as it is the presence of a tracer that matters. The try_depth is
  // still 1, so the tracer is the only difference from the previous call.
  struct Silent final : TraceRecorder {
    void begin_node(const ArenaValue&) override {}
    void end_node(uint32_t, const Result<const ArenaValue*>&) override {}
  } tracer;
  f.ctx().tracer = &tracer;
  Result<std::partial_ordering> traced = order_values(*list, two, default_engine_config(), f.ctx());
  // Detached before the assertions: a failing ASSERT_FALSE returns at once, and the local tracer
  // is destroyed before f.
  f.ctx().tracer = nullptr;
  ASSERT_FALSE(traced.has_value());
  EXPECT_EQ(json_text(traced.error().kind.thrown_value()), R"({"type":"NaN"})");
  EXPECT_EQ(f.ctx().pending_thrown, nullptr);
}

}  // namespace
}  // namespace keldra
