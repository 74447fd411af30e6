/*
 * Evaluates programs in an arena that a session keeps from run to run. A run starts by rewinding
 * that arena, so a returned pointer holds only until the session's next run, and input data must
 * not lie in the session's arena. The value and text functions convert the result at once, which
 * frees callers from that limit. Batches repeat the same run per item and gather texts and
 * rejections, so one failing item does not stop the others.
 */
#include "bind/session.h"

#include <optional>
#include <string_view>

#include "bind/structured_error.h"
#include "rules/error/stack_error.h"
#include "rules/arena/value/lookup.h"
#include "rules/projection.h"
#include "value/json_bridge.h"

namespace keldra {

Result<const ArenaValue*> session_step(SessionState& session, const CompiledProgram& program, const Datum& datum) {
  // Ends the life of the previous result before the new evaluation allocates.
  session.arena.rewind();
  const EngineCore& engine = *session.engine;
  KELDRA_TRY_ASSIGN(const RunOutcome out,
                    evaluate_program(engine, program, datum, session.arena, {engine_budget(engine), nullptr}));
  return out.value;
}

// Adds the program to a failure so that the error can be located in the rule.
BindResult<const ArenaValue*> session_run(SessionState& session, const CompiledProgram& program, const Datum& datum) {
  auto r = session_step(session, program, datum);
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  return *r;
}

namespace {

// json_value_to_arena for a value already in an arena: the same requests in
// the same order, strings and keys borrowed. Levels the thread's stack has
// no room for come out null, with `watch` marked.
ArenaValue import_whole(const ArenaValue& v, Arena& arena, StackWatch& watch) {
  if (v.is_array()) {
    const size_t n = v.array_size();
    // Empty containers share a static value. They are handled before the stack test, so they need
    // neither arena space nor further depth and never mark the watch.
    if (n == 0) return *static_empty_array();
    if (watch.exhausted()) return ArenaValue::null();
    // The parent's run is requested before its children are imported; changing this would change
    // the order of arena requests.
    ArenaValue* run = arena.alloc_array<ArenaValue>(n);
    for (size_t i = 0; i < n; ++i) run[i] = import_whole(v.array_data()[i], arena, watch);
    return ArenaValue::array(run, n);
  }
  if (v.is_object()) {
    const size_t n = v.object_size();
    if (n == 0) return *static_empty_object();
    // Once the stack is exhausted the result has nulls in place of real data, so the caller must
    // test the watch before using it.
    if (watch.exhausted()) return ArenaValue::null();
    ObjectEntry* run = arena.alloc_array<ObjectEntry>(n);
    for (size_t i = 0; i < n; ++i) {
      const ObjectEntry& e = v.object_data()[i];
      run[i] = ObjectEntry(e.key(), import_whole(e.value, arena, watch));
    }
    // A host value's keys stay unique and in order: its misses stay final.
    return v.object_keys_sorted() ? ArenaValue::sorted_object(run, n) : ArenaValue::object(run, n);
  }
  // Scalars and strings are taken over as they are. Borrowed strings still point into the source,
  // which must outlive the imported value.
  return v;
}

// import_projected_data for a value already in an arena, request for request.
ArenaValue import_projected(const std::vector<ProjectionNode>& children, bool whole, const ArenaValue& value,
                            Arena& arena, StackWatch& watch) {
  // A projection can only pick members of an object; an array or scalar found in its place is
  // imported whole.
  if (whole || !value.is_object()) return import_whole(value, arena, watch);
  if (watch.exhausted()) return ArenaValue::null();
  // Room is taken for all children, but only the `n` found are used: with children a, b and c and
  // an object holding a and c, three entries are allocated and two filled.
  ObjectEntry* entries = arena.alloc_array<ObjectEntry>(children.size());
  size_t n = 0;
  for (const ProjectionNode& child : children) {
    const std::optional<size_t> at = lookup_key_index(value, child.key);
    // A missing member is left out, not set to null. Projecting user.age from
    // {"user":{"age":5,"name":"x"},"z":1} gives {"user":{"age":5}}.
    if (!at) continue;
    const ObjectEntry& member = value.object_data()[*at];
    entries[n++] = ObjectEntry(member.key(), import_projected(child.children, child.whole, member.value, arena, watch));
  }
  // The children's keys are unique and in byte order: a miss is final.
  return ArenaValue::sorted_object(entries, n);
}

}  // namespace

BindResult<const ArenaValue*> session_run_converted(SessionState& session, const CompiledProgram& program,
                                                    const ArenaValue& data) {
  const EngineCore& engine = *session.engine;
  // The recursion guard refuses before the datum is imported: leave that
  // refusal to the evaluation, with nothing imported.
  if (!engine.custom_operators.operators.empty() && evaluation_nesting() >= engine.config.max_recursion_depth)
    return session_run(session, program, Datum::from_arena(data));
  // The import goes into the session's arena, so the rewind has to come before it.
  session.arena.rewind();
  const CompiledProgram& chosen = choose_program(program, engine);
  ArenaValue imported;
  StackWatch watch;
  // The projection is used only when the chosen program belongs to this engine; otherwise the
  // whole datum is imported.
  if (chosen.engine_id == engine.engine_id) {
    const DataProjection& projection = program_projection(chosen);
    imported = import_projected(projection.children, projection.whole, data, session.arena, watch);
  } else {
    imported = import_whole(data, session.arena, watch);
  }
  // A cut-off import holds nulls the host never sent, so it is refused before evaluation. The
  // error concerns the data and names no program.
  if (watch.hit()) return unexpected(LocatedError{data_too_deep_for_stack_error(), nullptr});
  // Calls the evaluator directly, because `session_run` would rewind the arena and destroy the
  // datum just imported.
  auto r = evaluate_program(engine, program, Datum::from_arena(imported), session.arena, {engine_budget(engine), nullptr});
  if (!r) return unexpected(LocatedError{std::move(r).error(), &program});
  return r->value;
}

namespace {

// A result's conversion, its failure carrying no program: it concerns the
// value, not a node.
template <class T>
BindResult<T> located(Result<T>&& r) {
  if (!r) return unexpected(LocatedError{std::move(r).error(), nullptr});
  return std::move(r).value();
}

}  // namespace

BindResult<JsonValue> session_evaluate_value(SessionState& session, const CompiledProgram& program,
                                             const Datum& datum) {
  auto r = session_run(session, program, datum);
  // This failure already carries the program, while a failed conversion below carries none.
  if (!r) return unexpected(std::move(r).error());
  return located(result_json_value(**r));
}

BindResult<std::string> session_evaluate_text(SessionState& session, const CompiledProgram& program,
                                              const Datum& datum) {
  auto r = session_run(session, program, datum);
  if (!r) return unexpected(std::move(r).error());
  return located(result_json_text(**r));
}

// The result stays JSON text inside a string and is not parsed: the text 3 gives
// {"status":"fulfilled","value":"3"}.
JsonValue settled_fulfilled(std::string text) {
  JsonObject o;
  o.set("status", JsonValue("fulfilled"));
  o.set("value", JsonValue(std::move(text)));
  return JsonValue(std::move(o));
}

namespace {

// Built from the error alone, so failures of evaluating and of writing an item yield reasons made
// the same way.
JsonValue reason_of(const EvalError& error) { return structured_error_to_json(structured_error_new(error)); }

}  // namespace

JsonValue settled_rejected_reason(JsonValue reason) {
  JsonObject o;
  o.set("reason", std::move(reason));
  o.set("status", JsonValue("rejected"));
  return JsonValue(std::move(o));
}

JsonValue settled_rejected(const EvalError& error) { return settled_rejected_reason(reason_of(error)); }

// The texts are written back to back, and `ends` holds the offset after each item. If the items
// give 12, an evaluation error and true, `texts` is 12true, `ends` is 2, 2, 6, and `rejected` has
// one entry with index 1.
void session_settle_batch(SessionState& session, std::span<const BatchItem> items, SettledBatch& out) {
  out.texts.clear();
  out.ends.clear();
  out.rejected.clear();
  out.ends.reserve(items.size());
  for (const BatchItem& item : items) {
    // The next item's run rewinds the arena, so this item's result must be written to `texts`
    // within the same pass.
    auto r = session_run(session, *item.program, Datum::from_arena(*item.data));
    if (!r) {
      // `ends` has not grown for this item yet, so its size is the item's index.
      out.rejected.push_back({out.ends.size(), reason_of(r.error().error)});
    } else if (Result<void> written = append_batch_item_json_text(**r, out.texts); !written) {
      out.rejected.push_back({out.ends.size(), reason_of(written.error())});
    }
    // Failed items get an end as well; without it, the offsets of later items would no longer
    // match their indexes.
    out.ends.push_back(out.texts.size());
  }
}

std::vector<JsonValue> session_evaluate_batch(SessionState& session, std::span<const BatchItem> items) {
  SettledBatch settled;
  session_settle_batch(session, items, settled);
  std::vector<JsonValue> out;
  out.reserve(settled.size());
  // Rejections were added in item order, so their indexes rise and one cursor is enough to merge
  // them. In the example above it stays at 0 for item 0, matches at item 1, and is past the end
  // for item 2.
  size_t next_rejected = 0;
  for (size_t i = 0; i < settled.size(); ++i) {
    if (next_rejected < settled.rejected.size() && settled.rejected[next_rejected].index == i)
      out.push_back(settled_rejected_reason(std::move(settled.rejected[next_rejected++].reason)));
    else
      out.push_back(settled_fulfilled(std::string(settled.text(i))));
  }
  return out;
}

}  // namespace keldra
