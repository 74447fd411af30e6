#include "bind/session.h"

#include "bind/structured_error.h"
#include "value/emit.h"
#include "value/json_bridge.h"

namespace keldra {

BindResult<const ArenaValue*> session_run(SessionState& session, const CompiledProgram& program, Datum datum) {
  session.arena.rewind();
  const EngineCore& engine = *session.engine;
  auto r = evaluate_program(engine, program, datum, session.arena, {engine_budget(engine), nullptr});
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  return r->value;
}

BindResult<JsonValue> session_evaluate_value(SessionState& session, const CompiledProgram& program, Datum datum) {
  auto r = session_run(session, program, datum);
  if (!r) return unexpected(std::move(r).error());
  return arena_to_json_value(**r);
}

BindResult<std::string> session_evaluate_text(SessionState& session, const CompiledProgram& program, Datum datum) {
  auto r = session_run(session, program, datum);
  if (!r) return unexpected(std::move(r).error());
  return json_text(**r);
}

JsonValue settled_fulfilled(std::string text) {
  JsonObject o;
  o.set("status", JsonValue("fulfilled"));
  o.set("value", JsonValue(std::move(text)));
  return JsonValue(std::move(o));
}

namespace {

JsonValue reason_of(const EvalError& error) { return structured_error_to_json(structured_error_new(error)); }

JsonValue settled_rejected_reason(JsonValue reason) {
  JsonObject o;
  o.set("reason", std::move(reason));
  o.set("status", JsonValue("rejected"));
  return JsonValue(std::move(o));
}

}  // namespace

JsonValue settled_rejected(const EvalError& error) { return settled_rejected_reason(reason_of(error)); }

JsonValue settled_to_json(SettledResult item) {
  return item.fulfilled ? settled_fulfilled(std::move(item.value)) : settled_rejected_reason(std::move(item.reason));
}

std::vector<SettledResult> session_settle_batch(SessionState& session, std::span<const BatchItem> items) {
  std::vector<SettledResult> out;
  out.reserve(items.size());
  for (const BatchItem& item : items) {
    auto r = session_evaluate_text(session, *item.program, Datum::from_arena(*item.data));
    if (r)
      out.push_back(SettledResult{true, std::move(r).value(), JsonValue()});
    else
      out.push_back(SettledResult{false, std::string(), reason_of(r.error().error)});
  }
  return out;
}

std::vector<JsonValue> session_evaluate_batch(SessionState& session, std::span<const BatchItem> items) {
  std::vector<SettledResult> settled = session_settle_batch(session, items);
  std::vector<JsonValue> out;
  out.reserve(settled.size());
  for (SettledResult& item : settled) out.push_back(settled_to_json(std::move(item)));
  return out;
}

}  // namespace keldra
