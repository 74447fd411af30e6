// The array operators' fast ways held against their general paths: engines
// whose fast ways are switched off (`EngineSetup::array_fast_paths`, a
// switch only tests turn), and a check that a rule gives the same outcome
// and charges the same operations either way.
//
//   using namespace ruletest;
//   expect_paths_agree(R"({"filter":[{"var":"xs"},{">":[{"var":""},1]}]})", R"({"xs":[1,2]})");
//   const EngineCore& general = general_engine_for("", /*optimize=*/false);
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "operators/rule_run.h"

namespace keldra::optest {

// One configuration's engines, optimised and not, without fast ways.
inline Engines engines_without_fast_paths(EngineConfig config = default_engine_config()) {
  EngineSetup on = default_engine_setup();
  on.config = std::move(config);
  on.array_fast_paths = false;
  EngineSetup off = on;
  off.optimize = false;
  return Engines{engine_build_with_operators(std::move(on)), engine_build_with_operators(std::move(off))};
}

}  // namespace keldra::optest

namespace keldra::ruletest {

// The engines of a configuration text without fast ways, built once per text.
inline const optest::Engines& general_engines_for(std::string_view config) {
  static std::map<std::string, std::unique_ptr<optest::Engines>, std::less<>> built;
  auto it = built.find(config);
  if (it == built.end())
    it = built
             .emplace(std::string(config),
                      std::make_unique<optest::Engines>(optest::engines_without_fast_paths(config_of_text(config))))
             .first;
  return *it->second;
}

inline const EngineCore& general_engine_for(std::string_view config, bool optimize) {
  const optest::Engines& e = general_engines_for(config);
  return optimize ? e.optimised : e.plain;
}

// The rule over the data with the fast ways on and off, optimised and not:
// the same value or the same error, and the same operations charged. Under
// a budget that fails, the error must be BudgetExceeded both ways, but the
// count it reports may differ: a fast way charges its whole batch at once,
// the general path stops at the first node past the budget. Returns the
// outcome with fast ways, unoptimised.
inline Outcome expect_paths_agree(std::string_view rule, std::string_view data, std::string_view config = "",
                                  uint64_t budget = kNoBudget) {
  Outcome first;
  for (bool optimize : {false, true}) {
    const Outcome fast = run_rule(rule, data, engine_for(config, optimize), budget);
    const Outcome general = run_rule(rule, data, general_engine_for(config, optimize), budget);
    const char* how = optimize ? " (optimised)" : " (unoptimised)";
    if (!fast.ok && !general.ok && fast.error.type() == ErrorType::BudgetExceeded) {
      EXPECT_EQ(general.error.type(), ErrorType::BudgetExceeded) << rule << " over " << data << how;
    } else {
      EXPECT_EQ(fast.text, general.text) << rule << " over " << data << how;
      EXPECT_EQ(fast.ops, general.ops) << rule << " over " << data << how;
      if (!fast.ok && !general.ok) {
        EXPECT_EQ(fast.error.type(), general.error.type()) << rule << how;
      }
    }
    if (!optimize) first = fast;
  }
  return first;
}

}  // namespace keldra::ruletest

namespace keldra::ruletest {

// A custom truthiness that calls only `false` truthy, the opposite of every
// built-in one: a fast way that decides truth without asking it shows.
class OnlyFalseIsTruthy final : public TruthyPredicate {
 public:
  bool test(const OwnedValue& v) const override { return v.is_bool() && !v.as_bool(); }
};

inline EngineCore engine_with_only_false_truthy() {
  EngineSetup setup = default_engine_setup();
  setup.config.truthy_evaluator = TruthyEvaluator::with_predicate(std::make_shared<OnlyFalseIsTruthy>());
  return engine_build_with_operators(std::move(setup));
}

// `run_cases`, and each case with the fast ways switched off too.
inline void run_array_cases(std::initializer_list<Case> cases) {
  run_cases(cases);
  for (const Case& c : cases) expect_paths_agree(c.rule, c.data, c.config);
}

}  // namespace keldra::ruletest
