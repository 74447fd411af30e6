// Evaluation of any rule over any data, under an operation budget. The input
// is split into lines: the rule text on the first, the data text on the
// second ("null" when there is none), and the rest, when there is one, the
// engine's configuration text (a config object as hosts give it; an invalid
// one stands for the default configuration).
//
// Each input runs three ways: optimised, with the data as a host's
// JsonValue (and so through the rule's data projection); unoptimised, over
// the data's text; and traced, as hosts trace. With a configuration, a
// fourth: compiled by a default engine and run by the configured one. Each
// must give what the unoptimised run gives: the same result, or an error of
// the same type. A run that exhausts its budget is not compared (the
// budget can run out at another point), nor is a rule that reads the clock.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bind/evaluate.h"
#include "bind/structured_error.h"
#include "bind/traced_run.h"
#include "fuzz_support.h"
#include "rules/compile/compile_program.h"
#include "rules/error/eval_error.h"
#include "rules/eval/error_locations.h"
#include "rules/facts.h"
#include "value/arena.h"
#include "value/json_value.h"
#include "value/parser.h"

namespace keldra::fuzz {
namespace {

// Enough for every operator to do real work on small data while a run stays
// well under a millisecond; a host budget, not the engine's default.
constexpr uint64_t kBudget = 20000;

// A few hundred operations can make a trace of hundreds of megabytes (its
// steps hold values that share their parts): traces are cut at this length,
// so that a run stays short. Results are cut by the fuzz build itself (see
// fuzz/README.md).
constexpr size_t kTraceBytes = size_t{1} << 20;

struct Engines {
  EngineCore optimised;
  EngineCore plain;
};

Engines engines_for(std::string_view config_text) {
  EngineConfig config = default_engine_config();
  if (!config_text.empty()) {
    if (auto c = engine_config_from_json(config_text)) config = std::move(c).value();
  }
  config.ops_budget = std::min(config.ops_budget.value_or(kBudget), kBudget);
  EngineSetup on = default_engine_setup();
  on.config = config;
  EngineSetup off = default_engine_setup();
  off.config = std::move(config);
  off.optimize = false;
  return {engine_build_with_operators(std::move(on)), engine_build_with_operators(std::move(off))};
}

// One run's outcome as the comparison sees it: the result's JSON text or the
// error's type.
struct Outcome {
  std::optional<std::string> result;
  ErrorType error = ErrorType::InvalidOperator;
  bool comparable = true;

  static Outcome value(std::string text) { return Outcome{std::move(text), ErrorType::InvalidOperator, true}; }
  static Outcome failure(ErrorType type) { return Outcome{std::nullopt, type, true}; }
  static Outcome not_comparable() { return Outcome{std::nullopt, ErrorType::InvalidOperator, false}; }

