// Engines and helpers for the optimisation and analysis tests: rules are
// compiled from text, with optimisation on unless a test says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compile/compile_fixture.h"
#include "eval/eval_fixture.h"
#include "rules/compile/node_walk.h"

namespace keldra::optimizetest {

using testing_compile::compiled;
using testing_compile::rule_value;
using testing_compile::unoptimised_engine;
using testing_compile::written;

inline const EngineCore& optimised_engine() {
  static const EngineCore engine = engine_default();
  return engine;
}

inline EngineCore engine_with_truthiness(TruthyEvaluator evaluator) {
  EngineSetup setup = default_engine_setup();
  setup.config.truthy_evaluator = std::move(evaluator);
  return engine_build_with_operators(std::move(setup));
}

inline constexpr CustomArity kPureArity{std::nullopt, 0, true, false};

// A custom truthiness predicate answering by a function of the value.
class FnPredicate final : public TruthyPredicate {
 public:
  explicit FnPredicate(std::function<bool(const OwnedValue&)> fn) : fn_(std::move(fn)) {}
  bool test(const OwnedValue& value) const override { return fn_(value); }

 private:
  std::function<bool(const OwnedValue&)> fn_;
};

inline TruthyEvaluator custom_truthiness(std::function<bool(const OwnedValue&)> fn) {
  return TruthyEvaluator::with_predicate(std::make_shared<FnPredicate>(std::move(fn)));
}

// The program of a rule that must compile, optimised unless the engine says otherwise.
inline CompiledProgram program(std::string_view rule, const EngineCore& engine = optimised_engine(),
                               bool templating = false) {
  return compiled(rule, engine, templating);
}

// The text of the optimised program of a rule.
inline std::string optimised(std::string_view rule, const EngineCore& engine = optimised_engine()) {
  return written(compiled(rule, engine).root);
}

inline EngineCore unoptimised_engine_with(std::vector<std::pair<std::string, std::shared_ptr<CustomOperator>>> ops) {
  EngineSetup setup = testing_compile::unoptimised_setup();
  for (auto& [name, op] : ops) setup.custom_operators.emplace(name, std::move(op));
  return engine_build_with_operators(std::move(setup));
}

// Ids of every node in the tree that holds one (Shared wrappers skipped), in pre-order.
inline void collect_ids(const CompiledNode& node, std::vector<uint32_t>& out) {
  if (!node.is(NodeKind::Shared)) out.push_back(node_id_of(node));
  for_each_child(node, [&](const CompiledNode& child) { collect_ids(child, out); });
}

}  // namespace keldra::optimizetest
