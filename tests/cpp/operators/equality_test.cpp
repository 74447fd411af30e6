#include "rules/operators/comparison/equality.h"

#include <gtest/gtest.h>

#include "operators/frames_fixture.h"
#include "operators/operator_fixture.h"
#include "value/datetime.h"
#include "value/equality.h"
#include "value/tensor_convert.h"

namespace keldra {
namespace {

using namespace optest;

TEST(Equality, TextsThatLookTemporal) {
  struct Case {
    const char* text;
    bool temporal;
    int rfc3339;  // fraction digits, -1: not the shape
  };
  const Case cases[] = {
      {"2024-01-01T00:00:00Z", true, 0},
      {"2024-01-01T00:00:00", true, 0},
      {"2024-01-01T00:00:00.5+01:00", true, 1},
      {"2024-01-01T00:00:00.123456789-23:59", true, 9},
      {"2024-01-01T00:00:00.1234567890Z", true, -1},  // ten fraction digits
      {"2024-01-01T00:00:00.Z", true, -1},
      {"2024-01-01T00:00:00.", true, -1},
      {"2024-01-01t00:00:00Z", true, -1},  // lowercase t: not the shape
      {"2024-01-01T00:00:00z", true, -1},
      {"2024-01-01T00:00:00+0100", true, -1},
      {"2024-13-45T99:99:99Z", true, 0},   // digits are not range-checked
      {"2024-01-01", true, -1},
      {"1d", true, -1},
      {"24h", true, -1},
      {"5 dogs", true, -1},
      {"5", false, -1},
      {"1", false, -1},
      {"d1", false, -1},
      {"-1d:0h:0m:0s", false, -1},  // a sign first is not read as temporal
      {"+10000-01-01T00:00:00Z", false, -1},
      {"12345", false, -1},
      {"1234-", false, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(looks_temporal(c.text), c.temporal) << c.text;
    const std::optional<uint32_t> f = scan_rfc3339(c.text);
    EXPECT_EQ(f ? static_cast<int>(*f) : -1, c.rfc3339) << c.text;
  }
}

// The outcome of values_equal as text: "true", "false" or the error's text.
std::string equal_text(const ArenaValue& a, const ArenaValue& b, bool strict, const EngineConfig& config,
                       EvalContext& ctx) {
  Result<bool> r = values_equal(a, b, strict, config, ctx);
  if (!r) return eval_error_text(r.error());
  return *r ? "true" : "false";
}

constexpr const char* kNaN = "Invalid arguments: NaN";

TEST(Equality, LooseAndStrictAcrossKinds) {
  Frames f("null", false);
  const EngineConfig errors = default_engine_config();
  EngineConfig quiet = errors;
  quiet.loose_equality_errors = false;
  struct Case {
    const char* a;
    const char* b;
    const char* loose;
    const char* strict;
  };
  const Case cases[] = {
      // numbers and numeric texts
      {"1", "1.0", "true", "true"},
      {"1", "1.5", "false", "false"},
      {"0.0", "-0.0", "true", "true"},
      {"1", R"("1")", "true", "false"},
      {"1", R"("1e0")", "true", "false"},
      {"1", R"("+1.")", "true", "false"},
      {"1", R"("2")", "false", "false"},
      {"1", R"(" 1")", kNaN, "false"},
      {"1", R"("abc")", kNaN, "false"},
      {"1", R"("inf")", kNaN, "false"},
      {"1", R"("NaN")", kNaN, "false"},
      {"0", R"("1e-400")", "true", "false"},  // underflow reads as 0
      {"1", R"("1e-400")", "false", "false"},
      {"9007199254740993", R"("9007199254740992")", "false", "false"},  // exact beyond 2^53
      {"9007199254740993", R"("9007199254740992.0")", "true", "false"},
      {"9007199254740993", R"("9007199254740993")", "true", "false"},
      {"9007199254740993", "9007199254740992.0", "false", "false"},
      {"-9223372036854775808", R"("-9223372036854775808")", "true", "false"},
      {"1e300", R"("1e300")", "true", "false"},
      {"2.5", R"("2.5")", "true", "false"},
      // null, booleans, texts
      {"null", "null", "true", "true"},
      {"null", "0", "true", "false"},
      {"null", "-0.0", "true", "false"},
      {"null", "false", "true", "false"},
      {"null", R"("")", "true", "false"},
      {"null", "true", "false", "false"},
      {"null", "[]", kNaN, "false"},
      {"null", "{}", kNaN, "false"},
      {"true", "1", "true", "false"},
      {"true", "1.0", "true", "false"},
      {"false", "0", "true", "false"},
      {"true", R"("true")", "true", "false"},
      {"false", R"("false")", "true", "false"},
      {"true", R"("1")", "false", "false"},
      {"true", R"("True")", "false", "false"},
      {"true", "[1]", kNaN, "false"},
      {R"("a")", R"("a")", "true", "true"},
      {R"("a")", R"("A")", "false", "false"},
      {R"("a")", "[]", kNaN, "false"},
      // arrays and objects
      {"[1,2]", "[1,2]", "true", "true"},
      {"[1,2]", "[1,3]", kNaN, "false"},
      {"[1]", R"(["1"])", kNaN, "false"},  // items are never coerced
      {"[1]", "[1.0]", "true", "true"},
      {"[1,2]", "[1]", kNaN, "false"},
      {"[]", "[]", "true", "true"},
      {"[]", "{}", kNaN, "false"},
      {R"({"a":1})", R"({"a":1})", "false", "true"},  // objects are never loosely equal
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", "false", "true"},
      {R"({"a":1})", R"({"a":1.0})", "false", "true"},
      {R"({"a":[1,{"b":null}]})", R"({"a":[1,{"b":null}]})", "false", "true"},
      {R"({"a":1})", R"({"b":1})", "false", "false"},
      {"{}", "{}", "false", "true"},
      {R"({"a":1})", "1", kNaN, "false"},
      // date-times and durations as texts and one-entry objects
      {R"("2024-01-01T00:00:00Z")", R"("2024-01-01T01:00:00+01:00")", "true", "true"},
      {R"("2024-01-01T00:00:00Z")", R"("2024-01-01T00:00:00.000Z")", "true", "true"},
      {R"("2024-01-01T00:00:00Z")", R"("2024-01-01T00:00:01Z")", "false", "false"},
      {R"("2024-13-45T99:99:99Z")", R"("2024-13-45T99:99:99Z")", "true", "true"},  // same shape: bytes
      {R"("1d")", R"("24h")", "true", "true"},
      {R"("1d")", R"("1d:0h:0m:1s")", "false", "false"},
      {R"("5 dogs")", R"("5 dogs")", "true", "true"},
      {R"("5 dogs")", R"("5 cats")", "false", "false"},
      {R"({"datetime":"2024-01-01T00:00:00Z"})", R"("2024-01-01T01:00:00+01:00")", "true", "true"},
      {R"({"timestamp":"1d"})", R"("24h")", "true", "true"},
      {R"({"timestamp":"1d"})", R"({"timestamp":"86400s"})", "true", "true"},
      {R"({"datetime":5})", R"({"datetime":5})", "false", "true"},  // not the form: an ordinary object
      {R"("-1d:0h:0m:0s")", R"("-24h")", "false", "false"},        // no sign first
      {R"("2024-01-01T00:00:00Z")", "[]", kNaN, "false"},
      {R"("2024-01-01T00:00:00Z")", "1", kNaN, "false"},
  };
  for (const Case& c : cases) {
    for (bool swap : {false, true}) {
      const ArenaValue* a = f.value(swap ? c.b : c.a);
      const ArenaValue* b = f.value(swap ? c.a : c.b);
      EXPECT_EQ(equal_text(*a, *b, false, errors, f.ctx()), c.loose) << c.a << " == " << c.b;
      const char* quiet_loose = c.loose == kNaN ? "false" : c.loose;
      EXPECT_EQ(equal_text(*a, *b, false, quiet, f.ctx()), quiet_loose) << c.a << " == " << c.b << " (quiet)";
      EXPECT_EQ(equal_text(*a, *b, true, errors, f.ctx()), c.strict) << c.a << " === " << c.b;
      // The inline decisions agree with the general rules.
      for (bool strict : {false, true}) {
        Result<bool> general = values_equal_general(*a, *b, strict, errors, f.ctx());
        Result<bool> inlined = values_equal(*a, *b, strict, errors, f.ctx());
        ASSERT_EQ(general.has_value(), inlined.has_value()) << c.a << " vs " << c.b;
        if (general) {
          EXPECT_EQ(*general, *inlined) << c.a << " vs " << c.b;
        }
      }
    }
  }
}

TEST(Equality, DateTimeAndDurationValues) {
  Frames f("null", false);
  const EngineConfig config = default_engine_config();
  const ArenaValue dt = ArenaValue::datetime(*parse_datetime("2024-01-01T01:00:00+01:00"));
  const ArenaValue naive = ArenaValue::datetime(*parse_datetime("2024-01-01T00:00:00"));
  const ArenaValue day = ArenaValue::duration(*parse_duration("1d"));
  const ArenaValue zero = ArenaValue::duration(Duration{0, 0});
  struct Case {
    ArenaValue a;
    const char* b;       // JSON, or nullptr to compare with `other`
    ArenaValue other;
    const char* loose;
    const char* strict;
  };
  const Case cases[] = {
      {dt, R"("2024-01-01T00:00:00Z")", {}, "true", "true"},
      {dt, R"({"datetime":"2024-01-01T00:00:00Z"})", {}, "true", "true"},
      {dt, nullptr, naive, "true", "true"},  // only the instant counts, not the offset or the kind
      {dt, R"("2024-01-02T00:00:00Z")", {}, "false", "false"},
      {dt, nullptr, day, "false", "false"},
      {dt, "1", {}, "false", "false"},
      {dt, "null", {}, "false", "false"},
      {dt, "true", {}, "false", "false"},
      {dt, R"("abc")", {}, "false", "false"},
      {dt, "[]", {}, kNaN, "false"},
      {dt, R"({"a":1})", {}, kNaN, "false"},
      {day, R"("24h")", {}, "true", "true"},
      {day, R"({"timestamp":"1d"})", {}, "true", "true"},
      {day, "86400", {}, "false", "false"},
      {zero, nullptr, zero, "true", "true"},
      {zero, "0", {}, "false", "false"},
      {day, "[1]", {}, kNaN, "false"},
  };
  for (const Case& c : cases) {
    const ArenaValue* b = c.b ? f.value(c.b) : &c.other;
    const std::string label = json_text(c.a) + " vs " + json_text(*b);
    EXPECT_EQ(equal_text(c.a, *b, false, config, f.ctx()), c.loose) << label;
    EXPECT_EQ(equal_text(*b, c.a, false, config, f.ctx()), c.loose) << label;
    EXPECT_EQ(equal_text(c.a, *b, true, config, f.ctx()), c.strict) << label;
  }
}

TEST(Equality, TensorsCompareByTypeShapeAndBytes) {
  Frames f("null", false);
  const EngineConfig config = default_engine_config();
  auto tensor = [&](const char* nested, DType dtype) {
    auto view = tensor_from_nested(*f.value(nested), dtype, f.arena());
    EXPECT_TRUE(view.has_value()) << nested;
    return ArenaValue::tensor(f.arena().make<TensorView>(view.value()));
  };
  const ArenaValue a = tensor("[1,2]", DType::U8);
  struct Case {
    ArenaValue other;
    const char* loose;
    const char* strict;
  };
  const Case cases[] = {
      {tensor("[1,2]", DType::U8), "true", "true"},
      {tensor("[1,3]", DType::U8), "false", "false"},
      {tensor("[[1],[2]]", DType::U8), "false", "false"},
      {tensor("[1,2]", DType::I8), "false", "false"},
      {ArenaValue::integer(1), kNaN, "false"},
      {ArenaValue::null(), kNaN, "false"},
      {*f.value("[1,2]"), kNaN, "false"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_text(a, c.other, false, config, f.ctx()), c.loose) << json_text(c.other);
    EXPECT_EQ(equal_text(c.other, a, false, config, f.ctx()), c.loose) << json_text(c.other);
    EXPECT_EQ(equal_text(a, c.other, true, config, f.ctx()), c.strict) << json_text(c.other);
  }
}

TEST(Equality, RepeatedKeysMeetTheFirstRightHandEntry) {
  Frames f("null", false);
  const ArenaValue* twice_different = f.value(R"({"k":1,"k":2})");
  const ArenaValue* twice_same = f.value(R"({"k":1,"k":1})");
  const EngineConfig config = default_engine_config();
  EXPECT_EQ(equal_text(*twice_different, *twice_same, true, config, f.ctx()), "false");
  EXPECT_EQ(equal_text(*twice_same, *twice_different, true, config, f.ctx()), "true");
  // Unlike the value layer's equality, which pairs occurrences in order.
  EXPECT_FALSE(value_equals(*twice_same, *twice_different));
}

// {"k0": v0, ...} in the order given by `keys`, each value its key's number
// unless `values` overrides it.
std::string object_text(const std::vector<int>& keys, int changed_key = -1) {
  std::string s = "{";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) s += ',';
    s += "\"k" + std::to_string(keys[i]) + "\":" + std::to_string(keys[i] == changed_key ? -1 : keys[i]);
  }
  return s + "}";
}

TEST(Equality, LargeObjectsAgreeWithSmallOnes) {
  // From 64 entries the right-hand keys are indexed instead of scanned; the
  // answers and charges must be those of the scan.
  for (int n : {8, 63, 64, 200}) {
    std::vector<int> order(n), reversed(n);
    for (int i = 0; i < n; ++i) order[i] = i, reversed[i] = n - 1 - i;
    std::vector<int> with_repeat = reversed;
    with_repeat[n - 1] = with_repeat[0];  // a key twice, another one missing
    struct Case {
      std::string a, b;
      bool equal;
    };
    const Case cases[] = {
        {object_text(order), object_text(reversed), true},
        {object_text(order), object_text(reversed, n / 2), false},
        {object_text(order), object_text(with_repeat), false},
        {object_text(with_repeat), object_text(with_repeat), true},
    };
    for (const Case& c : cases) {
      Frames f("null", false);
      Result<bool> r = deep_equal(*f.value(c.a), *f.value(c.b), f.ctx());
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.equal) << n;
      EXPECT_EQ(f.ctx().op_count, static_cast<uint64_t>(n) * n) << n;
    }
  }
}

