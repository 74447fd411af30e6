/*
 * Checks the core of rule evaluation: hand-built compiled nodes run through a fresh context, then
 * the tests read both the answer and what the run left behind. That state is shared by a whole
 * evaluation: the operation counter, the ids an error collects on its way out, the memo slots of
 * shared subexpressions and the pending thrown value. Because it accumulates, a test that needs
 * exact counts or paths makes a new Direct for each run. Node ids are chosen by hand so that an
 * expected error path can be written down literally, innermost node first.
 */
#include <gtest/gtest.h>

#include <functional>

#include "eval/eval_fixture.h"
#include "rules/eval/containers.h"
#include "rules/eval/var_fallback.h"

namespace keldra {
namespace {

using namespace evaltest;

TEST(EvalNode, LiteralsCostNothingAndReuseTheirCell) {
  EngineCore engine = engine_default();
  // The cell's value keeps its contents in this arena, separate from the one Direct evaluates
  // with, so it has to live as long as the node is used.
  Arena storage;
  CompiledNode with_cell = lit_cell(1, R"({"a":[1,"x"]})", storage);
  CompiledNode without_cell = lit(2, "[true]");
  Direct d("null", /*budget=*/0);
  auto a = d.eval(with_cell, engine);
  auto b = d.eval(with_cell, engine);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, *b);  // the pre-built value itself, no copy
  // Comparing addresses is what shows that nothing was copied; equal JSON text would pass for a
  // copy too.
  EXPECT_EQ(*a, &with_cell.literal_cell()->value);
  EXPECT_EQ(text_of(d.eval(without_cell, engine)), "[true]");
  EXPECT_EQ(d.ctx->op_count, 0u);  // even a budget of 0 admits literals
}

// Walks the same paths under both settings for a missing variable. The node is shared by the two
// runs, while the contexts are separate so that one operation and one error id can be expected
// exactly.
TEST(EvalNode, RootPathsWalkArraysAndObjects) {
  EngineCore lenient = engine_default();
  EngineConfig strict_cfg = default_engine_config();
  // The one setting that differs from the default engine: a path that finds nothing becomes an
  // error instead of null.
  strict_cfg.missing_var = MissingVar::Error;
  EngineCore strict = engine_with({}, strict_cfg);
  const char* data = R"({"a":{"b":1},"n":5,"arr":[10,20],"o":{"0":"zero","007":"seven","":"empty"},"e":{}})";
  struct Case {
    std::vector<PathSegment> path;
    const char* found;   // nullptr: a miss
    const char* missed;  // VariableNotFound text under missing_var "error"
  };
  // The empty path answers the whole data, so its expected text is the input itself, which must
  // therefore be written in the compact form json_text prints. In the object `o`, the keys "0" and
  // "007" show that an index segment matches by its spelling: index 7 written "007" finds "seven",
  // but written "7" it misses.
  const Case cases[] = {
      {{}, data, nullptr},
      {{key("a"), key("b")}, "1", nullptr},
      {{key("n"), key("b")}, nullptr, "Variable not found: n.b"},
      {{key("e"), key("x")}, nullptr, "Variable not found: e.x"},
      {{key("arr"), idx("1", 1)}, "20", nullptr},
      {{key("arr"), key("1")}, nullptr, "Variable not found: arr.1"},  // a key never steps into an array
      {{key("arr"), idx("2", 2)}, nullptr, "Variable not found: arr.2"},  // index equal to the length
      {{key("o"), idx("0", 0)}, "\"zero\"", nullptr},                   // an index steps into an object by its text
      {{key("o"), idx("007", 7)}, "\"seven\"", nullptr},
      {{key("o"), idx("7", 7)}, nullptr, "Variable not found: o.7"},
      {{key("o"), key("")}, "\"empty\"", nullptr},
      {{key("a.b")}, nullptr, "Variable not found: a.b"},  // a "." inside a segment is an ordinary byte
  };
  for (const Case& c : cases) {
    CompiledNode node = root_var(7, c.path);
    Direct d(data);
    auto r = d.eval(node, lenient);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(json_text(**r), c.found ? c.found : "null") << join_path_segments(c.path);
    // A path costs one operation however many segments it has, and a miss costs the same as a hit.
    EXPECT_EQ(d.ctx->op_count, 1u);
    Direct s(data);
    auto e = s.eval(node, strict);
    if (c.found) {
      EXPECT_TRUE(e.has_value());
    } else {
      // The message joins the segments with dots, so the single segment "a.b" reads like a path of
      // two. The operator name is appended when the error leaves the node.
      ASSERT_FALSE(e.has_value());
      EXPECT_EQ(eval_error_text(e.error()), std::string(c.missed) + " (in operator: var)");
      EXPECT_EQ(s.ctx->error_node_ids, std::vector<uint32_t>{7});
    }
  }
}

TEST(EvalNode, RootPathMissesAgreeWithTheGeneralPath) {
  // A miss read inline by eval_node and the same node on the general path:
  // the same answer or error, the same charge, the same error path.
  EngineCore lenient = engine_default();
  EngineConfig strict_cfg = default_engine_config();
  strict_cfg.missing_var = MissingVar::Error;
  EngineCore strict = engine_with({}, strict_cfg);
  struct Case {
    const char* name;
    std::function<CompiledNode()> make;
  };
  const Case cases[] = {
      {"no default", [] { return root_var(7, {key("a"), key("x")}); }},
      {"literal default",
       [] {
         // The default is moved into the var node by root_var, so the local `d` is only a carrier
         // and must not be used afterwards.
         CompiledNode d = lit(8, "\"d\"");
         return root_var(7, {key("x")}, &d);
       }},
      {"computed default",
       [] {
         // This default costs two more operations, the comparison and its var; the literal is
         // free. With the outer var that makes three, so a budget of 1 runs out at the comparison
         // and a budget of 2 at the inner var. Without a budget the answer is true, as n is 5.
         CompiledNode d = builtin(8, OperatorId::Equals, nodes(root_var(9, {key("n")}), lit(10, "5")));
         return root_var(7, {key("x")}, &d);
       }},
      {"default that misses",
       [] {
         CompiledNode d = root_var(8, {key("y")});
         return root_var(7, {key("x")}, &d);
       }},
      {"default that throws",
       [] {
         CompiledNode d = throw_node(8, "\"t\"");
         return root_var(7, {key("x")}, &d);
       }},
  };
  for (const EngineCore* engine : {&lenient, &strict}) {
    for (const Case& c : cases) {
      // The node is built once for each engine and case, then read by both roads under all three
      // budgets, so evaluation must leave it unchanged.
      const CompiledNode node = c.make();
      for (uint64_t budget : {uint64_t{1}, uint64_t{2}, kNoBudget}) {
        // Two contexts over equal data: the counter and the error ids live in the context, and a
        // shared one would add the second road's charges to the first's.
        Direct inline_road(R"({"a":{"b":1},"n":5})", budget);
        Direct general(R"({"a":{"b":1},"n":5})", budget);
        const EvalResult a = inline_road.eval(node, *engine);
        const EvalResult b = eval_non_literal(node, *general.ctx, *engine, general.arena);
        EXPECT_EQ(text_of(a), text_of(b)) << c.name << " budget " << budget;
        EXPECT_EQ(inline_road.ctx->op_count, general.ctx->op_count) << c.name << " budget " << budget;
        EXPECT_EQ(inline_road.ctx->error_node_ids, general.ctx->error_node_ids) << c.name << " budget " << budget;
      }
    }
  }
}

TEST(EvalNode, RootPathsFindKeysOfLargeUnsortedObjects) {
  // 40 keys in descending order: the binary search misses, the scan finds.
  std::string data = "{";
  for (int i = 39; i >= 0; --i) {
    data.append("\"k").append(std::to_string(i)).append("\":").append(std::to_string(i));
    data.push_back(i ? ',' : '}');
  }
  EngineCore engine = engine_default();
  for (const char* k : {"k0", "k17", "k39"}) {
    Direct d(data);
    // The value of each key is its own number, so skipping the letter gives the expected text:
    // "k17" + 1 points at "17".
    EXPECT_EQ(text_of(d.eval(root_var(1, {key(k)}), engine)), k + 1);
  }
  Direct d(data);
  // An absent key has to fail both the search and the scan before the answer is null.
  EXPECT_EQ(text_of(d.eval(root_var(1, {key("k40")}), engine)), "null");
}

TEST(EvalNode, BudgetIsChargedPerNonLiteralNode) {
  auto sum = sum_op();
  EngineCore engine = engine_with({{"sum", sum}});
  // sum(a, 1, sum(b)): four non-literal nodes.
  auto make = [&] {
    // Charges are taken on the way down, before a node's operands run: outer sum 1, var `a` 2,
    // inner sum 3, var `b` 4. The ids do not follow that order: the inner sum is 5 and its var is
    // 4.
    return custom(1, "sum", nodes(root_var(2, {key("a")}), lit(3, "1"), custom(5, "sum", nodes(root_var(4, {key("b")})), &engine)),
                  &engine);
  };
  CompiledNode node = make();
  {
    Direct d(R"({"a":1,"b":2})", 4);
    // This 4 is the sum 1 + 1 + 2; that it equals the number of operations is a coincidence.
    EXPECT_EQ(text_of(d.eval(node, engine)), "4");
    EXPECT_EQ(d.ctx->op_count, 4u);
  }
  {
    // The operator object is shared with the block above, which already called it twice.
    sum->calls = 0;
    Direct d(R"({"a":1,"b":2})", 3);
    auto r = d.eval(node, engine);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().type(), ErrorType::BudgetExceeded);
    EXPECT_EQ(r.error().kind.budget().budget, 3u);
    // The charge that fails is counted too, so `spent` is the budget plus one.
    EXPECT_EQ(r.error().kind.budget().spent, 4u);
    // The node whose charge failed (the inner var) comes first; it never ran,
    // and neither did either sum.
    EXPECT_EQ(d.ctx->error_node_ids, (std::vector<uint32_t>{4, 5, 1}));
    EXPECT_EQ(sum->calls.load(), 0);
    EXPECT_EQ(d.ctx->op_count, 4u);
  }
  {
    Direct d("null");
    // Starts one below the limit, so the first charge reaches it and the later ones must leave the
    // counter there instead of wrapping round to 0.
    d.ctx->op_count = kNoBudget - 1;
    EXPECT_TRUE(d.eval(node, engine).has_value());
    EXPECT_EQ(d.ctx->op_count, kNoBudget);  // saturates, never fails without a budget
  }
}

