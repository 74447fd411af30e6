#include "rules/operators/variable/val.h"

#include <gtest/gtest.h>

#include "operators/frames_fixture.h"
#include "operators/operator_fixture.h"

namespace keldra {
namespace {

using namespace optest;

EngineConfig missing_is_error() {
  return config_with([](EngineConfig& c) { c.missing_var = MissingVar::Error; });
}

TEST(Val, ConstantPathsFromTheRoot) {
  const Engines lenient = engines();
  const Engines strict = engines(missing_is_error());
  const char* data =
      R"({"a":{"b":1},"n":5,"arr":[10,20,30,40,50,60,70,80],"o":{"0":"zero","007":"seven","":"empty","1":{"5":"one-five"}},)"
      R"("a.b":"whole","current":"top-current","x":null})";
  struct Case {
    const char* rule;
    const char* found;   // nullptr: a miss
    const char* missed;  // the error under missing_var "error"
  };
  const Case cases[] = {
      {R"({"var":"a.b"})", "1", nullptr},
      {R"({"var":"n.b"})", nullptr, "Variable not found: n.b (in operator: var)"},
      {R"({"var":"arr.0"})", "10", nullptr},
      {R"({"var":"o.0"})", R"("zero")", nullptr},
      {R"({"var":"arr.007"})", "80", nullptr},
      {R"({"var":"o.007"})", R"("seven")", nullptr},
      {R"({"var":"o.7"})", nullptr, "Variable not found: o.7 (in operator: var)"},
      {R"({"var":"arr.-1"})", nullptr, "Variable not found: arr.-1 (in operator: var)"},
      {R"({"var":"arr.8"})", nullptr, "Variable not found: arr.8 (in operator: var)"},
      {R"({"var":"o."})", R"("empty")", nullptr},
      {R"({"val":"a.b"})", R"("whole")", nullptr},   // one compiled key, never split
      {R"({"val":["a","b"]})", "1", nullptr},
      {R"({"val":["arr",3]})", "40", nullptr},
      {R"({"val":[[1],"n"]})", "5", nullptr},  // every level reads the root at the top
      {R"({"val":[[-9223372036854775808.0],"n"]})", "5", nullptr},
      // 2^63 is no level, written or computed: [2^63] is a component that finds nothing.
      {R"({"val":[[9223372036854775808.0],"n"]})", nullptr,
       "Variable not found: 9.223372036854776e18.n (in operator: val)"},
      {R"({"var":"current"})", R"("top-current")", nullptr},  // no reduce: an ordinary key
      {R"({"var":"x"})", "null", nullptr},                    // found null
      {R"({"var":["missing",5]})", "5", nullptr},
      {R"({"var":["x",5]})", "null", nullptr},  // a found null is no miss
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(lenient, c.rule, data).text, c.found ? c.found : "null") << c.rule;
    EXPECT_EQ(run(strict, c.rule, data).text, c.found ? c.found : c.missed) << c.rule;
  }
  // A number path is its display text split at ".": 1.5 reads 1, then 5.
  EXPECT_EQ(run(lenient, R"({"var":1.5})", R"({"1":{"5":"one-five"}})").text, R"("one-five")");
  EXPECT_EQ(run(lenient, R"({"var":1})", "[7,8]").text, "8");
  // No path: the whole data, also for the empty text.
  for (const char* rule : {R"({"var":""})", R"({"var":[]})", R"({"val":[]})"})
    EXPECT_EQ(run(lenient, rule, R"({"k":1})").text, R"({"k":1})") << rule;
}

TEST(Val, ConstantPathsCostOneOperation) {
  const Engines e = engines();
  EXPECT_EQ(run(e, R"({"var":"a.b.c.d.e"})", R"({"a":{"b":{"c":{"d":{"e":1}}}}})").ops, 1u);
  EXPECT_EQ(run(e, R"({"var":["x",5]})", "{}").ops, 1u);             // a literal default costs nothing
  Outcome d = run(e, R"({"var":["x",{"var":"y"}]})", R"({"y":2})");  // any other default its own evaluation
  EXPECT_EQ(d.text, "2");
  EXPECT_EQ(d.ops, 2u);
  EXPECT_EQ(run(e, R"({"var":["x",{"var":"y"}]})", R"({"x":1})").ops, 1u);
  Outcome over = run(e, R"({"var":"a"})", R"({"a":1})", /*budget=*/0);
  EXPECT_EQ(over.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(run(e, R"({"var":"a"})", R"({"a":1})", /*budget=*/1).text, "1");
}

// The compiled body of `levels` nested iterations: {"map": [[], ...]}.
std::string nested(std::string_view body, int levels, std::string_view op = "map") {
  std::string rule(body);
  for (int i = 0; i < levels; ++i) {
    std::string wrapped = "{\"";
    wrapped.append(op).append("\":[[],").append(rule).append(op == "reduce" ? ",0]}" : "]}");
    rule = wrapped;
  }
  return rule;
}
const CompiledNode& body_of(const CompiledProgram& program, int levels) {
  const CompiledNode* n = &program.root;
  for (int i = 0; i < levels; ++i) n = &n->args()[1];
  return *n;
}

TEST(Val, CompiledPathsInsideIterations) {
  const Engines e = engines();
  const EngineCore strict = engines(missing_is_error()).plain;
  const char* root = R"({"x":"root","index":"root-index","y":"root-y"})";
  struct Case {
    const char* body;
    const char* expect;
  };
  // One iteration over an array: item 2.
  const Case one[] = {
      {R"({"var":"x"})", R"("item")"},
      {R"({"val":"x"})", R"("item")"},
      {R"({"var":""})", R"({"x":"item","index":"item-index"})"},
      {R"({"val":[[1],"x"]})", R"("root")"},  // one up is past the outermost frame: the root
      {R"({"val":[[2],"x"]})", R"("root")"},
      {R"({"val":[[0],"index"]})", "2"},
      {R"({"val":[[1],"index"]})", "2"},
      {R"({"val":[[2],"index"]})", R"("root-index")"},  // even: the key "index" one level up
      {R"({"val":[[1],"key"]})", "null"},                // an array item has no key
      {R"({"var":"current"})", "null"},                  // no reduce: an ordinary key
  };
  for (const Case& c : one) {
    for (const EngineCore* engine : {&e.plain, &e.optimised}) {
      const CompiledProgram p = compile(nested(c.body, 1), *engine);
      Frames f(root, p.track_frames != 0);
      f.item(2, R"({"x":"item","index":"item-index"})");
      EXPECT_EQ(f.text(body_of(p, 1), *engine), c.expect) << c.body;
    }
  }
  // Two iterations: outer array item 4, inner object entry 1 with key "k".
  const Case two[] = {
      {R"({"var":"x"})", R"("inner")"},
      {R"({"val":[[1],"x"]})", R"("outer")"},
      {R"({"val":[[2],"x"]})", R"("outer")"},
      {R"({"val":[[3],"x"]})", R"("root")"},
      {R"({"val":[[1],"key"]})", R"("k")"},
      {R"({"val":[[1],"index"]})", "1"},
      {R"({"val":[[3],"index"]})", "4"},
      {R"({"val":[[3],"key"]})", "null"},
  };
  for (const Case& c : two) {
    const CompiledProgram p = compile(nested(c.body, 2), e.plain);
    Frames f(root, p.track_frames != 0);
    f.item(4, R"({"x":"outer"})").entry(1, "k", R"({"x":"inner"})");
    EXPECT_EQ(f.text(body_of(p, 2), e.plain), c.expect) << c.body;
  }
  // A frame the stack does not hold: only a hand-built context lacks it.
  const CompiledProgram p = compile(nested(R"({"val":[[1],"x"]})", 2), e.plain);
  EXPECT_TRUE(p.track_frames);
  Frames untracked(root, false);
  untracked.item(4, R"({"x":"outer"})").entry(1, "k", R"({"x":"inner"})");
  EvalResult r = untracked.eval(body_of(p, 2), e.plain);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().type(), ErrorType::InvalidContextLevel);
  EXPECT_EQ(eval_error_text(r.error()), "Invalid context level: 1 (in operator: var)");
  // The index inside an iteration is never a miss.
  const CompiledProgram idx = compile(nested(R"({"val":[[0],"index"]})", 1), strict);
  Frames top(root, false);
  EXPECT_EQ(top.text(body_of(idx, 1), strict), "null");
}

TEST(Val, ReduceValuesByName) {
  const Engines lenient = engines();
  const Engines strict = engines(missing_is_error());
  struct Case {
    const char* body;
    const char* expect;
  };
  const Case cases[] = {
      {R"({"var":"current"})", R"({"x":1})"},
      {R"({"var":"accumulator"})", R"({"total":5})"},
      {R"({"val":"current"})", R"({"x":1})"},
      {R"({"var":"current.x"})", "1"},
      {R"({"var":"accumulator.total"})", "5"},
      {R"({"val":["accumulator","total"]})", "5"},
      {R"({"var":"current.y"})", "Variable not found: current.y (in operator: var)"},
      {R"({"var":["current.y",9]})", "9"},
  };
  for (const Case& c : cases) {
    const CompiledProgram p = compile(nested(c.body, 1, "reduce"), strict.plain);
    Frames f("{}", p.track_frames != 0);
    f.reduce(R"({"x":1})", R"({"total":5})");
    EXPECT_EQ(f.text(body_of(p, 1), strict.plain), c.expect) << c.body;
  }
  // Outside a reduce step "current" is an ordinary key of the item.
  const CompiledProgram p = compile(nested(R"({"var":"current.x"})", 1), lenient.plain);
  Frames f("{}", false);
  f.item(0, R"({"current":{"x":"item-x"}})");
  EXPECT_EQ(f.text(body_of(p, 1), lenient.plain), R"("item-x")");
}

TEST(Val, ComputedPathsAtTheTop) {
  const Engines lenient = engines();
  const Engines strict = engines(missing_is_error());
  const char* data =
      R"({"a":{"b":2,"c":[7]},"a.b":1,"arr":[10,20],"p":"a.b","q":"arr.1","r":"a.c.0","e":"","k":"a","bk":"b",)"
      R"("one":1,"neg":-1,"half":1.5,"t":true,"lvl":[[1],"a","b"],"":"empty","2":{"5":"two-five"},"y":"top-y",)"
      R"("minlvl":-9223372036854775808,"big":{"100":"hundred"},"n100":100})";
  struct Case {
    const char* rule;
    const char* lenient;
    const char* strict;
  };
  const Case cases[] = {
      {R"({"val":{"val":"p"}})", "1", "1"},  // the whole key first
      {R"({"val":{"val":"q"}})", "20", "20"},
      {R"({"val":{"val":"r"}})", "7", "7"},
      {R"({"val":{"val":"e"}})", R"("empty")", R"("empty")"},  // the empty key
      {R"({"val":"x"})", "null", "Variable not found: x (in operator: var)"},  // compiled
      {R"({"val":{"val":"neg"}})", "null", "Variable not found: -1 (in operator: val)"},
      {R"({"val":{"val":"half"}})", "null", "Variable not found: 1.5 (in operator: val)"},
      {R"({"val":{"val":"t"}})", "null", "Variable not found: true (in operator: val)"},
      {R"({"val":{"val":"lvl"}})", "2", "2"},  // a computed level form
      {R"({"val":[{"val":"k"},{"val":"bk"}]})", "2", "2"},
      {R"({"val":[{"val":"k"},{"val":"e"}]})", R"({"b":2,"c":[7]})", R"({"b":2,"c":[7]})"},  // "" is no step
      {R"({"val":[{"val":"k"},"c",0]})", "7", "7"},
      {R"({"val":[{"val":"k"},0,{"val":"bk"}]})", "null", "Variable not found: a.0.b (in operator: val)"},
      {R"({"val":[[1],"a",{"val":"k"}]})", "null", "Variable not found: a.a (in operator: val)"},
      {R"({"val":[[1],2.5]})", R"("two-five")", R"("two-five")"},  // the key text 2.5: steps 2 and 5
      {R"({"val":[[1],null,"y"]})", R"("top-y")", R"("top-y")"},   // null: the empty key text, no step
      {R"({"val":[[{"val":"minlvl"}],"y"]})", R"("top-y")", R"("top-y")"},
      {R"({"val":[[1],"big",{"val":"n100"}]})", R"("hundred")", R"("hundred")"},
      {R"({"val":["absent",{"val":"gone"}]})", "null", "Variable not found: gone (in operator: var)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(lenient, c.rule, data).text, c.lenient) << c.rule;
    EXPECT_EQ(run(strict, c.rule, data).text, c.strict) << c.rule;
  }
  EXPECT_EQ(run(lenient, R"({"val":null})", R"({"k":1})").text, R"({"k":1})");
  EXPECT_EQ(run(lenient, R"({"val":1})", "[5,6]").text, "6");
  EXPECT_EQ(run(lenient, R"({"val":1})", R"({"1":"one"})").text, R"("one")");
  // The operator charges nothing itself: the call and each computed argument.
  EXPECT_EQ(run(lenient, R"({"val":[{"val":"k"},{"val":"bk"}]})", data).ops, 3u);
  EXPECT_EQ(run(lenient, R"({"val":[{"val":"k"},"b"]})", data).ops, 2u);
}

// A computed path is charged by its bytes before it is looked up, one
// operation per 64 (components as the dotted text they stand for: their
// texts and one byte each); under 64 bytes nothing more. Constant paths are
// read when the rule is compiled and cost one operation whatever their
// length.
TEST(Val, ComputedPathsAreChargedByTheirBytes) {
  const Engines lenient = engines();
  const auto data = [](size_t n) {
    const std::string p(n, 'k');
    return R"({"p":")" + p + R"(","a":{"b":1},"list":["a",")" + p + R"("],")" + p + R"(":7})";
  };
  struct Case {
    const char* rule;
    size_t bytes;  // of the path text "p"
    uint64_t ops;
    const char* result;
  };
  const Case cases[] = {
      // One text: the whole key, then the dotted path.
      {R"({"val":{"val":"p"}})", 63, 2, "7"},
      {R"({"val":{"val":"p"}})", 64, 3, "7"},
      {R"({"val":{"val":"p"}})", 127, 3, "7"},
      {R"({"val":{"val":"p"}})", 6400, 102, "7"},
      {R"({"var":[{"val":"p"},0]})", 6400, 102, "7"},
      // A computed list of components: each component's text, as it is
      // looked up.
      {R"({"val":{"val":"list"}})", 63, 2, "null"},
      {R"({"val":{"val":"list"}})", 64, 3, "null"},
      // Components as arguments: "a", then p.
      {R"({"val":["a",{"val":"p"}]})", 63, 2, "null"},
      {R"({"val":["a",{"val":"p"}]})", 64, 3, "null"},
      // A level form (its node costs one) and one key: the key's text;
      // several keys: each as it is looked up.
      {R"({"val":[[1],{"val":"p"}]})", 63, 3, "7"},
      {R"({"val":[[1],{"val":"p"}]})", 64, 4, "7"},
      {R"({"val":[[1],"a",{"val":"p"}]})", 63, 3, "null"},
      {R"({"val":[[1],"a",{"val":"p"}]})", 64, 4, "null"},
  };
  for (const Case& c : cases) {
    const Outcome out = run(lenient, c.rule, data(c.bytes));
    EXPECT_EQ(out.text, c.result) << c.rule << " with " << c.bytes << " bytes";
    EXPECT_EQ(out.ops, c.ops) << c.rule << " with " << c.bytes << " bytes";
  }
  // The charge comes before the lookup.
  const Outcome over = run(lenient, R"({"val":{"val":"p"}})", data(6400), /*budget=*/50);
  EXPECT_EQ(over.error.type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(over.ops, 102u);
  // A constant path is compared with the keys it meets as a computed one
  // is: its node and its bytes.
  const std::string p(6400, 'k');
  EXPECT_EQ(run(lenient, R"({"var":")" + p + R"("})", data(6400)).ops, 101u);
}

// A path is named by its first 4096 bytes, however it is given: a compiled
// path, computed components, a level's keys.
TEST(Val, LongPathsAreNamedCut) {
  const Engines strict = engines(missing_is_error());
  const std::string key(5000, 'x');
  const std::string data = R"({"k":")" + key + R"(","a":{}})";
  const std::string cut = std::string(4096, 'x') + "...";
  const std::string after_a = "a." + std::string(4094, 'x') + "...";
  const struct {
    std::string rule;
    std::string named;
  } cases[] = {
      {R"({"var":")" + key + R"("})", cut + " (in operator: var)"},
      {R"({"val":[{"val":"k"}]})", cut + " (in operator: val)"},
      {R"({"val":["a",{"val":"k"}]})", after_a + " (in operator: val)"},
      {R"({"val":[[1],{"val":"k"}]})", cut + " (in operator: val)"},
      {R"({"val":[[1],"a",{"val":"k"}]})", after_a + " (in operator: val)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(strict, c.rule, data).text, "Variable not found: " + c.named) << c.rule;
}

TEST(Val, ComputedPathsInsideIterations) {
  const EngineCore engine = engines().plain;
  const char* root =
      R"({"x":"root-x","one":1,"two":2,"three":3,"minus1":-1,"ix":"index","ky":"key","h":"current",)"
      R"("hx":"current.x","ha":"accumulator.","hacc":"accumulator","l1x":[[1],"x"],"l1i":[[1],"index"],)"
      R"("l1null":[[1],null,"y"]})";
  struct Case {
    const char* rule;
    const char* expect;
  };
  const Case levels[] = {
      {R"({"val":[[{"val":"one"}],"x"]})", R"("outer")"},
      {R"({"val":[[{"val":"minus1"}],"x"]})", R"("outer")"},
      {R"({"val":[[{"val":"three"}],"x"]})", R"("root-x")"},
      {R"({"val":[[{"val":"one"}],{"val":"ky"}]})", R"("k")"},
      {R"({"val":[[{"val":"minus1"}],{"val":"ix"}]})", "1"},
      {R"({"val":[[{"val":"three"}],{"val":"ix"}]})", "4"},
      {R"({"val":[[{"val":"two"}],{"val":"ix"}]})", R"("outer-index")"},  // even: a key one level up
      {R"({"val":[[{"val":"one"}],null,"y"]})", R"("outer-y")"},
      {R"({"val":[[{"val":"one"}],"a","b"]})", R"("outer-a-b")"},
      {R"({"val":{"val":"l1x"}})", R"("outer")"},
      {R"({"val":{"val":"l1i"}})", "1"},
      {R"({"val":{"val":"l1null"}})", "null"},  // as one array, a null component finds nothing
  };
  for (const Case& c : levels) {
    const CompiledProgram p = compile(c.rule, engine);
    Frames f(root, true);
    f.item(4, R"({"x":"outer","index":"outer-index","y":"outer-y","a":{"b":"outer-a-b"}})")
        .entry(1, "k", R"({"x":"inner"})");
    EXPECT_EQ(f.text(p.root, engine), c.expect) << c.rule;
  }
  // Without tracking the outer frame is not kept: the level as written.
  for (auto [rule, text] : {std::pair{R"({"val":[[{"val":"one"}],"x"]})", "Invalid context level: 1 (in operator: val)"},
                            std::pair{R"({"val":[[{"val":"minus1"}],"x"]})", "Invalid context level: -1 (in operator: val)"},
                            std::pair{R"({"val":[[{"val":"one"}],{"val":"ix"}]})", "1"},  // metadata never fails
                            std::pair{R"({"val":[[{"val":"three"}],{"val":"ix"}]})", "null"},
                            std::pair{R"({"var":[{"val":"l1x"},0]})", "Invalid context level: 1 (in operator: var)"}}) {
    const CompiledProgram p = compile(rule, engine);
    Frames f(root, false);
    f.item(4, R"({"x":"outer"})").entry(1, "k", R"({"x":"inner"})");
    EXPECT_EQ(f.text(p.root, engine), text) << rule;
  }
  // Reduce heads, as computed texts.
  const Case reduce[] = {
      {R"({"val":{"val":"h"}})", R"({"x":1})"},
      {R"({"val":{"val":"hx"}})", "1"},
      {R"({"val":{"val":"ha"}})", R"({"t":5})"},  // "accumulator." and nothing after it
      {R"({"val":[{"val":"h"},"x"]})", "1"},
      {R"({"val":[{"val":"hacc"},"t"]})", "5"},
  };
  for (const Case& c : reduce) {
    const CompiledProgram p = compile(c.rule, engine);
    Frames f(root, true);
    f.reduce(R"({"x":1})", R"({"t":5})");
    EXPECT_EQ(f.text(p.root, engine), c.expect) << c.rule;
  }
  // Outside a reduce step they are ordinary keys.
  const CompiledProgram p = compile(R"({"val":[{"val":"h"},"x"]})", engine);
  Frames f(root, true);
  f.item(0, R"({"current":{"x":"item-current-x"}})");
  EXPECT_EQ(f.text(p.root, engine), R"("item-current-x")");
}

TEST(Val, ComputedPathsWithDefaults) {
  const Engines lenient = engines();
  const Engines strict = engines(missing_is_error());
  const char* data = R"({"p":"a.b","a":{"b":3},"n":"nul","nul":null,"pb":true,"po":{"k":1},"px":"zz"})";
  struct Case {
    const char* rule;
    const char* expect;
  };
  const Case cases[] = {
      {R"({"var":[{"val":"p"},0]})", "3"},
      {R"({"var":[{"val":"px"},0]})", "0"},
      {R"({"var":[{"val":"n"},0]})", "null"},  // a key holding null is found
      {R"({"var":[{"val":"pb"},7]})", "7"},    // booleans and objects find nothing
      {R"({"var":[{"val":"po"},7]})", "7"},
      {R"({"var":[{"val":"p"},{"val":"absent"}]})", "3"},  // the default is not evaluated
      {R"({"var":[{"val":"px"},{"val":"absent"}]})", "Variable not found: absent (in operator: var)"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(strict, c.rule, data).text, c.expect) << c.rule;
  // A path that evaluates to null reads the whole current data, never the default.
  EXPECT_EQ(run(lenient, R"({"var":[{"val":"gone"},0]})", R"({"k":1})").text, R"({"k":1})");
  // Charges: a literal default costs the same on a hit and a miss; any other one its evaluation.
  EXPECT_EQ(run(lenient, R"({"var":[{"val":"p"},0]})", data).ops, 2u);
  EXPECT_EQ(run(lenient, R"({"var":[{"val":"px"},0]})", data).ops, 2u);
  EXPECT_EQ(run(lenient, R"({"var":[{"val":"px"},{"val":"p"}]})", data).ops, 3u);
  // With one argument it behaves as `val` with one argument.
  std::vector<CompiledNode> args;
  args.push_back(CompiledNode::literal(2, owned_json(R"("zz")")));
  CompiledNode one = CompiledNode::builtin(1, OperatorId::VarDefault, std::move(args));
  Frames f(data, true);
  EXPECT_EQ(f.text(one, strict.plain), "Variable not found: zz (in operator: var)");
  EXPECT_EQ(f.text(one, lenient.plain), "null");
  CompiledNode none = CompiledNode::builtin(1, OperatorId::VarDefault, {});
  EXPECT_EQ(f.eval(none, lenient.plain).value(), f.root());
}

}  // namespace
}  // namespace keldra
