/*
 * Runs the rule checker over small rules and compares each finding's severity, code, pointer,
 * operator and message with the expected ones. Most tests go through check(), which parses the
 * rule text, calls check_rule_value and flattens the findings with line(), so a test compares
 * plain lists of strings. Tests that need a value the parser refuses, a heap measurement or a
 * single field call check_rule_value directly. Engines with fewer operator families, a template
 * escape or custom operators show how the same rule gets other findings. The last tests cover the
 * report texts and the conversion of compile errors into diagnostics.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heap_count.h"
#include "optimize/optimize_fixture.h"
#include "rules/check/check.h"

namespace keldra {
namespace {

using namespace optimizetest;

// A finding as one line: "warning ArgumentCount /and/0 op=`!=`: message".
std::string line(const Diagnostic& d) {
  // An empty pointer means the rule's root and is shown as '' so that the expected strings keep a
  // visible place for it.
  std::string s = std::string(severity_word(d.severity)) + " " + std::string(diagnostic_code_name(d.code)) + " " +
                  (d.pointer.empty() ? "''" : d.pointer);
  // Findings that belong to no operator, such as NotAnOperator, have no op= part at all.
  if (d.operator_name) s += " op=" + *d.operator_name;
  return s + ": " + d.message;
}

// Findings keep the checker's order, so comparing the result with a list also pins down their
// order and number. An empty list means the rule has no findings.
std::vector<std::string> check(std::string_view rule, const EngineCore& engine = optimised_engine(),
                               bool template_mode = false) {
  std::vector<std::string> out;
  for (const Diagnostic& d : check_rule_value(engine, rule_value(rule), template_mode)) out.push_back(line(d));
  return out;
}

using Lines = std::vector<std::string>;

// The severity tells what a mistake does at run time: arguments that are merely ignored give a
// warning, and a call that cannot work gives an error. Both the findings and their absence matter
// here, because many rules hide an unknown operator such as `qqq` in a place that may or may not
// be walked.
TEST(Check, FindingsFollowWhatEvaluationWouldDo) {
  struct Case {
    const char* rule;
    Lines findings;
  };
  // Surplus arguments of `!=` are never evaluated, so the `qqq` there goes unreported, and
  // `sem_ver` with 4 arguments evaluates none of them. `filter` fails on its count, yet its
  // arguments are still walked and /filter/2 is reported. Under `try` a failure before the last
  // argument is caught, hence a warning at /try/0 but an error at /try/1. An object with 2 keys
  // ends the walk, so the `fo` inside it adds nothing. Pointers escape keys as JSON Pointer does:
  // `/` becomes ~1 and `~` becomes ~0, which turns `a/b~` into /a~1b~0.
  const Case cases[] = {
      {R"({"and": []})", {}},
      {R"({"switch": ["x"]})", {}},
      {R"({"!=": [1, 2, {"qqq": 1}]})",
       {"warning ArgumentCount '' op=!=: `!=` reads exactly 2 arguments; the other 1 argument is never evaluated"}},
      {R"({"switch": [1, 2, 3, 4]})",
       {"warning ArgumentCount '' op=switch: `switch` reads 2 to 3 arguments; the other 1 argument is never evaluated"}},
      {R"({"substr": ["a", 1, 2, 3, 4]})",
       {"warning ArgumentCount '' op=substr: `substr` reads 1 to 3 arguments; the other 2 arguments are never evaluated"}},
      {R"({"filter": [[], {"var": "x"}, {"qqq": 3}]})",
       {"error ArgumentCount '' op=filter: `filter` takes exactly 2 arguments, not 3",
        "error UnknownOperator /filter/2 op=qqq: unknown operator `qqq`"}},
      {R"({"sem_ver": [1, 2, 3, {"qqq": 4}]})",
       {"warning ArgumentCount '' op=sem_ver: `sem_ver` takes exactly 3 arguments; with 4 it returns a fixed value "
        "without evaluating them"}},
      {R"({"datetime": []})", {"error ArgumentCount '' op=datetime: `datetime` takes exactly 1 argument, not 0"}},
      {R"({"-": []})", {"error ArgumentCount '' op=-: `-` takes at least 1 argument, not 0"}},
      {R"({"==": [1]})", {"error ArgumentCount '' op===: `==` takes at least 2 arguments, not 1"}},
      {R"({"try": [{"qqq": 1}, {"qqq2": 2}]})",
       {"warning UnknownOperator /try/0 op=qqq: unknown operator `qqq`",
        "error UnknownOperator /try/1 op=qqq2: unknown operator `qqq2`"}},
      {R"({"try": {"qqq": 1}})", {"error UnknownOperator /try op=qqq: unknown operator `qqq`"}},
      {R"({"if": 5})", {"error ArgumentForm '' op=if: `if` takes its arguments as an array"}},
      {R"({"and": {"qqq": 1}})", {"error ArgumentForm '' op=and: `and` takes its arguments as an array"}},
      {R"({"and": [{"fo": 1}]})", {"error UnknownOperator /and/0 op=fo: unknown operator `fo`"}},
      {R"({"and": [{"mapp": 1}]})", {"error UnknownOperator /and/0 op=mapp: unknown operator `mapp`; did you mean `map`?"}},
      {R"({"a/b~": [{"x": 1}]})",
       {"error UnknownOperator '' op=a/b~: unknown operator `a/b~`", "error UnknownOperator /a~1b~0/0 op=x: unknown operator `x`"}},
      {R"({"a": 1, "b": 2})",
       {"error NotAnOperator '': an object with 2 keys is not an operator call; it is only valid as an output template"}},
      {R"({"a": {"fo": 1}, "b": 2})",
       {"error NotAnOperator '': an object with 2 keys is not an operator call; it is only valid as an output template"}},
      {R"([1, {"qqq": [2, {"xyz": 3}]}])",
       {"error UnknownOperator /1 op=qqq: unknown operator `qqq`", "error UnknownOperator /1/qqq/1 op=xyz: unknown operator `xyz`"}},
      {R"({"parse_date": ["2024", "%Y", "Mars/Base"]})",
       {"error InvalidTimezone /parse_date/2 op=parse_date: unknown timezone `Mars/Base`"}},
      {R"({"format_date": [{"now": []}, "%Y", "Europe/Paris"]})", {}},
      {R"({"format_date": [{"now": []}, "%Y", "Europe/../x"]})",
       {"error InvalidTimezone /format_date/2 op=format_date: unknown timezone `Europe/../x`"}},
      {R"({"tensor": {"dtype": "u8", "shape": [1], "data": "AQ=="}})", {}},
      {"{}", {}},
      {R"({"var": "a.b"})", {}},
  };
  // The rule is streamed because the loop shares one expectation, and a failure would otherwise
  // not say which row it came from.
  for (const Case& c : cases) EXPECT_EQ(check(c.rule), c.findings) << c.rule;
}

// In template mode an object with an unknown key is output and not a failed call, so an unknown
// name is at most a warning, and only when it resembles an operator.
TEST(Check, TemplateMode) {
  EngineSetup setup = default_engine_setup();
  // With this escape a key such as `#if` stands for an output field and not for a call.
  setup.template_key_escape = '#';
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  EXPECT_EQ(check(R"({"mapp": 1})", engine, true),
            Lines{"warning SimilarToOperator '' op=mapp: `mapp` is an output field here; did you mean the operator `map`?"});
  // `zzz` resembles no operator, so it passes silently as an output field.
  EXPECT_EQ(check(R"({"zzz": 1})", engine, true), Lines{});
  // Objects with 2 keys are walked in this mode, which is how `mapp` is found at /a. The escaped
  // `#if` adds no finding, although a plain `if` with an object as its argument would be an
  // ArgumentForm error.
  EXPECT_EQ(check(R"({"a": {"mapp": 1}, "b": {"#if": {"fo": 2}}})", engine, true),
            (Lines{"warning SimilarToOperator /a op=mapp: `mapp` is an output field here; did you mean the operator `map`?"}));
  // Outside template mode the escape means nothing.
  EXPECT_EQ(check(R"({"#map": 1})", engine, false),
            Lines{"error UnknownOperator '' op=#map: unknown operator `#map`; did you mean `map`?"});
}

// The checker must stop at the compiler's depth limit with one finding, and not with one for each
// level below it.
TEST(Check, NestingTooDeepIsReportedOnce) {
  // The text reader refuses 300 levels; the value is built by hand.
  OwnedValue v = OwnedValue::integer(1);
  // Each round wraps the value in a one-element array. The old value is moved out and v is
  // assigned anew at once, so the moved-from value is never read.
  for (int i = 0; i < 300; ++i) {
    OwnedArray a;
    a.push_back(std::move(v));
    v = OwnedValue::array(std::move(a));
  }
  // v is only read here; it is moved into the `try` rule further down, so this check has to come
  // first.
  const std::vector<Diagnostic> d = check_rule_value(optimised_engine(), v, false);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].code, DiagnosticCode::Compile);
  EXPECT_EQ(d[0].message, "rule nesting exceeds the maximum compile depth of 256");
  std::string pointer;
  // The pointer names the level where the walk stopped: 256 steps of /0, although the value goes
  // 300 levels deep.
  for (int i = 0; i < 256; ++i) pointer += "/0";
  EXPECT_EQ(d[0].pointer, pointer);
  // Inside `try`'s protected argument the depth finding stays an error.
  OwnedObject t;
  OwnedArray args;
  args.push_back(std::move(v));
  t.push_back(OwnedEntry{"try", OwnedValue::array(std::move(args))});
  const std::vector<Diagnostic> inside = check_rule_value(optimised_engine(), OwnedValue::object(std::move(t)), false);
  ASSERT_EQ(inside.size(), 1u);
  EXPECT_EQ(inside[0].severity, DiagnosticSeverity::Error);
}

// A suggestion must be an operator the engine can run, so the same typo gets a hint from one
// engine and none from another.
TEST(Check, SuggestionsRespectTheEnabledFamilies) {
  EngineSetup setup = default_engine_setup();
  // Only the core family stays enabled, which leaves `length` out of this engine.
  setup.enabled_families = family_bit(OperatorFamily::Core);
  const EngineCore core = engine_build_with_operators(std::move(setup));
  EXPECT_EQ(check(R"({"lengt": "x"})", core), Lines{"error UnknownOperator '' op=lengt: unknown operator `lengt`"});
  // Even the exact name is unknown when its family is disabled, and the message gives no hint that
  // another engine has it.
  EXPECT_EQ(check(R"({"length": "x"})", core), Lines{"error UnknownOperator '' op=length: unknown operator `length`"});
  EXPECT_EQ(check(R"({"lengt": "x"})"),
            Lines{"error UnknownOperator '' op=lengt: unknown operator `lengt`; did you mean `length`?"});
}

// Names count as similar when exactly one character is added, removed or replaced, with further
// limits on short candidates.
TEST(Check, SimilarNames) {
  struct Case {
    const char* candidate;
    const char* unknown;
    bool similar;
  };
  // Swapping two letters takes two edits, so `fitler` does not match `filter`, and an equal name
  // is not similar to itself. Case counts: `Map` is one replacement away from `map`, `MAp` two.
  // `iff` is one edit from `if` but is still refused. The accented rows show that characters are
  // counted and not bytes: é takes two bytes in UTF-8, so comparing `café` with `cafe` by bytes
  // would give two edits.
  const Case cases[] = {
      {"max", "ma", true},     {"map", "mapp", true},   {"filter", "fitler", false}, {"filter", "filtr", true},
      {"map", "map", false},   {"map", "mop", true},    {"map", "Map", true},       {"map", "MAp", false},
      {"if", "iff", false},    {"max", "m", false},     {"substr", "subst", true},  {"substr", "ubstr", true},
      {"abc", "xabc", true},   {"abc", "abcxy", false}, {"café", "cafe", true},    {"café", "cafés", true},
  };
  for (const Case& c : cases) EXPECT_EQ(names_similar(c.candidate, c.unknown), c.similar) << c.candidate << " " << c.unknown;
  // The first builtin in table order: "max" before "min" and "map".
  EXPECT_EQ(suggest_operator(optimised_engine(), "ma"), std::optional<std::string>("max"));
}

// A custom operator that takes one to two arguments and reports the first
// argument when it is the string "bad".
class CheckedOp final : public CustomOperator {
 public:
  // The pointer and operator name given here are returned unchanged in the finding, so that the
  // tests can see how the checker completes them for each call.
  explicit CheckedOp(std::string pointer, std::optional<std::string> op = std::nullopt)
      : pointer_(std::move(pointer)), op_(std::move(op)) {}
  Result<const ArenaValue*> evaluate(std::span<const ArenaValue* const>, EvalContext&, Arena&) const override {
    return static_null();
  }
  CustomArity arity() const override { return CustomArity{2, 1, false, true}; }
  // Reading args[0] without a size test relies on the arity: the checker asks the operator only
  // when the argument count fits, as the rows with 0 and 3 arguments show.
  std::optional<Diagnostic> check(std::span<const OwnedValue> args) const override {
    if (!args[0].is_string() || args[0].as_string() != "bad") return std::nullopt;
    return Diagnostic{"bad argument", pointer_, op_, DiagnosticSeverity::Error, DiagnosticCode::OperatorCheck};
  }

 private:
  std::string pointer_;
  std::optional<std::string> op_;
};

TEST(Check, CustomOperatorsCheckTheirOwnArguments) {
  // `chk` and `chx` are both one edit away from `chy`, which the last row uses to test the choice
  // between them.
  const EngineCore engine = evaltest::engine_with({{"chk", std::make_shared<CheckedOp>("/0")},
                                                   {"deep", std::make_shared<CheckedOp>("/0/x~1y")},
                                                   {"whole", std::make_shared<CheckedOp>("", "other")},
                                                   {"chx", std::make_shared<CheckedOp>("/0")}});
  struct Case {
    const char* rule;
    Lines findings;
  };
  // The operator's pointer is relative to its arguments and gets the call's own pointer in front.
  // With an argument array, /0 becomes /chk/0; with a single bare argument there is no array to
  // index, so the leading /0 is dropped and the result is /chk. An empty pointer names the call
  // itself, here /and/0. A missing operator name is filled in with the registered one, while
  // `other` is kept as given.
  const Case cases[] = {
      {R"({"chk": ["bad", 1]})", {"error OperatorCheck /chk/0 op=chk: bad argument"}},
      {R"({"chk": "bad"})", {"error OperatorCheck /chk op=chk: bad argument"}},
      {R"({"deep": "bad"})", {"error OperatorCheck /deep/x~1y op=deep: bad argument"}},
      {R"({"deep": ["bad"]})", {"error OperatorCheck /deep/0/x~1y op=deep: bad argument"}},
      {R"({"and": [{"whole": "bad"}]})", {"error OperatorCheck /and/0 op=other: bad argument"}},
      {R"({"try": [{"chk": "bad"}, 1]})", {"warning OperatorCheck /try/0/chk op=chk: bad argument"}},
      {R"({"chk": []})", {"error ArgumentCount '' op=chk: `chk` takes 1 to 2 arguments, not 0"}},
      {R"({"chk": ["bad", 1, {"qqq": 1}]})",
       {"error ArgumentCount '' op=chk: `chk` takes 1 to 2 arguments, not 3",
        "error UnknownOperator /chk/2 op=qqq: unknown operator `qqq`"}},
      // The smallest similar custom name is suggested.
      {R"({"chy": 1})", {"error UnknownOperator '' op=chy: unknown operator `chy`; did you mean `chk`?"}},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.rule, engine), c.findings) << c.rule;
  // Never-evaluated arguments are not checked at all.
  EXPECT_EQ(check(R"({"!=": [1, 2, {"chk": "bad"}]})", engine).size(), 1u);
}

TEST(Check, ReportTexts) {
  const std::vector<Diagnostic> d = check_rule_value(optimised_engine(), rule_value(R"({"and": [{"mapp": 1}]})"), false);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(diagnostic_text(d[0]), "error at /and/0: unknown operator `mapp`; did you mean `map`?");
  const std::vector<Diagnostic> two =
      check_rule_value(optimised_engine(), rule_value(R"({"try": [{"qqq": 1}, {"if": 1}]})"), false);
  // The heading counts errors only, so it says 1 although two findings are listed below it.
  EXPECT_EQ(check_report_text(two),
            "rule has 1 error(s)\n"
            "  warning at /try/0: unknown operator `qqq`\n"
            "  error at /try/1: `if` takes its arguments as an array");
  const std::vector<Diagnostic> whole = check_rule_value(optimised_engine(), rule_value(R"({"a": 1, "b": 2})"), false);
  // The root's empty pointer is printed as a single slash here, unlike the '' of line(). The first
  // 11 characters are enough to show it.
  EXPECT_EQ(diagnostic_text(whole[0]).substr(0, 11), "error at /:");
}

// Every finding under a long key repeats it in its pointer: findings of
// 300 unknown operators under a template's key of 1 MiB would hold 300 MiB
// of text. They are counted before any is made, and the check reports that
// alone; with 200 under it, every finding is kept.
TEST(Check, FindingsPastTheirTextLimitAreReplacedByOne) {
  // One key of 1048576 bytes makes the sums simple: 300 pointers need 314572800 bytes, above the
  // limit of 268435456, and 200 need 209715200, below it.
  const std::string key(1 << 20, 'k');
  // The second key `b` makes the object a template with 2 keys, so in template mode the walk goes
  // on into the array under the long key.
  auto rule_of = [&](int n) {
    std::string rule = "{\"b\": 1, \"";
    rule.append(key).append("\": [");
    for (int i = 0; i < n; ++i) rule.append(i == 0 ? "" : ",").append(R"({"nope":1})");
    // append returns a reference to the local string, but the lambda's deduced return type is a
    // plain std::string, so the caller gets a copy and no dangling reference.
    return rule.append("]}");
  };
  const EngineCore& engine = optimised_engine();
  const OwnedValue over = rule_value(rule_of(300));
  // Read after the rule is built, so that the rule's own copy of the key is not counted against
  // the check.
  const uint64_t bytes = heaptest::heap_bytes_on_this_thread();
  const std::vector<Diagnostic> one = check_rule_value(engine, over, true);
  if (heaptest::heap_counting_available()) {
    // The key, once, with the rest of the walk.
    EXPECT_LT(heaptest::heap_bytes_on_this_thread() - bytes, uint64_t{16} << 20);
  }
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(line(one[0]), "error Compile '': the diagnostics' text would be longer than 268435456 bytes");
  const std::vector<Diagnostic> all = check_rule_value(engine, rule_value(rule_of(200)), true);
  ASSERT_EQ(all.size(), 200u);
  // Element 7 stands for the rest: its pointer holds the long key in full, not shortened.
  EXPECT_EQ(all[7].pointer, std::string("/").append(key).append("/7"));
}

// A rule that fails to parse or compile is reported in the same form as a checked one, as a list
// with one error.
TEST(Check, CompileFailuresAsDiagnostics) {
  const std::vector<Diagnostic> parse = compile_error_diagnostics(parse_error(ErrorText::borrowed("bad text")));
  ASSERT_EQ(parse.size(), 1u);
  EXPECT_EQ(parse[0].code, DiagnosticCode::Unparsable);
  // The message keeps the error's own prefix, while the pointer stays empty because a parse error
  // names no place in the rule.
  EXPECT_EQ(parse[0].message, "Parse error: bad text");
  EXPECT_EQ(parse[0].pointer, "");
  EXPECT_FALSE(parse[0].operator_name.has_value());
  EvalError e = configuration_error(ErrorText::borrowed("too deep"));
  e.operator_name = ErrorText::borrowed("if");
  const std::vector<Diagnostic> other = compile_error_diagnostics(std::move(e));
  EXPECT_EQ(other[0].code, DiagnosticCode::Compile);
  EXPECT_EQ(other[0].severity, DiagnosticSeverity::Error);
  // The error's operator name must not be repeated as a suffix of the message text.
  EXPECT_EQ(other[0].message.find("(in operator"), std::string::npos);
}

}  // namespace
}  // namespace keldra
