/*
 * Checks the helpers operators use to read their arguments: whole numbers, the charge for bytes,
 * the text of a value, the measured length of a container's text, and the walk over argument
 * nodes. Most tests are tables whose expected column is plain text, so a value and a failure can
 * be compared in the same way. Frames supplies the context, the arena and values parsed from JSON;
 * Call supplies compiled argument nodes and the engine they run with.
 */
#include "rules/operators/arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "operators/frames_fixture.h"
#include "operators/operator_fixture.h"

namespace keldra {
namespace {

using optest::Frames;

// Puts the number and the failure into one string for the table. The switch has no default, so a
// compiler can warn when a new failure kind is not handled.
std::string whole_text(const Expected<int64_t, WholeNumberFailure>& r) {
  if (r) return std::to_string(*r);
  switch (r.error()) {
    case WholeNumberFailure::NotANumber: return "not a number";
    case WholeNumberFailure::NotWhole: return "not whole";
    case WholeNumberFailure::OutOfRange: return "out of range";
  }
  return "?";
}

TEST(Arguments, WholeNumbers) {
  struct Case {
    const char* value;  // JSON text
    const char* expect;
  };
  // The edges of int64 are tried both as integers and as doubles. Negative zero comes out as plain
  // 0, since an integer has no sign for it, and infinity fails as not whole rather than as out of
  // range.
  const Case cases[] = {
      {"7", "7"},
      {"-7", "-7"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"2.0", "2"},
      {"-0.0", "0"},
      {"-9223372036854775808.0", "-9223372036854775808"},  // -2^63 is taken
      {"9223372036854775808.0", "out of range"},           // 2^63 is not
      {"1e300", "out of range"},
      {"-1e300", "out of range"},
      {"1.5", "not whole"},
      {"-0.25", "not whole"},
      {"1e400", "not whole"},  // infinity
      {R"("3")", "not a number"},
      {"true", "not a number"},
      {"null", "not a number"},
      {"[1]", "not a number"},
      {R"({"a":1})", "not a number"},
  };
  Frames f("null", false);
  for (const Case& c : cases) EXPECT_EQ(whole_text(whole_number(*f.value(c.value))), c.expect) << c.value;
  // JSON has no spelling for NaN, so it is built directly.
  EXPECT_EQ(whole_text(whole_number(ArenaValue::float64(std::numeric_limits<double>::quiet_NaN()))), "not whole");
  EXPECT_EQ(whole_text(whole_number(ArenaValue::float64(-INFINITY))), "not whole");
}

// The cost is bytes / 64 rounded down, so 127 bytes cost 1 and 128 cost 2. From a counter of 5,
// 192 bytes cost 3 and reach 8, past a budget of 7; the counter stays at 8 although the charge
// failed.
TEST(Arguments, ByteCostIsOneOperationPer64Bytes) {
  struct Case {
    size_t bytes;
    uint64_t before, budget;
    uint64_t after;
    bool ok;
  };
  const Case cases[] = {
      {0, 5, kNoBudget, 5, true},
      {63, 5, 5, 5, true},  // nothing charged, the budget not looked at
      {64, 5, kNoBudget, 6, true},
      {127, 5, kNoBudget, 6, true},
      {128, 5, kNoBudget, 7, true},
      {128, 5, 7, 7, true},  // reaching the budget passes
      {192, 5, 7, 8, false},
      {640, kNoBudget - 3, kNoBudget, kNoBudget, true},  // saturates
  };
  for (const Case& c : cases) {
    Frames f("null", false, c.budget);
    // Set after construction, so the expected counter includes nothing but this charge.
    f.ctx().op_count = c.before;
    const Result<void> r = charge_byte_cost(f.ctx(), c.bytes);
    EXPECT_EQ(r.has_value(), c.ok) << c.bytes;
    if (!r.has_value()) {
      EXPECT_EQ(r.error().kind.type(), ErrorType::BudgetExceeded) << c.bytes;
    }
    EXPECT_EQ(f.ctx().op_count, c.after) << c.bytes << " bytes from " << c.before;
  }
}

TEST(Arguments, ChargedTextIsTheValuesTextAfterItsCharge) {
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {R"("abc")", "abc"},
      {"null", ""},
      {"true", "true"},
      {"12", "12"},
      {"2.0", "2.0"},
      {R"([1,"a",null])", R"([1,"a",null])"},
      {R"({"k":[]})", R"({"k":[]})"},
  };
  for (const Case& c : cases) {
    Frames f("null", false);
    const Result<std::string_view> r = charged_text(*f.value(c.value), f.ctx(), f.arena());
    ASSERT_TRUE(r.has_value()) << c.value;
    EXPECT_EQ(*r, c.text) << c.value;
    // These texts are all shorter than 64 bytes, so their charge rounds down to nothing.
    EXPECT_EQ(f.ctx().op_count, 0u) << c.value;
  }

