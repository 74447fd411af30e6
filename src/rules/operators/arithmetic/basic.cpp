/*
 * Evaluates addition, subtraction and multiplication over a call's arguments. The entries branch
 * on the argument count: none gives a constant or an error, one is read as a scalar or folded as
 * an array, two try an integral pair before coercions and temporal values, and more run a fold.
 * Folds keep a NumericAccumulator that holds an integer until a step overflows or a non-integral
 * operand arrives, then a double. Operands without a reading go by the configured NaN policy,
 * except where subtraction demands a usable one. Where a reading is charged, that comes after
 * evaluation and before coercion.
 */
#include "rules/operators/arithmetic/basic.h"

#include "rules/eval/operator_entries.h"
#include "rules/operators/datetime/arith.h"
#include "value/numeric_text.h"

namespace keldra {

// ---- operand readings ----

std::optional<int64_t> coerce_to_i64(const ArenaValue& v, const NumericCoercion& c) noexcept {
  // A number that is not integral ends here with no result; callers then take its floating-point
  // reading.
  if (v.is_number()) return integral_number_value(v);
  // A non-empty text is read as an integer or not at all: "12" gives 12, while "1.5" gives none
  // and is left to can_coerce_to_number in the callers.
  if (v.is_string() && v.string_size() != 0) return parse_integer_text(v.as_string());
  // Null, the booleans and the empty text read as 0 or 1 exactly when the
  // numeric reading reads them; every other kind has no reading.
  if (std::optional<double> d = can_coerce_to_number(v, c)) return static_cast<int64_t>(*d);
  return std::nullopt;
}

// ---- results ----

const ArenaValue* number_result(double x, Arena& arena) { return alloc_number_value(arena, number_from_double(x)); }

const ArenaValue* acc_to_number_value(const NumericAccumulator& acc, Arena& arena) {
  // Only the field that `is_integer` selects is current. After a fold has switched to doubles,
  // `int_value` still holds the number from before the switch.
  return acc.is_integer ? arena_integer(arena, acc.int_value) : number_result(acc.float_value, arena);
}

const ArenaValue* alloc_number_value(Arena& arena, Number n) {
  return n.is_int() ? arena_integer(arena, n.int_value()) : arena_cell(arena, ArenaValue::number(n));
}

// ---- failures ----

EvalError nan_error_or_invalid(uint8_t flag, EvalContext& ctx) {
  // Flag 0 selects the NaN error built from the context; every other value gives an
  // invalid-arguments error with the text "NaN".
  return flag == 0 ? nan_error(ctx) : invalid_arguments_error("NaN");
}

// The result for a single operand that has no numeric reading. ThrowError leaves the switch and
// shares the error return below it.
EvalResult nan_handling_result(uint8_t op_code, EvalContext& ctx, NanHandling policy, Arena& arena) {
  switch (policy) {
    case NanHandling::ThrowError: break;
    // An ignored operand leaves an empty sum or product, so the result is the identity: 0 for
    // addition, 1 for multiplication. CoerceToZero gives 0 for both.
    case NanHandling::IgnoreValue: return arena_integer(arena, op_code == kArithMultiply ? 1 : 0);
    case NanHandling::CoerceToZero: return arena_integer(arena, 0);
    case NanHandling::ReturnNull: return static_null();
  }
  return unexpected(nan_error(ctx));
}

// ---- folds ----

const FoldOps kAddFoldOps{int_checked_add, float_add, 0, 0.0};

namespace {

// The subtraction folds here seed the accumulator with the first operand and fold only the rest,
// so 10, 3, 2 gives 10 - 3 - 2 = 5.
constexpr FoldOps kSubFoldOps = subtract_fold_ops();

// a op b on two integers; an overflowing step is redone in doubles.
const ArenaValue* integer_op_result(int64_t a, int64_t b, const FoldOps& ops, Arena& arena) {
  return alloc_number_value(arena, integer_op_number(a, b, ops));
}

void combine_int(NumericAccumulator& acc, int64_t i, const FoldOps& ops) noexcept {
  // Once the accumulator is a double it stays one, even if later integers bring the total back
  // into the integer range.
  if (!acc.is_integer) {
    acc.float_value = ops.float_op(acc.float_value, static_cast<double>(i));
    return;
  }
  // A failed step leaves `int_value` untouched, so the same step can be redone in doubles:
  // 9223372036854775807 + 1 does not fit and becomes the double 9223372036854775808.
  const IntStep s = ops.int_op(acc.int_value, i);
  if (s.ok) [[likely]] {
    acc.int_value = s.value;
    return;
  }
  acc.float_value = ops.float_op(static_cast<double>(acc.int_value), static_cast<double>(i));
  acc.is_integer = false;
}

void combine_float(NumericAccumulator& acc, double f, const FoldOps& ops) noexcept {
  // The accumulator must be the left operand, since subtraction shares this code and is not
  // commutative.
  acc.float_value = ops.float_op(acc.is_integer ? static_cast<double>(acc.int_value) : acc.float_value, f);
  acc.is_integer = false;
}

// How a fold goes on after an operand: Continue takes the next one, while Null and NaN end the
// fold, and stopped_fold turns them into its result.
enum class Step : uint8_t { Continue, Null, NaN };

// Combines one operand: its integer reading, else its numeric reading, else
// what the NaN policy says.
Step fold_step(NumericAccumulator& acc, const ArenaValue& v, NanHandling policy, const FoldOps& ops,
               const EngineCore& engine) noexcept {
  if (v.is_number()) {
    if (std::optional<int64_t> i = integral_number_value(v)) {
      combine_int(acc, *i, ops);
    } else {
      combine_float(acc, v.as_number().float_value(), ops);
    }
    return Step::Continue;
  }
  // The integer reading is tried first so that integer texts are combined as integers and do not
  // lose digits in a double.
  if (std::optional<int64_t> i = coerce_to_i64(v, engine.config.numeric_coercion)) {
    combine_int(acc, *i, ops);
    return Step::Continue;
  }
  if (std::optional<double> f = can_coerce_to_number(v, engine.config.numeric_coercion)) {
    combine_float(acc, *f, ops);
    return Step::Continue;
  }
  switch (policy) {
    case NanHandling::ThrowError: return Step::NaN;
    // Ignoring leaves the accumulator as it is. That differs from the zero below in a product: 3
    // times a refused operand stays 3 here but becomes 0 there.
    case NanHandling::IgnoreValue: return Step::Continue;
    case NanHandling::CoerceToZero: combine_int(acc, 0, ops); return Step::Continue;
    case NanHandling::ReturnNull: return Step::Null;
  }
  return Step::NaN;
}

// The end of a fold that stopped early: null, or the NaN error.
EvalResult stopped_fold(Step s, EvalContext& ctx) {
  // Called only with Null or NaN; Continue would wrongly end up as the error.
  if (s == Step::Null) return static_null();
  return unexpected(nan_error(ctx));
}

EvalResult fold_nodes(NumericAccumulator& acc, const CompiledNode* args, size_t argc, NanHandling policy,
                      EvalContext& ctx, const EngineCore& engine, Arena& arena, const FoldOps& ops) {
  // Each operand is evaluated, charged and combined before the next is evaluated, so a failure or
  // an early stop leaves the remaining arguments unevaluated.
  for (size_t i = 0; i < argc; ++i) {
    KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(args[i], ctx, engine, arena));
    KELDRA_TRY(charge_reading(ctx, *v));
    const Step s = fold_step(acc, *v, policy, ops, engine);
    if (s != Step::Continue) [[unlikely]]
      return stopped_fold(s, ctx);
  }
  return acc_to_number_value(acc, arena);
}

// The elements of one array value, folded in place.
EvalResult fold_elements(NumericAccumulator& acc, std::span<const ArenaValue> items, EvalContext& ctx,
                         const EngineCore& engine, Arena& arena, const FoldOps& ops) {
  const NanHandling policy = engine.config.arithmetic_nan_handling;
  // The items are values already, so nothing is evaluated here. With no items the accumulator
  // comes back as the caller seeded it.
  for (const ArenaValue& item : items) {
    KELDRA_TRY(charge_reading(ctx, item));
    const Step s = fold_step(acc, item, policy, ops, engine);
    if (s != Step::Continue) [[unlikely]]
      return stopped_fold(s, ctx);
  }
  return acc_to_number_value(acc, arena);
}

// ---- one operand ----

// `+` (code 0) or `*` (code 2) of a single argument: a scalar read as a
// number, or the elements of an array value folded. An array written in the
// rule is refused unevaluated.
EvalResult arith_single_arg(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena,
                            uint8_t op_code) {
  const NanHandling policy = engine.config.arithmetic_nan_handling;
  // Only the node's own kind counts here: [1, 2] written in the rule gets the policy's result,
  // while a variable that yields [1, 2] is folded below and sums to 3.
  if (node.is(NodeKind::Array) || (node.is(NodeKind::Literal) && node.literal_value().is_array()))
    return nan_handling_result(op_code, ctx, policy, arena);
  KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(node, ctx, engine, arena));
  if (v->is_array()) {
    // The element count is charged as a whole before the first element is folded; fold_elements
    // then charges each element's reading as well.
    KELDRA_TRY(charge_operations(ctx, v->array_size()));
    // Kept in a local because `ops` may refer to it until the fold returns.
    const FoldOps mul = multiply_fold_ops();
    const FoldOps& ops = op_code == kArithMultiply ? mul : kAddFoldOps;
    // Starting from the identity makes an empty array give 0 for a sum and 1 for a product.
    NumericAccumulator acc = NumericAccumulator::of_int(ops.int_identity);
    return fold_elements(acc, v->as_array(), ctx, engine, arena, ops);
  }
  KELDRA_TRY(charge_reading(ctx, *v));
  // The integer reading comes first: the text "9007199254740993" has no exact double, so reading
  // it as one would change its last digit.
  if (std::optional<int64_t> i = coerce_to_i64(*v, engine.config.numeric_coercion)) return arena_integer(arena, *i);
  if (std::optional<double> f = can_coerce_to_number(*v, engine.config.numeric_coercion))
    return number_result(*f, arena);
  return nan_handling_result(op_code, ctx, policy, arena);
}

