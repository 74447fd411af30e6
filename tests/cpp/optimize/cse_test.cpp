#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "optimize/optimize_fixture.h"
#include "rules/compile/optimize/cse.h"

namespace keldra {
namespace {

using namespace optimizetest;

// The slots of the Shared nodes in pre-order, each with the text of the node it wraps.
void collect_shared(const CompiledNode& node, std::vector<std::pair<uint16_t, std::string>>& out) {
  if (node.is(NodeKind::Shared)) out.emplace_back(node.shared_node().slot, written(node.shared_node().node));
  for_each_child(node, [&](const CompiledNode& child) { collect_shared(child, out); });
}

std::vector<std::pair<uint16_t, std::string>> shared_of(const CompiledProgram& p) {
  std::vector<std::pair<uint16_t, std::string>> out;
  collect_shared(p.root, out);
  return out;
}

// Eight nodes: the smallest expression shared without iterating.
const std::string kEight = R"({"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]})";
const std::string kSome = R"({"some": [{"var": "xs"}, {"==": [{"var": ""}, 1]}]})";

std::string call(const std::string& op, const std::vector<std::string>& args) {
  std::string s = "{\"" + op + "\": [";
  for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + args[i];
  return s + "]}";
}

TEST(Cse, SharesExactlyTheRepeatedPureExpressions) {
  struct Case {
    std::string rule;
    size_t shared;  // occurrences wrapped, all in slot 0
  };
  const std::string small = R"({"+": [{"var": "a"}, {"var": "b"}]})";
  const Case cases[] = {
      {call("==", {small, small}), 0},
      {call("==", {kEight, kEight}), 2},
      {call("and", {kSome, kSome}), 2},
      {call("==", {kEight, kEight, kEight}), 3},
      {call("==", {kEight, R"({"+": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "f"}]})"}), 0},
      // Then and else exclude each other; a condition and a branch do not.
      {call("if", {R"({"var": "c"})", kEight, kEight}), 0},
      {call("if", {kEight, kEight, "0"}), 2},
      {call("if", {R"({"var": "c"})", kEight, R"({"var": "d"})", kEight}), 0},
      {call("if", {R"({"var": "c"})", kEight, kEight, "0"}), 2},
      {call("==", {call("if", {R"({"var": "c"})", kEight, "0"}), call("if", {R"({"var": "c"})", "0", kEight})}), 2},
      // Nothing inside a per-item argument: it runs in the item's scope.
      {call("map", {R"({"var": "xs"})", call("==", {kEight, kEight})}), 0},
      {call("filter", {R"({"var": "xs"})", call("==", {kEight, kEight})}), 0},
      {call("==", {call("map", {R"({"var": "xs"})", kEight}), call("map", {R"({"var": "xs"})", kEight})}), 2},
      // 1 and 1.0 are different literals.
      {call("==", {call("+", {"1", kEight}), call("+", {"1.0", kEight})}), 2},
  };
  for (const Case& c : cases) {
    const CompiledProgram p = program(c.rule);
    const auto shared = shared_of(p);
    EXPECT_EQ(shared.size(), c.shared) << c.rule;
    for (const auto& [slot, text] : shared) EXPECT_EQ(slot, 0u) << c.rule;
    EXPECT_EQ(p.slot_count, c.shared ? 1u : 0u) << c.rule;
  }
}

TEST(Cse, ASharedExpressionIsComputedOncePerEvaluation) {
  const std::string rule = call("==", {kEight, kEight});
  const char* data = R"({"a": 1, "b": 2, "c": 3, "d": 4, "e": 5})";
  Arena arena;
  const evaltest::Run shared = evaltest::run_program(optimised_engine(), program(rule), data, arena);
  const evaltest::Run plain = evaltest::run_program(unoptimised_engine(), program(rule, unoptimised_engine()), data, arena);
  ASSERT_TRUE(shared.ok);
  EXPECT_EQ(shared.text, "true");
  EXPECT_EQ(plain.ops, 17u);  // the `==` and twice eight nodes
  EXPECT_EQ(shared.ops, 10u);  // the `==`, a miss (the eight) and a hit (one)
}

