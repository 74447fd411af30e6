#include "bind/traced_run.h"

#include <gtest/gtest.h>

#include "bind/rule_input.h"
#include "eval/eval_fixture.h"
#include "heap_count.h"
#include "value/json_value.h"

namespace keldra {
namespace {

using evaltest::engine_with;

JsonValue parsed(const std::string& document) {
  auto v = parse_json_value(document);
  EXPECT_TRUE(v.has_value()) << document;
  return v.has_value() ? std::move(v).value() : JsonValue();
}

const std::string kEmptyTree = R"({"id":0,"expression":"","children":[]})";

TEST(TracedRun, Documents) {
  const EngineCore engine = engine_default();
  EngineConfig strict_vars = default_engine_config();
  strict_vars.missing_var = MissingVar::Error;
  const EngineCore failing = engine_with({}, strict_vars);
  const std::string parse_error = "Parse error: json parse error at byte 1: unexpected end of input";
  struct Case {
    const EngineCore& engine;
    const char* rule;
    const char* data;
    std::string document;
  } cases[] = {
      // A literal: no steps, a one-node tree.
      {engine, R"("x")", "null",
       R"({"result":"x","expression_tree":{"id":1,"expression":"\"x\"","children":[]},"steps":[],"pointers":{"1":""}})"},
      // One step, whose node is the tree's root.
      {engine, R"({"var":"a"})", R"({"a":1})",
       R"({"result":1,"expression_tree":{"id":2,"expression":"{\"var\": \"a\"}","children":[]},)"
       R"("steps":[{"step_id":0,"node_id":2,"context":{"a":1},"result":1,"error":null}],)"
       R"("pointers":{"1":"/var","2":""}})"},
      // Post-order: the argument's step, then its operator's; the literal records nothing.
      {engine, R"({"+": [{"var": "a"}, 1]})", R"({"a":2})",
       R"({"result":3,"expression_tree":{"id":4,"expression":"{\"+\": [{\"var\": \"a\"}, 1]}","children":[)"
       R"({"id":2,"expression":"{\"var\": \"a\"}","children":[]}]},"steps":[)"
       R"({"step_id":0,"node_id":2,"context":{"a":2},"result":2,"error":null},)"
       R"({"step_id":1,"node_id":4,"context":{"a":2},"result":3,"error":null}],)"
       R"("pointers":{"1":"/+/0/var","2":"/+/0","3":"/+/1","4":""}})"},
      // A failing evaluation: error and structured error between steps and pointers.
      {failing, R"([{"var":"b"}])", R"({"a":1})",
       R"({"result":null,"expression_tree":{"id":3,"expression":"[{\"var\": \"b\"}]","children":[)"
       R"({"id":2,"expression":"{\"var\": \"b\"}","children":[]}]},"steps":[)"
       R"~({"step_id":0,"node_id":2,"context":{"a":1},"result":null,"error":"Variable not found: b (in operator: var)"},)~"
       R"~({"step_id":1,"node_id":3,"context":{"a":1},"result":null,"error":"Variable not found: b (in operator: var)"}],)~"
       R"~("error":"Variable not found: b (in operator: var)",)~"
       R"("structured_error":{"type":"VariableNotFound","message":"Variable not found: b","variable":"b",)"
       R"("operator":"var","node_ids":[2,3]},"pointers":{"1":"/0/var","2":"/0","3":""}})"},
      // Rule text that is not JSON: nothing compiled, so no pointers.
      {engine, "{", "null",
       R"({"result":null,"expression_tree":)" + kEmptyTree + R"(,"steps":[],"error":")" + parse_error +
           R"(","structured_error":{"type":"ParseError","message":")" + parse_error + R"("}})"},
      // A rule that does not compile (an object of two keys without templating).
      {engine, R"({"x":1,"y":2})", "null",
       R"({"result":null,"expression_tree":)" + kEmptyTree +
           R"(,"steps":[],"error":"Invalid operator: Unknown Operator",)"
           R"("structured_error":{"type":"InvalidOperator","message":"Invalid operator: Unknown Operator"}})"},
      // Data text that is not JSON: the rule compiled, so its pointers are there.
      {engine, R"({"var":"a"})", "{",
       R"({"result":null,"expression_tree":)" + kEmptyTree + R"(,"steps":[],"error":")" + parse_error +
           R"(","structured_error":{"type":"ParseError","message":")" + parse_error +
           R"("},"pointers":{"1":"/var","2":""}})"},
  };
  for (const Case& c : cases) {
    const std::string document = evaluate_with_tracer(c.engine, c.rule, c.data, CheckMode::Engine);
    EXPECT_EQ(document, c.document) << c.rule << " over " << c.data;
    // The same call writes the same text.
    EXPECT_EQ(evaluate_with_tracer(c.engine, c.rule, c.data, CheckMode::Engine), document);
  }
}

