// Messages that quote a text the host or the rule gave quote a bounded part
// of it (value/cut_text.h), whoever gave it: configuration words and keys,
// family and mode words, operator names, keys in check findings, pointers of
// error locations.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bind/setup.h"
#include "compile/compile_fixture.h"
#include "eval/eval_fixture.h"
#include "rules/check/check.h"
#include "rules/engine/engine_config.h"
#include "rules/eval/error_locations.h"
#include "value/cut_text.h"

namespace keldra {
namespace {

using namespace evaltest;

// A text far past what a message quotes, and how messages show it: cut
// (names, keys) or cut and then debug-quoted (words of the configuration).
const std::string kLong(size_t{1} << 20, 'z');
const std::string kCut = std::string(kMaxQuotedTextBytes, 'z') + "...";
const std::string kQuotedCut = [] {
  std::string s = "\"";
  s.append(kMaxQuotedTextBytes, 'z');
  return s.append("\"...");
}();

std::string config_message(const std::string& text) {
  auto r = engine_config_from_json(text);
  EXPECT_FALSE(r.has_value()) << text.substr(0, 80);
  return r.has_value() ? std::string() : error_kind_text(r.error().kind);
}

TEST(QuotedTexts, ConfigurationAndSetUpWordsAreCut) {
  struct Case {
    const char* what;
    std::string message;
    std::string expected;
  };
  EngineSetup escaped = default_engine_setup();
  escaped.template_key_escape = '$';
  auto custom_name = check_custom_operator_name(escaped, "$" + kLong);
  const Case cases[] = {
      {"family", parse_family_name(kLong).error(),
       "unknown operator family " + kQuotedCut +
           " (expected one of: Core, DateTime, ExtString, ExtArray, ExtObject, ExtControl, ErrorHandling, ExtMath, "
           "Tensor, Flagd)"},
      {"check mode", parse_check_mode(kLong).error(),
       "unknown check mode " + kQuotedCut + R"( (expected "engine", "strict" or "template"))"},
      {"config key", config_message("{\"" + kLong + "\": 1}"), "Configuration error: unknown config key " + kQuotedCut},
      {"preset", config_message("{\"preset\": \"" + kLong + "\"}"),
       "Configuration error: unknown preset " + kQuotedCut + R"( (expected "default", "safe_arithmetic", or "strict"))"},
      {"missing_var", config_message("{\"missing_var\": \"" + kLong + "\"}"),
       "Configuration error: unknown missing_var " + kQuotedCut + R"( (expected "null" or "error"))"},
      {"division_by_zero", config_message("{\"division_by_zero\": \"" + kLong + "\"}"),
       "Configuration error: unknown division_by_zero " + kQuotedCut +
           R"( (expected "return_saturated", "throw_error", "return_null", or "return_infinity"))"},
      {"numeric_coercion key", config_message("{\"numeric_coercion\": {\"" + kLong + "\": true}}"),
       "Configuration error: unknown numeric_coercion key " + kQuotedCut},
      {"custom operator name", custom_name ? std::string() : error_kind_text(custom_name.error().kind),
       "Configuration error: custom operator `$" + kCut.substr(0, kMaxQuotedTextBytes - 1) +
           "...` would never run in a template: it begins with the template key escape `$`"},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.message == c.expected) << c.what << ": " << c.message.substr(0, 120);
  // The truthy evaluator's message ends in a remark of its own.
  EXPECT_TRUE(config_message("{\"truthy_evaluator\": \"" + kLong + "\"}")
                  .starts_with("Configuration error: unknown truthy_evaluator " + kQuotedCut + " (expected"));
}

TEST(QuotedTexts, AnUnknownOperatorNameIsQuotedCutAndOnce) {
  EngineCore none = engine_default();
  Direct d("null");
  auto r = d.eval(custom(5, kLong, {}, &none), none);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().operator_name.view(), kCut);
  EXPECT_EQ(eval_error_text(r.error()), "Invalid operator: " + kCut);
  // A name of a message's length is not cut and still quoted twice.
  const std::string edge(kMaxQuotedTextBytes - 1, 'e');
  auto short_enough = d.eval(custom(6, edge, {}, &none), none);
  ASSERT_FALSE(short_enough.has_value());
  EXPECT_EQ(eval_error_text(short_enough.error()), "Invalid operator: " + edge + " (in operator: " + edge + ")");
  // The arity's refusal names the operator, cut.
  EngineCore one = engine_with({{kLong, sum_op(CustomArity{1, 1, false, true})}});
  auto refused = d.eval(custom(7, kLong, {}, &one), one);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(eval_error_text(refused.error()), "Invalid arguments: Invalid Arguments (in operator: " + kCut + ")");
}

TEST(QuotedTexts, CheckFindingsQuoteCutKeys) {
  const std::vector<Diagnostic> found = check_rule_value(
      engine_default(), testing_compile::rule_value("{\"" + kLong + "\": {\"parse_date\": [\"x\", \"y\", \"" + kLong + "\"]}}"),
      false);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].message, "unknown operator `" + kCut + "`");
  // The operator text is the key as written: a finding holds its own key once.
  EXPECT_EQ(found[0].operator_name, kLong);
  EXPECT_EQ(found[1].message, "unknown timezone `" + kCut + "`");
  EXPECT_EQ(found[1].pointer, "/" + kLong + "/parse_date/2");
  // A long unknown key is never similar to a short name, nor a short key to a long custom name.
  EXPECT_FALSE(names_similar("map", kLong));
  EXPECT_FALSE(names_similar(kLong, "map"));
  EXPECT_TRUE(names_similar(kLong, kLong + "z"));
}

