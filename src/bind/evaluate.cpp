/*
 * Runs a compiled program over one datum and returns an owned JSON value or JSON text. Functions
 * given no arena lease the calling thread's and convert the result before the lease ends; the
 * datum functions use the caller's arena. Where a budget is passed in, it is validated before
 * anything runs. The error's program pointer tells callers whether a node can be located: it is
 * null for a bad budget and for a conversion that fails in `run`.
 */
#include "bind/evaluate.h"

#include <cmath>
#include <utility>

#include "bind/thread_arena.h"

namespace keldra {

// For example, 1000.0 gives 1000, while 0.5 fails the lower bound, 2.5 differs from its
// truncation, and NaN and infinity fail the first test. The upper bound is 2^53-1: above it a
// double can no longer hold all whole numbers, so the figure may already have been rounded.
Result<uint64_t> validate_budget(std::optional<double> budget, const EngineCore& engine) {
  if (!budget) return engine_budget(engine);
  const double x = *budget;
  if (!std::isfinite(x) || x < 1 || x > 9007199254740991.0 || x != std::trunc(x))
    return unexpected(invalid_arguments_error("budget must be a whole number of operations >= 1"));
  // The range check above keeps this cast defined; a negative or too large double has no uint64_t
  // value.
  return static_cast<uint64_t>(x);
}

BindResult<JsonValue> evaluate_to_value(const EngineCore& engine, const CompiledProgram& program,
                                        const JsonValue& data) {
  ThreadArena lease;
  auto r = eval_entry_value(engine, program, data, lease.arena());
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  return std::move(r).value();
}

BindResult<TextResult> evaluate_to_text(const EngineCore& engine, const CompiledProgram& program,
                                        const JsonValue& data, std::optional<double> budget) {
  auto ops = validate_budget(budget, engine);
  if (!ops) return unexpected(LocatedError{std::move(ops).error(), nullptr});
  // Leased only once the budget has passed, so a refused call leaves the thread's arena alone.
  ThreadArena lease;
  auto r = eval_entry_text(engine, program, data, lease.arena(), *ops);
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  return std::move(r).value();
}

namespace {

// Runs the program over `datum` in `arena` and converts the outcome with
// `convert` while the arena still holds the result. A failed conversion
// carries no program: it concerns the value, not a node.
template <class Convert>
auto run(const EngineCore& engine, const CompiledProgram& program, const Datum& datum, Arena& arena, uint64_t budget,
         Convert convert) -> BindResult<typename decltype(convert(std::declval<const RunOutcome&>()))::value_type> {
  // `r->value` points at data that may lie in `arena`, so `convert` must return something that
  // owns its content. Its result type also fixes what `run` returns: a Result<std::string> makes a
  // BindResult<std::string>.
  auto r = evaluate_program(engine, program, datum, arena, {budget, nullptr});
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  auto converted = convert(*r);
  if (!converted) return unexpected(LocatedError{std::move(converted).error(), nullptr});
  return std::move(converted).value();
}

Result<JsonValue> value_of(const RunOutcome& out) { return result_json_value(*out.value); }
Result<std::string> text_of(const RunOutcome& out) { return result_json_text(*out.value); }

}  // namespace

BindResult<JsonValue> evaluate_datum_to_value(const EngineCore& engine, const CompiledProgram& program,
                                              const Datum& datum, Arena& arena) {
  return run(engine, program, datum, arena, engine_budget(engine), value_of);
}

BindResult<TextResult> evaluate_datum_to_text(const EngineCore& engine, const CompiledProgram& program,
                                              const Datum& datum, Arena& arena, std::optional<double> budget) {
  // Only this failure is raised before `run`, so it has no program to point to.
  auto ops = validate_budget(budget, engine);
  if (!ops) return unexpected(LocatedError{std::move(ops).error(), nullptr});
  return run(engine, program, datum, arena, *ops, [](const RunOutcome& out) -> Result<TextResult> {
    KELDRA_TRY_ASSIGN(std::string text, text_of(out));
    // The operation count becomes a double for the host, exact up to 2^53.
    return TextResult{std::move(text), static_cast<double>(out.ops)};
  });
}

BindResult<JsonValue> evaluate_data_to_value(const EngineCore& engine, const CompiledProgram& program,
                                             const ArenaValue& data) {
  // The lease is for what the evaluation allocates. The data stays in its own arena, which must
  // live until the result is converted.
  ThreadArena lease;
  return run(engine, program, Datum::from_arena(data), lease.arena(), engine_budget(engine), value_of);
}

BindResult<std::string> evaluate_data_to_text(const EngineCore& engine, const CompiledProgram& program,
                                              const ArenaValue& data) {
  ThreadArena lease;
  return run(engine, program, Datum::from_arena(data), lease.arena(), engine_budget(engine), text_of);
}

}  // namespace keldra
