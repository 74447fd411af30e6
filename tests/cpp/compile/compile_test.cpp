/*
 * Tests how rule text becomes a CompiledProgram: which node kind each rule gives, how node ids are
 * handed out, and which source pointers are kept for errors and for traces. Most tests compile
 * through the fixture on an engine with optimisation off, so the tree still mirrors the rule, then
 * write the root back as text or walk its children. A default engine is used where optimisation
 * itself matters. Ids are counted in post-order, so many expected numbers depend on the order in
 * which a rule's parts are compiled.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "compile/compile_fixture.h"
#include "rules/compile/node_walk.h"

namespace keldra {
namespace {

using testing_compile::compile_text;
using testing_compile::compiled;
using testing_compile::rule_value;
using testing_compile::unoptimised_engine;
using testing_compile::unoptimised_setup;
using testing_compile::written;

struct RuleCase {
  const char* rule;
  const char* text;  // written back
  NodeKind kind;     // of the root
  // The root takes its id last, so this is also the number of ids the whole rule used, including
  // those of nodes that were merged into others.
  uint32_t id;       // of the root
};

TEST(CompileRule, RulesCompileToTheirNodes) {
  // In [1, 2, 3] the items take ids 1 to 3 and the array 4. A single argument is written back
  // without its array, as for "!", but "max" of one list keeps the outer brackets, since without
  // them the list would read as three arguments. The ArityError rows have id 1 because their
  // arguments are never compiled and so take no ids.
  const RuleCase cases[] = {
      {R"(1)", R"(1)", NodeKind::Literal, 1},
      {R"("a")", R"("a")", NodeKind::Literal, 1},
      {R"({})", R"({})", NodeKind::Literal, 1},
      {R"([])", R"([])", NodeKind::Array, 1},
      {R"([1, 2, 3])", R"([1, 2, 3])", NodeKind::Array, 4},
      {R"({"+": [1, 2]})", R"({"+": [1, 2]})", NodeKind::Builtin, 3},
      {R"({"if": [true, 1, 2]})", R"({"if": [true, 1, 2]})", NodeKind::Builtin, 4},
      {R"({"?:": [true, 1, 2]})", R"({"if": [true, 1, 2]})", NodeKind::Builtin, 4},
      {R"({"match": [1, [1, "a"]]})", R"({"switch": [1, [1, "a"]]})", NodeKind::Builtin, 5},
      {R"({"!": [true]})", R"({"!": true})", NodeKind::Builtin, 2},
      {R"({"!": {"!": 0}})", R"({"!": {"!": 0}})", NodeKind::Builtin, 3},
      {R"({"max": [[1,2,3]]})", R"({"max": [[1, 2, 3]]})", NodeKind::Builtin, 5},
      {R"({"cat": []})", R"({"cat": []})", NodeKind::Builtin, 1},
      // `and`, `or` and `if` whose arguments are not an array can only fail.
      {R"({"if": true})", R"({"if": true})", NodeKind::ArityError, 1},
      {R"({"if": [true]})", R"({"if": [true]})", NodeKind::Builtin, 2},
      {R"({"and": {"var": "x"}})", R"({"and": {"var":"x"}})", NodeKind::ArityError, 1},
      {R"({"or": 1})", R"({"or": 1})", NodeKind::ArityError, 1},
      // No builtin answers: a custom call, which fails only when evaluated.
      {R"({"foo": [1, 2]})", R"({"foo": [1, 2]})", NodeKind::Custom, 3},
      {R"({"Var": "x"})", R"({"Var": "x"})", NodeKind::Custom, 2},
      // The arguments of `val` and `var` are compiled unfolded.
      {R"({"var": {"cat": ["a", "b"]}})", R"({"val": {"cat": ["a", "b"]}})", NodeKind::Builtin, 4},
  };
  for (const RuleCase& c : cases) {
    const CompiledProgram p = compiled(c.rule);
    EXPECT_EQ(written(p.root), c.text) << c.rule;
    EXPECT_EQ(p.root.kind(), c.kind) << c.rule;
    EXPECT_EQ(node_id_of(p.root), c.id) << c.rule;
    EXPECT_EQ(p.engine_id, unoptimised_engine().engine_id);
    // An ordinary compile keeps no pointers in the rule's written form; compile_rule_for_trace
    // does, and the trace tests below read them.
    EXPECT_FALSE(p.source_pointers.has_written_form()) << c.rule;
    EXPECT_EQ(p.cache, nullptr) << c.rule;
  }
}

// A literal or an array at the root has no operator to name. An alias is stored under its primary
// name, so "?:" gives "if", while a name that no builtin answers to is kept as written.
TEST(CompileRule, FallbackOperatorIsTheRootsOperator) {
  EXPECT_FALSE(compiled("1").fallback_operator.present());
  EXPECT_FALSE(compiled("[1]").fallback_operator.present());
  EXPECT_EQ(compiled(R"({"?:": [true, 1]})").fallback_operator.view(), "if");
  EXPECT_EQ(compiled(R"({"var": "a"})").fallback_operator.view(), "var");
  EXPECT_EQ(compiled(R"({"foo": 1})").fallback_operator.view(), "foo");
}

// Visits children before their parent, the order in which ids are handed out, so the collected
// list rises as long as the compiler keeps to that order.
void post_order_ids(const CompiledNode& node, std::vector<uint32_t>& out) {
  for_each_child(node, [&](const CompiledNode& child) { post_order_ids(child, out); });
  out.push_back(node_id_of(node));
}

TEST(CompileRule, IdsGrowInPostOrderAndConsumedNodesLeaveGaps) {
  // The literal "a" (1) is taken into the Var node (2) and leaves no trace.
  const CompiledProgram p = compiled(R"({"if": [{"var": "a"}, [1, {"+": [2, 3]}], {"foo": "z"}]})");
  std::vector<uint32_t> ids;
  post_order_ids(p.root, ids);
  // After the Var node (2), the literal 1 gets 3, the operands 2 and 3 get 4 and 5, "+" gets 6,
  // the inner array 7, "z" 8, "foo" 9 and "if" 10.
  EXPECT_EQ(ids, (std::vector<uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(CompileRule, IdsSaturateAtTheLargestId) {
  CompileContext context;
  // Starting the counter two below its wrap-around lets four nodes reach the end. A counter that
  // wrapped would give the third item id 0 and the array id 1, which could collide with ids
  // already in use.
  context.next_id = 0xFFFFFFFE;
  context.no_opt = 1;  // the array stays an Array node
  const EngineCore& engine = unoptimised_engine();
  // compile_node is called directly because compile_text offers no way to set the first id.
  CompileEnv env{engine, false, context};
  Result<CompiledNode> node = compile_node(rule_value(R"([1, 2, 3])"), env);
  ASSERT_TRUE(node.has_value());
  const std::vector<CompiledNode>& items = node->items();
  EXPECT_EQ(items[0].inline_id(), 0xFFFFFFFEu);
  EXPECT_EQ(items[1].inline_id(), 0xFFFFFFFFu);
  EXPECT_EQ(items[2].inline_id(), 0xFFFFFFFFu);
  EXPECT_EQ(node->inline_id(), 0xFFFFFFFFu);
}

// Repeats the opening text, places the inner text once and closes as many times, which serves
// arrays and single-argument operators alike.
std::string nested(int levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += open;
  s += inner;
  for (int i = 0; i < levels; ++i) s += close;
  return s;
}

// {"!": [{"!": [... 1 ...]}]}: too deep for rule text, so built as a value.
OwnedValue nested_not_lists(int levels) {
  // Works from the inside out: each round moves the value so far into a one-item argument array
  // and wraps that in a "!" object.
  OwnedValue v = OwnedValue::integer(1);
  for (int i = 0; i < levels; ++i) {
    OwnedArray args;
    args.push_back(std::move(v));
    OwnedObject call;
    call.push_back(OwnedEntry{"!", OwnedValue::array(std::move(args))});
    v = OwnedValue::object(std::move(call));
  }
  return v;
}

TEST(CompileRule, NestingBeyond256LevelsFails) {
  // The outermost value is at depth 1: a number inside 255 arrays is at 256.
  EXPECT_TRUE(compile_text(nested(255, "[", "1", "]"), unoptimised_engine()).has_value());
  // The innermost of 256 empty arrays is itself at depth 256 and holds nothing deeper, so it still
  // fits.
  EXPECT_TRUE(compile_text(nested(256, "[", "", "]"), unoptimised_engine()).has_value());
  // An operator's argument array is no level of its own.
  EXPECT_TRUE(compile_text(nested(255, R"({"!": )", "1", "}"), unoptimised_engine()).has_value());
  // Each level here is an object plus its argument array, 510 nested containers in all, yet only
  // the 255 calls and the number count, which makes 256. One more call puts the number at 257.
  EXPECT_TRUE(compile_rule_in_mode(nested_not_lists(255), unoptimised_engine(), false).has_value());
  EXPECT_FALSE(compile_rule_in_mode(nested_not_lists(256), unoptimised_engine(), false).has_value());
  for (const std::string& rule : {nested(256, "[", "1", "]"), nested(256, R"({"!": )", "1", "}")}) {
    Result<CompiledProgram> p = compile_text(rule, unoptimised_engine());
    ASSERT_FALSE(p.has_value()) << rule;
    EXPECT_EQ(p.error().type(), ErrorType::ConfigurationError);
    EXPECT_EQ(eval_error_text(p.error()), "Configuration error: rule nesting exceeds the maximum compile depth of 256");
    // The depth error belongs to the rule as a whole, so it carries neither a node path nor an
    // operator name.
    EXPECT_TRUE(p.error().path.empty());
    EXPECT_FALSE(p.error().operator_name.present());
  }
}

TEST(CompileRule, SeveralKeysAreAnErrorOutsideTemplates) {
  // The second rule hides the two-key object inside an array and an "if". The error is the same
  // and does not pick up the name of the enclosing operator.
  for (const char* rule : {R"({"a": 1, "b": 2})", R"([1, {"if": [{"a": 1, "b": 2}]}])"}) {
    Result<CompiledProgram> p = compile_text(rule, unoptimised_engine());
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().type(), ErrorType::InvalidOperator);
    EXPECT_EQ(eval_error_text(p.error()), "Invalid operator: Unknown Operator");
    EXPECT_FALSE(p.error().operator_name.present());
  }
}

// Optimisation stays off here too. The family mask decides which builtins exist, and the custom
// operators are handed over to the engine, so a map passed with std::move must not be used
// afterwards.
EngineCore engine_with(uint32_t families, uint32_t key_escape = kNoKeyEscape, CustomOperatorMap operators = {}) {
  EngineSetup setup = unoptimised_setup();
  setup.enabled_families = families;
  setup.template_key_escape = key_escape;
  return engine_build(std::move(setup), std::move(operators));
}

// A custom operator that exists to be registered: the tests read the arity it declares, and it
// would evaluate to null whatever its arguments.
class CountingOperator final : public CustomOperator {
 public:
  Result<const ArenaValue*> evaluate(std::span<const ArenaValue* const>, EvalContext&, Arena&) const override {
    return static_null();
  }
  // The maximum comes first: at most 3 arguments, at least 1, and deterministic.
  // CustomCallsRecordWhatTheEngineKnows expects these numbers.
  CustomArity arity() const override { return CustomArity{3, 1, true, false}; }
  std::optional<Diagnostic> check(std::span<const OwnedValue>) const override { return std::nullopt; }
};

struct TemplateCase {
  const char* rule;
  const char* text;
  NodeKind kind;
  // Compared only for rows whose kind is Object; the other rows hold 0 as a filler.
  uint32_t key_escape;  // of the root, when it is a template
};

TEST(CompileRule, TemplatesAndKeyEscapes) {
  CustomOperatorMap operators;
  operators.emplace("plus", std::make_shared<CountingOperator>());
  // With only the Core family enabled, "upper" is a known name that this engine does not answer
  // to, while "if" still works and "plus" comes from the custom map.
  const EngineCore engine = engine_with(family_bit(OperatorFamily::Core), '#', std::move(operators));
  const TemplateCase cases[] = {
      {R"({"a": 1, "b": {"var": "x"}})", R"({"a": 1, "b": {"var": "x"}})", NodeKind::Object, kNoKeyEscape},
      {R"({"a": 1, "#b": 2})", R"({"a": 1, "#b": 2})", NodeKind::Object, '#'},
      // A key that no operator answers to is an output key.
      {R"({"foo": [1]})", R"({"foo": [1]})", NodeKind::Object, kNoKeyEscape},
      // A builtin of a disabled family is no operator here.
      {R"({"upper": "x"})", R"({"upper": "x"})", NodeKind::Object, kNoKeyEscape},
      // The escape keeps even a builtin name an output key.
      {R"({"#if": [1, 2]})", R"({"#if": [1, 2]})", NodeKind::Object, '#'},
      {R"({"if": [1, 2]})", R"({"if": [1, 2]})", NodeKind::Builtin, 0},
      {R"({"plus": [1]})", R"({"plus": 1})", NodeKind::Custom, 0},
  };
  for (const TemplateCase& c : cases) {
    const CompiledProgram p = compiled(c.rule, engine, true);
    EXPECT_EQ(written(p.root), c.text) << c.rule;
    // The kind must match before template_object() is read below, so a mismatch ends the test
    // here.
    ASSERT_EQ(p.root.kind(), c.kind) << c.rule;
    if (c.kind == NodeKind::Object) {
      // The engine has '#' as its escape throughout, but a template records it only where one of
      // its keys starts with it: {"a": 1, "#b": 2} does, {"a": 1, "b": ...} does not.
      EXPECT_EQ(p.root.template_object().key_escape, c.key_escape) << c.rule;
    }
  }
  // Without templates the same keys are custom calls.
  EXPECT_EQ(compiled(R"({"#if": [1, 2]})", engine).root.kind(), NodeKind::Custom);
  // The same text gives a custom call or a builtin depending on the engine: the first has the
  // family of "upper" disabled, the fixture's engine has it enabled.
  EXPECT_EQ(compiled(R"({"upper": "x"})", engine).root.kind(), NodeKind::Custom);
  EXPECT_EQ(compiled(R"({"upper": "x"})").root.kind(), NodeKind::Builtin);
}

TEST(CompileRule, CustomCallsRecordWhatTheEngineKnows) {
  CustomOperatorMap operators;
  operators.emplace("plus", std::make_shared<CountingOperator>());
  const EngineCore engine = engine_with(kAllFamilies, kNoKeyEscape, std::move(operators));

  const CompiledProgram known = compiled(R"({"plus": [1, 2]})", engine);
  const CustomCall& call = known.root.custom_call();
  EXPECT_EQ(call.name, "plus");
  EXPECT_EQ(call.cache_valid, 1u);
  // The map holds a single operator, so its index is 0. The engine id stored beside it says which
  // engine's registry that index belongs to.
  EXPECT_EQ(call.registry_index, 0u);
  EXPECT_EQ(call.engine_id, engine.engine_id);
  EXPECT_EQ(call.arity.min_args, 1u);
  EXPECT_EQ(call.arity.max_args, std::optional<uint64_t>(3));
  EXPECT_TRUE(call.arity.deterministic);
  EXPECT_EQ(call.args.size(), 2u);

  const CompiledProgram unknown = compiled(R"({"minus": 1})", engine);
  const CustomCall& other = unknown.root.custom_call();
  // For a name the engine does not know, the call compiles with the widest assumptions: any number
  // of arguments, not deterministic, and dependent on the context.
  EXPECT_EQ(other.cache_valid, 0u);
  EXPECT_EQ(other.arity.max_args, std::nullopt);
  EXPECT_EQ(other.arity.min_args, 0u);
  EXPECT_FALSE(other.arity.deterministic);
  EXPECT_TRUE(other.arity.reads_context);
  // The argument 1 is not in an array and still counts as one argument.
  EXPECT_EQ(other.args.size(), 1u);
}

// Lists id and pointer in the order the records are stored. A program without the written form
// gives an empty list, which fails against the expected lists below, as none of them is empty.
std::vector<std::pair<uint32_t, std::string>> locations_of(const CompiledProgram& p) {
  std::vector<std::pair<uint32_t, std::string>> out;
  const SourcePointers& pointers = p.source_pointers;
  if (pointers.has_written_form())
    for (size_t i = 0; i < pointers.node_count(); ++i)
      out.emplace_back(pointers.node(i).id, pointers.written_pointer(pointers.node(i)));
  return out;
}

TEST(CompileRuleForTrace, RecordsThePointerOfEveryNodesValue) {
  using L = std::vector<std::pair<uint32_t, std::string>>;
  const EngineCore& engine = unoptimised_engine();
  struct Case {
    const char* rule;
    bool templating;
    L locations;
  };
  // Pointers follow the rule as typed: "?:" is not renamed to "if", and an argument written
  // without an array gets no index, so the 2 in {"!": 2} is at "/?:/1/!". The path text "a" of the
  // "var" call keeps its record as id 1 although its node was merged. In keys, "/" becomes ~1 and
  // "~" becomes ~0. The tensor literal uses two ids, both at the root.
  const Case cases[] = {
      {"1", false, {{1, ""}}},
      {R"({"if": [{"var": "a"}, 1, 2]})", false, {{1, "/if/0/var"}, {2, "/if/0"}, {3, "/if/1"}, {4, "/if/2"}, {5, ""}}},
      {R"({"?:": [1, {"!": 2}]})", false, {{1, "/?:/0"}, {2, "/?:/1/!"}, {3, "/?:/1"}, {4, ""}}},
      {R"({"a/b": 1, "c~d": [2]})", true, {{1, "/a~1b"}, {2, "/c~0d/0"}, {3, "/c~0d"}, {4, ""}}},
      {R"({"tensor": {"dtype": "u8", "shape": [], "data": "AA=="}})", false, {{1, ""}, {2, ""}}},
  };
  for (const Case& c : cases) {
    Result<CompiledProgram> p = compile_rule_for_trace(rule_value(c.rule), engine, c.templating);
    ASSERT_TRUE(p.has_value()) << c.rule;
    EXPECT_EQ(locations_of(*p), c.locations) << c.rule;
    EXPECT_EQ(p->cache, nullptr);
  }
}

TEST(CompileRuleForTrace, NeverOptimisesEvenOnAnOptimisingEngine) {
  // The default engine optimises, and a sum of two literals could be computed at compile time. A
  // trace needs the "+" node itself to have something to report.
  const EngineCore engine = engine_default();
  Result<CompiledProgram> p = compile_rule_for_trace(rule_value(R"({"+": [1, 2]})"), engine, false);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(written(p->root), R"({"+": [1, 2]})");
  EXPECT_EQ(p->root.kind(), NodeKind::Builtin);
}

// Error locations name nodes by the places the location walk gives on the
// tree as first compiled: primary names, every argument under its
// position, "/0" for an argument written without an array.
TEST(CompileRule, RecordsEveryNodesSourcePointer) {
  // The argument index is the position within the parent, and kNoArgIndex marks the root, which
  // has no parent.
  struct Expect {
    uint32_t id;
    const char* pointer;
    uint32_t arg_index;
  };
  constexpr uint32_t kRoot = SourcePointers::kNoArgIndex;
  struct Case {
    const char* rule;
    std::vector<Expect> expected;
  };
  // In the "?:" row, true takes id 1, the path "x" takes 2 and is merged into its "var", the
  // default 1 takes 3, the "var" 4 and the root 5. Id 2 is therefore not looked for. Pointers use
  // "if" here, unlike those of a trace, and a "var" with a computed path appears as "val".
  const Case cases[] = {
      {R"({"!": {"var": "x"}})", {{2, "/!/0", 0}, {3, "", kRoot}}},
      {R"({"?:": [true, {"var": ["x", 1]}]})", {{1, "/if/0", 0}, {3, "/if/1/var/1", 1}, {4, "/if/1", 1}, {5, "", kRoot}}},
      {R"({"var": [{"var": "k"}, 0]})", {{2, "/var/0", 0}, {3, "/var/1", 1}, {4, "", kRoot}}},
      {R"({"var": {"cat": ["a", "b"]}})", {{1, "/val/0/cat/0", 0}, {3, "/val/0", 0}, {4, "", kRoot}}},
      {R"({"missing": ["a", {"var": "k"}]})", {{3, "/missing/1", 1}, {4, "", kRoot}}},
      {R"([1, {"foo": 2}])", {{1, "/0", 0}, {2, "/1/foo/0", 0}, {3, "/1", 1}, {4, "", kRoot}}},
  };
  for (const Case& c : cases) {
    const CompiledProgram p = compiled(c.rule);
    for (const Expect& e : c.expected) {
      const SourcePointers::Node* entry = p.source_pointers.find(e.id);
      // Stops the test when the id has no record, since the entry is dereferenced next.
      ASSERT_NE(entry, nullptr) << c.rule << " id " << e.id;
      EXPECT_EQ(p.source_pointers.pointer(*entry), e.pointer) << c.rule << " id " << e.id;
      EXPECT_EQ(p.source_pointers.arg_index(*entry), e.arg_index) << c.rule << " id " << e.id;
    }
  }
  // Optimised, the list is computed at compile time: the path's text and the
  // list's items took ids 1 and 3 to 5 before the nodes made of them, and
  // only the nodes the program holds keep their records.
  const EngineCore optimising = engine_default();
  const CompiledProgram in = compiled(R"({"in": [{"var": "c.d"}, ["a", "b"]]})", optimising);
  for (const Expect& e : std::vector<Expect>{{2, "/in/0", 0}, {6, "/in/1", 1}, {7, "", kRoot}}) {
    const SourcePointers::Node* entry = in.source_pointers.find(e.id);
    ASSERT_NE(entry, nullptr) << "id " << e.id;
    EXPECT_EQ(in.source_pointers.pointer(*entry), e.pointer) << "id " << e.id;
    EXPECT_EQ(in.source_pointers.arg_index(*entry), e.arg_index) << "id " << e.id;
    EXPECT_TRUE(in.source_pointers.in_program(*entry)) << "id " << e.id;
  }
  // The records left are those of the "var" (2), the finished list (6) and the root (7).
  EXPECT_EQ(in.source_pointers.node_count(), 3u);
  // The literal 1 takes id 1, the path "y" id 2 and the "var" id 3. A template's value is found
  // under its escaped key with no index after it, and its argument index is the place of that key
  // in the object, here the second.
  const CompiledProgram t = compiled(R"({"a": 1, "b/c": {"var": "y"}})", unoptimised_engine(), true);
  const SourcePointers::Node* y = t.source_pointers.find(3);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(t.source_pointers.pointer(*y), "/b~1c");
  EXPECT_EQ(t.source_pointers.arg_index(*y), 1u);
}

// Each place keeps its parent and its segment once, so the same nodes take
// the same memory flat and 120 levels deep; pointer texts are built only
// when asked for.
TEST(CompileRule, ThePointerRecordDoesNotGrowWithDepth) {
  // 120 arrays of 50 reads each, and one literal: one array inside the
  // other, or 119 of them side by side inside the first.
  std::string run;
  // The run ends in a comma, so another element has to follow it or the comma has to be cut.
  for (int i = 0; i < 50; ++i) run += R"({"var": "a"},)";
  std::string flat = "[" + run;
  std::string deep;
  for (int i = 0; i < 120; ++i) {
    // The first array is already open in flat, so only the other 119 are added. Each closes
    // straight after its run and drops the last comma; in deep the next array or the final 1
    // follows, so the comma stays.
    if (i != 0) flat.append("[").append(run, 0, run.size() - 1).append("],");
    deep.append("[").append(run);
  }
  flat += "1]";
  deep.append("1").append(120, ']');
  const CompiledProgram f = compiled(flat, engine_default());
  const CompiledProgram d = compiled(deep, engine_default());
  ASSERT_EQ(f.source_pointers.node_count(), d.source_pointers.node_count());
  // Storing texts instead would cost the deep rule far more: its innermost pointer alone is 120
  // segments of three characters, 360 in all.
  EXPECT_EQ(f.source_pointers.memory_bytes(), d.source_pointers.memory_bytes());
  EXPECT_LT(d.source_pointers.memory_bytes(), 64 * d.source_pointers.node_count());
  // Ids count in post-order: the innermost literal comes after the reads.
  const SourcePointers::Node* innermost = d.source_pointers.find(120 * 100 + 1);
  // Each read takes two ids, one for its path text and one for itself, so 120 times 50 reads use
  // up 12000 and the literal gets 12001.
  ASSERT_NE(innermost, nullptr);
  std::string pointer;
  // Every level puts 50 reads, at 0 to 49, before its last element, so each step inwards is "/50",
  // the literal being the last of them.
  for (int i = 0; i < 120; ++i) pointer += "/50";
  EXPECT_EQ(d.source_pointers.pointer(*innermost), pointer);
}

TEST(CompileRule, CompilesInTheEnginesOwnMode) {
  EngineSetup setup = unoptimised_setup();
  setup.templating = true;
  const EngineCore engine = engine_build_with_operators(std::move(setup));
  // compile_rule is given no mode, so the engine's own templating setting decides, and two keys
  // make an Object node instead of an error.
  Result<CompiledProgram> p = compile_rule(rule_value(R"({"a": 1, "b": 2})"), engine);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->root.kind(), NodeKind::Object);
  // Engine mode follows the engine's setting, while Strict turns templates off and Template turns
  // them on regardless of it.
  EXPECT_TRUE(templating_for_mode(CheckMode::Engine, engine));
  EXPECT_FALSE(templating_for_mode(CheckMode::Strict, engine));
  EXPECT_TRUE(templating_for_mode(CheckMode::Template, unoptimised_engine()));
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

// Walks the whole tree and names the rule and the literal when one lacks its arena form, so a
// failure deep inside a rule can be placed.
void expect_cells(const CompiledNode& node, const std::string& rule) {
  if (node.is(NodeKind::Literal)) {
    EXPECT_NE(node.literal_cell(), nullptr) << rule << ": " << written(node);
  }
  for_each_child(node, [&](const CompiledNode& child) { expect_cells(child, rule); });
}

TEST(CompileRule, EveryLiteralOfAFinishedProgramHasItsArenaForm) {
  // The rules put literals in different places: at the root, in nested arrays, as an empty string
  // and an empty object, as the default of a "var", in a list for "missing" and as a tensor.
  for (const char* rule : {R"("a")", R"(["a", [1, "b"], "", {}])", R"({"cat": [{"var": ["x", "d"]}, "e"]})",
                           R"({"missing": ["a", ["b"]]})", R"({"tensor": {"dtype": "u8", "shape": [], "data": "AA=="}})"}) {
    expect_cells(compiled(rule).root, rule);
  }
  // Template values are reached through another node kind, so they are checked apart, with
  // templating turned on.
  const CompiledProgram t = compiled(R"({"a": ["x"], "b": "y"})", unoptimised_engine(), true);
  expect_cells(t.root, "template");
}

}  // namespace
}  // namespace keldra