TEST(Cse, ImpureExpressionsAreNeverShared) {
  const std::string impure[] = {
      call("==", {call("cat", {R"({"now": []})", kEight}), call("cat", {R"({"now": []})", kEight})}),
      call("==", {call("cat", {R"({"throw": "x"})", kEight}), call("cat", {R"({"throw": "x"})", kEight})}),
      call("==", {call("cat", {R"({"nobody": 1})", kEight}), call("cat", {R"({"nobody": 1})", kEight})}),
      call("==", {call("cat", {R"({"shape": [{"var": "t"}]})", kEight}), call("cat", {R"({"shape": [{"var": "t"}]})", kEight})}),
      call("==", {call("cat", {R"({"fractional": [{"var": "k"}]})", kEight}), call("cat", {R"({"fractional": [{"var": "k"}]})", kEight})}),
  };
  for (const std::string& rule : impure) {
    // The repeated pure part inside still is.
    const auto shared = shared_of(program(rule));
    ASSERT_EQ(shared.size(), 2u) << rule;
    EXPECT_EQ(shared[0].second, written(program(kEight).root)) << rule;
  }
  EngineSetup setup = default_engine_setup();
  const EngineCore templating = engine_build_with_operators(std::move(setup));
  const std::string templated = call("cat", {R"({"a": 1, "b": )" + kEight + "}", kEight});
  const auto shared = shared_of(compiled(call("==", {templated, templated}), templating, true));
  EXPECT_EQ(shared.size(), 4u);
  for (const auto& s : shared) EXPECT_EQ(s.second, written(program(kEight).root));
}

TEST(Cse, SlotsFollowTheOrderOfFirstOccurrenceAndNest) {
  const std::string other = R"({"-": [{"*": [{"var": "a"}, {"var": "b"}]}, {"-": [{"var": "c"}, {"var": "d"}]}, {"var": "e"}]})";
  const std::string outer = call("cat", {kEight, "1", kEight});  // holds kEight twice itself
  const CompiledProgram p = program(call("==", {other, outer, other, outer}));
  const auto shared = shared_of(p);
  EXPECT_EQ(p.slot_count, 3u);
  std::vector<uint16_t> slots;
  for (const auto& s : shared) slots.push_back(s.first);
  // other(0), outer(1) with kEight(2) twice inside, other(0), outer(1) with kEight(2) twice.
  EXPECT_EQ(slots, (std::vector<uint16_t>{0, 1, 2, 2, 0, 1, 2, 2}));

  // Shared wrappers have no id; the id read through them is the wrapped node's.
  const CompiledNode& first = p.root.args()[0];
  ASSERT_TRUE(first.is(NodeKind::Shared));
  EXPECT_EQ(first.inline_id(), kNoNodeId);
  EXPECT_EQ(node_id_of(first), node_id_of(first.shared_node().node));
  EXPECT_NE(node_id_of(first), kNoNodeId);
}

TEST(Cse, NothingIsSharedWithoutOptimisationOrUnderACustomTruthiness) {
  const std::string rule = call("==", {kEight, kEight});
  const EngineCore custom = engine_with_truthiness(custom_truthiness([](const OwnedValue&) { return true; }));
  for (const EngineCore* engine : {&unoptimised_engine(), &custom}) {
    const CompiledProgram p = program(rule, *engine);
    EXPECT_TRUE(shared_of(p).empty());
    EXPECT_EQ(p.slot_count, 0u);
  }
}

// The pass run over a rule compiled without optimisation: the slots used.
uint16_t shared_slots(const std::string& rule, uint64_t* work = nullptr) {
  CompiledProgram p = program(rule, unoptimised_engine());
  CompileContext context;
  return eliminate_common_subexpressions(p.root, context, optimised_engine(), work);
}

// Eight nodes around an operand, so that the sum is a candidate.
std::string around(const std::string& operand) { return call("+", {operand, "1", "1", "1", "1", "1", "1", "1"}); }

