/*
 * Checks that a rule's data is cut down to the paths the rule reads. A compiled rule gives facts,
 * the facts give a projection tree, and the datum is imported through that tree into an arena; the
 * tests follow this chain from rule text, from hand-written facts and inside evaluate_program. The
 * last tests cover ParsedData, which keeps a parsed value together with its arena.
 */
#include <gtest/gtest.h>

#include <string>

#include "optimize/optimize_fixture.h"
#include "rules/parsed_data.h"
#include "rules/projection.h"
#include "value/emit.h"
#include "value/json_bridge.h"

namespace keldra {
namespace {

using namespace optimizetest;

JsonValue json_value(std::string_view text) { return owned_to_json_value(rule_value(text)); }

// The datum as the rule's projection imports it, written as JSON; "all"
// when the rule has no projection.
std::string imported(std::string_view rule, std::string_view data, const EngineCore& engine = optimised_engine()) {
  const CompiledProgram p = program(rule, engine);
  std::optional<DataProjection> projection = compute_projection(collect_rule_facts(p).value());
  if (!projection) return "all";
  Arena arena;
  const JsonValue datum = json_value(data);
  return json_text(import_projected_data(*projection, datum, arena));
}

const char* kData = R"({"a": {"b": 1, "x": 2}, "c": [1, 2], "d": 3})";

TEST(Projection, ImportsOnlyWhatTheRuleReads) {
  struct Case {
    const char* rule;
    const char* data;
    const char* imported;
  };
  // A read of a and of a.b merges to the whole of a, so x comes along. A path that runs into a
  // value with no members keeps that value: a.b.c on {"a": 5} imports a as 5. A rule without reads
  // imports an empty object, but an array datum stays as it is. The last three rows have reads
  // that cannot be narrowed, so they have no projection.
  const Case cases[] = {
      {R"({"cat": [{"var": "a.b"}, {"var": "c"}]})", kData, R"({"a":{"b":1},"c":[1,2]})"},
      {R"({"cat": [{"var": "a"}, {"var": "a.b"}]})", kData, R"({"a":{"b":1,"x":2}})"},
      {R"({"var": "a.b.c"})", R"({"a": 5})", R"({"a":5})"},
      {R"({"var": "zz"})", kData, "{}"},
      {R"({"cat": ["a", {"now": []}]})", kData, "{}"},
      {R"({"cat": ["a", {"now": []}]})", "[1, 2]", "[1,2]"},
      {R"({"missing": ["d", "a.x"]})", kData, R"({"a":{"x":2},"d":3})"},
      {R"({"var": ""})", kData, "all"},
      {R"({"var": {"var": "field"}})", kData, "all"},
      {R"({"unknown_op": [{"var": "a"}]})", kData, "all"},
  };
  for (const Case& c : cases) EXPECT_EQ(imported(c.rule, c.data), c.imported) << c.rule;

  // The loop makes a path of 1 + 256 = 257 segments, one more than a projection accepts. Cutting
  // the last ".a" leaves 256, which is accepted; the "a" object in kData has no "a" member, so it
  // is imported empty.
  std::string long_path = "a";
  for (int i = 1; i < 257; ++i) long_path += ".a";
  EXPECT_EQ(imported(R"({"var": ")" + long_path + R"("})", kData), "all");
  long_path.resize(long_path.size() - 2);  // 256 segments
  EXPECT_EQ(imported(R"({"var": ")" + long_path + R"("})", kData), R"({"a":{}})");
}

TEST(Projection, TreeShape) {
  RuleFacts facts;
  // The three reads merge by first segment into two nodes, a and b. Node a is not whole, because
  // the reads go on below it to a.b and a.c.d; a node where a read ends is whole.
  facts.reads = {{"a", "b"}, {"a", "c", "d"}, {"b"}};
  const std::optional<DataProjection> p = compute_projection(facts);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->whole);
  ASSERT_EQ(p->children.size(), 2u);
  EXPECT_EQ(p->children[0].key, "a");
  EXPECT_FALSE(p->children[0].whole);
  ASSERT_EQ(p->children[0].children.size(), 2u);
  EXPECT_TRUE(p->children[0].children[0].whole);
  EXPECT_EQ(p->children[0].children[1].children[0].key, "d");
  EXPECT_TRUE(p->children[1].whole);
  EXPECT_TRUE(p->children[1].children.empty());

