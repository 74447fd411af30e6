// `==`, `===`, `!=` and `!==`: the entries over `values_equal`.
#include "rules/engine/engine.h"
#include "rules/eval/node_routine.h"
#include "rules/operators/comparison/equality.h"
#include "rules/operators/comparison/plain_operands.h"

namespace keldra {

namespace {

// Shared by `compare_all` and the inequalities, so `==` and `!=` reject zero or one argument with
// the same error, before any argument is evaluated.
EvalResult too_few_arguments() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

// Every later argument against the first (never against its neighbour:
// loose equality is not transitive), stopping at the first that differs.
[[gnu::noinline]] EvalResult compare_all(const CompiledNode* args, size_t argc, EvalContext& ctx,
                                         const EngineCore& engine, Arena& arena, bool strict) {
  if (argc < 2) return too_few_arguments();
  // Evaluated once and kept for the whole loop. Arguments after a mismatch are not evaluated, so
  // an error in one of them does not surface.
  KELDRA_TRY_ASSIGN(const ArenaValue* first, eval_node(args[0], ctx, engine, arena));
  for (size_t i = 1; i < argc; ++i) {
    KELDRA_TRY_ASSIGN(const ArenaValue* other, eval_node(args[i], ctx, engine, arena));
    KELDRA_TRY_ASSIGN(const bool eq, values_equal(*first, *other, strict, engine.config, ctx));
    if (!eq) return static_false();
  }
  return static_true();
}

// The first two arguments compared; `negate` for the inequalities.
[[gnu::always_inline]] inline EvalResult compare_pair(const CompiledNode* args, EvalContext& ctx,
                                                      const EngineCore& engine, Arena& arena, bool strict,
                                                      bool negate) {
  // There is no count check here: the callers must have made sure of at least two arguments. Both
  // are evaluated before the comparison, and a failure in either leaves at once.
  KELDRA_TRY_ASSIGN(const ArenaValue* a, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* b, eval_node(args[1], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const bool eq, values_equal(*a, *b, strict, engine.config, ctx));
  // Flips the answer only when `negate` is set: equal operands give true for `==` (true != false)
  // and false for `!=` (true != true).
  return static_bool(eq != negate);
}

// The same as `compare_all`; the two-argument call, by far the commonest, in place.
[[gnu::always_inline]] inline EvalResult compare_equality(const CompiledNode* args, size_t argc, EvalContext& ctx,
                                                          const EngineCore& engine, Arena& arena, bool strict) {
  // Zero and one argument go this way too, so the count error comes from `compare_all` and
  // `compare_pair` can index both slots.
  if (argc != 2) [[unlikely]]
    return compare_all(args, argc, ctx, engine, arena, strict);
  return compare_pair(args, ctx, engine, arena, strict, false);
}

// The first two arguments only; later ones are never evaluated.
[[gnu::always_inline]] inline EvalResult compare_inequality(const CompiledNode* args, size_t argc, EvalContext& ctx,
                                                            const EngineCore& engine, Arena& arena, bool strict) {
  // Beyond two arguments `!=` is not the negation of `==`: for 1, 1, 2 both answer false, `==`
  // because 1 differs from 2, `!=` because it sees only the equal pair.
  if (argc < 2) [[unlikely]]
    return too_few_arguments();
  return compare_pair(args, ctx, engine, arena, strict, true);
}

// The decisions over operands read in place (plain_operands.h).
template <bool Strict, bool Negate>
[[gnu::always_inline]] inline Result<bool> equality_holds(const ArenaValue& a, const ArenaValue& b, EvalContext& ctx,
                                                          const EngineCore& engine) {
  // Strictness and negation are template parameters because the node routine calls its `decide`
  // with just the operands, the context and the engine.
  KELDRA_TRY_ASSIGN(const bool eq, values_equal(a, b, Strict, engine.config, ctx));
  return eq != Negate;
}
constexpr auto equal_holds = equality_holds<false, false>;
constexpr auto strict_equal_holds = equality_holds<true, false>;
constexpr auto not_equal_holds = equality_holds<false, true>;
constexpr auto strict_not_equal_holds = equality_holds<true, true>;

}  // namespace

// The strict flag in the body has to agree with the `decide` named here: a two-argument call is
// answered by one or the other, depending on whether its operands could be read in place.
KELDRA_COMPARISON_ENTRY(eval_equals, Equals, equal_holds) {
  return compare_equality(args, argc, ctx, engine, arena, false);
}

KELDRA_COMPARISON_ENTRY(eval_strict_equals, StrictEquals, strict_equal_holds) {
  return compare_equality(args, argc, ctx, engine, arena, true);
}

KELDRA_COMPARISON_ENTRY(eval_not_equals, NotEquals, not_equal_holds) {
  return compare_inequality(args, argc, ctx, engine, arena, false);
}

KELDRA_COMPARISON_ENTRY(eval_strict_not_equals, StrictNotEquals, strict_not_equal_holds) {
  return compare_inequality(args, argc, ctx, engine, arena, true);
}

}  // namespace keldra