TEST(Equality, ChargesForArraysAndObjects) {
  const EngineConfig config = default_engine_config();
  struct Case {
    const char* a;
    const char* b;
    bool strict;
    uint64_t charged;
  };
  const Case cases[] = {
      {R"({"a":1,"b":2,"c":3})", R"({"c":3,"b":2,"a":1})", true, 6 + 9},  // route, then 3 x 3
      {R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3})", false, 6},    // loosely never equal
      {R"({"a":1})", R"({"a":1,"b":2})", true, 3},                       // sizes differ: the route only
      {"[1,2,3]", "[1,2,3]", true, 3},
      {"[1,2,3]", "[1,2]", true, 0},
      {"[[1,2],[3]]", "[[1,2],[3]]", true, 2 + 2 + 1},  // each nested pair again
      {R"([{"a":[1]}])", R"([{"a":[1]}])", true, 1 + 1 + 1},  // array, object 1 x 1, array
      {"[1,2]", "[3,2]", true, 2},  // stops at the first difference, charged before
      {R"("1d")", R"("24h")", true, 0},
      {"1", "1", true, 0},
  };
  for (const Case& c : cases) {
    Frames f("null", false);
    EXPECT_TRUE(values_equal(*f.value(c.a), *f.value(c.b), c.strict, config, f.ctx()).has_value());
    EXPECT_EQ(f.ctx().op_count, c.charged) << c.a << " vs " << c.b;
  }
  // Over the budget: BudgetExceeded with the counter that passed it.
  Frames f("null", false, /*budget=*/8);
  Result<bool> r = values_equal(*f.value(R"({"a":1,"b":2,"c":3})"), *f.value(R"({"a":1,"b":2,"c":3})"), true,
                                config, f.ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(r.error().kind.budget().spent, 15u);
}