// -n; the one integer without a negation, -2^63, gives the float 2^63.
const ArenaValue* negated_integer(int64_t n, Arena& arena) {
  // Tested first because negating INT64_MIN overflows int64_t, which is undefined behaviour in
  // C++.
  if (n == INT64_MIN) return arena_cell(arena, ArenaValue::float64(9223372036854775808.0));
  return arena_integer(arena, -n);
}

// `-` of a single argument: the negation of a scalar (refused operands are
// the NaN error under every policy), or the left-to-right difference of an
// array's elements.
EvalResult negate(const CompiledNode& node, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* v, eval_node(node, ctx, engine, arena));
  // An integral number is answered before anything is charged; the other operands pay for their
  // reading below.
  if (std::optional<int64_t> n = integral_number_value(*v)) return negated_integer(*n, arena);
  if (v->is_array()) {
    KELDRA_TRY(charge_operations(ctx, v->array_size()));
    std::span<const ArenaValue> items = v->as_array();
    // With no first element there is nothing to subtract from, so an empty array is an error here,
    // whereas a sum or product of one has a value.
    if (items.empty()) return unexpected(invalid_arguments_error("Invalid Arguments"));
    KELDRA_TRY(charge_reading(ctx, items[0]));
    NumericAccumulator acc;
    // The first element seeds the accumulator and must have a numeric reading under every policy.
    // The elements after it follow the configured policy in fold_elements.
    if (std::optional<int64_t> i = coerce_to_i64(items[0], engine.config.numeric_coercion)) {
      acc = NumericAccumulator::of_int(*i);
    } else if (std::optional<double> f = can_coerce_to_number(items[0], engine.config.numeric_coercion)) {
      acc = NumericAccumulator::of_float(*f);
    } else {
      return unexpected(nan_error(ctx));
    }
    return fold_elements(acc, items.subspan(1), ctx, engine, arena, kSubFoldOps);
  }
  KELDRA_TRY(charge_reading(ctx, *v));
  if (std::optional<double> d = can_coerce_to_number(*v, engine.config.numeric_coercion))
    return number_result(-*d, arena);
  return unexpected(nan_error(ctx));
}

