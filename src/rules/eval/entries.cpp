/*
 * Runs one compiled rule over one datum and turns the result into a JSON value or JSON text.
 * evaluate_program is the shared path: it picks the program, counts the entry when the engine has
 * custom operators, places the datum in the arena, evaluates the root and completes a failure's
 * location. The entries at the end wrap that call and measure its result before converting it. The
 * arena comes from the caller and backs the result, so conversion must come before the next
 * rewind.
 */
#include "rules/eval/entries.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "rules/error/stack_error.h"
#include "rules/eval/eval_node.h"
#include "rules/eval/program_cache.h"
#include "rules/projection.h"
#include "value/emit.h"
#include "value/json_bridge.h"
#include "value/parser.h"
#include "value/written_size.h"

namespace keldra {

// ---- recursion guard ----

namespace {
// One count serves all engines on the thread: each compares it with its own limit, so an entry
// nested in another engine's run counts too.
thread_local uint32_t t_evaluation_nesting = 0;
}  // namespace

uint32_t evaluation_nesting() noexcept { return t_evaluation_nesting; }

void RecursionGuard::leave() noexcept {
  // A store of the count seen on entry, not a decrement: whatever happened
  // inside, the thread is back where it was.
  t_evaluation_nesting = saved_;
}

Result<void> RecursionGuard::enter(const EngineCore& engine) {
  const uint32_t count = t_evaluation_nesting;
  const uint32_t limit = engine.config.max_recursion_depth;
  // With a limit of 2, counts 0 and 1 pass and a third nested entry fails; a limit of 0 refuses
  // every entry. Past this test count is below limit, so count + 1 cannot wrap.
  if (count >= limit) {
    // A uint32_t has at most 10 digits, so to_chars always fits and its error code needs no check.
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, limit).ptr;
    std::string message = "max recursion depth exceeded (";
    message.append(digits, end);
    message.push_back(')');
    return unexpected(configuration_error(std::move(message)));
  }
  // Reached only on success: a refused guard keeps entered_ false, so its destructor leaves the
  // thread's count alone.
  saved_ = count;
  entered_ = true;
  t_evaluation_nesting = count + 1;
  return {};
}

// ---- the common steps ----

const CompiledProgram& choose_cached_program(const CompiledProgram& program, const EngineCore& engine) {
  ProgramCache* cache = program.cache.get();
  // An engine with another id but the cache's home fingerprint runs the rule's own program without
  // a lookup. The same program is the fallback when the lookup gives null.
  if (cache != nullptr && program.engine_id != engine.engine_id && cache->home_fingerprint != engine.config_fingerprint) {
    if (const CompiledProgram* p = program_for_engine(*cache, engine)) return *p;
  }
  return program;
}

namespace {

Result<ArenaValue> read_text(std::string_view text, Arena& arena) {
  auto parsed = parse_json_arena(text, arena);
  if (!parsed.has_value()) return unexpected(parse_error(json_parse_error_text(parsed.error())));
  return parsed.value();
}

// A general JSON value in the arena; strings and keys stay borrowed from it.
// The one place where a program's data projection applies: a program of
// the evaluating engine imports only what its projection keeps.
Result<ArenaValue> import_json(const CompiledProgram& program, const EngineCore& engine, const JsonValue& value,
                               Arena& arena) {
  StackWatch watch;
  const ArenaValue imported = program.engine_id == engine.engine_id
                                  ? import_projected_data(program_projection(program), value, arena, watch)
                                  : json_value_to_arena(value, arena, watch);
  // The walk reports a lack of stack through `watch`, not through its return value, so `imported`
  // may be used only after this check.
  KELDRA_TRY(data_fit_stack(watch));
  return imported;
}

Result<ArenaValue> import_datum(const CompiledProgram& program, const EngineCore& engine, const Datum& datum,
                                Arena& arena) {
  switch (datum.form) {
    case Datum::Form::Json:
      // A string holding {"a":1} becomes an object here, and a plain string must carry its own
      // JSON quotes. Text read this way is imported whole, without the projection.
      if (datum.json->is_string()) return read_text(datum.json->as_string(), arena);
      return import_json(program, engine, *datum.json, arena);
    case Datum::Form::Text:
      return read_text(datum.text, arena);
    case Datum::Form::Arena:
      break;
  }
  return *datum.value;
}

}  // namespace

Result<RunOutcome> evaluate_program(const EngineCore& engine, const CompiledProgram& rule_program, const Datum& datum,
                                    Arena& arena, const RunOptions& options) {
  // Everything below uses `program`, not `rule_program`: the projection, root and fallback
  // operator must all come from the one that runs.
  const CompiledProgram& program = choose_program(rule_program, engine);

  // Declared outside the condition so that it lasts until the return, covering import and
  // evaluation. Callers convert the result after it has left.
  RecursionGuard guard;
  if (!engine.custom_operators.operators.empty()) KELDRA_TRY(guard.enter(engine));

  // A DataHandle's value, the commonest datum, is copied as it is.
  const ArenaValue* root_data;
  if (datum.form == Datum::Form::Arena) [[likely]] {
    root_data = arena_cell(arena, *datum.value);
  } else {
    KELDRA_TRY_ASSIGN(const ArenaValue data, import_datum(program, engine, datum, arena));
    // `data` ends with this block while the context keeps a pointer to the root data, so the value
    // needs a cell in the arena.
    root_data = arena_cell(arena, data);
  }

  EvalContext ctx(root_data, options.budget, program.track_frames != 0);
  ctx.tracer = options.tracer;
  EvalResult r = eval_node(program.root, ctx, engine, arena);
  if (!r.has_value())
    return unexpected(error_with_location(std::move(r).error(), std::move(ctx.error_node_ids), program.fallback_operator));
  return RunOutcome{*r, ctx.op_count, &program};
}

