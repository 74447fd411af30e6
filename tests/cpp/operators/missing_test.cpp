// `missing` and `missing_some`: what is present, the order and texts of the
// absent paths, the needed count, the charges, and the compiled nodes
// against the operator entries over random paths and data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "eval/eval_fixture.h"
#include "operators/rule_run.h"
#include "rules/operators/missing.h"

namespace keldra {
namespace {

using namespace ruletest;

constexpr const char* kMissingError = R"({"missing_var":"error"})";

TEST(Missing, PresentAndAbsentPaths) {
  run_cases({
      {R"({"missing":[]})", "[]"},
      {R"({"missing":["a"]})", "[]", R"({"a":null})"},
      {R"({"missing":["a"]})", "[]", R"({"a":""})"},
      {R"({"missing":["a"]})", R"(["a"])", "{}"},
      {R"({"missing":"a"})", R"(["a"])", "null"},
      {R"({"missing":[""]})", "[]", "null"},
      {R"({"missing":["a","a"]})", R"(["a","a"])", "{}"},
      {R"({"missing":["b",["a","c"],"d"]})", R"(["b","a","d"])", R"({"c":1})"},
      {R"({"missing":["x",{"var":"l"},"y"]})", R"(["x","p","y"])", R"({"l":["c","p"],"c":0})"},
      // Numbers, nested arrays, objects, null and booleans are no paths.
      {R"({"missing":[1,[1,["a"],"b"],{"var":"o"},null,true]})", R"(["b"])", R"({"1":1,"o":{"a":1}})"},
      {R"({"missing":["a.1","a.+1","a.2","a.-1","a.x","a."]})", R"(["a.2","a.-1","a.x","a."])",
       R"({"a":[10,20]})"},
      {R"({"missing":["a."]})", "[]", R"({"a":{"":1}})"},
      {R"({"missing":["a.b.c","a.b"]})", R"(["a.b.c"])", R"({"a":{"b":0}})"},
      {R"({"missing":{"var":"l"}})", R"(["a.b"])", R"({"l":["a.b"]})"},
  });
}

TEST(Missing, ArgumentFailures) {
  run_cases({
      {R"({"missing":["a",{"var":"nope"},{"throw":"never"}]})", "Variable not found: nope", "{}", kMissingError},
      {R"({"missing":["a",{"throw":"x"},{"var":"nope"}]})", R"(Thrown: {"type":"x"})", "{}", kMissingError},
  });
}

// Constant paths are split when the rule compiles: index texts step into
// arrays by their value and into objects by their text.
TEST(Missing, ConstantPathSegments) {
  run_cases({
      {R"({"missing":["a.+1","a.01","a.2","a.-1","a.+","a."]})", R"(["a.2","a.-1","a.+","a."])", R"({"a":[1,2]})"},
      {R"({"missing":["a.+1","a.1"]})", R"(["a.1"])", R"({"a":{"+1":true}})"},
      {R"({"missing":["a.18446744073709551616","a.18446744073709551615"]})",
       R"(["a.18446744073709551616","a.18446744073709551615"])", R"({"a":[1]})"},
  });
  // 40 entries: the sorted search, then the scan for unsorted keys.
  std::string data = "{";
  for (int i = 39; i >= 0; --i) {
    const std::string n = std::to_string(i);
    data += "\"k";
    data += n;
    data += "\":";
    data += n;
    data += i ? "," : "}";
  }
  run_cases({{R"({"missing":["k0","k17","k39","k40"]})", R"(["k40"])", data.c_str()}});
}

TEST(MissingSome, NeededCounts) {
  run_cases({
      {R"({"missing_some":[1,["a","b"]]})", "[]", R"({"a":1})"},
      {R"({"missing_some":[2,["a","b","c"]]})", "[]", R"({"a":1,"c":1})"},
      {R"({"missing_some":[2,["a","b","c"]]})", R"(["b","c"])", R"({"a":1})"},
      {R"({"missing_some":[0,["a","b"]]})", "[]", "{}"},
      {R"({"missing_some":[-3,["a"]]})", "[]", "{}"},
      {R"({"missing_some":[-0.5,["a"]]})", "[]", "{}"},
      {R"({"missing_some":[1.5,["a","b"]]})", R"(["b"])", R"({"a":1})"},
      {R"({"missing_some":[2.5,["a","b","c"]]})", R"(["c"])", R"({"a":1,"b":1})"},
      {R"({"missing_some":["2",["a","b"]]})", "[]", R"({"a":1})"},
      {R"({"missing_some":[null,["a"]]})", R"(["a"])", "{}"},
      {R"({"missing_some":[true,["a"]]})", R"(["a"])", "{}"},
      {R"({"missing_some":[10,["a","b"]]})", "[]", R"({"a":1,"b":2})"},
      {R"({"missing_some":[10,["a","b"]]})", R"(["b"])", R"({"a":1})"},
      {R"({"missing_some":[1e300,["a","b"]]})", R"(["b"])", R"({"a":1})"},
      {R"({"missing_some":[{"var":"n"},["a","b"]]})", R"(["a","b"])", R"({"n":1e300})"},
      {R"({"missing_some":[{"var":"n"},["a","b"]]})", "[]", R"({"n":0.1,"b":1})"},
      {R"({"missing_some":[{"var":"n"},["a","b"]]})", "[]", R"({"n":"7","a":1})"},
      {R"({"missing_some":[2,["a","a"]]})", "[]", R"({"a":1})"},
      {R"({"missing_some":[2,["a","a"]]})", R"(["a","a"])", "{}"},
  });
}

TEST(MissingSome, PathLists) {
  run_cases({
      {R"({"missing_some":[1,"a"]})", "[]", "{}"},
      {R"({"missing_some":[1,[]]})", "[]", "{}"},
      {R"({"missing_some":[1,[5,"a",["b"],null]]})", R"(["a"])", "{}"},
      {R"({"missing_some":[1,{"var":"l"}]})", R"(["a","c"])", R"({"l":["a",3,"c"]})"},
      {R"({"missing_some":[1,{"var":"l"}]})", "[]", R"({"l":"a"})"},
      {R"({"missing_some":[5,["a","","a.0","a.1","a.+0"]]})", R"(["a.1"])", R"({"a":[5]})"},
      {R"({"missing_some":[3,["a.0","a.+0","a.-1"]]})", R"(["a.+0","a.-1"])", R"({"a":{"0":5}})"},
      {R"({"missing_some":[1,["a"]]})", "[]", R"({"a":false})"},
      {R"({"missing_some":[1,["",""]]})", "[]", "null"},
      // Further arguments are never evaluated.
      {R"({"missing_some":[1,["a"],{"throw":"x"}]})", R"(["a"])", "{}"},
      {R"({"missing_some":[{"throw":"m"},{"throw":"p"}]})", R"(Thrown: {"type":"m"})", "{}"},
      {R"({"missing_some":[1,{"throw":"p"}]})", R"(Thrown: {"type":"p"})", "{}"},
      // No path list: an empty answer, after the minimum is evaluated.
      {R"({"missing_some":[]})", "[]"},
      {R"({"missing_some":[1]})", "[]"},
      {R"({"missing_some":[{"var":"n"}]})", "[]", R"({"n":3})"},
      {R"({"missing_some":[{"throw":"m"}]})", R"(Thrown: {"type":"m"})"},
  });
}

TEST(MissingSome, NeededCountRule) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    Number minimum;
    uint64_t needed;
  } rows[] = {
      {Number::of_int(3), 3},
      {Number::of_int(0), 0},
      {Number::of_int(-7), 0},
      {Number::of_int(INT64_MAX), uint64_t{INT64_MAX}},
      {Number::of_float(3.0), 3},
      {Number::of_float(2.5), 3},
      {Number::of_float(0.1), 1},
      {Number::of_float(-0.5), 0},
      {Number::of_float(-7.0), 0},
      {Number::of_float(-0.0), 0},
      {Number::of_float(std::nan("")), 0},
      {Number::of_float(-kInf), 0},
      {Number::of_float(kInf), UINT64_MAX},
      {Number::of_float(1e300), UINT64_MAX},
      {Number::of_float(9223372036854775808.0), uint64_t{1} << 63},
      {Number::of_float(18446744073709549568.0), 18446744073709549568u},
      {Number::of_float(18446744073709551616.0), UINT64_MAX},
  };
  for (const auto& row : rows) EXPECT_EQ(needed_count(row.minimum), row.needed) << describe(ArenaValue::number(row.minimum));
  Arena arena;
  for (const ArenaValue& other : {ArenaValue::null(), ArenaValue::boolean(false), ArenaValue::string("5"),
                                  ArenaValue::array(nullptr, 0)})
    EXPECT_EQ(needed_count(other), 1u) << describe(other);
}