TEST(TracedRun, ResultKeepsTheEnginesOrderWhileStepsSortTheirKeys) {
  const std::string document =
      evaluate_with_tracer(engine_default(), R"({"var":"a"})", R"({"a":{"b":1e16,"a":[2.0]}})", CheckMode::Engine);
  EXPECT_TRUE(document.starts_with(R"({"result":{"b":1e16,"a":[2.0]},)")) << document;
  EXPECT_NE(document.find(R"("context":{"a":{"a":[2.0],"b":1e+16}},"result":{"a":[2.0],"b":1e+16},)"),
            std::string::npos)
      << document;
}

TEST(TracedRun, NothingIsOptimisedOrShared) {
  // The default engine optimises: an ordinary compile folds the comparison
  // into a literal and shares the two occurrences of the variable.
  const EngineCore engine = engine_default();
  ASSERT_TRUE(compile_rule_with_mode(engine, CheckMode::Engine, JsonValue(R"({"==":[1,1]})"))->root.is(NodeKind::Literal));
  const JsonValue folded = parsed(evaluate_with_tracer(engine, R"({"==":[1,1]})", "null", CheckMode::Engine));
  ASSERT_EQ(folded.find("steps")->as_array().size(), 1u);
  EXPECT_EQ(*folded.find("steps")->as_array()[0].find("node_id"), *folded.find("expression_tree")->find("id"));
  EXPECT_EQ(json_value_text(*folded.find("result")), "true");

  const JsonValue doc =
      parsed(evaluate_with_tracer(engine, R"([{"var":"a"},{"var":"a"}])", R"({"a":1})", CheckMode::Engine));
  const JsonArray& steps = doc.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_NE(*steps[0].find("node_id"), *steps[1].find("node_id"));
  const JsonArray& children = doc.find("expression_tree")->find("children")->as_array();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(*children[0].find("id"), *steps[0].find("node_id"));
  EXPECT_EQ(*children[1].find("id"), *steps[1].find("node_id"));
  EXPECT_EQ(*doc.find("expression_tree")->find("id"), *steps[2].find("node_id"));
}

TEST(TracedRun, TheBudgetIsTheEnginesAndItsOverrunIsRecorded) {
  EngineConfig config = default_engine_config();
  config.ops_budget = 1;
  const JsonValue doc =
      parsed(evaluate_with_tracer(engine_with({}, config), R"([{"var":"a"}])", R"({"a":1})", CheckMode::Engine));
  const std::string budget_error = "Operation budget exceeded: 2 operations charged against a budget of 1";
  const JsonArray& steps = doc.find("steps")->as_array();
  ASSERT_EQ(steps.size(), 2u);  // the var node ran out; the array passes the error on
  EXPECT_EQ(steps[0].find("error")->as_string(), budget_error + " (in operator: var)");
  EXPECT_EQ(steps[1].find("error")->as_string(), budget_error + " (in operator: var)");
  EXPECT_EQ(json_value_text(*doc.find("structured_error")),
            R"({"budget":1,"message":")" + budget_error + R"(","node_ids":[2,3],"operator":"var","spent":2,)"
            R"("type":"BudgetExceeded"})");
}

TEST(TracedRun, TheModeSelectsTemplating) {
  EngineSetup setup = default_engine_setup();
  setup.templating = true;
  const EngineCore templating = engine_build_with_operators(std::move(setup));
  const char* rule = R"({"x":1,"y":{"var":"a"}})";
  struct Case {
    const EngineCore& engine;
    CheckMode mode;
    const char* result;
  } cases[] = {
      {engine_default(), CheckMode::Template, R"({"x":1,"y":2})"},
      {templating, CheckMode::Engine, R"({"x":1,"y":2})"},
      {templating, CheckMode::Strict, "null"},
      {engine_default(), CheckMode::Engine, "null"},
  };
  for (const Case& c : cases) {
    const JsonValue doc = parsed(evaluate_with_tracer(c.engine, rule, R"({"a":2})", c.mode));
    EXPECT_EQ(json_value_text(*doc.find("result")), c.result) << static_cast<int>(c.mode);
    EXPECT_EQ(doc.find("pointers") != nullptr, doc.find("error") == nullptr);
  }
}