  const std::string long_text(130, 'x');
  // 130 bytes cost 130 / 64 = 2 operations, one more than this budget allows.
  Frames f("null", false, 1);
  const ArenaValue* s = f.value("\"" + long_text + "\"");
  const Result<std::string_view> over = charged_text(*s, f.ctx(), f.arena());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(f.ctx().op_count, 2u);

  Frames g("null", false);
  // The string still lives in f's arena, so f has to outlive this check; g lends a fresh counter
  // and a budget that is not used up.
  const Result<std::string_view> own = charged_text(*s, g.ctx(), g.arena());
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->data(), s->as_string().data()) << "a string is its own text, not a copy";
}

// A container's text measured no further than a bound: its exact length
// up to the bound, none past it, and for a value that stands for far more
// parts than it holds, none at once.
TEST(Arguments, ContainerTextWithinABound) {
  const char* values[] = {
      "[]", "{}", R"([1,"a",null])", R"({"k":[true,{"":2.5}]})",
      R"(["\n\n\n\n"])",  // escapes: the text is longer than its bytes and quotes
      R"({"a\"b":"\u0001"})", R"([[[[[[]]]]]])", R"(["\u00e9\u20ac"])",
  };
  for (const char* json : values) {
    Frames f("null", false);
    const ArenaValue* v = f.value(json);
    const Result<uint64_t> exact = container_text_bytes(*v);
    ASSERT_TRUE(exact.has_value()) << json;
    // Runs from 0 to three past the exact length, so both sides of the boundary are tried. For
    // "[]", whose text is 2 bytes, limits 0 and 1 give none and limits 2 to 5 give 2.
    for (uint64_t limit = 0; limit <= *exact + 3; ++limit) {
      const Result<std::optional<uint64_t>> within = container_text_bytes_within(*v, limit);
      ASSERT_TRUE(within.has_value()) << json;
      if (limit >= *exact) {
        EXPECT_EQ(*within, std::optional<uint64_t>(*exact)) << json << " within " << limit;
      } else {
        EXPECT_EQ(*within, std::nullopt) << json << " within " << limit;
      }
    }
  }
  // [x, x] nested 62 times over [0]: a text of about 2^64 bytes in 62 arrays.
  Frames f("null", false);
  // A level over a text of T bytes takes 2T + 3: two copies, two brackets and a comma. The lengths
  // run 3, 9, 21 and so on, while the arena gains one small array per level.
  const ArenaValue* shared = f.value("[0]");
  for (int i = 0; i < 62; ++i) {
    ArenaValue* items = f.arena().alloc_array<ArenaValue>(2);
    items[0] = items[1] = *shared;
    shared = arena_cell(f.arena(), ArenaValue::array(items, 2));
  }
  // Visiting the 2^62 leaves would not finish, so the measuring has to stop once the bound of 2^20
  // is passed.
  const Result<std::optional<uint64_t>> huge = container_text_bytes_within(*shared, uint64_t{1} << 20);
  ASSERT_TRUE(huge.has_value());
  EXPECT_EQ(*huge, std::nullopt);
}