// Texts charged one operation per 64 bytes read, before they are read: the
// shorter of two; the longer too where the shorter may be a date-time or a
// duration and the longer begins with a digit; a text read for its reading
// or as a number; texts, keys and tensors inside arrays and objects.
TEST(Equality, ChargesForLongTexts) {
  const EngineConfig config = default_engine_config();
  const auto text = [](size_t n, char fill, std::string_view end = "") {
    std::string t(1, '"');
    t.append(n - end.size(), fill).append(end).push_back('"');
    return t;
  };
  const auto cat = [](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out.append(p);
    return out;
  };
  const std::string x63 = text(63, 'x'), x64 = text(64, 'x'), y64 = text(64, 'x', "y"), x200 = text(200, 'x');
  const std::string zeros = text(200, '0', "1");  // a number text, beginning with a digit
  const std::string days = text(200, '0', "1d");  // may be a duration
  struct Case {
    std::string a;
    std::string b;
    bool strict;
    uint64_t charged;
  };
  const Case cases[] = {
      {x63, x63, true, 0},
      {x63, text(63, 'x', "y"), false, 0},
      {x64, x64, true, 1},
      {x64, y64, false, 1},
      {x64, x200, true, 1},  // the shorter
      {x200, x64, false, 1},
      {x200, x200, true, 3},
      {R"("5d")", x200, true, 0},   // the longer cannot be temporal: never read
      {R"("5d")", zeros, true, 3},  // read to find that it is not temporal
      {zeros, R"("5d")", false, 3},
      {days, days, true, 3 + 3},  // both read whole
      {days, R"("1d")", true, 3},
      {zeros, "1", false, 3},  // read as a number
      {zeros, "1", true, 0},   // strictly never equal: unread
      {x200, "null", false, 0},
      {zeros, "[1]", true, 3},  // read for a reading against an array
      {x200, "[1]", true, 0},
      {R"("5d")", cat({R"({"timestamp":)", days, "}"}), true, 1 + 3},  // the entry count, then the object's text
      {cat({"[", x200, "]"}), cat({"[", x200, "]"}), true, 1 + 3},
      {cat({"[", x200, "]"}), cat({"[", x64, "]"}), true, 1 + 1},
      {cat({"[", days, "]"}), cat({"[", days, "]"}), true, 1 + 3},                // no readings inside arrays
      {cat({"{", x200, ":1}"}), cat({"{", x200, ":1}"}), true, 2 + 1 + (3 + 3)},  // route, 1 x 1, the keys of both
      {cat({"{", x63, ":1,", x64, ":2}"}), cat({"{", x64, ":2,", x63, ":1}"}), true, 4 + 4 + 2 * (1 + 1)},
  };
  for (const Case& c : cases) {
    Frames f("null", false);
    EXPECT_TRUE(values_equal(*f.value(c.a), *f.value(c.b), c.strict, config, f.ctx()).has_value());
    EXPECT_EQ(f.ctx().op_count, c.charged) << c.a.substr(0, 20) << " vs " << c.b.substr(0, 20);
  }
  // Tensors: the shorter data.
  Frames f("null", false);
  auto tensor = [&](size_t n) {
    std::string nested = "[0";
    for (size_t i = 1; i < n; ++i) nested += ",0";
    nested += "]";
    auto view = tensor_from_nested(*f.value(nested), DType::U8, f.arena());
    EXPECT_TRUE(view.has_value());
    return ArenaValue::tensor(f.arena().make<TensorView>(view.value()));
  };
  EXPECT_EQ(equal_text(tensor(200), tensor(200), true, config, f.ctx()), "true");
  EXPECT_EQ(f.ctx().op_count, 3u);
  EXPECT_EQ(equal_text(tensor(63), tensor(63), false, config, f.ctx()), "true");
  EXPECT_EQ(f.ctx().op_count, 3u);
  // Over the budget: BudgetExceeded before the texts are read.
  Frames small("null", false, /*budget=*/2);
  Result<bool> r = values_equal(*small.value(x200), *small.value(x200), true, config, small.ctx());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(r.error().kind.budget().spent, 3u);
}

TEST(Equality, ChargesForLongArraysThroughTheOperators) {
  const Engines e = engines();
  std::string big = "[";
  for (int i = 0; i < 100000; ++i) big += i ? ",0" : "0";
  big += "]";
  const std::string data = "{\"x\":" + big + ",\"y\":" + big + ",\"z\":[0]}";
  Outcome ok = run(e, R"({"===":[{"var":"x"},{"var":"y"}]})", data);
  EXPECT_EQ(ok.text, "true");
  EXPECT_EQ(ok.ops, 3u + 100000u);
  Outcome over = run(e, R"({"===":[{"var":"x"},{"var":"y"}]})", data, /*budget=*/99999);
  EXPECT_EQ(over.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(run(e, R"({"===":[{"var":"x"},{"var":"z"}]})", data).ops, 3u);  // lengths differ: nothing charged
  EXPECT_EQ(run(e, R"({"==":[{"var":"x"},{"var":"z"}]})", data).text, "Invalid arguments: NaN (in operator: ==)");
}

}  // namespace
}  // namespace keldra