TEST(TracedRun, PointersComeInNumericIdOrder) {
  const std::string document = evaluate_with_tracer(
      engine_default(), R"([{"var":"a"},{"var":"a"},{"var":"a"},{"var":"a"},{"var":"a"}])", "{}", CheckMode::Engine);
  const size_t at = document.find(R"("pointers":{"1":"/0/var","2":"/0","3":"/1/var",)");
  ASSERT_NE(at, std::string::npos) << document;
  EXPECT_LT(document.find(R"("9":"/4/var")", at), document.find(R"("10":"/4")", at));
  EXPECT_TRUE(document.ends_with(R"(,"11":""}})")) << document;
}

TEST(TracedRun, ANestedRunPastTheRecursionLimitReportsIt) {
  // A custom operator that traces a rule of its own, on an engine that allows
  // one evaluation on the thread at a time.
  std::string inner;
  const EngineCore* engine_ptr = nullptr;
  auto nested = std::make_shared<evaltest::TestOp>(
      [&](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
        inner = evaluate_with_tracer(*engine_ptr, R"([{"var":"a"}])", R"({"a":1})", CheckMode::Engine);
        return static_true();
      });
  EngineConfig config = default_engine_config();
  config.max_recursion_depth = 1;
  const EngineCore engine = engine_with({{"nested", nested}}, config);
  engine_ptr = &engine;
  const JsonValue outer = parsed(evaluate_with_tracer(engine, R"({"nested":[]})", "null", CheckMode::Engine));
  EXPECT_EQ(json_value_text(*outer.find("result")), "true");
  EXPECT_EQ(inner,
            R"({"result":null,"expression_tree":{"id":3,"expression":"[{\"var\": \"a\"}]","children":[)"
            R"({"id":2,"expression":"{\"var\": \"a\"}","children":[]}]},"steps":[],)"
            R"~("error":"Configuration error: max recursion depth exceeded (1)",)~"
            R"("structured_error":{"type":"ConfigurationError","message":)"
            R"~("Configuration error: max recursion depth exceeded (1)"},"pointers":{"1":"/0/var","2":"/0","3":""}})~");
}

std::string fallback(uint64_t limit) {
  return std::string(R"({"error":"the trace could not be serialised: trace document exceeds )")
      .append(std::to_string(limit))
      .append(R"( bytes","expression_tree":{"children":[],"expression":"","id":0},"result":null,"steps":[]})");
}

// The length is computed before the document is written, from the tree's
// spans, the pointer places and the steps: a document of exactly the limit
// is written, one byte longer is not. Every node kind, escapes in keys,
// names and literals, iterations, failures and the empty tree.
TEST(TracedRun, ADocumentPastTheLimitIsReplacedByTheFallback) {
  EngineSetup setup = default_engine_setup();
  setup.templating = true;
  const EngineCore templating = engine_build_with_operators(std::move(setup));
  EngineConfig strict_vars = default_engine_config();
  strict_vars.missing_var = MissingVar::Error;
  const EngineCore failing = engine_with({}, strict_vars);
  struct Case {
    const EngineCore& engine;
    const char* rule;
    const char* data;
  } cases[] = {
      {engine_default(), R"({"if": [{"var": "a"}, {"cat": ["x\"y", "\n\u0001"]}, [1, {"var": ["b", {"!": 1}]}]]})",
       R"({"a": 0, "b": "q\"\t"})"},
      {templating, R"({"a/b": {"var": "x"}, "c~\"d\n": [1, {"missing": ["p", {"var": "q"}]}], "e": 2})", R"({"x": 1})"},
      {engine_default(), R"({"nope\t": [{"missing_some": [1, ["a", {"var": "k"}]]}, {"exists": "k"}, {"throw": "x"}]})",
       "{}"},
      {engine_default(), R"({"?:": [true, {"!": [[1]]}, {"tensor": {"dtype": "u8", "shape": [1], "data": "AA=="}}]})",
       "null"},
      {engine_default(), R"({"map": [{"var": "xs"}, {"+": [{"var": ""}, {"max": [[1, 2, 3]]}]}]})", R"({"xs": [1, 2]})"},
      {engine_default(), R"([{"if": true}, {"val": [[1], "x"]}, {"var": {"cat": ["a", "b"]}}])", "{}"},
      {failing, R"({"and": [{"var": "gone"}]})", "{}"},
      {engine_default(), "{", "null"},
      {engine_default(), R"({"var": "a"})", "{"},
  };
  for (const Case& c : cases) {
    const std::string document = evaluate_with_tracer(c.engine, c.rule, c.data, CheckMode::Engine);
    ASSERT_LT(document.size(), 4096u) << c.rule;
    EXPECT_EQ(evaluate_with_tracer(c.engine, c.rule, c.data, CheckMode::Engine, document.size()), document) << c.rule;
    EXPECT_EQ(evaluate_with_tracer(c.engine, c.rule, c.data, CheckMode::Engine, document.size() - 1),
              fallback(document.size() - 1))
        << c.rule;
  }
  EXPECT_EQ(fallback(kMaxTraceDocumentBytes),
            R"({"error":"the trace could not be serialised: trace document exceeds 268435456 bytes",)"
            R"("expression_tree":{"children":[],"expression":"","id":0},"result":null,"steps":[]})");
}

