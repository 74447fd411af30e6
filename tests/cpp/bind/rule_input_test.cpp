/*
 * Checks how a rule handed over as a JsonValue becomes a compiled program or a list of
 * diagnostics. A string is parsed as JSON text, and other values are taken as the rule itself; the
 * check mode then decides whether an object with two keys is a template or an error.
 * compile_rule_with_mode fails with one error, check_rule returns diagnostics, and
 * compile_checked_rule gives either a program or the same list that check_rule reports.
 */
#include "bind/rule_input.h"

#include <gtest/gtest.h>

#include "rules/node/compiled_node.h"

namespace keldra {
namespace {

// Dereferences the parse result without a test, so it is meant for well-formed text only.
JsonValue json(std::string_view text) { return *parse_json_value(text); }

TEST(RuleInput, StringsAreJsonTextOtherValuesTheRule) {
  const EngineCore engine = engine_default();
  auto from_text = compile_rule_with_mode(engine, CheckMode::Engine, JsonValue(R"({"var":"x"})"));
  auto from_value = compile_rule_with_mode(engine, CheckMode::Engine, json(R"({"var":"x"})"));
  ASSERT_TRUE(from_text && from_value);
  EXPECT_EQ(from_text->root.kind(), from_value->root.kind());
  // Equal kinds alone would also hold if both inputs had been kept as plain literals, so that
  // outcome is ruled out here.
  EXPECT_NE(from_text->root.kind(), NodeKind::Literal);

  EXPECT_TRUE(compile_rule_with_mode(engine, CheckMode::Engine, JsonValue("[1,2]")));
  // The first text includes its own quotes and so parses to a JSON string; the bare letter x in
  // the next test is not JSON and fails.
  for (const char* literal : {R"("x")", "42", "null"}) {
    auto p = compile_rule_with_mode(engine, CheckMode::Engine, JsonValue(literal));
    ASSERT_TRUE(p) << literal;
    EXPECT_EQ(p->root.kind(), NodeKind::Literal) << literal;
  }
}

TEST(RuleInput, TextThatIsNotJsonIsAParseError) {
  const EngineCore engine = engine_default();
  auto p = compile_rule_with_mode(engine, CheckMode::Engine, JsonValue("x"));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().type(), ErrorType::ParseError);
  EXPECT_EQ(eval_error_text(p.error()), "Parse error: json parse error at byte 0: unexpected byte 0x78 ('x')");
  EXPECT_TRUE(p.error().path.empty());
  EXPECT_FALSE(p.error().operator_name.present());
}

TEST(RuleInput, ModeSelectsTemplating) {
  const EngineCore engine = engine_default();
  // With two keys the object cannot be read as a single operator call, so it compiles only where
  // templating lets it stand as an output object.
  const JsonValue two_keys = json(R"({"a":1,"b":{"var":"x"}})");
  EXPECT_FALSE(compile_rule_with_mode(engine, CheckMode::Engine, two_keys));
  EXPECT_FALSE(compile_rule_with_mode(engine, CheckMode::Strict, two_keys));
  auto t = compile_rule_with_mode(engine, CheckMode::Template, two_keys);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->root.kind(), NodeKind::Object);
}

TEST(RuleInput, CheckedCompilationStopsAtAnyError) {
  const EngineCore engine = engine_default();
  // Two errors and a warning (a fixed-value extra argument): all three come back, in walk order.
  auto failed = compile_checked_rule(engine, JsonValue(R"({"and":[{"foo":1},{"!":[1,2]},{"a":1,"b":2}]})"));
  ASSERT_FALSE(failed);
  const std::vector<Diagnostic> all = check_rule(engine, CheckMode::Engine,
                                                 JsonValue(R"({"and":[{"foo":1},{"!":[1,2]},{"a":1,"b":2}]})"));
  ASSERT_EQ(all.size(), 3u);
  // The warning sits between the two errors, so the comparison below also shows that a failed
  // compilation hands warnings back in their place.
  EXPECT_EQ(all[1].severity, DiagnosticSeverity::Warning);
  ASSERT_EQ(failed.error().size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(failed.error()[i].message, all[i].message);

  auto unparsable = compile_checked_rule(engine, JsonValue("{"));
  ASSERT_FALSE(unparsable);
  ASSERT_EQ(unparsable.error().size(), 1u);
  EXPECT_EQ(unparsable.error()[0].code, DiagnosticCode::Unparsable);
  EXPECT_EQ(unparsable.error()[0].pointer, "");

  EXPECT_TRUE(compile_checked_rule(engine, JsonValue(R"({"var":"x"})")));
}

TEST(RuleInput, CheckModeSelectsTemplating) {
  const EngineCore engine = engine_default();
  const JsonValue two_keys = json(R"({"a":1,"b":{"var":"x"}})");
  EXPECT_EQ(check_rule(engine, CheckMode::Engine, two_keys).size(), 1u);
  EXPECT_EQ(check_rule(engine, CheckMode::Strict, two_keys).size(), 1u);
  EXPECT_TRUE(check_rule(engine, CheckMode::Template, two_keys).empty());
  // Engine mode takes templating from the engine's own setup, so the object refused above passes
  // once the setup turns it on.
  EngineSetup templating = default_engine_setup();
  templating.templating = true;
  EXPECT_TRUE(check_rule(engine_build_with_operators(std::move(templating)), CheckMode::Engine, two_keys).empty());
}

}  // namespace
}  // namespace keldra
