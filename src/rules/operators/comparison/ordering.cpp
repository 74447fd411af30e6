/*
 * Decides `>`, `>=`, `<` and `<=` by finding how two values are ordered and then looking up
 * whether the operator accepts that outcome. Operands arrive either read in place or evaluated
 * from the arguments, and both routes meet in `in_relation`, which settles number pairs itself and
 * leaves the rest to `order_values`. That function tries its readings in a fixed order: plain text
 * bytes, date-times, durations, then numeric coercion. An unordered pair makes all four operators
 * answer false.
 */
#include "rules/operators/comparison/ordering.h"

#include "rules/engine/engine.h"
#include "rules/eval/node_routine.h"
#include "rules/operators/comparison/equality.h"
#include "rules/operators/comparison/plain_operands.h"
#include "rules/operators/numeric_reading.h"
#include "value/datetime.h"
#include "value/equality.h"

namespace keldra {

namespace {

std::partial_ordering from_int(int c) noexcept {
  return c < 0 ? std::partial_ordering::less : c > 0 ? std::partial_ordering::greater : std::partial_ordering::equivalent;
}

// Bytes compare as unsigned values and a prefix comes first, so "10" is less than "9" and "Z" less
// than "a".
std::partial_ordering byte_order(std::string_view a, std::string_view b) noexcept { return from_int(a.compare(b)); }

// The size is tested before the first entry is read, and an object with a second key does not
// count. The entry's value is not looked at, so a match does not promise a reading.
bool is_one_entry_form(const ArenaValue& v, std::string_view key) noexcept {
  return v.is_object() && v.object_size() == 1 && v.object_data()[0].key() == key;
}
// Whether a value can have a date-time reading, or a duration reading.
bool datetime_candidate(const ArenaValue& v) noexcept {
  return v.is_datetime() || v.is_string() || is_one_entry_form(v, "datetime");
}
bool duration_candidate(const ArenaValue& v) noexcept {
  return v.is_duration() || v.is_string() || is_one_entry_form(v, "timestamp");
}

bool is_container(const ArenaValue& v) noexcept { return v.is_array() || v.is_object(); }

// Which comparison outcomes each operator accepts (less, equal, greater),
// indexed by its comparison.
struct Accepts {
  bool less, equal, greater;
};
// A row's position is its only link to the operator, so the rows must follow the numeric values of
// `PredicateComparison`.
constexpr Accepts kAccepts[4] = {
    {false, false, true},  // >
    {false, true, true},   // >=
    {true, false, false},  // <
    {true, true, false},   // <=
};

// An unordered outcome matches none of the tests, so `>` and `<=` can both be false for the same
// pair.
bool accepts(PredicateComparison op, std::partial_ordering o) noexcept {
  const Accepts& a = kAccepts[static_cast<uint8_t>(op)];
  if (o == std::partial_ordering::less) return a.less;
  if (o == std::partial_ordering::greater) return a.greater;
  if (o == std::partial_ordering::equivalent) return a.equal;
  return false;
}

// Whether `left` and `right` stand in the operator's relation.
[[gnu::always_inline]] inline Result<bool> in_relation(const ArenaValue& left, const ArenaValue& right,
                                                       const EngineCore& engine, EvalContext& ctx, PredicateComparison op) {
  std::partial_ordering o = std::partial_ordering::unordered;
  if (left.is_number() && right.is_number()) [[likely]] {
    const Number a = left.as_number();
    const Number b = right.as_number();
    // Two integers are compared as integers; a pair with any other number goes to
    // `number_compare`. Neither charges the budget.
    o = a.is_int() && b.is_int() ? a.int_value() <=> b.int_value() : number_compare(a, b);
  } else {
    KELDRA_TRY_ASSIGN(o, order_values(left, right, engine.config, ctx));
  }
  return accepts(op, o);
}

// The chain: every adjacent pair in the operator's relation, lazily.
[[gnu::noinline]] EvalResult compare_chain(const CompiledNode* args, size_t argc, EvalContext& ctx,
                                           const EngineCore& engine, Arena& arena, PredicateComparison op) {
  if (argc < 2) return unexpected(invalid_arguments_error("Invalid Arguments"));
  KELDRA_TRY_ASSIGN(const ArenaValue* left, eval_node(args[0], ctx, engine, arena));
  for (size_t i = 1; i < argc; ++i) {
    KELDRA_TRY_ASSIGN(const ArenaValue* right, eval_node(args[i], ctx, engine, arena));
    KELDRA_TRY_ASSIGN(const bool holds, in_relation(*left, *right, engine, ctx, op));
    if (!holds) return static_false();
    // The right operand becomes the next left, so a middle argument is evaluated once: 1 < 3 < 2
    // holds for 1 and 3, then fails for 3 and 2.
    left = right;
  }
  return static_true();
}

// The same; the two-argument call, by far the commonest, in place.
[[gnu::always_inline]] inline EvalResult ordering_entry(const CompiledNode* args, size_t argc, EvalContext& ctx,
                                                        const EngineCore& engine, Arena& arena, PredicateComparison op) {
  if (argc != 2) [[unlikely]]
    return compare_chain(args, argc, ctx, engine, arena, op);
  KELDRA_TRY_ASSIGN(const ArenaValue* left, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* right, eval_node(args[1], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const bool holds, in_relation(*left, *right, engine, ctx, op));
  return static_bool(holds);
}

}  // namespace

Result<std::partial_ordering> order_values(const ArenaValue& left, const ArenaValue& right, const EngineConfig& config,
                                           EvalContext& ctx) {
  if (left.is_number() && right.is_number()) return number_compare(left.as_number(), right.as_number());
  const bool both_strings = left.is_string() && right.is_string();
  if (both_strings) {
    std::string_view a = left.as_string();
    std::string_view b = right.as_string();
    // The bitwise or is at least as large as either size (3 | 40 is 43), so one long text is
    // enough to bring the charge, which must come before the bytes are read.
    if ((a.size() | b.size()) >= kBytesPerOperation) [[unlikely]] {
      KELDRA_TRY(charge_cost(ctx, text_pair_cost_long(a, b)));
      // The shorter first: the longer is read only when the shorter may be temporal.
      if (a.size() > b.size()) std::swap(a, b);
    }
    // Most text pairs end here without being parsed. The result uses `left` and `right` again
    // because `a` and `b` may have been swapped, which would reverse the order.
    if (!looks_temporal(a) || !looks_temporal(b) || same_rfc3339_shape(a, b))
      return byte_order(left.as_string(), right.as_string());
  } else {
    KELDRA_TRY(charge_cost(ctx, ordering_texts_cost(left, right)));
  }
  // Date-times first; durations only when neither side reads as a date-time.
  const bool dt_pair = datetime_candidate(left) && datetime_candidate(right);
  // Two texts are candidates for both pairs; a duration value against a text is one for durations
  // only.
  const bool du_pair = duration_candidate(left) && duration_candidate(right);
  if (dt_pair || du_pair) {
    std::optional<DateTimeValue> dl, dr;
    // Each side is read as a date-time even when only the duration pair is possible, because a
    // text that is a date-time must rule out the duration comparison below.
    if (datetime_candidate(left)) dl = datetime_reading(left);
    if (datetime_candidate(right)) dr = datetime_reading(right);
    if (dl && dr) return from_int(datetime_compare(*dl, *dr));
    if (du_pair && !dl && !dr) {
      // The right side is read only if the left has a duration reading; if either has none, the
      // later rules decide.
      const std::optional<Duration> ul = duration_reading(left);
      if (ul) {
        if (const std::optional<Duration> ur = duration_reading(right)) return from_int(duration_compare(*ul, *ur));
      }
    }
  }
  // This has to follow the temporal readings: the one-entry date-time and duration objects are
  // containers too, and would fail here if tested earlier.
  if (is_container(left) || is_container(right)) return unexpected(nan_error(ctx));
  // Two texts never reach the numeric coercion, even when both spell numbers.
  if (both_strings) return byte_order(left.as_string(), right.as_string());
  const std::optional<double> l = can_coerce_to_number(left, config.numeric_coercion);
  // The right side is coerced only when the left succeeded, since one missing number already
  // settles that there is no numeric order.
  const std::optional<double> r = l ? can_coerce_to_number(right, config.numeric_coercion) : std::nullopt;
  if (l && r) return *l <=> *r;
  // Only a number against a text is an error at this point; other pairs without two numbers stay
  // unordered, which the operators turn into false.
  if ((left.is_number() && right.is_string()) || (left.is_string() && right.is_number()))
    return unexpected(nan_error(ctx));
  return std::partial_ordering::unordered;
}

namespace {

// The decisions over operands read in place (plain_operands.h).
template <PredicateComparison Op>
[[gnu::always_inline]] inline Result<bool> relation_holds(const ArenaValue& left, const ArenaValue& right,
                                                          EvalContext& ctx, const EngineCore& engine) {
  // The operator is a template parameter because `decide` receives none, and sharing `in_relation`
  // with `ordering_entry` keeps both routes to the same answer.
  return in_relation(left, right, engine, ctx, Op);
}
constexpr auto greater_holds = relation_holds<PredicateComparison::Greater>;
constexpr auto greater_equal_holds = relation_holds<PredicateComparison::GreaterEqual>;
constexpr auto less_holds = relation_holds<PredicateComparison::Less>;
constexpr auto less_equal_holds = relation_holds<PredicateComparison::LessEqual>;

}  // namespace

// The comparison is named twice, in `greater_holds` and in the body; the two must match, as either
// may answer a two-argument call.
KELDRA_COMPARISON_ENTRY(eval_greater_than, GreaterThan, greater_holds) {
  return ordering_entry(args, argc, ctx, engine, arena, PredicateComparison::Greater);
}
KELDRA_COMPARISON_ENTRY(eval_greater_than_equal, GreaterThanEqual, greater_equal_holds) {
  return ordering_entry(args, argc, ctx, engine, arena, PredicateComparison::GreaterEqual);
}
KELDRA_COMPARISON_ENTRY(eval_less_than, LessThan, less_holds) {
  return ordering_entry(args, argc, ctx, engine, arena, PredicateComparison::Less);
}
KELDRA_COMPARISON_ENTRY(eval_less_than_equal, LessThanEqual, less_equal_holds) {
  return ordering_entry(args, argc, ctx, engine, arena, PredicateComparison::LessEqual);
}

}  // namespace keldra
