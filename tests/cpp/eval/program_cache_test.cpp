/*
 * Checks which program a rule runs for an engine whose configuration differs from that of the
 * rule's home engine. The cache keys its slots by configuration fingerprint, compiles into an
 * empty slot on first use, and runs one neutral program when the slots are taken or a compilation
 * fails. The tests pass in their own compiler, whose root literal tells which settings a program
 * was made for and whose counter tells how often it ran. That counter and the failure switches are
 * globals, so SetUp resets them before each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>

#include "eval/eval_fixture.h"
#include "rules/eval/program_cache.h"

namespace keldra {
namespace {

using namespace evaltest;

// A stand-in compiler: the program's root is a literal naming what it was
// compiled for, so a test can tell the programs apart.
std::atomic<int> g_compiles{0};
std::atomic<uint64_t> g_fail_fingerprint{0};  // compilations for it fail
std::atomic<bool> g_throw{false};             // the next compilation runs out of memory

Result<CompiledProgram> test_compile(const OwnedValue& source, const EngineCore& engine, bool templating,
                                     bool no_opt) {
  // Counted before either failure below, so failed tries show up in the totals too.
  g_compiles.fetch_add(1);
  // The exchange clears the switch as it reads it, so just one compilation throws and a retry can
  // succeed.
  if (g_throw.exchange(false)) throw OutOfMemory();
  // A neutral compilation ignores the failing fingerprint, which leaves the cache a program to
  // fall back on.
  if (!no_opt && engine.config_fingerprint == g_fail_fingerprint.load())
    return unexpected(configuration_error("cannot"));
  CompiledProgram p;
  // The tag spells the enum values: ReturnNull for division by zero and ThrowError for NaN give
  // "dz2nan0", with "/t" added under templating. A neutral program names no settings, since it
  // serves different configurations.
  std::string tag = no_opt ? "neutral" : "dz" + std::to_string(static_cast<int>(engine.config.division_by_zero)) + "nan" +
                                             std::to_string(static_cast<int>(engine.config.arithmetic_nan_handling));
  p.root = CompiledNode::literal(1, OwnedValue::string(tag + (templating ? "/t" : "")));
  p.engine_id = engine.engine_id;
  return p;
}

// A null program becomes a tag that no compilation produces, so a comparison fails with a readable
// message instead of a crash.
std::string tag_of(const CompiledProgram* p) { return p ? p->root.literal_value().as_string() : "<none>"; }

EngineCore engine_for(DivisionByZero dz, NanHandling nan, bool optimize = true) {
  EngineSetup setup = default_engine_setup();
  setup.config.division_by_zero = dz;
  setup.config.arithmetic_nan_handling = nan;
  setup.optimize = optimize;
  return engine_build_with_operators(std::move(setup));
}

// The home engine keeps the default configuration but has its own families, escape character and
// custom operator, so a test can see which settings came from it and which from a foreign engine.
class ProgramCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_compiles = 0;
    g_fail_fingerprint = 0;
    g_throw = false;
    EngineSetup setup = default_engine_setup();
    setup.enabled_families = family_bit(OperatorFamily::Core);
    setup.template_key_escape = '#';
    setup.custom_operators.emplace("home_op", sum_op());
    home_ = engine_build_with_operators(std::move(setup));
    // Building the cache compiles nothing; the counter stays at 0 until a foreign configuration
    // asks for a program.
    cache_ = make_program_cache(json(R"({"rule":1})"), home_, /*templating=*/true, test_compile);
  }

  EngineCore home_;
  std::shared_ptr<ProgramCache> cache_;
};

TEST_F(ProgramCacheTest, FillsSlotsInOrderThenRunsTheNeutralProgram) {
  std::vector<EngineCore> foreign;
  foreign.push_back(engine_for(DivisionByZero::ThrowError, NanHandling::ThrowError));
  foreign.push_back(engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError));
  foreign.push_back(engine_for(DivisionByZero::ReturnInfinity, NanHandling::ThrowError));
  foreign.push_back(engine_for(DivisionByZero::ReturnSaturated, NanHandling::ReturnNull));
  EngineCore fifth = engine_for(DivisionByZero::ReturnSaturated, NanHandling::CoerceToZero);
  // In the order of the engines above, which is also the order in which slots 0 to 3 fill.
  const char* tags[] = {"dz1nan0/t", "dz2nan0/t", "dz3nan0/t", "dz0nan3/t"};

  for (size_t i = 0; i < foreign.size(); ++i) {
    EXPECT_EQ(tag_of(program_for_engine(*cache_, foreign[i])), tags[i]);
    EXPECT_TRUE(cache_->slots[i].full());
    EXPECT_EQ(cache_->slots[i].key, foreign[i].config_fingerprint);
  }
  EXPECT_EQ(g_compiles.load(), 4);
  // The fifth configuration runs the program compiled without
  // configuration-dependent rewrites, compiled once.
  EXPECT_EQ(tag_of(program_for_engine(*cache_, fifth)), "neutral/t");
  EXPECT_EQ(tag_of(program_for_engine(*cache_, fifth)), "neutral/t");
  EXPECT_EQ(g_compiles.load(), 5);
  // The filled slots must still answer with their own programs once the neutral one exists,
  // without another compilation.
  for (size_t i = 0; i < foreign.size(); ++i) EXPECT_EQ(tag_of(program_for_engine(*cache_, foreign[i])), tags[i]);
  EXPECT_EQ(g_compiles.load(), 5);
}