// Inside a scope the paths are those of the scope's data: here a `try`
// handler's, whose data is the thrown object.
TEST(Missing, CurrentScope) {
  run_cases({
      {R"({"try":[{"throw":{"var":"e"}},{"missing":["a","b"]}]})", R"(["b"])", R"({"e":{"a":1},"b":2})"},
      {R"({"try":[{"throw":{"var":"e"}},{"missing_some":[1,["b","c"]]}]})", R"(["b","c"])",
       R"({"e":{"a":1},"b":2})"},
      {R"({"try":[{"throw":{"var":"e"}},{"missing":{"var":"l"}}]})", R"(["x"])", R"({"e":{"l":["x","l"]}})"},
  });
}

// The node costs 1 and every path 1, before it is looked up: a text
// argument or constant path on its own, a path list (written or evaluated)
// its whole length at once.
TEST(MissingCharges, OperationsAndBudget) {
  expect_operations("", {
      {R"({"missing":["a","b","c"]})", "{}", 4},
      {R"({"missing":[["a","b","c"]]})", "{}", 5},  // unoptimised, the written array is a node too
      {R"({"missing":[{"var":"l"},"x"]})", R"({"l":["a","b"]})", 5},
      {R"({"missing":[{"var":"l"}]})", R"({"l":"a"})", 3},
      {R"({"missing":[{"var":"l"},null,7]})", R"({"l":{"a":1}})", 2},
      {R"({"missing_some":[1,["a","b","c"]]})", "{}", 4},
      {R"({"missing_some":[{"var":"n"},["a"]]})", R"({"n":1})", 3},
      {R"({"missing_some":[1,{"var":"l"}]})", R"({"l":["a",1,"b"]})", 5},
      {R"({"missing_some":[0,{"var":"l"}]})", R"({"l":["a",1,"b"]})", 5},
      {R"({"missing_some":[1,{"var":"l"}]})", R"({"l":{"a":1}})", 2},
      {R"({"missing_some":[1,"a"]})", "{}", 1},
  });
  std::string many = R"({"missing_some":[1000,[)";
  for (int i = 0; i < 1000; ++i) {
    many += i ? ",\"p" : "\"p";
    many += std::to_string(i);
    many += '"';
  }
  many += "]]}";
  const Outcome out = run_rule(many, "{}", engine_for("", false));
  EXPECT_EQ(out.ops, 1001u);
  EXPECT_EQ(out.text.substr(0, 12), R"(["p0","p1",")");

  // An array over the budget fails before any lookup: counter after the
  // addition, the `missing` node first in the path.
  const EngineCore& engine = engine_for("", false);
  for (const char* rule : {R"({"missing":[{"var":"l"}]})", R"({"missing_some":[1,{"var":"l"}]})"}) {
    const Outcome over = run_rule(rule, R"({"l":["a","b","c"]})", engine, 4);
    EXPECT_EQ(over.text, "Operation budget exceeded: 5 operations charged against a budget of 4") << rule;
    EXPECT_EQ(over.error.path.size(), 1u) << rule;
    EXPECT_EQ(run_rule(rule, R"({"l":["a","b","c"]})", engine, 5).text, R"(["a","b","c"])") << rule;
  }
  const Outcome literal_list = run_rule(R"({"missing":[["a","b"]]})", "{}", engine, 2);
  EXPECT_EQ(literal_list.error.operator_name.view(), "missing");

  // Written paths stop at the budget too: one by one as arguments, a
  // constant list whole, with the call's node first in the error's path.
  for (const char* rule : {R"({"missing":["a","b","c"]})", R"({"missing_some":[1,["a","b","c"]]})"}) {
    for (const bool optimise : {false, true}) {
      const EngineCore& e = engine_for("", optimise);
      const Outcome over = run_rule(rule, "{}", e, 3);
      EXPECT_EQ(over.text, "Operation budget exceeded: 4 operations charged against a budget of 3") << rule;
      EXPECT_EQ(over.error.path.size(), 1u) << rule;
      EXPECT_EQ(run_rule(rule, "{}", e, 4).text, R"(["a","b","c"])") << rule;
    }
  }
}