  // Not compared: a run out of budget, and an operator whose group is not
  // built yet (at evaluation only those answer InvalidOperator; the compile
  // hooks of such an operator may already answer without it).
  bool skipped() const {
    return !comparable || (!result && (error == ErrorType::BudgetExceeded || error == ErrorType::InvalidOperator));
  }
  std::string describe() const { return result ? *result : std::string(error_type_name(error)); }
};

// The error's host forms are built as the module builds them, so that they
// run on every error the fuzzer finds.
Outcome outcome_of(BindResult<TextResult> run) {
  if (run) return Outcome::value(std::move(run->json));
  const LocatedError& failure = run.error();
  (void)structured_error_to_json(structured_error_new(failure.error));
  if (failure.program != nullptr) {
    (void)error_locations(failure.error, *failure.program);
    (void)error_path_to_json(failure.error, *failure.program, true);
  }
  return Outcome::failure(failure.error.type());
}

void compare(const Outcome& expected, const Outcome& got, const char* property) {
  if (expected.skipped() || got.skipped()) return;
  check(expected.result == got.result && (expected.result || expected.error == got.error), property,
        expected.describe(), got.describe());
}

// The traced run's outcome, read from its trace document: "result" holds the
// result's text, "structured_error" the type of a failure. The result is
// compared as the JsonValue reader reads it (as a host reading the document).
Outcome traced_outcome(const std::string& document) {
  auto doc = parse_json_value(document);
  if (!doc) {
    // A result nested deeper than the reader's limit makes a document that
    // only the document's own readers can take; nothing to compare.
    check(doc.error().kind == JsonParseErrorKind::DepthLimit, "the trace document is JSON", document);
    return Outcome::not_comparable();
  }
  check(doc->is_object(), "the trace document is an object", document);
  // The document that stands for one too long to write: nothing to compare.
  if (doc->find("error") != nullptr && doc->find("structured_error") == nullptr) return Outcome::not_comparable();
  if (const JsonValue* error = doc->find("structured_error")) {
    const JsonValue* type = error->find("type");
    check(type != nullptr && type->is_string(), "a failed trace names its error type", document);
    for (size_t i = 0; i < kErrorTypeCount; ++i) {
      const ErrorType t = static_cast<ErrorType>(i);
      if (error_type_name(t) == type->as_string()) return Outcome::failure(t);
    }
    fail("a failed trace names a known error type", document);
  }
  const JsonValue* result = doc->find("result");
  check(result != nullptr, "a trace holds its result", document);
  return Outcome::value(json_value_text(*result));
}

// An untraced result in the trace document's form.
Outcome as_read_back(const Outcome& o) {
  if (!o.result) return o;
  auto v = parse_json_value(*o.result);
  if (!v) return Outcome::not_comparable();  // too deep to compare, as above
  return Outcome::value(json_value_text(*v));
}

Outcome run_over_text(const EngineCore& engine, const CompiledProgram& program, std::string_view data) {
  Arena arena;
  return outcome_of(evaluate_datum_to_text(engine, program, Datum::from_text(data), arena, std::nullopt));
}

void run(std::string_view input) {
  const FirstLine rule_line = split_first_line(input);
  const FirstLine data_line = split_first_line(rule_line.rest.value_or("null"));
  const std::string_view rule_text = rule_line.line;
  const std::string_view data_text = data_line.line;
  const std::string_view config_text = data_line.rest.value_or("");

  auto rule = parse_json_owned(rule_text);
  if (!rule) return;  // the compile target covers rule texts that are not JSON
  const Engines engines = engines_for(config_text);

  auto optimised = compile_rule(owned_value_clone(*rule), engines.optimised);
  auto plain = compile_rule(owned_value_clone(*rule), engines.plain);
  check(optimised.has_value() == plain.has_value(), "a rule compiles with and without optimisation alike");
  if (!plain) {
    check(optimised.error().type() == plain.error().type(), "compile errors agree with and without optimisation",
          error_type_name(plain.error().type()), error_type_name(optimised.error().type()));
    return;
  }
  // A rule whose facts cannot be gathered (its nesting exceeds the stack) is
  // taken as one that may read the clock.
  const auto facts = collect_rule_facts(*plain);
  const bool deterministic = facts && facts->deterministic;

  // The data as a host hands it over: a JsonValue, whose text (sorted,
  // unique keys) the other runs read so that all three see the same data.
  // (A string is no datum there: hosts hand over JSON text as a string.)
  auto data_json = parse_json_value(data_text);
  const bool as_json = data_json && !data_json->is_string();
  const std::string canonical = as_json ? json_value_text(*data_json) : std::string(data_text);

  const Outcome on = as_json ? outcome_of(evaluate_to_text(engines.optimised, *optimised, *data_json, std::nullopt))
                             : run_over_text(engines.optimised, *optimised, data_text);
  const Outcome off = run_over_text(engines.plain, *plain, canonical);
  // The data as written, duplicate keys and all: run for its faults only.
  if (as_json && canonical != data_text) (void)run_over_text(engines.optimised, *optimised, data_text);
  const Outcome traced =
      traced_outcome(evaluate_with_tracer(engines.plain, rule_text, canonical, CheckMode::Engine, kTraceBytes));
  // A rule compiled by a default engine and run by this one, as a session of
  // one engine runs another's rule: through the rule's program cache.
  std::optional<Outcome> foreign;
  if (!config_text.empty()) {
    static const EngineCore default_engine = engine_default();
    if (auto p = compile_rule(owned_value_clone(*rule), default_engine))
      foreign = run_over_text(engines.optimised, *p, canonical);
  }

  if (!deterministic) return;
  compare(off, on, "optimisation changes no result");
  compare(as_read_back(off), traced, "tracing changes no result");
  if (foreign) compare(off, *foreign, "a rule compiled for another configuration runs as one compiled for this");
}

}  // namespace
}  // namespace keldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keldra::fuzz::run(keldra::fuzz::input_text(data, size));
  return 0;
}