// A result that shares its parts stands for far more text than it takes
// memory: steps and result are measured before they are written, and the
// document that passes the limit is the fallback, whatever the size.
TEST(TracedRun, ValuesThatShareTheirPartsAreMeasuredBeforeTheyAreWritten) {
  EngineConfig config = default_engine_config();
  config.ops_budget = 10000;
  const EngineCore engine = engine_with({}, config);
  const char* rule = R"({"reduce": [{"var": "items"}, [{"var": "accumulator"}, {"var": "accumulator"}], 0]})";
  std::string items = "[0";
  for (int i = 1; i < 60; ++i) items += ",0";
  const std::string data = R"({"items": )" + items + "]}";
  EXPECT_EQ(evaluate_with_tracer(engine, rule, data, CheckMode::Engine, 1 << 20), fallback(1 << 20));
  // Doubled 26 times, the steps pass the document's limit: they are refused
  // from their measures, none of them written (the heap takes a few
  // kilobytes, where writing the steps up to the limit took 256 MiB).
  std::string doubled = R"({"reduce": [[0)";
  for (int i = 1; i < 26; ++i) doubled.append(",").append(std::to_string(i));
  doubled += R"(], [{"var": "accumulator"}, {"var": "accumulator"}], 0]})";
  const uint64_t heap_before = heaptest::heap_bytes_on_this_thread();
  EXPECT_EQ(evaluate_with_tracer(engine, doubled, "{}", CheckMode::Engine), fallback(kMaxTraceDocumentBytes));
  if (heaptest::heap_counting_available()) {
    EXPECT_LT(heaptest::heap_bytes_on_this_thread() - heap_before, uint64_t{1} << 20);
  }
  // A literal's result has no step of its own: its text alone passes.
  const std::string literal = "\"" + std::string(100, 'x') + "\"";
  EXPECT_EQ(evaluate_with_tracer(engine, literal, "null", CheckMode::Engine, 50), fallback(50));
}

// 120 nested `if`s whose every level holds 5,000 literals: the expressions
// and pointers of the document grow with the rule's size times its depth
// (past 256 MiB), while the records they are measured from do not.
TEST(TracedRun, ADeepWideRuleGetsTheFallbackWithoutBeingWritten) {
  std::string ones = "[1";
  for (int i = 1; i < 5000; ++i) ones += ",1";
  ones += "]";
  std::string rule;
  for (int i = 0; i < 120; ++i) rule.append(R"({"if":[{"var":"c"},)").append(ones).append(",");
  rule.append("0");
  for (int i = 0; i < 120; ++i) rule.append("]}");
  EngineConfig config = default_engine_config();
  config.ops_budget = 1000;
  EXPECT_EQ(evaluate_with_tracer(engine_with({}, config), rule, R"({"c":false})", CheckMode::Engine),
            fallback(kMaxTraceDocumentBytes));
}

}  // namespace
}  // namespace keldra