  facts.custom_reads = true;
  EXPECT_FALSE(compute_projection(facts).has_value());
}

// A custom operator that claims to read nothing beyond its arguments but
// answers the data it was given, so the test sees what was imported.
TEST(Projection, EvaluationImportsJsonDataThroughTheProgramsProjection) {
  auto peek = evaltest::current_item_op();
  peek->set_arity(CustomArity{std::nullopt, 0, false, false});
  const EngineCore engine = evaltest::engine_with({{"peek", peek}});
  const CompiledProgram p = program(R"({"peek": [{"var": "a.b"}, {"var": "c"}]})", engine);
  const JsonValue datum = json_value(kData);
  Arena arena;
  Result<RunOutcome> out = evaluate_program(engine, p, Datum::from_json(datum), arena, RunOptions{});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(json_text(*out->value), R"({"a":{"b":1},"c":[1,2]})");
  ASSERT_NE(p.projection.get(), nullptr);
  // The address is kept to show that a second call answers the stored projection and does not
  // build another.
  const DataProjection* first = p.projection.get();
  EXPECT_EQ(&program_projection(p), first);  // computed once

  // Another engine runs the program on the whole datum.
  const EngineCore other = evaltest::engine_with({{"peek", peek}});
  // Rewinding ends the life of the first result's value, which has already been compared.
  arena.rewind();
  Result<RunOutcome> whole = evaluate_program(other, p, Datum::from_json(datum), arena, RunOptions{});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(json_text(*whole->value), R"({"a":{"b":1,"x":2},"c":[1,2],"d":3})");

  // JSON text is read whole.
  arena.rewind();
  Result<RunOutcome> text = evaluate_program(engine, p, Datum::from_text(R"({"c": 1, "d": 2})"), arena, RunOptions{});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(json_text(*text->value), R"({"c":1,"d":2})");
}

TEST(ParsedData, FromText) {
  const std::string text = R"({"a": "plain", "b": "esc\"aped", "c": [1, 2.5]})";
  Result<std::unique_ptr<ParsedData>> d = parsed_data_from_text(text);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(json_text((*d)->value), R"({"a":"plain","b":"esc\"aped","c":[1,2.5]})");
  EXPECT_GE((*d)->arena.allocated_bytes(), text.size() * 2);
  EXPECT_EQ((*d)->arena.chunk_count(), 1u);
  // Strings point into the arena's copy of the text, not into the caller's.
  const std::string_view a = (*d)->value.as_object()[0].value.as_string();
  EXPECT_FALSE(a.data() >= text.data() && a.data() < text.data() + text.size());

  Result<std::unique_ptr<ParsedData>> bad = parsed_data_from_text(R"({"a":)");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().type(), ErrorType::ParseError);
  EXPECT_TRUE(bad.error().path.empty());
  EXPECT_FALSE(bad.error().operator_name.present());
  // The same broken text goes straight to the reader, so the expected message is built from the
  // reader's own error instead of being spelled out.
  Arena probe;
  auto reader = parse_json_arena(R"({"a":)", probe);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(eval_error_text(bad.error()), "Parse error: " + json_parse_error_text(reader.error()));
}

TEST(ParsedData, FromAJsonValueCopiesEverything) {
  // Declared outside the block so that it outlives the JsonValue; a string still pointing into v
  // would dangle when d is written below.
  std::unique_ptr<ParsedData> d;
  {
    const JsonValue v = json_value(R"({"k": ["text", {"n": -1}]})");
    d = parsed_data_from_json_value(v).value();
  }
  EXPECT_EQ(json_text(d->value), R"({"k":["text",{"n":-1}]})");
}

}  // namespace
}  // namespace keldra
