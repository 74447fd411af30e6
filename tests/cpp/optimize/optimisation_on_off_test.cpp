/*
 * Compares optimised and unoptimised evaluation of the same rules and expects identical text for
 * results and errors alike. For each configuration two engines are built that differ only in the
 * optimize flag; each compiles every rule of the table itself and runs it over that rule's data.
 * The unoptimised run supplies the expected value, so the table holds no answers, and a mistake
 * common to both engines would go unnoticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimize/optimize_fixture.h"
#include "rules/eval/error_locations.h"

namespace keldra {
namespace {

using namespace optimizetest;

// What one evaluation gave: the result, or the error with the place in the
// rule where it arose (the nodes around it may be rewritten away).
std::string outcome(const EngineCore& engine, const CompiledProgram& p, std::string_view data, Arena& arena) {
  const evaltest::Run run = evaltest::run_program(engine, p, data, arena);
  if (run.ok) return run.text;
  // The error type goes in front of the text, so two failures match only if their type, message
  // and place all agree.
  std::string out = std::string(error_type_name(run.error.type())) + ": " + run.text;
  const std::vector<ErrorLocation> locations = error_locations(run.error, p);
  // Only the last location is compared. With no location the suffix is left out, so an error that
  // lost its place in one program still differs from one that kept it in the other.
  if (!locations.empty()) out += " at \"" + locations.back().json_pointer + "\"";
  return out;
}

struct Row {
  const char* rule;
  // Each entry is a complete JSON document and gives one comparison per configuration; a rule
  // without variables needs just "null".
  std::vector<const char*> data;
};

// Rules that folding, dead-branch removal and sharing rewrite, each over
// data that takes every path through them.
const Row kRows[] = {
    {R"({"if": [true, "a", "b"]})", {"null"}},
    {R"({"if": [false, "a"]})", {"null"}},
    {R"({"if": [{"var": "x"}, "a", false, "b", "c"]})", {R"({"x": 1})", R"({"x": 0})", "{}"}},
    {R"({"if": [{"var": "c"}, 1, true, 2, 3]})", {R"({"c": true})", R"({"c": false})"}},
    {R"({"?:": [0, {"var": "a"}, {"var": "b"}]})", {R"({"a": 1, "b": 2})"}},
    {R"({"and": [true, {"var": "x"}, true]})", {R"({"x": 0})", R"({"x": "s"})", "{}"}},
    {R"({"or": [false, {"var": "x"}]})", {R"({"x": 0})", R"({"x": [1]})"}},
    {R"({"and": [{"var": "x"}, false, {"var": "y"}]})", {R"({"x": 1, "y": 2})", R"({"x": 0})"}},
    {R"({"or": [0, "", {"var": "x"}, null]})", {R"({"x": 0})", R"({"x": 5})"}},
    {R"({"+": [1, 2, {"var": "a"}, {"var": "b"}]})",
     {R"({"a": 3, "b": 4})", R"({"a": 1.5, "b": "2"})", R"({"a": null, "b": true})", R"({"a": "x", "b": 1})"}},
    {R"({"+": [9223372036854775807, 1, {"var": "a"}, {"var": "b"}]})", {R"({"a": 0, "b": 0})"}},
    {R"({"+": [9223372036854775806, 1, {"var": "a"}, {"var": "b"}]})", {R"({"a": 0, "b": 0})", R"({"a": 1, "b": -5})"}},
    {R"({"*": [2, 3, {"var": "a"}, {"var": "b"}]})", {R"({"a": 4, "b": 0.5})", R"({"a": 4611686018427387904, "b": 1})"}},
    {R"({"-": [5, 1, {"var": "a"}, {"var": "b"}]})", {R"({"a": 1, "b": 1})"}},
    {R"({"+": [1, 2]})", {"null"}},
    {R"({"/": [1, 0]})", {"null"}},
    {R"({"%": [7, {"var": "d"}]})", {R"({"d": 0})", R"({"d": 2})"}},
    {R"({"+": [1, "x"]})", {"null"}},
    {R"({"!": [{"!": [{"var": "x"}]}]})", {R"({"x": 0})", R"({"x": "a"})", "{}"}},
    {R"({"!!": [{"!": [{"var": "x"}]}]})", {R"({"x": []})", R"({"x": [0]})"}},
    {R"({"==": [{"+": [1, 2]}, 3]})", {"null"}},
    {R"({"if": [{"<": [1, 2]}, {"var": "a"}, {"var": "b"}]})", {R"({"a": "yes", "b": "no"})"}},
    {R"({"===": [[1, 2], [1, 2]]})", {"null"}},
    {R"({"switch": [{"var": "k"}, [["a", 1], ["b", 2]], 0]})", {R"({"k": "a"})", R"({"k": "z"})"}},
    {R"({"??": [null, {"var": "x"}, 3]})", {R"({"x": null})", R"({"x": 1})"}},
    {R"({"type": [{"+": [1, 0.5]}]})", {"null"}},
    {R"({"exists": "a"})", {R"({"a": null})", "{}"}},
    // Repeated subexpressions, computed once when shared.
    {R"({"==": [{"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]},
                 {"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]}]})",
     {R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})", R"({"a": "x", "b": 2, "c": 3, "d": 4, "e": 5})"}},
    {R"({"if": [{"var": "c"},
                 {"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]},
                 {"-": [{"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]}]}]})",
     {R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})", R"({"a": 1, "b": 2, "c": 0, "d": 4, "e": 5})"}},
    // Failures inside kept operands are reported where the rule wrote them.
    {R"({"and": [true, {"var": "x"}, {"+": [{"var": "y"}, "q"]}]})", {R"({"x": 1, "y": 1})"}},
    {R"({"+": [1, 2, {"var": "a"}, {"+": [{"var": "b"}, "q"]}]})", {R"({"a": 1, "b": 1})"}},
    {R"({"if": [false, 0, {"var": "c"}, 1, {"-": ["q"]}]})", {R"({"c": 0})"}},
};

// The engine configurations under which the table runs; each compares its
// optimised programs with its unoptimised ones.
std::vector<EngineConfig> configurations() {
  std::vector<EngineConfig> out;
  out.push_back(default_engine_config());
  EngineConfig strict = default_engine_config();
  // Truthiness decides which branch folding keeps, so one table row can fold differently per
  // configuration. Here 0 counts as true, and {"?:": [0, a, b]} over a = 1, b = 2 gives 1 instead
  // of 2.
  strict.truthy_evaluator = TruthyEvaluator::of(TruthyEvaluator::Kind::StrictBoolean);
  strict.division_by_zero = DivisionByZero::ThrowError;
  strict.missing_var = MissingVar::Error;
  out.push_back(std::move(strict));
  EngineConfig lenient = default_engine_config();
  lenient.truthy_evaluator = TruthyEvaluator::of(TruthyEvaluator::Kind::Python);
  lenient.arithmetic_nan_handling = NanHandling::ReturnNull;
  lenient.division_by_zero = DivisionByZero::ReturnNull;
  out.push_back(std::move(lenient));
  out.push_back(engine_config_preset(ConfigPreset::Strict));
  out.push_back(engine_config_preset(ConfigPreset::SafeArithmetic));
  return out;
}

// The configuration is taken by value because it is moved into the setup; the caller passes the
// same one twice and must keep its own copy intact.
EngineCore engine_for(EngineConfig config, bool optimize) {
  EngineSetup setup = default_engine_setup();
  setup.config = std::move(config);
  setup.optimize = optimize;
  return engine_build_with_operators(std::move(setup));
}

TEST(OptimisationOnOff, SameResultsAndErrors) {
  size_t compared = 0;
  for (const EngineConfig& config : configurations()) {
    const EngineCore on = engine_for(config, true);
    const EngineCore off = engine_for(config, false);
    // One arena serves every optimised run of a configuration, so anything that wrongly survives a
    // rewind shows up as a difference from the plain run.
    Arena reused;  // rewound between evaluations, as a session's
    for (const Row& row : kRows) {
      // Each program is compiled once and then run over all of the row's data, so a shared value
      // left over from one evaluation would spoil the next: the repeated sum runs first with a =
      // 1, then with a = "x".
      const CompiledProgram optimised_program = program(row.rule, on);
      const CompiledProgram plain = program(row.rule, off);
      for (const char* data : row.data) {
        // The reference run gets a new arena each time, which keeps it independent of earlier
        // evaluations.
        Arena fresh;
        const std::string expected = outcome(off, plain, data, fresh);
        // Rewinding is fine at this point because outcome returns an owned string and nothing from
        // the previous run is still in use.
        reused.rewind();
        EXPECT_EQ(outcome(on, optimised_program, data, reused), expected) << row.rule << " over " << data;
        ++compared;
      }
    }
  }
  // Guards against the loops passing without comparing anything. The table has 54 data entries, so
  // five configurations make 270 comparisons, and the bound leaves room for removing rows.
  EXPECT_GT(compared, 100u);
}

}  // namespace
}  // namespace keldra
