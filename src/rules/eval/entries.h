// Evaluation entries: one compiled rule over one datum.
//
// Every entry takes the same steps: choose the program (the rule's own, or
// the one its ProgramCache holds for the evaluating engine's configuration),
// enter the per-thread recursion guard when the engine has custom operators,
// bring the datum into the arena, set up the context, evaluate the root,
// complete a failure's node path and operator name, leave the guard, and
// convert the result. The entries differ in the arena they use (and whether
// they rewind it first), where the budget comes from and the result's form.
//
// Failures come back as the finished EvalError; the host layer turns it into
// its own error, with the rule's own program for locations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/context/tracer.h"
#include "rules/engine/engine.h"
#include "rules/error/result.h"
#include "rules/node/compiled_program.h"
#include "value/arena.h"
#include "value/json_value.h"
#include "value/value.h"

namespace keldra {

// ---- recursion guard ----

// Evaluation entries active on this thread that passed the guard.
uint32_t evaluation_nesting() noexcept;

// Held by an entry while it runs; leaving by any path (an unwinding
// allocation failure included) puts the thread's count back to what it was.
class RecursionGuard {
 public:
  RecursionGuard() noexcept = default;
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
  ~RecursionGuard() {
    if (entered_) leave();
  }

  // Counts this entry when fewer than the engine's `max_recursion_depth`
  // are active on the thread; otherwise fails with ConfigurationError
  // "max recursion depth exceeded (N)" and changes nothing.
  [[nodiscard]] Result<void> enter(const EngineCore& engine);

 private:
  void leave() noexcept;

  uint32_t saved_ = 0;
  bool entered_ = false;
};

// ---- the common steps ----

// The budget of an entry that takes none: the configuration's `ops_budget`, else none.
inline uint64_t engine_budget(const EngineCore& engine) noexcept {
  return engine.config.ops_budget ? *engine.config.ops_budget : kNoBudget;
}

// The program `engine` runs for a rule whose own program is `program`, when
// that is not the rule's own: one from its ProgramCache.
const CompiledProgram& choose_cached_program(const CompiledProgram& program, const EngineCore& engine);

// The program `engine` runs for a rule whose own program is `program`: its
// own for the engine that compiled it and for a rule without a cache.
inline const CompiledProgram& choose_program(const CompiledProgram& program, const EngineCore& engine) {
  if (program.cache == nullptr || program.engine_id == engine.engine_id) [[likely]]
    return program;
  return choose_cached_program(program, engine);
}

// The datum as it reaches the engine.
struct Datum {
  enum class Form : uint8_t {
    Json,   // a general JSON value; a JSON string stands for JSON text
    Text,   // JSON text
    Arena,  // a value already in an arena (a DataHandle's), imported as it is
  };
  Form form;
  const JsonValue* json = nullptr;
  std::string_view text;
  const ArenaValue* value = nullptr;

  static Datum from_json(const JsonValue& v) noexcept { return {Form::Json, &v, {}, nullptr}; }
  static Datum from_text(std::string_view t) noexcept { return {Form::Text, nullptr, t, nullptr}; }
  static Datum from_arena(const ArenaValue& v) noexcept { return {Form::Arena, nullptr, {}, &v}; }
};

struct RunOptions {
  uint64_t budget = kNoBudget;
  // Set only by traced evaluation: every non-literal node is recorded,
  // nothing is memoised and throws inside `try` carry their value.
  TraceRecorder* tracer = nullptr;
};

struct RunOutcome {
  const ArenaValue* value;  // in the arena, static, or borrowing the datum or the program
  uint64_t ops;             // operations charged
  // The program that ran (the rule's own or one from its cache): the
  // result may borrow its literals and keys.
  const CompiledProgram* program;
};

// The common steps without a result conversion. The result lives in `arena`
// and the programs; the datum is borrowed for the call.
Result<RunOutcome> evaluate_program(const EngineCore& engine, const CompiledProgram& program, const Datum& datum,
                                    Arena& arena, const RunOptions& options);

// The longest JSON text written for a result, and the most bytes of strings
// made for a result's JavaScript value: 256 MiB, under the longest string V8
// makes. A result's parts may be shared, so its text can be far longer than
// the memory it takes: it is measured before anything is written. The fuzz
// build lowers it (KELDRA_RESULT_TEXT_LIMIT), so that a run that makes a
// text up to the limit stays short.
#ifdef KELDRA_RESULT_TEXT_LIMIT
inline constexpr uint64_t kMaxResultTextBytes = KELDRA_RESULT_TEXT_LIMIT;
#else
inline constexpr uint64_t kMaxResultTextBytes = 268435456;
#endif

// The most values (containers, elements and members alike) that a value
// leaving the engine as a host's value may hold.
inline constexpr uint64_t kMaxResultValues = 1000000;

// ConfigurationError "the result's text would be longer than 268435456
// bytes", the same on every road that writes or converts a result.
EvalError result_too_long_error();

// ConfigurationError "the result would hold more than 1000000 values": a
// result's JsonValue holds at most kMaxResultValues values, as its
// JavaScript value does.
EvalError result_too_many_values_error();

// The result of an evaluation as a JsonValue, and as compact JSON text;
// failing when the thread's stack is too small for the value's nesting.
// Both are measured first: the value is refused when it would hold more
// than kMaxResultValues values or its strings and keys would pass
// kMaxResultTextBytes, the text when it would pass kMaxResultTextBytes.
Result<JsonValue> result_json_value(const ArenaValue& result);
Result<std::string> result_json_text(const ArenaValue& result);
// The same text appended to `out`; nothing is appended when it fails.
Result<void> append_result_json_text(const ArenaValue& result, std::string& out);

// ConfigurationError "the batch's text would be longer than 268435456
// bytes": the texts of one batch's items together keep within
// kMaxResultTextBytes too, as they leave in one string, so that many items
// each under the limit cannot add up past it.
EvalError batch_too_long_error();
// The text of one item of a batch appended to the batch's `texts`: refused
// as append_result_json_text refuses it, and with batch_too_long_error()
// when it would take `texts` past kMaxResultTextBytes.
Result<void> append_batch_item_json_text(const ArenaValue& result, std::string& texts);

// ---- the four entries ----

// Session entries: the session's arena is rewound first; the budget is the
// engine's.
Result<JsonValue> eval_entry_session_value(const EngineCore& engine, const CompiledProgram& program,
                                           const JsonValue& datum, Arena& session_arena);
Result<std::string> eval_entry_session_text(const EngineCore& engine, const CompiledProgram& program,
                                            const JsonValue& datum, Arena& session_arena);

// Entries over the caller's arena, which they never rewind.
Result<JsonValue> eval_entry_value(const EngineCore& engine, const CompiledProgram& program, const JsonValue& datum,
                                   Arena& arena);

struct TextResult {
  std::string json;
  double ops;  // operations charged
};
// `budget`: kNoBudget for none.
Result<TextResult> eval_entry_text(const EngineCore& engine, const CompiledProgram& program, const JsonValue& datum,
                                   Arena& arena, uint64_t budget);

}  // namespace keldra