// ---- two operands ----

// Two integral number values combined at once: the common case, decided
// before any coercion or temporal recognition. Null otherwise.
const ArenaValue* integral_pair_result(const ArenaValue& a, const ArenaValue& b, const FoldOps& ops, Arena& arena) {
  // A null pointer from here means only that the pair was not decided. Callers then go on to the
  // slower path, so it must not be returned as a result.
  if (!a.is_number() || !b.is_number()) return nullptr;
  const std::optional<int64_t> ia = integral_number_value(a);
  const std::optional<int64_t> ib = integral_number_value(b);
  if (ia && ib) [[likely]]
    return integer_op_result(*ia, *ib, ops, arena);
  return nullptr;
}

// The integer readings of both operands combined, else their numeric
// readings; null when either operand has neither.
const ArenaValue* coerced_pair_result(const ArenaValue& a, const ArenaValue& b, const FoldOps& ops,
                                      const NumericCoercion& coercion, Arena& arena) {
  // Both operands must have an integer reading to stay in integers. For "3" and 1.5 the second has
  // none, so both are read again as doubles and a sum gives 4.5.
  if (std::optional<int64_t> ia = coerce_to_i64(a, coercion)) {
    if (std::optional<int64_t> ib = coerce_to_i64(b, coercion)) return integer_op_result(*ia, *ib, ops, arena);
  }
  if (std::optional<double> da = can_coerce_to_number(a, coercion)) {
    if (std::optional<double> db = can_coerce_to_number(b, coercion))
      return number_result(ops.float_op(*da, *db), arena);
  }
  return nullptr;
}