TEST(EvalNode, OperatorCallsChargeAtTheBudgetEdgeLikeEveryNode) {
  // Calls whose operators have routines of their own, one that has the
  // evaluator's, and their operands read inline: each charges its nodes up
  // to the last operation the budget allows, fails on the next, and without
  // a budget saturates the counter.
  EngineCore engine = engine_default();
  struct Case {
    const char* name;
    std::function<CompiledNode()> make;
    uint64_t ops;
  };
  const Case cases[] = {
      {"==", [] { return builtin(1, OperatorId::Equals, nodes(root_var(2, {key("a")}), lit(3, "1"))); }, 2},
      {"+", [] { return builtin(1, OperatorId::Add, nodes(root_var(2, {key("a")}), lit(3, "1"))); }, 2},
      {"and",
       [] {
         // The first comparison has to be true, 1 == 1, or `and` would stop before the second. The
         // six operations are the `and`, two comparisons and three vars; the literal is free.
         return builtin(
             1, OperatorId::And,
             nodes(builtin(2, OperatorId::Equals, nodes(root_var(3, {key("a")}), lit(4, "1"))),
                   builtin(5, OperatorId::GreaterThan, nodes(root_var(6, {key("b")}), root_var(7, {key("a")})))));
       },
       6},
  };
  for (const Case& c : cases) {
    const CompiledNode node = c.make();
    Direct exact(R"({"a":1,"b":2})", c.ops);
    EXPECT_TRUE(exact.eval(node, engine).has_value()) << c.name;
    EXPECT_EQ(exact.ctx->op_count, c.ops) << c.name;

    // One operation too few makes the last charge fail, so `spent` comes out as the full cost of
    // the call.
    Direct short_by_one(R"({"a":1,"b":2})", c.ops - 1);
    auto r = short_by_one.eval(node, engine);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().type(), ErrorType::BudgetExceeded) << c.name;
    EXPECT_EQ(r.error().kind.budget().spent, c.ops) << c.name;
    EXPECT_EQ(short_by_one.ctx->error_node_ids.back(), 1u) << c.name;  // it leaves through the call

    Direct unlimited(R"({"a":1,"b":2})");
    unlimited.ctx->op_count = kNoBudget - 1;
    EXPECT_TRUE(unlimited.eval(node, engine).has_value()) << c.name;
    EXPECT_EQ(unlimited.ctx->op_count, kNoBudget) << c.name;

    // A real budget that is already used up, one below the value meaning no budget. The next
    // charge reaches kNoBudget and must still count as exceeding the budget, not as saturation.
    Direct spent(R"({"a":1,"b":2})", kNoBudget - 1);
    spent.ctx->op_count = kNoBudget - 1;
    auto over = spent.eval(node, engine);
    ASSERT_FALSE(over.has_value()) << c.name;
    EXPECT_EQ(over.error().kind.budget().spent, kNoBudget) << c.name;
    EXPECT_EQ(spent.ctx->error_node_ids, std::vector<uint32_t>{1}) << c.name;  // the call itself, unevaluated
  }
}

