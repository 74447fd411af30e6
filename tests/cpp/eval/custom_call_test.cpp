/*
 * Evaluates custom operator nodes and checks which operator is called, when its arity is asked and
 * what an error carries. The custom helper builds a node as compiled by one engine, and Direct
 * evaluates it with the engine passed to eval, which may be another. With the compiling engine the
 * node's own record is enough; with others the operator is found by name. The test operators count
 * their calls and arity queries, so a test can also prove that something did not happen.
 */
#include <gtest/gtest.h>

#include "eval/eval_fixture.h"

namespace keldra {
namespace {

using namespace evaltest;

// The maximum comes first, then the minimum: at most 2 arguments, at least 1.
constexpr CustomArity kOneOrTwo{2, 1, false, true};

TEST(CustomCall, CompilingEngineUsesTheRecordedIndexAndArity) {
  auto twice = sum_op(kOneOrTwo);
  EngineCore a = engine_with({{"double", twice}, {"other", fail_op()}});
  CompiledNode node = custom(2, "double", nodes(lit(1, "4")), &a);
  // Taken after the node is built, so the comparison at the end sees only queries made by the
  // evaluation.
  const int asked = twice->arity_calls.load();
  // The operator would now refuse one argument; the node's record still holds.
  twice->set_arity(CustomArity{std::nullopt, 5, false, true});
  Direct d("null");
  EXPECT_EQ(text_of(d.eval(node, a)), "4");
  EXPECT_EQ(twice->arity_calls.load(), asked);
}

TEST(CustomCall, OtherEnginesLookTheNameUpAndAskTheArityEachTime) {
  auto a_double = sum_op();
  EngineCore a = engine_with({{"double", a_double}});
  auto b_double = sum_op();
  std::vector<std::pair<std::string, std::shared_ptr<CustomOperator>>> b_ops = {{"double", b_double}};
  // The four extra operators fail when called, so picking a wrong entry of b gives an error
  // instead of 4.
  for (const char* n : {"f1", "f2", "f3", "f4"}) b_ops.emplace_back(n, fail_op(n));
  EngineCore b = engine_with(b_ops);
  CompiledNode node = custom(2, "double", nodes(lit(1, "4")), &a);
  for (int i = 1; i <= 2; ++i) {
    Direct d("null");
    EXPECT_EQ(text_of(d.eval(node, b)), "4");
    EXPECT_EQ(b_double->calls.load(), i);
    // One more query per evaluation, 1 and then 2: the node does not remember the answer of an
    // engine that did not compile it.
    EXPECT_EQ(b_double->arity_calls.load(), i);
  }
  EXPECT_EQ(a_double->calls.load(), 0);
}

TEST(CustomCall, UnknownNameFailsWithInvalidOperator) {
  EngineCore a = engine_with({{"double", sum_op()}});
  EngineCore none = engine_default();
  // Compiled where the name is known, evaluated where it is not; and
  // compiled where it was not known (no valid record).
  for (const CompiledNode& node : nodes(custom(5, "double", {}, &a), custom(5, "double", {}, &none))) {
    Direct d("null");
    auto r = d.eval(node, none);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(eval_error_text(r.error()), "Invalid operator: double (in operator: double)");
    // The unknown operator still counts as the place of the error, so its node id is in the path.
    EXPECT_EQ(d.ctx->error_node_ids, std::vector<uint32_t>{5});
  }
}

TEST(CustomCall, AnEngineOfAnotherLoadedCopyIsAnotherEngine) {
  // Each copy of the code counts engines from 1: a node compiled by one
  // copy's engine meets an engine of the same serial from another copy.
  static const int other_copy = 0;
  EngineCore compiler = engine_with({{"fb", sum_op()}});
  EngineCore evaluator = engine_with({{"fa", sum_op()}});
  // Only the address differs. Each engine has a single operator, so comparing serials alone would
  // let the record made for fb select fa, and the call would succeed.
  evaluator.engine_id = EngineId{compiler.engine_id.serial, &other_copy};
  Direct d("null");
  auto r = d.eval(custom(2, "fb", nodes(lit(1, "4")), &compiler), evaluator);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(eval_error_text(r.error()), "Invalid operator: fb (in operator: fb)");
}

TEST(CustomCall, ArgumentCountIsCheckedBeforeAnyArgumentRuns) {
  auto op = sum_op(kOneOrTwo);
  EngineCore engine = engine_with({{"op", op}});
  // One below the minimum of 1 and one above the maximum of 2.
  for (size_t n : {0u, 3u}) {
    std::vector<CompiledNode> args;
    for (size_t i = 0; i < n; ++i) args.push_back(root_var(static_cast<uint32_t>(i + 1), {key("a")}));
    CompiledNode node = custom(9, "op", std::move(args), &engine);
    Direct d(R"({"a":1})");
    auto r = d.eval(node, engine);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(eval_error_text(r.error()), "Invalid arguments: Invalid Arguments (in operator: op)");
    // The one operation is the call itself. Had the three variables of the second round run, each
    // would have added one, giving 4.
    EXPECT_EQ(d.ctx->op_count, 1u);
  }
  EXPECT_EQ(op->calls.load(), 0);
}

TEST(CustomCall, NoArgumentsGiveAnEmptyList) {
  // A start value no call would produce here, so the 0 at the end shows that the operator ran and
  // wrote it.
  size_t seen = 99;
  auto op = std::make_shared<TestOp>([&](std::span<const ArenaValue* const> args, EvalContext&, Arena&) -> EvalResult {
    seen = args.size();
    return static_true();
  });
  EngineCore engine = engine_with({{"op", op}});
  Direct d("null");
  EXPECT_EQ(text_of(d.eval(custom(1, "op", {}, &engine), engine)), "true");
  EXPECT_EQ(seen, 0u);
}

TEST(CustomCall, FailingArgumentStopsTheCall) {
  auto op = sum_op();
  auto third = sum_op();
  EngineCore engine = engine_with({{"op", op}, {"fail", fail_op()}, {"third", third}});
  CompiledNode node =
      custom(4, "op", nodes(lit(1, "1"), custom(2, "fail", {}, &engine), custom(3, "third", {}, &engine)), &engine);
  Direct d("null");
  auto r = d.eval(node, engine);
  ASSERT_FALSE(r.has_value());
  // The failing argument comes first, then the call around it. Argument 3 is absent because
  // evaluation stops at the first failure, which the counters below confirm.
  EXPECT_EQ(d.ctx->error_node_ids, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(third->calls.load(), 0);
  EXPECT_EQ(op->calls.load(), 0);
  EXPECT_EQ(eval_error_text(r.error()), "Type error: boom (in operator: fail)");
}

TEST(CustomCall, OperatorErrorsPassUnchangedAndTakeTheName) {
  auto op = std::make_shared<TestOp>([](std::span<const ArenaValue* const>, EvalContext&, Arena&) -> EvalResult {
    return unexpected(arithmetic_error("bad"));
  });
  EngineCore engine = engine_with({{"calc", op}});
  Direct d("null");
  auto r = d.eval(custom(1, "calc", {}, &engine), engine);
  ASSERT_FALSE(r.has_value());
  // The operator returned only a kind and a message; the name calc was added by the evaluation
  // around it.
  EXPECT_EQ(eval_error_text(r.error()), "Arithmetic error: bad (in operator: calc)");
}

}  // namespace
}  // namespace keldra