// The sum of two operands that are not both integral numbers, their
// readings charged first.
[[gnu::noinline]] EvalResult add_two_values(const ArenaValue* a, const ArenaValue* b, EvalContext& ctx,
                                            const EngineCore& engine, Arena& arena) {
  KELDRA_TRY(charge_readings(ctx, *a, *b));
  const NumericCoercion& coercion = engine.config.numeric_coercion;
  // The numeric reading goes before the temporal one, so a pair that can be read as two numbers is
  // not treated as dates or durations.
  if (const ArenaValue* r = coerced_pair_result(*a, *b, kAddFoldOps, coercion, arena)) return r;
  const Temporal ta = value_to_temporal(*a);
  // Only a temporal left operand starts a temporal sum. If the right one does not combine with it,
  // control falls through to the NaN policy.
  if (!ta.is_none()) {
    const Temporal sum = temporal_add(ta, value_to_temporal(*b));
    if (!sum.is_none()) return temporal_to_string_value(sum, arena);
  }
  // The NaN policy: a refused operand adds nothing, or ends the sum.
  const NanHandling policy = engine.config.arithmetic_nan_handling;
  // At least one operand has no numeric reading by now. IgnoreValue and CoerceToZero act alike in
  // a sum: 5 plus a refused operand gives 5, and two refused operands give 0.
  double acc = 0.0;
  for (const ArenaValue* v : {a, b}) {
    if (std::optional<double> d = can_coerce_to_number(*v, coercion)) {
      acc += *d;
    } else if (policy == NanHandling::ThrowError) {
      return unexpected(nan_error(ctx));
    } else if (policy == NanHandling::ReturnNull) {
      return static_null();
    }
  }
  return number_result(acc, arena);
}

