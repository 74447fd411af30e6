// The rule compiler and checker on any rule text, as hosts hand it over:
// checked in every mode, compiled plainly, checked-and-compiled, compiled
// for tracing, and written back as JSON, facts and expression tree. Two
// engines: the default one (every family, optimised) and a templating one
// with a key escape and only Core and ExtString enabled.
//
// Besides running clean: every diagnostic's pointer names a place in the
// rule, and a compiled rule writes back as JSON text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bind/diagnostics_json.h"
#include "bind/facts_json.h"
#include "bind/rule_input.h"
#include "fuzz_support.h"
#include "rules/compile/compile_program.h"
#include "rules/facts.h"
#include "rules/node_serialize.h"
#include "value/parser.h"

namespace keldra::fuzz {
namespace {

std::vector<EngineCore> make_engines() {
  std::vector<EngineCore> engines;
  engines.push_back(engine_default());
  EngineSetup templates = default_engine_setup();
  templates.templating = true;
  templates.template_key_escape = '$';
  templates.enabled_families = family_bit(OperatorFamily::Core) | family_bit(OperatorFamily::ExtString);
  engines.push_back(engine_build_with_operators(std::move(templates)));
  return engines;
}

// Whether a JSON pointer (RFC 6901) names a value in `root`. A repeated key
// makes a pointer ambiguous, so every entry of the key is followed: the walk
// keeps the set of values the pointer may name so far, which stays within
// the rule's size.
bool pointer_names_a_place(const OwnedValue& root, std::string_view pointer) {
  std::vector<const OwnedValue*> at{&root}, next;
  while (!pointer.empty()) {
    if (pointer[0] != '/') return false;
    pointer.remove_prefix(1);
    const size_t end = pointer.find('/');
    const std::string_view raw = pointer.substr(0, end);
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    std::string segment;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '~') {
        segment.push_back(raw[i]);
        continue;
      }
      if (i + 1 == raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) return false;
      segment.push_back(raw[++i] == '0' ? '~' : '/');
    }
    const bool digits = !segment.empty() && segment.size() < 20 &&
                        segment.find_first_not_of("0123456789") == std::string::npos &&
                        (segment.size() == 1 || segment[0] != '0');
    next.clear();
    for (const OwnedValue* v : at) {
      if (v->is_object()) {
        for (const OwnedEntry& e : v->as_object())
          if (e.key == segment) next.push_back(&e.value);
      } else if (v->is_array() && digits && std::stoull(segment) < v->as_array().size()) {
        next.push_back(&v->as_array()[std::stoull(segment)]);
      }
    }
    if (next.empty()) return false;
    at.swap(next);
  }
  return true;
}

void check_findings(const std::vector<Diagnostic>& findings, const OwnedValue* rule) {
  (void)diagnostics_to_json(findings);
  if (rule == nullptr) return;
  for (const Diagnostic& d : findings)
    check(pointer_names_a_place(*rule, d.pointer), "a diagnostic's pointer names a place in the rule", d.pointer,
          d.message);
}

void check_program(const CompiledProgram& program) {
  std::string text;
  write_node_json(text, program.root);
  check(parse_json_owned(text).has_value(), "a compiled rule writes back as JSON", text);
  // Facts fail only where the stack runs out, which the checked walks report.
  if (auto facts = collect_rule_facts(program)) (void)facts_to_json(*facts);
  (void)build_expression_tree(program.root);
}

RuleInput text_input(std::string_view text) { return RuleInput{true, std::string(text), OwnedValue()}; }

void run(std::string_view text) {
  static const std::vector<EngineCore> engines = make_engines();
  auto parsed = parse_json_owned(text);
  const OwnedValue* rule = parsed ? &*parsed : nullptr;
  for (const EngineCore& engine : engines) {
    for (CheckMode mode : {CheckMode::Engine, CheckMode::Strict, CheckMode::Template}) {
      check_findings(check_rule(engine, mode, text_input(text)), rule);
      auto program = compile_rule_with_mode(engine, mode, text_input(text));
      if (program) check_program(*program);
    }
    auto checked = compile_checked_rule(engine, text_input(text));
    if (checked)
      check_program(*checked);
    else
      check_findings(checked.error(), rule);
    if (rule != nullptr) {
      auto traced = compile_rule_for_trace(*rule, engine, engine.templating);
      if (traced) check_program(*traced);
    }
  }
}

}  // namespace
}  // namespace keldra::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  keldra::fuzz::run(keldra::fuzz::input_text(data, size));
  return 0;
}
