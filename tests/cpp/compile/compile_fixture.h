// Rule text compiled for the compiler's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "rules/compile/compile_ctx.h"
#include "rules/compile/compile_program.h"
#include "rules/engine/engine.h"
#include "rules/node_serialize.h"
#include "value/parser.h"

namespace keldra::testing_compile {

// Text that does not parse is recorded as a failure without ending the test, and the caller goes
// on with null.
inline OwnedValue rule_value(std::string_view text) {
  Expected<OwnedValue, JsonParseError> v = parse_json_owned(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(v).value() : OwnedValue::null();
}

// An engine that compiles with optimisation off.
inline EngineSetup unoptimised_setup() {
  EngineSetup setup = default_engine_setup();
  setup.optimize = false;
  return setup;
}

// Built on the first call and kept for the whole run, so a program's engine_id can be compared
// with that of a later call.
inline const EngineCore& unoptimised_engine() {
  static const EngineCore engine = engine_build_with_operators(unoptimised_setup());
  return engine;
}

// The templating flag comes from the caller; the engine's own setting is not read here.
inline Result<CompiledProgram> compile_text(std::string_view text, const EngineCore& engine, bool templating = false) {
  return compile_rule_in_mode(rule_value(text), engine, templating);
}

// The program of a rule that must compile.
inline CompiledProgram compiled(std::string_view text, const EngineCore& engine = unoptimised_engine(),
                                bool templating = false) {
  Result<CompiledProgram> p = compile_text(text, engine, templating);
  if (!p) {
    // A rule that does not compile is reported with its error text, and the empty program lets the
    // calling test run on to its other cases.
    ADD_FAILURE() << text << ": " << eval_error_text(p.error());
    return CompiledProgram{};
  }
  return std::move(p).value();
}

inline std::string written(const CompiledNode& node) {
  std::string out;
  write_node_json(out, node);
  return out;
}

}  // namespace keldra::testing_compile
