/*
 * Checks which specialised node each compile-time hook produces for a rule, and which rule that
 * node is written back as. Most tests are tables: a rule is compiled through the fixture, the root
 * node is rendered to a short text by `describe()`, and that text and the serialised rule are
 * compared with the expected pair. Two other routes are covered as well: one test calls a hook
 * directly on arguments built by hand, and the last one tests the predicate that recognises a
 * tensor description. Expected strings depend on the exact spacing and numbering of the helpers
 * below, so a change to their format touches nearly every table.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "compile/compile_fixture.h"
#include "rules/compile/hooks.h"

namespace keldra {
namespace {

using testing_compile::compile_text;
using testing_compile::compiled;
using testing_compile::unoptimised_engine;
using testing_compile::written;

// Renders a path so that the two segment kinds can't be confused: `i:` shows the text and the
// parsed index, `k:` the text alone. `+3` prints as `i:+3=3`, which proves that the written text
// survives parsing, and one key `a.b` prints as `[k:a.b]` where a split path prints as
// `[k:a,k:b]`.
std::string segments(const std::vector<PathSegment>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i != 0) out += ",";
    if (path[i].is_index()) {
      out += "i:" + std::string(path[i].text()) + "=" + std::to_string(path[i].array_index());
    } else {
      out += "k:" + std::string(path[i].text());
    }
  }
  return "[" + out + "]";
}

// Puts each path's own text before its segments, as in `a.b[k:a,k:b]`, with a space between paths.
// An empty list gives an empty string, which is why some expected texts end in a bare `const:`.
std::string constant_paths(const std::vector<ConstantPath>& paths) {
  std::string out;
  for (const ConstantPath& p : paths) out += (out.empty() ? "" : " ") + p.text + segments(p.path);
  return out;
}

// What a specialised node holds, in a form a table can state.
std::string describe(const CompiledNode& n) {
  // Only the node itself is described here; nested nodes go through `written()`. A kind without a
  // case gives `other`, which no table expects, so an unforeseen node fails its row instead of
  // passing unnoticed.
  switch (n.kind()) {
    case NodeKind::Var: {
      // Slot and metadata kind are printed as their integer values, so renumbering either one
      // breaks the tables. In the rows below, slot 0 is a path that starts with no frame word, 1
      // and 2 are `current` and `accumulator` alone, and 3 and 4 are the same words followed by a
      // further path.
      std::string s = "var slot=" + std::to_string(static_cast<int>(n.frame_slot())) +
                      " meta=" + std::to_string(static_cast<int>(n.metadata_kind())) + " level=" + std::to_string(n.level()) +
                      " " + segments(n.path());
      // The default is a node of its own and may be absent; the suffix is left out then, so a row
      // without `default=` also asserts that there is none.
      if (n.default_node() != nullptr) s += " default=" + written(*n.default_node());
      return s;
    }
    case NodeKind::Exists: return "exists " + segments(n.exists_path().path);
    case NodeKind::Throw: return "throw " + literal_json_text(n.thrown().value);
    case NodeKind::ArityError: return "arity " + std::string(n.arity_operator());
    case NodeKind::Missing: {
      std::string s = "missing";
      for (const MissingItem& item : n.missing_paths().items) {
        // Items are visited in stored order, so the text also pins the order of constant and
        // computed paths. The single path is wrapped in a list to share the format of
        // `constant_paths()`.
        if (const ConstantPath* p = std::get_if<ConstantPath>(&item)) {
          s += " const:" + constant_paths({*p});
        } else {
          s += " node:" + written(std::get<CompiledNode>(item));
        }
      }
      return s;
    }
    case NodeKind::MissingSome: {
      const MissingSomeSpec& spec = n.missing_some_spec();
      std::string s = "missing_some min=";
      // The minimum and the path list are specialised independently, so either can be a constant
      // while the other is still a node; the two `node:` branches keep those mixtures apart.
      if (const uint64_t* m = std::get_if<uint64_t>(&spec.minimum)) {
        s += std::to_string(*m);
      } else {
        s += "node:" + written(std::get<CompiledNode>(spec.minimum));
      }
      if (const auto* p = std::get_if<std::vector<ConstantPath>>(&spec.paths)) {
        s += " const:" + constant_paths(*p);
      } else {
        s += " node:" + written(std::get<CompiledNode>(spec.paths));
      }
      return s;
    }
    // The argument count is part of the text because hooks may drop arguments: `VarDefault/2` for
    // a rule written with three shows that the third is gone.
    case NodeKind::Builtin: return "builtin " + std::string(operator_metadata(n.op()).variant) + "/" + std::to_string(n.args().size());
    default: return "other";
  }
}

// Both views are needed because they can differ from the rule: `{"val": ["a", "b"]}` becomes a
// two-key path and is written back as `{"var": "a.b"}`.
struct HookCase {
  const char* rule;
  const char* node;     // describe() of the root
  const char* written;  // the root written back
};

// Names no engine, and under the fixture's default one constant calls reach the hook unfolded: a
// `cat` of two texts stays a call in the tables. Both checks are non-fatal, so a bad row reports
// both views, and the rule is appended to tell which row of the loop failed.
void check(const HookCase& c) {
  const CompiledProgram p = compiled(c.rule);
  EXPECT_EQ(describe(p.root), c.node) << c.rule;
  EXPECT_EQ(written(p.root), c.written) << c.rule;
}

// `var` splits its text at the dots, while `val` takes each text whole, so the same `a.b.c` gives
// three keys or one. The written form is `var` when the segments can be joined by dots and read
// back, and `val` when a key contains a dot or the level is not zero. Arguments after the default
// are dropped.
TEST(ValHook, ConstantPathsBecomeVarNodes) {
  // A number under `var` is taken as text and then split: 2.5 gives the indices 2 and 5, and 2.0
  // gives 2 and 0. Inside a `val` array 2.0 is the single index 2. For levels,
  // -9223372036854775808 has a magnitude of 2^63, which doesn't fit 32 bits and is stored as
  // 4294967295; 1e30 lies outside the accepted range, so the rule stays a call. `index` and `key`
  // get a metadata kind only as the sole segment: with `x` after it, `index` is an ordinary key.
  const HookCase cases[] = {
      {R"({"var": "a.b.c"})", "var slot=0 meta=0 level=0 [k:a,k:b,k:c]", R"({"var": "a.b.c"})"},
      {R"({"val": "a.b.c"})", "var slot=0 meta=0 level=0 [k:a.b.c]", R"({"val": "a.b.c"})"},
      {R"({"val": ["a", "b"]})", "var slot=0 meta=0 level=0 [k:a,k:b]", R"({"var": "a.b"})"},
      {R"({"val": ["a.b", "c"]})", "var slot=0 meta=0 level=0 [k:a.b,k:c]", R"({"val": ["a.b", "c"]})"},
      {R"({"val": [1, 2.0, "+3"]})", "var slot=0 meta=0 level=0 [i:1=1,i:2=2,i:+3=3]", R"({"var": "1.2.+3"})"},
      {R"({"var": ""})", "var slot=0 meta=0 level=0 []", R"({"var": ""})"},
      {R"({"var": []})", "var slot=0 meta=0 level=0 []", R"({"var": ""})"},
      {R"({"val": []})", "var slot=0 meta=0 level=0 []", R"({"var": ""})"},
      {R"({"var": "items.0"})", "var slot=0 meta=0 level=0 [k:items,i:0=0]", R"({"var": "items.0"})"},
      {R"({"var": "a..b."})", "var slot=0 meta=0 level=0 [k:a,k:,k:b,k:]", R"({"var": "a..b."})"},
      {R"({"var": 2})", "var slot=0 meta=0 level=0 [i:2=2]", R"({"var": "2"})"},
      {R"({"var": 2.5})", "var slot=0 meta=0 level=0 [i:2=2,i:5=5]", R"({"var": "2.5"})"},
      {R"({"var": 2.0})", "var slot=0 meta=0 level=0 [i:2=2,i:0=0]", R"({"var": "2.0"})"},
      {R"({"var": -1})", "var slot=0 meta=0 level=0 [k:-1]", R"({"var": "-1"})"},
      {R"({"var": ["x", 0]})", "var slot=0 meta=0 level=0 [k:x] default=0", R"({"var": ["x", 0]})"},
      {R"({"var": ["x", {"var": "y"}, 9]})", R"(var slot=0 meta=0 level=0 [k:x] default={"var": "y"})",
       R"({"var": ["x", {"var": "y"}]})"},
      // The words of an iteration frame.
      {R"({"var": "current"})", "var slot=1 meta=0 level=0 [k:current]", R"({"var": "current"})"},
      {R"({"var": "accumulator"})", "var slot=2 meta=0 level=0 [k:accumulator]", R"({"var": "accumulator"})"},
      {R"({"var": "current.a"})", "var slot=3 meta=0 level=0 [k:current,k:a]", R"({"var": "current.a"})"},
      {R"({"var": "accumulator.x.1"})", "var slot=4 meta=0 level=0 [k:accumulator,k:x,i:1=1]",
       R"({"var": "accumulator.x.1"})"},
      {R"({"var": "current."})", "var slot=3 meta=0 level=0 [k:current]", R"({"var": "current"})"},
      {R"({"var": "currently"})", "var slot=0 meta=0 level=0 [k:currently]", R"({"var": "currently"})"},
      {R"({"val": "current"})", "var slot=1 meta=0 level=0 [k:current]", R"({"var": "current"})"},
      {R"({"val": ["accumulator", "a"]})", "var slot=4 meta=0 level=0 [k:accumulator,k:a]",
       R"({"var": "accumulator.a"})"},
      {R"({"val": ["current", "a"]})", "var slot=3 meta=0 level=0 [k:current,k:a]", R"({"var": "current.a"})"},
      // Levels: the magnitude of n, saturated; index and key only at odd or zero levels.
      {R"({"val": [[1], "index"]})", "var slot=0 meta=1 level=1 [k:index]", R"({"val": [[1], "index"]})"},
      {R"({"val": [[3], "key"]})", "var slot=0 meta=2 level=3 [k:key]", R"({"val": [[3], "key"]})"},
      {R"({"val": [[0], "index"]})", "var slot=0 meta=1 level=0 [k:index]", R"({"var": "index"})"},
      {R"({"val": [[2], "index"]})", "var slot=0 meta=0 level=2 [k:index]", R"({"val": [[2], "index"]})"},
      {R"({"val": [[1], "index", "x"]})", "var slot=0 meta=0 level=1 [k:index,k:x]",
       R"({"val": [[1], "index", "x"]})"},
      {R"({"val": [[-3], "x"]})", "var slot=0 meta=0 level=3 [k:x]", R"({"val": [[3], "x"]})"},
      {R"({"val": [[2.0], "x"]})", "var slot=0 meta=0 level=2 [k:x]", R"({"val": [[2], "x"]})"},
      {R"({"val": [[-9223372036854775808], "x"]})", "var slot=0 meta=0 level=4294967295 [k:x]",
       R"({"val": [[4294967295], "x"]})"},
      {R"({"val": [[1e30], "x"]})", "builtin Val/2", R"({"val": [[1e30], "x"]})"},
      // The level form's range is the signed 64-bit range, as at run time.
      {R"({"val": [[-9223372036854775808.0], "x"]})", "var slot=0 meta=0 level=4294967295 [k:x]",
       R"({"val": [[4294967295], "x"]})"},
      {R"({"val": [[9223372036854775808.0], "x"]})", "builtin Val/2", R"({"val": [[9.223372036854776e18], "x"]})"},
      {R"({"var": [[2], "a"]})", "var slot=0 meta=0 level=2 [k:a]", R"({"val": [[2], "a"]})"},
      {R"({"val": [[1]]})", "var slot=0 meta=0 level=1 []", R"({"val": [[1]]})"},
  };
  for (const HookCase& c : cases) check(c);
}

// One part that is neither a text nor a whole number keeps the entire path a call, as 1.5 does
// after the level `[1]`. A computed `var` without a default becomes the `Val` operator and is
// therefore written back as `val`; with a default it becomes `VarDefault`, which keeps the name
// `var`.
TEST(ValHook, ComputedPathsStayCalls) {
  const HookCase cases[] = {
      {R"({"val": ""})", "builtin Val/1", R"({"val": ""})"},
      {R"({"val": 1})", "builtin Val/1", R"({"val": 1})"},
      {R"({"val": ["a", {"var": "b"}]})", "builtin Val/2", R"({"val": ["a", {"var": "b"}]})"},
      {R"({"val": [[1], 1.5]})", "builtin Val/2", R"({"val": [[1], 1.5]})"},
      {R"({"var": {"var": "k"}})", "builtin Val/1", R"({"val": {"var": "k"}})"},
      {R"({"var": [true]})", "builtin Val/1", R"({"val": true})"},
      // A computed path with a default, compiled unfolded; extra arguments are dropped.
      {R"({"var": [{"cat": ["a", "b"]}, 0, 1]})", "builtin VarDefault/2", R"({"var": [{"cat": ["a", "b"]}, 0]})"},
      {R"({"var": [null, "d"]})", "builtin VarDefault/2", R"({"var": [null, "d"]})"},
  };
  for (const HookCase& c : cases) check(c);
}

// `missing` decides item by item: a text becomes a constant path, anything else stays a node, even
// the literal 1. `missing_some` decides for the whole list: `["a", 2]` stays one node because of
// the 2, and a bare text in place of the list is not taken as a path.
TEST(MissingHooks, ConstantPathsAreSplitOnce) {
  // A numeric minimum is rounded up and clamped to the unsigned 64-bit range: 1.5 becomes 2, -4
  // and -0.5 become 0, and 1e300 becomes 18446744073709551615. A text such as "2" is not converted
  // but kept as a node. With no arguments at all the minimum is 1 and the list is empty.
  const HookCase cases[] = {
      {R"({"missing": ["a", {"var": "k"}]})", R"(missing const:a[k:a] node:{"var": "k"})",
       R"({"missing": ["a", {"var": "k"}]})"},
      {R"({"missing": "a.b.0"})", "missing const:a.b.0[k:a,k:b,i:0=0]", R"({"missing": ["a.b.0"]})"},
      {R"({"missing": []})", "missing", R"({"missing": []})"},
      {R"({"missing": [1]})", "missing node:1", R"({"missing": [1]})"},
      // An array argument is not expanded here.
      {R"({"missing": [["a", "b"]]})", R"(missing node:["a", "b"])", R"({"missing": [["a", "b"]]})"},
      // A written array of texts is split here too, unoptimised as it is.
      {R"({"missing_some": [1.5, ["a", "b"]]})", "missing_some min=2 const:a[k:a] b[k:b]",
       R"({"missing_some": [2, ["a", "b"]]})"},
      {R"({"missing_some": [-4, ["a"]]})", "missing_some min=0 const:a[k:a]", R"({"missing_some": [0, ["a"]]})"},
      {R"({"missing_some": [1, ["a", 2]]})", R"(missing_some min=1 node:["a", 2])", R"({"missing_some": [1, ["a", 2]]})"},
      {R"({"missing_some": [3.0, "a"]})", R"(missing_some min=3 node:"a")", R"({"missing_some": [3, "a"]})"},
      {R"({"missing_some": [-0.5, []]})", "missing_some min=0 const:", R"({"missing_some": [0, []]})"},
      {R"({"missing_some": [1e300, []]})", "missing_some min=18446744073709551615 const:",
       R"({"missing_some": [18446744073709551615, []]})"},
      {R"({"missing_some": []})", "missing_some min=1 const:", R"({"missing_some": [1, []]})"},
      {R"({"missing_some": [{"var": "n"}, {"var": "p"}, 7]})", R"(missing_some min=node:{"var": "n"} node:{"var": "p"})",
       R"({"missing_some": [{"var": "n"}, {"var": "p"}]})"},
      {R"({"missing_some": ["2", ["a"]]})", R"(missing_some min=node:"2" const:a[k:a])",
       R"({"missing_some": ["2", ["a"]]})"},
  };
  for (const HookCase& c : cases) check(c);
}

TEST(Hooks, SeeConstantArgumentsAsLiteralsWhenOptimising) {
  // With optimisation on a constant argument arrives computed: an array as a
  // literal, an operator call as its value.
  const EngineCore& engine = engine_default();
  // Spacing shows which form arrived: a literal array is written compactly as `["a",2]`, an array
  // node as `["a", 2]`. In the last row `{"type": "x"}` is itself an operator call; it is folded
  // to the text `string`, and that is what gets thrown. Without folding the same rule stays a
  // `Throw` call.
  const HookCase cases[] = {
      {R"({"missing_some": [1.5, ["a", "b"]]})", "missing_some min=2 const:a[k:a] b[k:b]",
       R"({"missing_some": [2, ["a", "b"]]})"},
      {R"({"missing_some": [-4, ["a.b"]]})", "missing_some min=0 const:a.b[k:a,k:b]",
       R"({"missing_some": [0, ["a.b"]]})"},
      {R"({"missing_some": [1, ["a", 2]]})", R"(missing_some min=1 node:["a",2])", R"({"missing_some": [1, ["a",2]]})"},
      {R"({"missing": [["a", "b"]]})", R"(missing node:["a","b"])", R"({"missing": [["a","b"]]})"},
      {R"({"throw": {"type": "x"}})", R"(throw {"type":"string"})", R"({"throw": "string"})"},
  };
  // `check()` has no way to take an engine, so its steps are repeated here with the optimising one
  // passed in.
  for (const HookCase& c : cases) {
    const CompiledProgram p = compiled(c.rule, engine);
    EXPECT_EQ(describe(p.root), c.node) << c.rule;
    EXPECT_EQ(written(p.root), c.written) << c.rule;
  }
}

TEST(MissingHooks, LiteralArraysOfStringsAreConstantPaths) {
  // Arrays become literals only when computed at compile time; the hook
  // takes a literal array of strings as constant paths.
  std::vector<CompiledNode> args;
  // The two arguments use up ids 1 and 2, so the context must start at 3 to keep ids unique.
  args.push_back(CompiledNode::literal(1, OwnedValue::integer(1)));
  OwnedArray paths;
  paths.push_back(OwnedValue::string("a.b"));
  paths.push_back(OwnedValue::string("c"));
  args.push_back(CompiledNode::literal(2, OwnedValue::array(std::move(paths))));
  CompileContext context;
  context.next_id = 3;
  // Calling the hook directly fixes the form of its input: both arguments are literals whatever
  // the optimiser would have done.
  HookResult node = missing_some_hook(args, CallInfo{"missing_some", context, OperatorId::MissingSome});
  // Fatal, because the lines after it dereference the result.
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ(describe(*node), "missing_some min=1 const:a.b[k:a,k:b] c[k:c]");
  EXPECT_EQ(written(*node), R"({"missing_some": [1, ["a.b", "c"]]})");
  // The new node takes its id from the context, which was set to 3 above.
  EXPECT_EQ(node_id_of(*node), 3u);
}

// `exists` never splits or parses a text: `a.b` is one key and `0` is a key, not an index. A
// constant text given to `throw` is wrapped as an object with that text under `type`, and a
// one-element array counts as the bare text. For the date operators a constant zone that isn't
// accepted turns the call into an arity error node at compile time; the comparison is
// case-sensitive, so `UTC` stays a call and `utc` does not. A computed zone is left to the call.
TEST(OtherHooks, ConstantArgumentsSpecialiseTheCall) {
  const HookCase cases[] = {
      {R"({"exists": ["a", "b"]})", "exists [k:a,k:b]", R"({"exists": ["a", "b"]})"},
      {R"({"exists": "a.b"})", "exists [k:a.b]", R"({"exists": "a.b"})"},
      {R"({"exists": "0"})", "exists [k:0]", R"({"exists": "0"})"},
      {R"({"exists": []})", "exists []", R"({"exists": []})"},
      {R"({"exists": ["a", {"var": "k"}]})", "builtin Exists/2", R"({"exists": ["a", {"var": "k"}]})"},
      {R"({"exists": 1})", "builtin Exists/1", R"({"exists": 1})"},
      {R"({"throw": "boom"})", R"(throw {"type":"boom"})", R"({"throw": "boom"})"},
      {R"({"throw": ["boom"]})", R"(throw {"type":"boom"})", R"({"throw": "boom"})"},
      {R"({"throw": {"var": "e"}})", "builtin Throw/1", R"({"throw": {"var": "e"}})"},
      {R"({"throw": {"type": "x"}})", "builtin Throw/1", R"({"throw": {"type": "x"}})"},
      {R"({"throw": ["a", "b"]})", "builtin Throw/2", R"({"throw": ["a", "b"]})"},
      {R"({"format_date": [{"var": "d"}, "yyyy", "Mars/Base"]})", "arity format_date",
       R"({"format_date": [{"var":"d"},"yyyy","Mars/Base"]})"},
      {R"({"parse_date": ["x", "y", "Europe/../Paris"]})", "arity parse_date",
       R"({"parse_date": ["x","y","Europe/../Paris"]})"},
      {R"({"format_date": [{"var": "d"}, "yyyy", "utc"]})", "arity format_date",
       R"({"format_date": [{"var":"d"},"yyyy","utc"]})"},
      {R"({"format_date": [{"var": "d"}, "yyyy", "UTC"]})", "builtin FormatDate/3",
       R"({"format_date": [{"var": "d"}, "yyyy", "UTC"]})"},
      {R"({"format_date": [{"var": "d"}, "yyyy", {"var": "z"}]})", "builtin FormatDate/3",
       R"({"format_date": [{"var": "d"}, "yyyy", {"var": "z"}]})"},
      {R"({"format_date": [{"var": "d"}, "yyyy"]})", "builtin FormatDate/2",
       R"({"format_date": [{"var": "d"}, "yyyy"]})"},
  };
  for (const HookCase& c : cases) check(c);
}

// A constant object of the right shape is kept whole as one literal instead of being compiled as a
// rule, even though this engine does not fold.
TEST(TensorHook, AConstantDescriptionIsData) {
  const CompiledProgram p = compiled(R"({"tensor": {"dtype": "f32", "shape": [2], "data": "AAAAAAAAAAA="}})");
  ASSERT_EQ(describe(p.root), "builtin TensorMake/1");
  // The entire description counts as one node: it takes id 1 and the call takes 2. Were its
  // entries compiled one by one, the call's id would be higher.
  EXPECT_EQ(node_id_of(p.root), 2u);
  const CompiledNode& arg = p.root.args()[0];
  // Fatal, since the two checks below read fields that belong to a literal.
  ASSERT_TRUE(arg.is(NodeKind::Literal));
  EXPECT_EQ(arg.inline_id(), 1u);
  EXPECT_NE(arg.literal_cell(), nullptr);
  EXPECT_EQ(written(p.root), R"({"tensor": {"dtype":"f32","shape":[2],"data":"AAAAAAAAAAA="}})");

  // Each entry misses the required form in one respect: a fourth key, a text inside `shape`, or a
  // number as `dtype`.
  const char* not_descriptions[] = {
      R"({"tensor": {"dtype": "f32", "shape": [2], "data": "AAAAAAAAAAA=", "x": 1}})",
      R"({"tensor": {"dtype": "f32", "shape": ["2"], "data": "AAAAAAAAAAA="}})",
      R"({"tensor": {"dtype": 1, "shape": [2], "data": "AAAAAAAAAAA="}})",
  };
  for (const char* rule : not_descriptions) {
    // An object that isn't recognised as data is compiled as a rule, and one with several keys
    // names no operator, so compilation fails.
    Result<CompiledProgram> strict = compile_text(rule, unoptimised_engine());
    ASSERT_FALSE(strict.has_value()) << rule;
    EXPECT_EQ(eval_error_text(strict.error()), "Invalid operator: Unknown Operator");
    // With the templating argument set, the same object is accepted as a template and reaches the
    // call as an object node, not as a literal.
    const CompiledProgram templated = compiled(rule, unoptimised_engine(), true);
    EXPECT_EQ(describe(templated.root), "builtin TensorMake/1") << rule;
    EXPECT_TRUE(templated.root.args()[0].is(NodeKind::Object)) << rule;
  }
}

// Looks at keys and kinds, not at meaning: the order is free, and 2.5 in `shape` or an arbitrary
// text for `dtype` passes. Counting three entries isn't enough, as the row with `dtype` twice
// shows: `shape` is absent there. Key names are case-sensitive, so `Data` does not count.
TEST(IsLiteralTensorDescription, ThreeEntriesOfTheRightKinds) {
  struct Case {
    const char* object;
    bool description;
  };
  const Case cases[] = {
      {R"({"dtype": "u8", "shape": [], "data": ""})", true},
      {R"({"shape": [1, 2.5], "data": "x", "dtype": "y"})", true},
      {R"({"dtype": "u8", "dtype": [], "data": ""})", false},
      {R"({"dtype": "u8", "shape": {}, "data": ""})", false},
      {R"({"dtype": "u8", "shape": [null], "data": ""})", false},
      {R"({"dtype": "u8", "shape": [], "Data": ""})", false},
      {R"({"dtype": "u8", "shape": []})", false},
  };
  for (const Case& c : cases) {
    const OwnedValue v = testing_compile::rule_value(c.object);
    EXPECT_EQ(is_literal_tensor_description(v.as_object()), c.description) << c.object;
  }
}

}  // namespace
}  // namespace keldra
