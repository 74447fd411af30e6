/*
 * Checks what a built engine remembers: its serial number, the settings of its EngineSetup, the
 * fingerprint of its configuration and its custom operators. Several tests fill a setup, move it
 * into a build function and read the resulting EngineCore back. Serials come from one process-wide
 * counter, so a test can't assume where they start. The name check works on a setup alone, without
 * an engine.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <thread>

#include "rules/engine/engine.h"

namespace keldra {
namespace {

// Does no work: evaluation yields the static null and the check accepts whatever it is given. The
// tag tells two instances apart once they sit behind base pointers in an engine.
class FixedOperator final : public CustomOperator {
 public:
  explicit FixedOperator(int tag) : tag(tag) {}
  Result<const ArenaValue*> evaluate(std::span<const ArenaValue* const>, EvalContext&, Arena&) const override {
    return static_null();
  }
  CustomArity arity() const override { return kUnknownCustomArity; }
  std::optional<Diagnostic> check(std::span<const OwnedValue>) const override { return std::nullopt; }
  int tag;
};

TEST(EngineIds, TheFirstEngineOfTheProcessIsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  // Serial 1 goes to the first engine of a process, and other tests may have built engines here
  // already. The child's exit status carries the answer: 0 when its serial is 1, otherwise 1,
  // which fails the expectation.
  EXPECT_EXIT(std::exit(engine_default().engine_id.serial == 1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(EngineIds, CountUpByOneAcrossThreads) {
  const EngineCore a = engine_default();
  const EngineCore b = engine_default();
  // Only a lower bound holds for the first serial, since earlier tests in this process may have
  // used some up. The next must follow directly, as nothing else builds engines at this point.
  EXPECT_GE(a.engine_id.serial, 1u);
  EXPECT_EQ(b.engine_id.serial, a.engine_id.serial + 1);
  EXPECT_EQ(b.engine_id.copy, a.engine_id.copy);

  std::vector<uint64_t> ids(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own 16 slots, so the shared vector needs no lock: t = 3, i = 15
      // lands in slot 63, the last of 64.
      for (int i = 0; i < 16; ++i) ids[t * 16 + i] = engine_default().engine_id.serial;
    });
  }
  for (auto& th : threads) th.join();
  std::sort(ids.begin(), ids.end());
  // A set drops duplicates, so equal sizes mean that no serial was given out twice. The sort puts
  // the smallest in front, and it must still lie above b's.
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_GT(ids.front(), b.engine_id.serial);
}

TEST(Engine, DefaultSetUp) {
  const EngineCore e = engine_default();
  EXPECT_EQ(e.template_key_escape, kNoKeyEscape);
  EXPECT_EQ(e.enabled_families, 0xFFFFFFFFu);
  EXPECT_FALSE(e.templating);
  EXPECT_TRUE(e.optimize);
  EXPECT_EQ(e.config_fingerprint, config_fingerprint(default_engine_config()));
  EXPECT_TRUE(custom_operator_names(e).empty());
  EXPECT_EQ(custom_operator_index(e.custom_operators, "anything"), std::nullopt);
  EXPECT_EQ(custom_operator_index(e.custom_operators, ""), std::nullopt);
}

TEST(Engine, BuildTakesTheSetUpAndRegistersOperators) {
  EngineSetup setup = default_engine_setup();
  setup.config.division_by_zero = DivisionByZero::ThrowError;
  setup.template_key_escape = '#';
  setup.enabled_families = family_bit(OperatorFamily::Core) | family_bit(OperatorFamily::Tensor);
  setup.templating = true;
  setup.optimize = false;
  setup.custom_operators["double"] = std::make_shared<FixedOperator>(1);
  setup.custom_operators["half"] = std::make_shared<FixedOperator>(2);
  // Taken before the setup is moved away, as its contents can't be relied on afterwards.
  const uint64_t expected_fingerprint = config_fingerprint(setup.config);
  const EngineCore e = engine_build_with_operators(std::move(setup));

  EXPECT_EQ(e.config.division_by_zero, DivisionByZero::ThrowError);
  EXPECT_EQ(e.config_fingerprint, expected_fingerprint);
  EXPECT_EQ(e.template_key_escape, static_cast<uint32_t>('#'));
  // Core is family 0 and Tensor is family 8, so the mask is 0x001 | 0x100 = 0x101.
  EXPECT_EQ(e.enabled_families, 0x101u);
  EXPECT_TRUE(e.templating);
  EXPECT_FALSE(e.optimize);

  ASSERT_EQ(e.custom_operators.operators.size(), 2u);
  for (const char* name : {"double", "half"}) {
    const auto index = custom_operator_index(e.custom_operators, name);
    ASSERT_TRUE(index.has_value()) << name;
    // No order of the operators is assumed: the index comes from the name, and the tag proves it
    // leads to the right object.
    const auto* op = dynamic_cast<const FixedOperator*>(e.custom_operators.operators[*index].get());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->tag, std::string_view(name) == "double" ? 1 : 2);
  }
  EXPECT_EQ(custom_operator_index(e.custom_operators, "Double"), std::nullopt);
  EXPECT_EQ(custom_operator_index(e.custom_operators, "doubl"), std::nullopt);
  std::vector<std::string_view> names = custom_operator_names(e);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string_view>{"double", "half"}));
}

TEST(Engine, TheEngineHoldsItsOperators) {
  auto op = std::make_shared<FixedOperator>(7);
  std::weak_ptr<FixedOperator> watch = op;
  {
    CustomOperatorMap ops;
    // Moving the pointer leaves no strong reference in op, so once the map is handed over the weak
    // pointer watches the engine's hold.
    ops["seven"] = std::move(op);
    const EngineCore e = engine_build(default_engine_setup(), std::move(ops));
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()) << "dropping the engine releases its operators";
}

TEST(Engine, CustomOperatorNames) {
  struct Case {
    uint32_t families;
    uint32_t escape;
    const char* name;
    const char* message;  // nullptr: accepted
  };
  const uint32_t core = family_bit(OperatorFamily::Core);
  // A built-in name is refused only while its family is enabled: `upper` is taken with all
  // families but free with Core alone, and with no families even `var` is free. The message gives
  // an alias's primary name. The escape counts only at the start, so `x#` passes.
  const Case cases[] = {
      {kAllFamilies, kNoKeyEscape, "var",
       "custom operator `var` would never run: the built-in operator `val` answers to that name"},
      {kAllFamilies, kNoKeyEscape, "?:",
       "custom operator `?:` would never run: the built-in operator `if` answers to that name"},
      {kAllFamilies, kNoKeyEscape, "match",
       "custom operator `match` would never run: the built-in operator `switch` answers to that name"},
      {kAllFamilies, kNoKeyEscape, "upper",
       "custom operator `upper` would never run: the built-in operator `upper` answers to that name"},
      {core, kNoKeyEscape, "upper", nullptr},
      {core, kNoKeyEscape, "==",
       "custom operator `==` would never run: the built-in operator `==` answers to that name"},
      {0, kNoKeyEscape, "var", nullptr},
      {kAllFamilies, kNoKeyEscape, "Var", nullptr},
      {kAllFamilies, '#', "#x",
       "custom operator `#x` would never run in a template: it begins with the template key escape `#`"},
      {kAllFamilies, '#', "x#", nullptr},
      {kAllFamilies, '#', "#", "custom operator `#` would never run in a template: it begins with the template key "
                               "escape `#`"},
      {kAllFamilies, 0x20AC, "\xE2\x82\xACx",
       "custom operator `\xE2\x82\xACx` would never run in a template: it begins with the template key escape "
       "`\xE2\x82\xAC`"},
      {kAllFamilies, 0x20AC, "\xE2\x82", nullptr},  // shorter than the escape's encoding
      {kAllFamilies, 0x1F600, "\xF0\x9F\x98\x80", "custom operator `\xF0\x9F\x98\x80` would never run in a "
                                                  "template: it begins with the template key escape `\xF0\x9F\x98\x80`"},
      {kAllFamilies, '$', "var",
       "custom operator `var` would never run: the built-in operator `val` answers to that name"},
      {kAllFamilies, kNoKeyEscape, "", nullptr},
  };
  for (const Case& c : cases) {
    EngineSetup setup = default_engine_setup();
    setup.enabled_families = c.families;
    setup.template_key_escape = c.escape;
    const Result<void> r = check_custom_operator_name(setup, c.name);
    if (!c.message) {
      EXPECT_TRUE(r.has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().type(), ErrorType::ConfigurationError);
    EXPECT_EQ(r.error().kind.text(), c.message);
    EXPECT_FALSE(r.error().operator_name.present());
    EXPECT_TRUE(r.error().path.empty());
  }
}

TEST(Engine, FingerprintsOfEnginesFollowTheirConfiguration) {
  EngineSetup a = default_engine_setup();
  EngineSetup b = default_engine_setup();
  // Budget, missing-variable policy, templating and families all differ from a, yet the
  // fingerprints must be equal; c's loose-equality setting does change it.
  b.config.ops_budget = 5;
  b.config.missing_var = MissingVar::Error;
  b.templating = true;
  b.enabled_families = 1;
  EngineSetup c = default_engine_setup();
  c.config.loose_equality_errors = false;
  const EngineCore ea = engine_build_with_operators(std::move(a));
  const EngineCore eb = engine_build_with_operators(std::move(b));
  const EngineCore ec = engine_build_with_operators(std::move(c));
  EXPECT_EQ(ea.config_fingerprint, eb.config_fingerprint);
  EXPECT_NE(ea.config_fingerprint, ec.config_fingerprint);
}

}  // namespace
}  // namespace keldra