TEST_F(ProgramCacheTest, EnginesWithOneConfigurationShareASlot) {
  EngineCore a = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError);
  EngineCore b = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError);
  const CompiledProgram* pa = program_for_engine(*cache_, a);
  // Two separate engines, but equal configurations give equal fingerprints, so the second call
  // must return the very same program and leave slot 1 empty.
  EXPECT_EQ(program_for_engine(*cache_, b), pa);
  EXPECT_EQ(g_compiles.load(), 1);
  EXPECT_FALSE(cache_->slots[1].full());
}

TEST_F(ProgramCacheTest, RecompilesWithTheHomeSettingsAndTheForeignConfiguration) {
  EngineCore foreign = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError, /*optimize=*/false);
  // Families, escape character, custom operators and engine id come from the home engine; the
  // configuration and its fingerprint come from the foreign one.
  const EngineCore e = engine_for_recompilation(*cache_, foreign);
  EXPECT_EQ(e.enabled_families, home_.enabled_families);
  EXPECT_EQ(e.template_key_escape, home_.template_key_escape);
  EXPECT_TRUE(custom_operator_index(e.custom_operators, "home_op").has_value());
  EXPECT_EQ(e.engine_id, home_.engine_id);  // custom calls keep the index of the engine whose registry gave it
  EXPECT_EQ(e.config.division_by_zero, DivisionByZero::ReturnNull);
  EXPECT_EQ(e.config_fingerprint, foreign.config_fingerprint);
  // The foreign engine's optimisation switch decides; its template mode does not.
  EXPECT_EQ(tag_of(program_for_engine(*cache_, foreign)), "neutral/t");
}

// The caches of an engine held by a shared pointer share it (every rule of
// the engine would otherwise hold a copy of its record and its operators);
// an engine held otherwise is copied, and the copy outlives it.
TEST_F(ProgramCacheTest, SharesAnEngineHeldByASharedPointerAndCopiesOneHeldOtherwise) {
  const auto shared = std::make_shared<const EngineCore>(home_);
  const auto first = make_program_cache(json("1"), *shared, false, test_compile);
  const auto second = make_program_cache(json("2"), *shared, false, test_compile);
  EXPECT_EQ(first->home.get(), shared.get());
  EXPECT_EQ(second->home.get(), shared.get());
  EXPECT_NE(cache_->home.get(), &home_);
  // Replaces the fixture's engine with one that lacks home_op and the escape character; the cache
  // must still see both in its own copy.
  home_ = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError);
  EXPECT_TRUE(custom_operator_index(cache_->home->custom_operators, "home_op").has_value());
  EXPECT_EQ(cache_->home->template_key_escape, static_cast<uint32_t>('#'));
}

TEST_F(ProgramCacheTest, FailedCompilationIsRetriedAndMeanwhileTheNeutralProgramRuns) {
  EngineCore foreign = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError);
  g_fail_fingerprint = foreign.config_fingerprint;
  // The first call makes two compilations, the failed one and the neutral one. The second call
  // tries the configuration again but reuses the neutral program, which brings the count to 3.
  EXPECT_EQ(tag_of(program_for_engine(*cache_, foreign)), "neutral/t");
  EXPECT_FALSE(cache_->slots[0].full());
  EXPECT_EQ(tag_of(program_for_engine(*cache_, foreign)), "neutral/t");
  EXPECT_EQ(g_compiles.load(), 3);  // two tries, one neutral compilation
  g_fail_fingerprint = 0;
  // Once the compilation can succeed, the next call moves from the neutral program to the
  // configuration's own.
  EXPECT_EQ(tag_of(program_for_engine(*cache_, foreign)), "dz2nan0/t");
}