TEST(QuotedTexts, CheckFindingsStopAtTheirBound) {
  // Every finding under the long key repeats it in its pointer: past the
  // bound the findings are one error on the whole rule.
  std::string rule = "{\"" + kLong + "\": [";
  const size_t n = kMaxDiagnosticsTextBytes / kLong.size() + 8;
  for (size_t i = 0; i < n; ++i) rule += (i ? ", {\"q" : "{\"q") + std::to_string(i) + "\": 1}";
  rule += "]}";
  const std::vector<Diagnostic> found = check_rule_value(engine_default(), testing_compile::rule_value(rule), false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "the diagnostics' text would be longer than 268435456 bytes");
  EXPECT_EQ(found[0].code, DiagnosticCode::Compile);
  EXPECT_EQ(found[0].severity, DiagnosticSeverity::Error);
  EXPECT_EQ(found[0].pointer, "");
  // Below the bound every finding is kept, the long key quoted cut.
  std::string fewer = "{\"" + kLong + "\": [{\"q0\": 1}, {\"q1\": 1}]}";
  const std::vector<Diagnostic> kept = check_rule_value(engine_default(), testing_compile::rule_value(fewer), false);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].message, "unknown operator `" + kCut + "`");
  EXPECT_EQ(kept[1].pointer, "/" + kLong + "/0");
}

TEST(QuotedTexts, ErrorLocationsCutLongPointers) {
  EngineConfig cfg = default_engine_config();
  cfg.missing_var = MissingVar::Error;
  const EngineCore engine = engine_with({}, cfg);
  const std::string key = "a/" + kLong;
  const CompiledProgram program =
      testing_compile::compiled("{\"" + key + "\": {\"var\": \"gone\"}, \"b\": 1}", engine, true);
  Arena arena;
  auto r = eval_entry_text(engine, program, JsonValue(nullptr), arena, kNoBudget);
  ASSERT_FALSE(r.has_value());
  const std::vector<ErrorLocation> locations = error_locations(r.error(), program);
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0].json_pointer, "");
  // "/a~1" and the key's first bytes: a pointer is cut as a message quotes a text.
  EXPECT_EQ(locations[1].json_pointer, "/a~1" + std::string(kMaxQuotedTextBytes - 4, 'z') + "...");
}

}  // namespace
}  // namespace keldra
