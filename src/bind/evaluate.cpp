#include "bind/evaluate.h"

#include <cmath>

#include "bind/thread_arena.h"
#include "value/emit.h"
#include "value/json_bridge.h"

namespace keldra {

Result<uint64_t> validate_budget(std::optional<double> budget, const EngineCore& engine) {
  if (!budget) return engine_budget(engine);
  const double x = *budget;
  if (!std::isfinite(x) || x < 1 || x > 9007199254740991.0 || x != std::trunc(x))
    return unexpected(invalid_arguments_error("budget must be a whole number of operations >= 1"));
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
  ThreadArena lease;
  auto r = eval_entry_text(engine, program, data, lease.arena(), *ops);
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  return std::move(r).value();
}

namespace {

// Runs the program over `data` in the thread arena and converts the result
// with `convert` while the arena still holds it.
template <class Convert>
auto evaluate_data(const EngineCore& engine, const CompiledProgram& program, const ArenaValue& data, Convert convert)
    -> BindResult<decltype(convert(data))> {
  ThreadArena lease;
  auto r = evaluate_program(engine, program, Datum::from_arena(data), lease.arena(), {engine_budget(engine), nullptr});
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  return convert(*r->value);
}

}  // namespace

BindResult<JsonValue> evaluate_data_to_value(const EngineCore& engine, const CompiledProgram& program,
                                             const ArenaValue& data) {
  return evaluate_data(engine, program, data, [](const ArenaValue& v) { return arena_to_json_value(v); });
}

BindResult<std::string> evaluate_data_to_text(const EngineCore& engine, const CompiledProgram& program,
                                              const ArenaValue& data) {
  return evaluate_data(engine, program, data, [](const ArenaValue& v) { return json_text(v); });
}

}  // namespace keldra
