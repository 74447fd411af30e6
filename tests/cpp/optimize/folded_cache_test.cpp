#include <gtest/gtest.h>

#include <string>

#include "optimize/optimize_fixture.h"
#include "rules/eval/program_cache.h"

namespace keldra {
namespace {

using namespace optimizetest;

std::string run(const EngineCore& engine, const CompiledProgram& p) {
  Arena arena;
  return evaltest::run_program(engine, p, "null", arena).text;
}

// A rule folded under one truthiness is recompiled for an engine with
// another, and each gets the answer of its own configuration.
TEST(FoldedCache, EachConfigurationRunsItsOwnFolding) {
  const EngineCore javascript = engine_default();
  const EngineCore strict = engine_with_truthiness(TruthyEvaluator::of(TruthyEvaluator::Kind::StrictBoolean));
  const EngineCore python = engine_with_truthiness(TruthyEvaluator::of(TruthyEvaluator::Kind::Python));

  const CompiledProgram p = program(R"({"if": [0, "zero is true", {"if": ["", "empty is true", "neither"]}]})", javascript);
  ASSERT_TRUE(p.root.is(NodeKind::Literal));
  ASSERT_NE(p.cache, nullptr);
  EXPECT_EQ(p.cache->home_fingerprint, javascript.config_fingerprint);

  EXPECT_EQ(run(javascript, p), R"("neither")");
  EXPECT_EQ(run(strict, p), R"("zero is true")");
  // Python agrees with JavaScript here: the same answer, from its own slot.
  EXPECT_EQ(run(python, p), R"("neither")");
  EXPECT_TRUE(p.cache->slots[0].full());
  EXPECT_TRUE(p.cache->slots[1].full());
  EXPECT_FALSE(p.cache->slots[2].full());
  EXPECT_EQ(p.cache->slots[0].key, strict.config_fingerprint);
  EXPECT_EQ(written(p.cache->slots[0].program->root), R"("zero is true")");

  // The same configuration in another engine needs no recompilation.
  const EngineCore javascript_again = engine_default();
  EXPECT_EQ(run(javascript_again, p), R"("neither")");
  EXPECT_FALSE(p.cache->slots[2].full());

  // The strict engine's own compilation folds the other way, and caches too.
  const CompiledProgram q = program(R"({"if": [0, "zero is true", "no"]})", strict);
  EXPECT_EQ(written(q.root), R"("zero is true")");
  EXPECT_EQ(run(javascript, q), R"("no")");
}

TEST(FoldedCache, NoCacheWithoutAConfigurationDependentRewrite) {
  EXPECT_EQ(program(R"({"var": "x"})").cache, nullptr);
  EXPECT_EQ(program(R"([1, "a"])").cache, nullptr);
  EXPECT_NE(program(R"({"and": [1, {"var": "x"}]})").cache, nullptr);
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

using namespace optimizetest;

EngineCore engine_of(std::string_view config, uint32_t families = kAllFamilies) {
  EngineSetup setup = default_engine_setup();
  Result<EngineConfig> c = engine_config_from_json(config);
  EXPECT_TRUE(c.has_value()) << config;
  if (c.has_value()) setup.config = std::move(c).value();
  setup.enabled_families = families;
  return engine_build_with_operators(std::move(setup));
}

std::string run_over(const EngineCore& engine, const CompiledProgram& p, std::string_view data) {
  Arena arena;
  return evaltest::run_program(engine, p, data, arena).text;
}

// Once every slot holds another configuration, a further one still gets the
// answer of its own configuration, not one folded under the compiling one.
TEST(FoldedCache, AFifthConfigurationGetsItsOwnAnswer) {
  const CompiledProgram p = program(R"({"/": [1.5, 0]})");
  ASSERT_EQ(written(p.root), "1.7976931348623157e308");
  ASSERT_NE(p.cache, nullptr);
  const EngineCore others[] = {
      engine_of(R"({"division_by_zero": "throw_error"})"),
      engine_of(R"({"division_by_zero": "return_infinity"})"),
      engine_of(R"({"loose_equality_errors": false})"),
      engine_of(R"({"arithmetic_nan_handling": "coerce_to_zero"})"),
  };
  for (const EngineCore& e : others) (void)run_over(e, p, "null");
  for (const ProgramCacheSlot& slot : p.cache->slots) ASSERT_TRUE(slot.full());

  const EngineCore fifth = engine_of(R"({"division_by_zero": "return_null"})");
  EXPECT_EQ(run_over(fifth, p, "null"), "null");
  EXPECT_EQ(run_over(fifth, p, "null"), "null");
  EXPECT_EQ(run_over(others[0], p, "null"), R"(Thrown: {"type":"NaN"} (in operator: /))");
}

// The recompilation for a foreign configuration recognises the operators the
// compiling engine recognised, whatever the evaluating engine enables.
TEST(FoldedCache, RecompilationKeepsTheCompilingEnginesOperators) {
  const CompiledProgram p = program(R"({"+": [{"/": [1.5, 0]}, {"??": [{"var": "x"}, 1]}]})");
  ASSERT_NE(p.cache, nullptr);
  const EngineCore core_only =
      engine_of(R"({"division_by_zero": "return_null"})", family_bit(OperatorFamily::Core));
  EXPECT_EQ(run_over(core_only, p, R"({"x": 2})"), "2");
  EXPECT_EQ(run_over(engine_default(), p, R"({"x": 2})"), "1.7976931348623157e308");
}

}  // namespace
}  // namespace keldra