TEST(EvalNode, ArityErrorIsChargedBeforeItFails) {
  EngineCore engine = engine_default();
  CompiledNode node = CompiledNode::arity_error(3, operator_name(OperatorId::If), json("1"));
  Direct ok("null");
  auto r = ok.eval(node, engine);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(eval_error_text(r.error()), "Invalid arguments: Invalid Arguments (in operator: if)");
  EXPECT_EQ(ok.ctx->error_node_ids, std::vector<uint32_t>{3});
  // With a budget of 0 the charge itself fails first, so the budget error hides the arity error.
  Direct exhausted("null", 0);
  auto b = exhausted.eval(node, engine);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().type(), ErrorType::BudgetExceeded);
}

TEST(EvalNode, CallsWithoutArgumentsAnswerNullBeforeTheirEntry) {
  EngineCore engine = engine_default();
  struct Case {
    OperatorId op;
    size_t argc;
  };
  // `Switch` is listed twice because it answers null with a lone first argument as well as with
  // none.
  const Case cases[] = {{OperatorId::And, 0}, {OperatorId::Or, 0},         {OperatorId::If, 0},
                        {OperatorId::Try, 0}, {OperatorId::Fractional, 0}, {OperatorId::Switch, 0},
                        {OperatorId::Switch, 1}};
  for (const Case& c : cases) {
    std::vector<CompiledNode> args;
    for (size_t i = 0; i < c.argc; ++i) args.push_back(lit(2, "\"x\""));
    Direct d("null");
    auto r = d.eval(builtin(1, c.op, std::move(args)), engine);
    ASSERT_TRUE(r.has_value()) << operator_name(c.op);
    // A pointer comparison: the answer is the shared static null, not a null made in the arena.
    EXPECT_EQ(*r, static_null());
    EXPECT_EQ(d.ctx->op_count, 1u);
  }
}