TEST(Cse, StructuralEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {R"({"+": [1, {"var": "a"}]})", R"({"+": [1, {"var": "a"}]})", true},
      {R"({"+": [1, {"var": "a"}]})", R"({"+": [1.0, {"var": "a"}]})", false},
      {R"({"+": [0.0, 1]})", R"({"+": [-0.0, 1]})", false},
      {R"({"+": [1, {"var": "a"}]})", R"({"*": [1, {"var": "a"}]})", false},
      {R"({"var": "a.b"})", R"({"var": ["a.b"]})", true},
      {R"({"val": ["a", "b"]})", R"({"var": "a.b"})", true},
      {R"({"var": "a"})", R"({"var": ["a", 0]})", false},
      {R"({"val": [[1], "a"]})", R"({"val": [[2], "a"]})", false},
      {R"({"missing": ["a", "b"]})", R"({"missing": ["a", "b"]})", true},
      {R"({"missing": ["a", "b"]})", R"({"missing": ["a", "c"]})", false},
      {R"({"missing_some": [1, ["a"]]})", R"({"missing_some": [2, ["a"]]})", false},
      {R"({"exists": ["a", "b"]})", R"({"exists": ["a", "b"]})", true},
      {R"([{"var": "x"}, "2024"])", R"([{"var": "x"}, "2024"])", true},
      {R"({"if": true})", R"({"if": true})", true},
      {R"({"if": true})", R"({"if": 1})", false},
      // Texts differ by their length even where their bytes agree.
      {R"("a")", R"("a\u0000")", false},
      {R"("abcdefgh")", R"("abcdefgh\u0000")", false},
      {R"([1, [2]])", R"([1, [2.0]])", false},
      {R"([[1], 2])", R"([[1, 2]])", false},
      {R"({"cat": ["a", "b"]})", R"({"cat": ["ab"]})", false},
      {R"({"var": "a.0"})", R"({"var": ["a", "0"]})", false},
      {R"({"var": "a.0"})", R"({"val": ["a", 0]})", true},
      // Equal key hashes, different texts.
      {R"("collision probe!")", R"("YpvujA_-'ps6.N@Z")", false},
  };
  for (const Case& c : cases) {
    const CompiledProgram a = program(c.a, unoptimised_engine());
    const CompiledProgram b = program(c.b, unoptimised_engine());
    EXPECT_EQ(nodes_structurally_equal(a.root, b.root), c.equal) << c.a << " vs " << c.b;
    // The pass shares exactly the equal ones (an arity error is never shared).
    if (a.root.is(NodeKind::ArityError)) continue;
    EXPECT_EQ(shared_slots(call("==", {around(c.a), around(c.b)})), c.equal ? 1u : 0u) << c.a << " vs " << c.b;
  }
  // Two texts of equal key hash repeated: two subexpressions, not one.
  const std::string p = around(R"("collision probe!")"), q = around(R"("YpvujA_-'ps6.N@Z")");
  EXPECT_EQ(shared_slots(call("==", {p, q, p, q})), 2u);
}

// A chain of `if`s `depth` deep: level k holds `then_k` as its branch and
// the next level as its else branch; the innermost level's else is `last`.
std::string if_chain(int depth, const std::vector<std::string>& then, const std::string& last) {
  std::string out;
  for (int k = 0; k < depth; ++k) out += R"({"if": [{"var": "c)" + std::to_string(k) + R"("}, )" + then[k] + ", ";
  out += last;
  for (int k = 0; k < depth; ++k) out += "]}";
  return out;
}

TEST(Cse, BranchPathsOfDeepIfs) {
  constexpr int kDepth = 100;
  const std::vector<std::string> zeros(kDepth, "0");
  std::vector<std::string> inner_then = zeros;
  inner_then.back() = kEight;
  std::vector<std::string> outer_then = zeros;
  outer_then.front() = kEight;
  struct Case {
    std::string rule;
    uint16_t slots;
  };
  const Case cases[] = {
      // The innermost then branch lies in every else branch above it.
      {if_chain(kDepth, inner_then, kEight), 0},
      {if_chain(kDepth, outer_then, kEight), 0},
      {call("==", {kEight, if_chain(kDepth, inner_then, "0")}), 1},
      // Two branches deep down, in one else branch of the outermost `if`.
      {call("if", {R"({"var": "d"})", "0", if_chain(kDepth, inner_then, kEight)}), 0},
      {call("if", {R"({"var": "d"})", kEight, call("==", {kEight, if_chain(kDepth, inner_then, "0")})}), 1},
      // The same chain twice: every level's sum, and every level, twice.
      {call("==", {if_chain(kDepth, std::vector<std::string>(kDepth, kEight), "0"),
                   if_chain(kDepth, std::vector<std::string>(kDepth, kEight), "0")}),
       kDepth + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(shared_slots(c.rule), c.slots) << c.rule.substr(0, 200);
}

// Nodes of the tree, Shared wrappers not counted.
size_t node_count(const CompiledNode& root) {
  std::vector<uint32_t> ids;
  collect_ids(root, ids);
  return ids.size();
}

TEST(Cse, WorkGrowsLinearlyWithTheRule) {
  // Repeated subtrees in each shape; `n` scales the rule.
  const std::function<std::string(int)> shapes[] = {
      // One `if` whose n branches are the same sum: n occurrences that
      // exclude each other.
      [](int n) {
        std::vector<std::string> args;
        for (int i = 0; i < n; ++i) {
          args.push_back(R"({"var": "c"})");
          args.push_back(kEight);
        }
        args.push_back("0");
        return call("if", args);
      },
      // n copies of one chain of `if`s 100 deep: equal subtrees nested 100 deep.
      [](int n) {
        return call("merge",
                    std::vector<std::string>(n / 100 + 1, if_chain(100, std::vector<std::string>(100, kEight), "0")));
      },
      // Chains whose sums sit in branches that exclude each other, at depths 1 to 100.
      [](int n) {
        return call("merge", std::vector<std::string>(n / 100 + 1,
                                                      if_chain(100, std::vector<std::string>(100, kEight), kEight)));
      },
      // n different sums.
      [](int n) {
        std::vector<std::string> args;
        for (int i = 0; i < n; ++i) args.push_back(around(std::to_string(i)));
        return call("merge", args);
      },
  };
  for (const auto& shape : shapes) {
    double per_node[2];
    for (int size : {0, 1}) {
      const int n = size == 0 ? 1000 : 8000;
      CompiledProgram p = program(shape(n), unoptimised_engine());
      const size_t nodes = node_count(p.root);
      CompileContext context;
      uint64_t work = 0;
      eliminate_common_subexpressions(p.root, context, optimised_engine(), &work);
      per_node[size] = static_cast<double>(work) / static_cast<double>(nodes);
      EXPECT_LT(per_node[size], 32.0) << shape(2).substr(0, 100) << " with n = " << n;
    }
    EXPECT_LT(per_node[1], per_node[0] * 1.25) << shape(2).substr(0, 100);
  }
}

// The attacker's view of the pass: a 16-byte text literal's key is the words
// 0 (a literal), 4 | 16 << 8 (a text of 16 bytes) and the text's two words,
// hashed by FxHash word steps. Texts whose first word varies and whose second
// word cancels the difference all hash alike.
std::vector<std::string> colliding_texts(size_t count) {
  const auto step = [](uint64_t h, uint64_t w) { return (std::rotl(h, 5) ^ w) * 0x517cc1b727220a95ULL; };
  const uint64_t before = step(step(0, 0), 4 | 16 << 8);
  const uint64_t target = std::rotl(step(before, 0), 5);  // the words 0 and 0 reach it
  std::vector<std::string> out;
  std::mt19937_64 random(7);
  while (out.size() < count) {
    const uint64_t first = random() & 0x7f7f7f7f7f7f7f7fULL;
    const uint64_t second = target ^ std::rotl(step(before, first), 5);
    if ((second & 0x8080808080808080ULL) != 0) continue;  // ASCII only, so the text is valid UTF-8
    std::string text = "\"";
    for (uint64_t w : {first, second}) {
      for (int k = 0; k < 8; ++k) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>((w >> (8 * k)) & 0x7f));
        text += escaped;
      }
    }
    out.push_back(text + "\"");
  }
  return out;
}

TEST(Cse, CraftedHashCollisionsCostNoScan) {
  for (size_t count : {500u, 4000u}) {
    std::vector<std::string> sums;
    for (const std::string& text : colliding_texts(count)) {
      sums.push_back(around(text));
      sums.push_back(around(text));
    }
    uint64_t work = 0;
    CompiledProgram p = program(call("merge", sums), unoptimised_engine());
    const size_t nodes = node_count(p.root);
    CompileContext context;
    EXPECT_EQ(eliminate_common_subexpressions(p.root, context, optimised_engine(), &work), count);
    EXPECT_LT(static_cast<double>(work) / static_cast<double>(nodes), 32.0) << count << " texts";
  }
}

TEST(Cse, LargeRulesShareTheirRepeatedExpressions) {
  constexpr int kPairs = 20000;
  std::vector<std::string> branches;
  for (int i = 0; i < kPairs; ++i) {
    branches.push_back(R"({"var": "c"})");
    branches.push_back(kEight);
  }
  branches.push_back("0");
  const std::string exclusive = call("if", branches);
  EXPECT_TRUE(shared_of(program(exclusive)).empty());
  // One more occurrence outside the `if` shares with each branch.
  const CompiledProgram p = program(call("==", {kEight, exclusive}));
  EXPECT_EQ(p.slot_count, 1u);
  const auto shared = shared_of(p);
  EXPECT_EQ(shared.size(), kPairs + 1u);
  for (const auto& s : shared) EXPECT_EQ(s.first, 0u);
  Arena arena;
  const evaltest::Run run =
      evaltest::run_program(optimised_engine(), p, R"({"a": 1, "b": 2, "c": true, "d": 4, "e": 5})", arena);
  ASSERT_TRUE(run.ok);
  EXPECT_EQ(run.text, "true");
}

}  // namespace
}  // namespace keldra
