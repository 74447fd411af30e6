// What a compiled rule reads and uses, found without evaluating it: the
// data paths it can read, whether that list is complete, the builtin and
// custom operators it calls, and whether its result depends only on its data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rules/error/result.h"
#include "rules/node/compiled_program.h"

namespace keldra {

struct RuleFacts {
  // Data paths, each a list of segment texts: sorted segment by segment
  // (bytewise, a prefix first) and minimal: no path has another listed path
  // as a prefix. Paths inside an iteration read items and are not listed.
  std::vector<std::vector<std::string>> reads;
  std::vector<std::string_view> operators;  // primary builtin names (static), sorted, unique
  std::vector<std::string> custom_operators;  // sorted, unique
  bool computed_reads = false;  // some path is only known at evaluation time: `reads` is incomplete
  bool deterministic = true;    // the result depends only on the data
  bool custom_reads = false;    // some custom operator says it reads the evaluation context
};

// Reads the program only; safe on a shared program from any thread. Fails
// when the thread's stack is too small for the rule's nesting.
Result<RuleFacts> collect_rule_facts(const CompiledProgram& program);

}  // namespace keldra