TEST(EvalNode, EveryOperatorIdReachesAnEntry) {
  // Whatever an operator makes of these arguments, the dispatch hands every
  // id to its entry: a value or an error, never a crash, and an error
  // leaves through the node with the operator's name.
  EngineCore engine = engine_default();
  // The cast relies on operator ids running from 0 to kOperatorCount - 1 without gaps. An operator
  // added within that range is covered with no change here.
  for (size_t i = 0; i < kOperatorCount; ++i) {
    const OperatorId op = static_cast<OperatorId>(i);
    for (size_t argc = 0; argc <= 3; ++argc) {
      std::vector<CompiledNode> args;
      // Literals add nothing to an error path, so they can share an id, and the call's 9 must come
      // last.
      for (size_t k = 0; k < argc; ++k) args.push_back(lit(2, "[1]"));
      Direct d("{}");
      auto r = d.eval(builtin(9, op, std::move(args)), engine);
      if (!r.has_value()) {
        EXPECT_FALSE(d.ctx->error_node_ids.empty());
        EXPECT_EQ(d.ctx->error_node_ids.back(), 9u);
        EXPECT_EQ(r.error().operator_name.view(), operator_name(op)) << operator_metadata(op).variant;
      }
    }
  }
}

TEST(EvalNode, ErrorPathsListEveryNonLiteralNodeInnermostFirst) {
  auto fail = fail_op();
  auto sum = sum_op();
  EngineCore engine = engine_with({{"fail", fail}, {"sum", sum}});
  // [1, sum(shared(fail()))] inside a template entry.
  std::vector<std::pair<std::string, CompiledNode>> entries;
  // The literal before the failing item leaves no id in the path, and the shared wrapper does not
  // repeat the 2 of the call inside it.
  entries.emplace_back("k", CompiledNode::array(5, nodes(lit(1, "1"), custom(4, "sum", nodes(shared(0, custom(2, "fail", {}, &engine))), &engine))));
  CompiledNode root = template_object(6, std::move(entries));
  Direct d("null");
  auto r = d.eval(root, engine);
  ASSERT_FALSE(r.has_value());
  // A Shared node contributes the id of the node it wraps; the operator is the innermost one.
  EXPECT_EQ(d.ctx->error_node_ids, (std::vector<uint32_t>{2, 4, 5, 6}));
  EXPECT_EQ(eval_error_text(r.error()), "Type error: boom (in operator: fail)");
}

