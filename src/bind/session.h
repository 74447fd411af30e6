// Sessions: many evaluations over one arena of the session's own, rewound at
// the start of every evaluation (and every batch item) instead of released,
// so a session whose calls need similar memory reaches a steady state. Each
// evaluation runs under the session's engine (configuration, custom
// operators, `ops_budget`), whichever engine compiled the rule.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bind/evaluate.h"
#include "rules/engine/engine.h"
#include "rules/eval/entries.h"
#include "rules/node/compiled_program.h"
#include "value/arena.h"
#include "value/json_value.h"
#include "value/value.h"

namespace keldra {

struct SessionState {
  explicit SessionState(std::shared_ptr<const EngineCore> e) noexcept : engine(std::move(e)) {}

  std::shared_ptr<const EngineCore> engine;
  Arena arena;  // no chunk until the first evaluation needs memory; no size limit
};

// One session evaluation: rewinds the arena, then evaluates the rule whose
// own program is `program` over `datum` with the session's engine and its
// budget. The result lives in the session arena until the next rewind. A
// failure carries `program` (the rule's own) for its locations, whichever
// program ran.
BindResult<const ArenaValue*> session_run(SessionState& session, const CompiledProgram& program, const Datum& datum);
// The same with the bare error, one word on success, for callers that know
// the program a failure belongs to.
Result<const ArenaValue*> session_step(SessionState& session, const CompiledProgram& program, const Datum& datum);

// The same for a general JSON datum that the caller has already converted
// into an arena of its own, with its object keys in ascending byte order as a
// JsonValue holds them (`data` must stay valid for the call). It reaches the
// session arena exactly as that JsonValue would, through the program's data
// projection and with the same allocations, so the session's allocated bytes
// come out the same.
BindResult<const ArenaValue*> session_run_converted(SessionState& session, const CompiledProgram& program,
                                                    const ArenaValue& data);

// The result as a JsonValue (sorted keys) or as compact JSON text (the
// value's own order).
BindResult<JsonValue> session_evaluate_value(SessionState& session, const CompiledProgram& program,
                                             const Datum& datum);
BindResult<std::string> session_evaluate_text(SessionState& session, const CompiledProgram& program,
                                              const Datum& datum);

// One pair of a batch: the rule's own program and the data's root value.
struct BatchItem {
  const CompiledProgram* program;
  const ArenaValue* data;
};

// Settled results: {"status":"fulfilled","value":TEXT} with the result's
// compact JSON text, or {"reason":STRUCTURED_ERROR,"status":"rejected"}.
JsonValue settled_fulfilled(std::string text);
JsonValue settled_rejected(const EvalError& error);
// The rejected object of a structured error already in its JSON form.
JsonValue settled_rejected_reason(JsonValue reason);

// A batch's settled items: the compact JSON texts of the fulfilled items'
// results back to back in `texts`, item i's ending at `ends[i]` (a
// rejected item's text is empty), and the structured error of every
// rejected item with its index, in index order. Kept by its owner between
// batches, so a steady stream of batches reuses its memory.
struct SettledBatch {
  struct Rejected {
    size_t index;
    JsonValue reason;
  };
  std::string texts;
  std::vector<size_t> ends;
  std::vector<Rejected> rejected;

  size_t size() const noexcept { return ends.size(); }
  std::string_view text(size_t i) const noexcept {
    const size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(texts).substr(from, ends[i] - from);
  }
};

// Evaluates every item in order, each after a rewind and with a fresh
// operation count, into `out` (emptied first); a failing item is rejected
// and the others still run. An empty batch leaves the arena as it was.
// Faults are not caught here.
void session_settle_batch(SessionState& session, std::span<const BatchItem> items, SettledBatch& out);
// The same, each item in its settled object.
std::vector<JsonValue> session_evaluate_batch(SessionState& session, std::span<const BatchItem> items);

}  // namespace keldra
