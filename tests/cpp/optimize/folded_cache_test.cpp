#include <gtest/gtest.h>

#include <string>

#include "optimize/optimize_fixture.h"
#include "rules/engine/program_cache.h"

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