TEST(EvalNode, ArrayStopsAtTheFirstFailingItem) {
  auto fail = fail_op();
  auto sum = sum_op();
  EngineCore engine = engine_with({{"fail", fail}, {"sum", sum}});
  CompiledNode node = CompiledNode::array(
      4, nodes(root_var(1, {key("a")}), custom(2, "fail", {}, &engine), custom(3, "sum", {}, &engine)));
  Direct d(R"({"a":1})");
  auto r = d.eval(node, engine);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(d.ctx->error_node_ids, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(sum->calls.load(), 0);  // the third item neither ran nor was charged
  // One operation each for the array, the var and the failing call.
  EXPECT_EQ(d.ctx->op_count, 3u);

  // Three one-operation items with exactly three operations left: the array
  // takes one itself, so the third item fails.
  CompiledNode reads =
      CompiledNode::array(8, nodes(root_var(5, {key("a")}), root_var(6, {key("a")}), root_var(7, {key("a")})));
  Direct b(R"({"a":1})", 3);
  auto e = b.eval(reads, engine);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().type(), ErrorType::BudgetExceeded);
  EXPECT_EQ(b.ctx->error_node_ids, (std::vector<uint32_t>{7, 8}));
  Direct ok(R"({"a":1})", 4);
  EXPECT_EQ(text_of(ok.eval(reads, engine)), "[1,1,1]");
}

TEST(EvalNode, TemplateKeysLoseOneLeadingEscape) {
  const uint32_t hash = '#';
  const uint32_t euro = 0x20AC;  // three bytes in UTF-8
  struct Case {
    const char* key;
    uint32_t escape;
    const char* out;
  };
  const Case cases[] = {
      {"#if", hash, "if"},       {"##a", hash, "#a"},          {"#", hash, ""},
      {"a#", hash, "a#"},        {"#if", kNoKeyEscape, "#if"}, {"\xE2\x82\xAC" "x", euro, "x"},
      {"\xE2\x82", euro, "\xE2\x82"},  // shorter than the character's encoding
      {"", hash, ""},
  };
  // The escape is a code point, and it is removed only when its whole UTF-8 encoding starts the
  // key, and only once: "##a" becomes "#a", while "a#" stays as it is.
  for (const Case& c : cases) EXPECT_EQ(template_output_key(c.key, c.escape), c.out) << c.key;

  EngineCore engine = engine_default();
  std::vector<std::pair<std::string, CompiledNode>> entries;
  entries.emplace_back("#if", root_var(1, {key("a")}));
  entries.emplace_back("name", root_var(2, {key("a")}));
  entries.emplace_back("if", lit(3, "2"));  // equal output keys are both kept, in order
  CompiledNode node = template_object(4, std::move(entries), hash);
  Direct d(R"({"a":1})");
  EXPECT_EQ(text_of(d.eval(node, engine)), R"({"if":1,"name":1,"if":2})");
  Direct e("null");
  EXPECT_EQ(text_of(e.eval(template_object(5, {}), engine)), "{}");
  // An empty array is also answered by a static value, hence the comparison of pointers.
  EXPECT_EQ(*e.eval(CompiledNode::array(6, {}), engine), static_empty_array());
}