// ---- the compiled nodes against the operator entries ----

// Random data over a few keys, and random dotted paths over the same keys
// and some that never match.
class PathWorld {
 public:
  explicit PathWorld(uint32_t seed) : rng_(seed) {}

  std::string data(int depth = 3) {
    const int kind = pick(depth == 0 ? 4 : 6);
    switch (kind) {
      case 0: return "null";
      case 1: return pick(2) ? "false" : "0";
      case 2: return "\"\"";
      case 3: return std::to_string(pick(5));
      case 4: {
        std::string s = "[";
        for (int i = 0, n = pick(4); i < n; ++i) {
          if (i) s += ',';
          s += data(depth - 1);
        }
        return s + "]";
      }
      default: {
        std::string s = "{";
        for (int i = 0, n = pick(5); i < n; ++i) {
          if (i) s += ',';
          s += quoted(kKeys[pick(kKeyCount)]);
          s += ':';
          s += data(depth - 1);
        }
        return s + "}";
      }
    }
  }

  std::string path() {
    if (pick(8) == 0) return "";
    std::string p;
    for (int i = 0, n = 1 + pick(3); i < n; ++i) {
      if (i) p += '.';
      p += kSteps[pick(kStepCount)];
    }
    return p;
  }

  static std::string quoted(const std::string& text) {
    std::string s = "\"";
    s += text;
    s += '"';
    return s;
  }

