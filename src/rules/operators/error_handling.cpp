#include "rules/operators/error_handling.h"

#include <string>
#include <string_view>
#include <utility>

#include "rules/error/stack_error.h"
#include "rules/eval/entries.h"
#include "rules/eval/operator_entries.h"
#include "value/written_size.h"

namespace keldra {

namespace {

constexpr std::string_view kTypeKey = "type";

// The text a thrown value's "type" names: a text itself, else its kind's
// name. Not for objects, which are thrown as they are.
std::string_view thrown_type_text(const ArenaValue& value) noexcept {
  return value.is_string() ? value.as_string() : static_type_name(value.kind())->as_string();
}

// Raises the try depth around one attempt, on every way out.
class AttemptDepth {
 public:
  explicit AttemptDepth(EvalContext& ctx) noexcept : ctx_(ctx) { ctx_.try_depth += 1; }
  AttemptDepth(const AttemptDepth&) = delete;
  AttemptDepth& operator=(const AttemptDepth&) = delete;
  ~AttemptDepth() { ctx_.try_depth -= 1; }

 private:
  EvalContext& ctx_;
};

// The handler's evaluation for the failure in `caught`: a literal handler
// answers at once, uncharged; any other runs in a scope whose data is the
// caught value. The pending thrown value is taken either way.
EvalResult eval_catch_handler(const CompiledNode& handler, EvalResult caught, EvalContext& ctx,
                              const EngineCore& engine, Arena& arena) {
  const ArenaValue* pending = std::exchange(ctx.pending_thrown, nullptr);
  if (handler.is(NodeKind::Literal)) return literal_node_value(handler, arena);
  const ArenaValue* data = caught_value(caught.error(), pending, arena);
  caught = nullptr;  // the failure is released before the handler runs
  ScopeGuard scope(ctx);
  scope.install(ScopeFrame::plain(data));
  return eval_node(handler, ctx, engine, arena);
}

}  // namespace

const ArenaValue* thrown_object(const ArenaValue& value, Arena& arena) {
  if (value.is_object()) return &value;
  const ObjectEntry* entry = arena.make<ObjectEntry>(kTypeKey, ArenaValue::string(thrown_type_text(value)));
  return arena_cell(arena, ArenaValue::object(entry, 1));
}

OwnedValue owned_thrown_object(const ArenaValue& value) {
  if (value.is_object()) return arena_to_owned(value);
  return owned_object_with_string(kTypeKey, thrown_type_text(value));
}

// A full throw carries its value; a light one carries null and left its
// value pending.
const ArenaValue* caught_value(const EvalError& error, const ArenaValue* pending, Arena& arena) {
  if (error.type() != ErrorType::Thrown) return error_to_catch_value(error.kind, arena);
  const OwnedValue& thrown = error.kind.thrown_value();
  if (thrown.is_null() && pending != nullptr) return pending;
  return arena_cell(arena, owned_to_arena_copied(thrown, arena));
}

// ---- throw ----

namespace {

// A full throw copies its object into the error, which outlives the arena
// and reaches the host. The object's parts may be shared, so it is measured
// first, as its JSON text: the copy keeps every entry, repeated keys
// included. One whose text would hold more values or bytes than a result's
// may fails instead (what the host's conversion keeps of it is never more).
Result<void> thrown_object_fits(const ArenaValue& object) {
  switch (check_written_size(object, WrittenForm::Text, {kMaxResultTextBytes, kMaxResultValues})) {
    case SizeVerdict::Within: return {};
    case SizeVerdict::StackExhausted: return unexpected(data_too_deep_for_stack_error());
    default: break;
  }
  static const std::string text = "the thrown value would hold more than " + std::to_string(kMaxResultValues) +
                                  " values or " + std::to_string(kMaxResultTextBytes) + " bytes of text";
  return unexpected(configuration_error(ErrorText::borrowed(text)));
}

}  // namespace

// Only the first argument is evaluated (none throws null's object). The
// form is chosen on entry: the argument's own evaluation may not change it.
EvalResult eval_throw(KELDRA_ENTRY_PARAMS_Standard) {
  const bool light = ctx.try_depth != 0 && ctx.tracer == nullptr;
  const ArenaValue* value = static_null();
  if (argc != 0) {
    KELDRA_TRY_ASSIGN(value, eval_node(args[0], ctx, engine, arena));
  }
  if (light) {
    ctx.pending_thrown = thrown_object(*value, arena);
    return unexpected(thrown_error(OwnedValue::null()));
  }
  if (value->is_object()) KELDRA_TRY(thrown_object_fits(*value));
  return unexpected(thrown_error(owned_thrown_object(*value)));
}

// ---- try ----

EvalResult eval_try(KELDRA_ENTRY_PARAMS_Standard) {
  // The dispatch answers a call without arguments with null; this guards
  // direct calls.
  if (argc == 0) return unexpected(invalid_arguments_error("Invalid Arguments"));
  if (argc == 1) return eval_node(args[0], ctx, engine, arena);
  EvalResult failure = nullptr;
  for (size_t i = 0; i + 1 < argc; ++i) {
    const size_t ids = ctx.error_node_ids.size();
    ctx.pending_thrown = nullptr;
    EvalResult r = [&] {
      AttemptDepth attempt(ctx);
      return eval_node(args[i], ctx, engine, arena);
    }();
    if (r.has_value() || r.error().type() == ErrorType::BudgetExceeded) return r;
    if (ctx.error_node_ids.size() >= ids) ctx.error_node_ids.resize(ids);
    failure = std::move(r);
  }
  return eval_catch_handler(args[argc - 1], std::move(failure), ctx, engine, arena);
}

}  // namespace keldra