EvalResult add_two(const CompiledNode& an, const CompiledNode& bn, EvalContext& ctx, const EngineCore& engine,
                   Arena& arena) {
  // Both arguments are evaluated, left first, before either is read as a number; if the left one
  // fails, the right one is not evaluated.
  KELDRA_TRY_ASSIGN(const ArenaValue* a, eval_node(an, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* b, eval_node(bn, ctx, engine, arena));
  if (const ArenaValue* r = integral_pair_result(*a, *b, kAddFoldOps, arena)) return r;
  return add_two_values(a, b, ctx, engine, arena);
}

// The difference of two operands that are not both integral numbers, their
// readings charged first.
[[gnu::noinline]] EvalResult subtract_two_values(const ArenaValue* a, const ArenaValue* b, EvalContext& ctx,
                                                 const EngineCore& engine, Arena& arena) {
  KELDRA_TRY(charge_readings(ctx, *a, *b));
  if (const ArenaValue* r = coerced_pair_result(*a, *b, kSubFoldOps, engine.config.numeric_coercion, arena)) return r;
  const Temporal ta = value_to_temporal(*a);
  // The NaN policy is not consulted for two operands: if they are neither two numbers nor a
  // temporal pair that can be subtracted, the result is the NaN error.
  if (ta.is_none()) return unexpected(nan_error(ctx));
  const Temporal difference = temporal_sub(ta, value_to_temporal(*b));
  if (difference.is_none()) return unexpected(nan_error(ctx));
  return temporal_to_string_value(difference, arena);
}

EvalResult subtract_two(const CompiledNode& an, const CompiledNode& bn, EvalContext& ctx, const EngineCore& engine,
                        Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* a, eval_node(an, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* b, eval_node(bn, ctx, engine, arena));
  if (const ArenaValue* r = integral_pair_result(*a, *b, kSubFoldOps, arena)) return r;
  return subtract_two_values(a, b, ctx, engine, arena);
}

// The product of two operands that are not both integral numbers, their
// readings charged first.
[[gnu::noinline]] EvalResult multiply_two_values(const ArenaValue* a, const ArenaValue* b, EvalContext& ctx,
                                                 const EngineCore& engine, Arena& arena) {
  KELDRA_TRY(charge_readings(ctx, *a, *b));
  const NumericCoercion& coercion = engine.config.numeric_coercion;
  const FoldOps mul = multiply_fold_ops();
  // A duration scaled by a number, on either side.
  const Temporal ta = value_to_temporal(*a);
  const Temporal tb = value_to_temporal(*b);
  // True when exactly one side is a duration. This goes before the numeric reading of the pair;
  // two durations, or none, skip it.
  if (ta.is_duration() != tb.is_duration()) {
    const Temporal& t = ta.is_duration() ? ta : tb;
    // Reads the side that is not the duration. If that has no numeric reading, the general path
    // below decides.
    if (std::optional<double> f = can_coerce_to_number(ta.is_duration() ? *b : *a, coercion))
      return duration_string_value(duration_mul_f64(t.duration, *f), arena);
  }
  if (const ArenaValue* r = coerced_pair_result(*a, *b, mul, coercion, arena)) return r;
  // The NaN policy: a refused factor counts as 1 (ignored) or 0, or ends the product.
  const NanHandling policy = engine.config.arithmetic_nan_handling;
  if (policy == NanHandling::ThrowError) return unexpected(nan_error(ctx));
  if (policy == NanHandling::ReturnNull) return static_null();
  // Read again one by one, because coerced_pair_result does not tell which of the two was refused.
  const std::optional<double> da = can_coerce_to_number(*a, coercion);
  const std::optional<double> db = can_coerce_to_number(*b, coercion);
  double product;
  // With the factors 3 and a refused one, IgnoreValue gives 3 and CoerceToZero gives 0. With both
  // refused the results are 1 and 0.
  if (policy == NanHandling::IgnoreValue) {
    product = da.value_or(1.0);
    if (db) product *= *db;
  } else {
    product = db ? da.value_or(0.0) * *db : 0.0;
  }
  return number_result(product, arena);
}

EvalResult multiply_two(const CompiledNode& an, const CompiledNode& bn, EvalContext& ctx, const EngineCore& engine,
                        Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* a, eval_node(an, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* b, eval_node(bn, ctx, engine, arena));
  if (const ArenaValue* r = integral_pair_result(*a, *b, multiply_fold_ops(), arena)) return r;
  return multiply_two_values(a, b, ctx, engine, arena);
}

// ---- three or more operands ----

// `+` over three or more arguments. None when the first argument is a literal
// number: the plain fold then takes the whole sum, nothing evaluated yet.
std::optional<EvalResult> add_many(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                                   Arena& arena) {
  // None may be returned only before the first evaluation: the caller then folds from args[0],
  // which would otherwise be evaluated twice. Reading args[0] needs at least one argument.
  if (args[0].is(NodeKind::Literal) && args[0].literal_value().is_number()) return std::nullopt;
  EvalResult first = eval_node(args[0], ctx, engine, arena);
  if (!first.has_value()) return first;
  const ArenaValue& v = **first;
  NumericAccumulator acc = NumericAccumulator::of_int(0);
  Temporal sum;
  // fold_numeric_from does not charge the value handed to it, so a first operand that is not a
  // number is charged here.
  if (!v.is_number()) {
    if (Result<void> charged = charge_reading(ctx, v); !charged.has_value())
      return EvalResult(forward_error(std::move(charged)));
    if (!can_coerce_to_number(v, engine.config.numeric_coercion)) sum = value_to_temporal(v);
  }
  // `sum` is still none when the first operand is numeric or has no reading at all. Either way `v`
  // is passed on as already evaluated, and the fold step applies the policy to it.
  if (sum.is_none()) return fold_numeric_from(acc, v, args + 1, argc - 1, ctx, engine, arena, kAddFoldOps);

  for (size_t i = 1; i < argc; ++i) {
    EvalResult next = eval_node(args[i], ctx, engine, arena);
    if (!next.has_value()) return next;
    const ArenaValue& w = **next;
    if (Result<void> charged = charge_reading(ctx, w); !charged.has_value())
      return EvalResult(forward_error(std::move(charged)));
    // The temporal run goes on as long as each operand combines with the sum so far; `acc` stays 0
    // meanwhile.
    const Temporal combined = temporal_add(sum, value_to_temporal(w));
    if (combined.is_none()) {
      // The run breaks: the temporal part counts as one refused operand.
      const NanHandling policy = engine.config.arithmetic_nan_handling;
      if (policy == NanHandling::ThrowError) return EvalResult(unexpected(nan_error(ctx)));
      if (policy == NanHandling::ReturnNull) return EvalResult(static_null());
      // `w` is already evaluated and charged, so it is passed as a value and the fold goes on
      // behind it. With three arguments and a break at i = 1, one node is left, args[2]. If the
      // operands are a duration, 5 and 2, and the sum breaks at 5, the result is 0 + 5 + 2 = 7.
      return fold_numeric_from(acc, w, args + i + 1, argc - i - 1, ctx, engine, arena, kAddFoldOps);
    }
    sum = combined;
  }
  return temporal_to_string_value(sum, arena);
}

// `-` over three or more arguments: a numeric fold, or a temporal one when
// the first operand is a date-time or a duration.
EvalResult subtract_many(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                         Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* first, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY(charge_reading(ctx, *first));
  NumericAccumulator acc;
  // The first operand decides the kind of the whole run. It becomes the starting value and is not
  // itself subtracted, so the later fold begins at args[1].
  if (std::optional<int64_t> i = coerce_to_i64(*first, engine.config.numeric_coercion)) {
    acc = NumericAccumulator::of_int(*i);
  } else if (std::optional<double> f = can_coerce_to_number(*first, engine.config.numeric_coercion)) {
    acc = NumericAccumulator::of_float(*f);
  } else {
    Temporal difference = value_to_temporal(*first);
    // A first operand that is neither a number nor temporal is an error under every policy; the
    // policy applies only to the later operands of the numeric fold.
    if (difference.is_none()) return unexpected(nan_error(ctx));
    // Every operand of a temporal run must be usable, whatever the policy.
    for (size_t i = 1; i < argc; ++i) {
      KELDRA_TRY_ASSIGN(const ArenaValue* w, eval_node(args[i], ctx, engine, arena));
      KELDRA_TRY(charge_reading(ctx, *w));
      difference = temporal_sub(difference, value_to_temporal(*w));
      if (difference.is_none()) return unexpected(nan_error(ctx));
    }
    return temporal_to_string_value(difference, arena);
  }
  return fold_nodes(acc, args + 1, argc - 1, engine.config.arithmetic_nan_handling, ctx, engine, arena,
                    kSubFoldOps);
}

}  // namespace