  // A JSON list of `n` path texts.
  std::string paths(int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
      if (i) s += ',';
      s += quoted(path());
    }
    return s + "]";
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

 private:
  static constexpr const char* kKeys[] = {"a", "b", "0", "1", "+1", "01", ""};
  static constexpr int kKeyCount = 7;
  static constexpr const char* kSteps[] = {"a", "b", "0", "1", "+1", "01", "", "-1", "2", "x", "+"};
  static constexpr int kStepCount = 11;
  std::mt19937 rng_;
};

struct Evaluated {
  std::string text;
  uint64_t ops;
};

Evaluated evaluate_node(const CompiledNode& node, const std::string& data, const EngineCore& engine) {
  evaltest::Direct d(data);
  EvalResult r = d.eval(node, engine);
  return {evaltest::text_of(r), d.ctx->op_count};
}

// A call written with `args` (JSON list items) evaluated over `data` as
// compiled, and by the operator's entry over literal arguments.
struct BothForms {
  Evaluated compiled;
  Evaluated entry;
};

BothForms both_forms(const char* name, OperatorId op, NodeKind compiled_kind, const std::string& args,
                     const std::string& data, const EngineCore& engine) {
  std::string rule = R"({")";
  rule += name;
  rule += R"(":[)";
  rule += args;
  rule += "]}";
  const CompiledProgram program = optest::compile(rule, engine);
  EXPECT_TRUE(program.root.is(compiled_kind)) << rule;
  std::vector<CompiledNode> literals;
  const OwnedValue written = optest::owned_json("[" + args + "]");
  for (const OwnedValue& arg : written.as_array()) literals.push_back(CompiledNode::literal(0, owned_value_clone(arg)));
  const CompiledNode entry_node = evaltest::builtin(1, op, std::move(literals));
  return {evaluate_node(program.root, data, engine), evaluate_node(entry_node, data, engine)};
}

// `missing` compiled (constant paths resolved) and the operator entry over
// the same literal arguments: the same answers and the same charges.
// Optimised, so that the written arrays are literals as the entry's are.
TEST(MissingCompiled, AgreesWithTheOperator) {
  const EngineCore& engine = engine_for("", true);
  PathWorld world(19);
  for (int round = 0; round < 400; ++round) {
    const std::string data = world.data();
    std::string args = PathWorld::quoted(world.path());
    args += ",";
    args += world.paths(world.pick(4));
    args += ",7,";
    args += PathWorld::quoted(world.path());
    for (int i = 0, n = world.pick(4); i < n; ++i) {
      args += ',';
      args += PathWorld::quoted(world.path());
    }
    const BothForms r = both_forms("missing", OperatorId::Missing, NodeKind::Missing, args, data, engine);
    EXPECT_EQ(r.compiled.text, r.entry.text) << args << " over " << data;
    EXPECT_EQ(r.compiled.ops, r.entry.ops) << args << " over " << data;
  }
}

// `missing_some` compiled with a constant minimum and constant paths, and
// the operator entry: the same answers and the same charges, the list's
// length whatever the early exit.
TEST(MissingCompiled, MissingSomeAgreesWithTheOperator) {
  const EngineCore& engine = engine_for("", false);
  const char* minimums[] = {"0", "1", "2", "3", "-1", "1.5", "\"2\"", "null", "1e300"};
  PathWorld world(1019);
  for (int round = 0; round < 400; ++round) {
    const std::string data = world.data();
    const int n = world.pick(6);
    const std::string args = std::string(minimums[world.pick(9)]) + "," + world.paths(n);
    const BothForms r = both_forms("missing_some", OperatorId::MissingSome, NodeKind::MissingSome, args, data, engine);
    EXPECT_EQ(r.compiled.text, r.entry.text) << args << " over " << data;
    EXPECT_EQ(r.compiled.ops, r.entry.ops) << args << " over " << data;
    EXPECT_EQ(r.entry.ops, 1u + static_cast<uint64_t>(n)) << args;
  }
}

// The operator entry with fewer than two arguments answers at once; the
// compiled node still evaluates a lone minimum.
TEST(MissingCompiled, LoneMinimum) {
  const EngineCore& engine = engine_for("", false);
  const CompiledNode entry_node =
      evaltest::builtin(1, OperatorId::MissingSome, evaltest::nodes(evaltest::throw_node(2, R"({"type":"m"})")));
  const Evaluated entry = evaluate_node(entry_node, "{}", engine);
  EXPECT_EQ(entry.text, "[]");
  EXPECT_EQ(entry.ops, 1u);
  const CompiledProgram program = optest::compile(R"({"missing_some":[{"throw":"m"}]})", engine);
  EXPECT_EQ(evaluate_node(program.root, "{}", engine).text, R"(Thrown: {"type":"m"} (in operator: throw))");
}

}  // namespace
}  // namespace keldra