TEST_F(ProgramCacheTest, AllocationFailureDuringAFillLeavesTheSlotEmpty) {
  EngineCore foreign = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError);
  g_throw = true;
  EXPECT_THROW(program_for_engine(*cache_, foreign), std::bad_alloc);
  // The exception passes through the cache, so the slot being filled has to go back to Empty on
  // the way out; otherwise the next call could not fill slot 0.
  for (const ProgramCacheSlot& s : cache_->slots) EXPECT_EQ(s.state.load(), ProgramCacheSlot::Empty);
  EXPECT_EQ(tag_of(program_for_engine(*cache_, foreign)), "dz2nan0/t");
  EXPECT_TRUE(cache_->slots[0].full());
}

TEST_F(ProgramCacheTest, ConcurrentFirstUseFillsEachConfigurationOnce) {
  std::vector<EngineCore> configs;
  configs.push_back(engine_for(DivisionByZero::ThrowError, NanHandling::ThrowError));
  configs.push_back(engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError));
  configs.push_back(engine_for(DivisionByZero::ReturnInfinity, NanHandling::ThrowError));
  constexpr int kThreads = 12;
  // Each round starts from a new, empty cache, because only the first use of a configuration can
  // race.
  for (int round = 0; round < 20; ++round) {
    auto cache = make_program_cache(json("1"), home_, false, test_compile);
    std::vector<const CompiledProgram*> got(kThreads);
    // Holds the threads until all 12 are running, so that their calls overlap. With t % 3 choosing
    // the configuration, four threads compete for each one.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Each thread writes its own element, and the vector is read only after the joins, so no
        // lock is needed.
        got[t] = program_for_engine(*cache, configs[t % configs.size()]);
      });
    for (auto& th : threads) th.join();

    std::set<uint64_t> keys;
    for (const ProgramCacheSlot& s : cache->slots)
      if (s.full()) keys.insert(s.key);
    EXPECT_EQ(keys.size(), configs.size());  // one slot per configuration, no duplicates
    // The set alone would hide a repeated key; three distinct keys with the last of four slots
    // empty leave no room for one.
    EXPECT_FALSE(cache->slots[3].full());
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(got[t], program_for_engine(*cache, configs[t % configs.size()]));  // everyone got the placed program
      // The character at position 2 is the digit after "dz", the division setting the program was
      // compiled for.
      EXPECT_EQ(tag_of(got[t]).substr(2, 1), std::to_string(static_cast<int>(configs[t % configs.size()].config.division_by_zero)));
    }
  }
}

TEST_F(ProgramCacheTest, EntriesConsultTheCacheOnlyForForeignConfigurations) {
  auto program = program_of(lit(1, "\"own\""), home_);
  program->cache = cache_;
  // Another engine with other families than the home engine, but with the same default
  // configuration, so the rule's own program still fits and nothing is compiled.
  EngineCore same_config = engine_build_with_operators(default_engine_setup());
  EngineCore foreign = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError);
  Arena arena;
  auto run = [&](const EngineCore& e) {
    auto r = eval_entry_text(e, *program, JsonValue(nullptr), arena, kNoBudget);
    return r.has_value() ? r->json : std::string("<error>");
  };
  EXPECT_EQ(run(home_), "\"own\"");
  EXPECT_EQ(run(same_config), "\"own\"");
  EXPECT_EQ(g_compiles.load(), 0);
  EXPECT_EQ(run(foreign), "\"dz2nan0/t\"");
  EXPECT_EQ(&choose_program(*program, foreign), cache_->slots[0].program.get());
  // Without a cache there is nothing to choose from, and the foreign engine runs the rule's own
  // program.
  program->cache = nullptr;
  EXPECT_EQ(run(foreign), "\"own\"");
}

TEST_F(ProgramCacheTest, AnEngineOfAnotherLoadedCopyWithTheSameSerialIsForeign) {
  // Only its address matters: it gives the engine id below a second part that differs from the
  // home engine's.
  static const int other_copy = 0;
  auto program = program_of(lit(1, "\"own\""), home_);
  program->cache = cache_;
  EngineCore foreign = engine_for(DivisionByZero::ReturnNull, NanHandling::ThrowError);
  // The serial equals the home engine's, so comparing serials alone would take this engine for the
  // home one and run "own" despite its different configuration.
  foreign.engine_id = EngineId{home_.engine_id.serial, &other_copy};
  const CompiledProgram* chosen = &choose_program(*program, foreign);
  EXPECT_EQ(tag_of(chosen), "dz2nan0/t");
}

}  // namespace
}  // namespace keldra