// The argument nodes of a call, compiled from a JSON array of them.
struct Call {
  // A missing variable is an error in this engine, which gives the tests an argument that fails
  // when evaluated. The JSON array compiles to a root node whose items are the arguments.
  explicit Call(const char* args_json)
      : engine(optest::engines(optest::config_with([](EngineConfig& c) { c.missing_var = MissingVar::Error; })).plain),
        program(optest::compile(args_json, engine)) {}
  // Points into the program's own nodes, so the Call must outlive the use of it.
  const CompiledNode* args() const { return program.root.items().data(); }
  size_t argc() const { return program.root.items().size(); }

  // Declared before program because members are initialized in this order and compiling needs the
  // engine.
  EngineCore engine;
  CompiledProgram program;
};

constexpr const char* kData = R"({"a":"A","b":"B"})";

TEST(Arguments, OptionalArgumentIsAbsentPastTheCall) {
  const Call call(R"([{"var":"a"}, 5, {"var":"nope"}])");
  ASSERT_EQ(call.argc(), 3u);
  struct Case {
    size_t index;
    const char* expect;  // JSON text, "absent", or the error's display text
  };
  const Case cases[] = {
      {0, R"("A")"},
      {1, "5"},
      {2, "Variable not found: nope (in operator: var)"},
      {3, "absent"},
      {9, "absent"},
  };
  // A fresh Frames per case keeps one evaluation's charges and errors out of the next.
  for (const Case& c : cases) {
    Frames f(kData, false);
    const EvalResult r = optional_argument(call.args(), call.argc(), c.index, f.ctx(), call.engine, f.arena());
    // The failure is tested first because the result may be dereferenced only when it holds a
    // value. A null pointer inside a successful result means that the call has no such argument.
    const std::string text = !r.has_value() ? eval_error_text(r.error()) : *r == nullptr ? "absent" : json_text(**r);
    EXPECT_EQ(text, c.expect) << c.index;
  }
}

TEST(Arguments, RestArgumentsOneAtATimeUpToTheFirstFailure) {
  struct Case {
    const char* args;
    size_t from;
    const char* seen;     // the values handed over, as "index=json" in order
    const char* failure;  // the error's display text, or "" on success
    uint64_t ops;         // operations charged: the evaluated non-literal arguments
  };
  // Literals cost nothing, and a variable that fails is still charged: in the "nope" case "a" and
  // "nope" make 2, and "b" is not reached.
  const Case cases[] = {
      {"[]", 0, "", "", 0},
      {R"([{"var":"a"}, 1, {"var":"b"}])", 0, R"(0="A" 1=1 2="B")", "", 2},
      {R"([{"var":"a"}, 1, {"var":"b"}])", 1, R"(1=1 2="B")", "", 1},
      {R"([{"var":"a"}, 1])", 2, "", "", 0},
      {R"([{"var":"a"}, {"var":"nope"}, {"var":"b"}])", 0, R"(0="A")", "Variable not found: nope (in operator: var)", 2},
      // A step that fails stops the walk just as well.
      {R"([{"var":"a"}, "stop", {"var":"b"}])", 0, R"(0="A" 1="stop")", "Invalid arguments: stop", 1},
  };
  for (const Case& c : cases) {
    const Call call(c.args);
    Frames f(kData, false);
    std::string seen;
    // The index handed over is the argument's position in the call, not its distance from the
    // start: starting at 1, the first value is reported as 1.
    const Result<void> r = for_each_argument(call.args(), call.argc(), c.from, f.ctx(), call.engine, f.arena(),
                                             [&](const ArenaValue& v, size_t i) -> Result<void> {
                                               if (!seen.empty()) seen += ' ';
                                               // Recorded before the check for "stop", so the value
                                               // that ends the walk still appears in the list.
                                               seen += std::to_string(i) + "=" + json_text(v);
                                               if (v.is_string() && v.as_string() == "stop")
                                                 return unexpected(invalid_arguments_error("stop"));
                                               return {};
                                             });
    EXPECT_EQ(seen, c.seen) << c.args << " from " << c.from;
    EXPECT_EQ(r.has_value() ? "" : eval_error_text(r.error()), c.failure) << c.args << " from " << c.from;
    EXPECT_EQ(f.ctx().op_count, c.ops) << c.args << " from " << c.from;
  }
}

}  // namespace
}  // namespace keldra