TEST(EvalNode, SharedSubexpressionsRunOncePerEvaluation) {
  auto sum = sum_op();
  // Each call builds a separate tree; the two have only slot 3 in common, so a memo hit must come
  // from the slot and not from the node's address.
  EngineCore engine = engine_with({{"sum", sum}});
  // [shared#3(sum(a, 1)), shared#3(sum(a, 1))]
  auto make_shared = [&] { return shared(3, custom(2, "sum", nodes(root_var(1, {key("a")}), lit(0, "1")), &engine)); };
  CompiledNode node = CompiledNode::array(9, nodes(make_shared(), make_shared()));
  Direct d(R"({"a":4})");
  auto r = d.eval(node, engine);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(json_text(**r), "[5,5]");
  EXPECT_EQ(sum->calls.load(), 1);
  // array 1 + first shared 1 + its var 1 + second shared (a memo hit) 1
  EXPECT_EQ(d.ctx->op_count, 4u);
  const ArenaValue* first = d.ctx->slots.get(3);
  ASSERT_NE(first, nullptr);
  // The slot table grows to the highest slot used plus one, here 3 + 1.
  EXPECT_EQ(d.ctx->slots.size(), 4u);

  // A second meeting returns the stored value pointer itself.
  auto again = d.eval(make_shared(), engine);
  EXPECT_EQ(*again, first);
}

TEST(EvalNode, FailedSharedSubexpressionRunsAgain) {
  int calls = 0;
  // Fails on the first call only, so a success on the second evaluation shows that the operator
  // really ran again in the same context.
  auto flaky = std::make_shared<TestOp>([&](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
    if (++calls == 1) return unexpected(type_error("first"));
    return static_true();
  });
  EngineCore engine = engine_with({{"flaky", flaky}});
  CompiledNode node = shared(0, custom(1, "flaky", {}, &engine));
  Direct d("null");
  EXPECT_FALSE(d.eval(node, engine).has_value());
  EXPECT_EQ(d.ctx->slots.get(0), nullptr);  // an error stores nothing
  EXPECT_EQ(text_of(d.eval(node, engine)), "true");
  EXPECT_EQ(calls, 2);
}

TEST(EvalNode, ConstantThrowCarriesItsValueOrLeavesItPending) {
  EngineCore engine = engine_default();
  CompiledNode node = throw_node(4, R"({"code":7})");
  {
    Direct d("null");
    auto r = d.eval(node, engine);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().type(), ErrorType::Thrown);
    EXPECT_EQ(json_text(r.error().kind.thrown_value()), R"({"code":7})");
    EXPECT_EQ(r.error().operator_name.view(), "throw");
    EXPECT_EQ(d.ctx->pending_thrown, nullptr);
  }
  {
    Direct d("null");
    // Stands for being inside a `try`. The value then stays in the context and the error carries
    // only null, so code that catches it must read `pending_thrown`; outside a `try` the error has
    // to carry the value itself.
    d.ctx->try_depth = 1;
    auto r = d.eval(node, engine);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().kind.thrown_value().is_null());
    ASSERT_NE(d.ctx->pending_thrown, nullptr);
    EXPECT_EQ(json_text(*d.ctx->pending_thrown), R"({"code":7})");
    EXPECT_EQ(d.ctx->error_node_ids, std::vector<uint32_t>{4});
  }
}

}  // namespace
}  // namespace keldra