EvalResult fold_numeric(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                        Arena& arena, const FoldOps& ops) {
  // Starts as an integer at the identity of `ops`, which is therefore also the result when there
  // are no arguments.
  NumericAccumulator acc{ops.int_identity, ops.float_identity, true};
  return fold_nodes(acc, args, argc, engine.config.arithmetic_nan_handling, ctx, engine, arena, ops);
}

EvalResult fold_numeric_from(NumericAccumulator& acc, const ArenaValue& value, const CompiledNode* args, size_t argc,
                             EvalContext& ctx, const EngineCore& engine, Arena& arena, const FoldOps& ops) {
  const NanHandling policy = engine.config.arithmetic_nan_handling;
  // `value` must be evaluated and charged by the caller; here it is only combined, ahead of the
  // nodes in `args`. `acc` is changed in place and may hold an earlier partial result.
  const Step s = fold_step(acc, value, policy, ops, engine);
  if (s != Step::Continue) return stopped_fold(s, ctx);
  return fold_nodes(acc, args, argc, policy, ctx, engine, arena, ops);
}

// ---- entries ----

EvalResult eval_add(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine, Arena& arena) {
  switch (argc) {
    case 0: return arena_integer(arena, 0);
    case 1: return arith_single_arg(args[0], ctx, engine, arena, kArithAdd);
    case 2: return add_two(args[0], args[1], ctx, engine, arena);
    default:
      // An error from add_many also fills the optional and is returned as it is; only an empty
      // optional leads to the plain fold.
      if (std::optional<EvalResult> r = add_many(args, argc, ctx, engine, arena)) return std::move(*r);
      return fold_numeric(args, argc, ctx, engine, arena, kAddFoldOps);
  }
}

EvalResult eval_subtract(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                         Arena& arena) {
  switch (argc) {
    // Subtraction has no value for an empty call, unlike the 0 of addition and the 1 of
    // multiplication.
    case 0: return unexpected(invalid_arguments_error("Invalid Arguments"));
    case 1: return negate(args[0], ctx, engine, arena);
    case 2: return subtract_two(args[0], args[1], ctx, engine, arena);
    default: return subtract_many(args, argc, ctx, engine, arena);
  }
}

EvalResult eval_multiply(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                         Arena& arena) {
  switch (argc) {
    case 0: return arena_integer(arena, 1);
    case 1: return arith_single_arg(args[0], ctx, engine, arena, kArithMultiply);
    case 2: return multiply_two(args[0], args[1], ctx, engine, arena);
    default: {
      // With three or more factors no temporal reading is tried, so the scaling of a duration by a
      // number belongs to the two-argument form alone.
      const FoldOps ops = multiply_fold_ops();
      return fold_numeric(args, argc, ctx, engine, arena, ops);
    }
  }
}

}  // namespace keldra