// ---- the four entries ----

EvalError result_too_long_error() {
  // Built on first use and kept until the process ends, which is what lets the error borrow the
  // text.
  static const std::string text =
      "the result's text would be longer than " + std::to_string(kMaxResultTextBytes) + " bytes";
  return configuration_error(ErrorText::borrowed(text));
}

EvalError result_too_many_values_error() {
  static const std::string text = "the result would hold more than " + std::to_string(kMaxResultValues) + " values";
  return configuration_error(ErrorText::borrowed(text));
}

Result<JsonValue> result_json_value(const ArenaValue& result) {
  // The value limit has a verdict and message of its own; too many bytes falls to the default
  // case.
  switch (check_written_size(result, WrittenForm::Converted, {kMaxResultTextBytes, kMaxResultValues})) {
    case SizeVerdict::Within: break;
    case SizeVerdict::StackExhausted: return unexpected(data_too_deep_for_stack_error());
    case SizeVerdict::TooMany: return unexpected(result_too_many_values_error());
    default: return unexpected(result_too_long_error());
  }
  // The conversion is a second walk, watched separately from the measuring; if it runs short of
  // stack, the partial `out` is dropped.
  StackWatch watch;
  JsonValue out = arena_to_json_value(result, watch);
  KELDRA_TRY(data_fit_stack(watch));
  return out;
}

EvalError batch_too_long_error() {
  static const std::string text =
      "the batch's text would be longer than " + std::to_string(kMaxResultTextBytes) + " bytes";
  return configuration_error(ErrorText::borrowed(text));
}

namespace {

// Appends the text of `result`, measured to be within the limit, to `out`.
Result<void> append_measured_json_text(const ArenaValue& result, std::string& out) {
  // write_json may fail after appending part of the text, so the old length is kept to cut `out`
  // back to.
  const size_t start = out.size();
  if (!write_json(result, out)) {
    out.resize(start);
    return unexpected(data_too_deep_for_stack_error());
  }
  return {};
}

}  // namespace

Result<void> append_result_json_text(const ArenaValue& result, std::string& out) {
  // Only this result is measured; what `out` already holds does not count towards the limit.
  switch (check_written_size(result, WrittenForm::Text, {.bytes = kMaxResultTextBytes})) {
    case SizeVerdict::Within: return append_measured_json_text(result, out);
    case SizeVerdict::StackExhausted: return unexpected(data_too_deep_for_stack_error());
    default: return unexpected(result_too_long_error());
  }
}

Result<void> append_batch_item_json_text(const ArenaValue& result, std::string& texts) {
  // Clamped so that the subtraction below cannot wrap: texts already past the limit leave room for
  // 0 bytes.
  const uint64_t used = std::min<uint64_t>(texts.size(), kMaxResultTextBytes);
  if (used == 0) return append_result_json_text(result, texts);
  // With a limit of 268435456 and 268435000 bytes used, 456 remain: a 500-byte item fails here,
  // passes the second measuring against the full limit, and so gets the batch error.
  switch (check_written_size(result, WrittenForm::Text, {.bytes = kMaxResultTextBytes - used})) {
    case SizeVerdict::Within: return append_measured_json_text(result, texts);
    case SizeVerdict::StackExhausted: return unexpected(data_too_deep_for_stack_error());
    default: break;
  }
  // Past the batch's room: the item may be past the limit of any result.
  if (check_written_size(result, WrittenForm::Text, {.bytes = kMaxResultTextBytes}) != SizeVerdict::Within)
    return unexpected(result_too_long_error());
  return unexpected(batch_too_long_error());
}

Result<std::string> result_json_text(const ArenaValue& result) {
  std::string out;
  KELDRA_TRY(append_result_json_text(result, out));
  return out;
}

Result<JsonValue> eval_entry_value(const EngineCore& engine, const CompiledProgram& program, const JsonValue& datum,
                                   Arena& arena) {
  KELDRA_TRY_ASSIGN(const RunOutcome out,
                    evaluate_program(engine, program, Datum::from_json(datum), arena, {engine_budget(engine), nullptr}));
  return result_json_value(*out.value);
}

Result<TextResult> eval_entry_text(const EngineCore& engine, const CompiledProgram& program, const JsonValue& datum,
                                   Arena& arena, uint64_t budget) {
  KELDRA_TRY_ASSIGN(const RunOutcome out,
                    evaluate_program(engine, program, Datum::from_json(datum), arena, {budget, nullptr}));
  KELDRA_TRY_ASSIGN(std::string text, result_json_text(*out.value));
  // The count leaves as a double, which is exact up to 2^53.
  return TextResult{std::move(text), static_cast<double>(out.ops)};
}

Result<JsonValue> eval_entry_session_value(const EngineCore& engine, const CompiledProgram& program,
                                           const JsonValue& datum, Arena& session_arena) {
  // Must precede the run, which puts its data in this arena. Pointers an earlier run left into it
  // are void from here on.
  session_arena.rewind();
  return eval_entry_value(engine, program, datum, session_arena);
}

Result<std::string> eval_entry_session_text(const EngineCore& engine, const CompiledProgram& program,
                                            const JsonValue& datum, Arena& session_arena) {
  session_arena.rewind();
  KELDRA_TRY_ASSIGN(const RunOutcome out, evaluate_program(engine, program, Datum::from_json(datum), session_arena,
                                                           {engine_budget(engine), nullptr}));
  // The text is written to a string of its own, so it outlives the session's next rewind.
  return result_json_text(*out.value);
}

}  // namespace keldra
