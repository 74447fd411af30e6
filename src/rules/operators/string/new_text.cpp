// `cat`, `upper` and `lower`: the text operators that write new text into
// the arena (except `cat` of one value that is no array, which answers with
// that value's text itself).
#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"
#include "rules/operators/string/text_result.h"
#include "value/case_map.h"

namespace keldra {

namespace {

// Room reserved per argument of `cat`, enough for the usual short pieces.
constexpr size_t kReservePerArgument = 8;

// Appends the text of `value` to `out`, after its byte cost is charged.
Result<void> append_piece(const ArenaValue& value, ArenaText& out, EvalContext& ctx, Arena& arena) {
  KELDRA_TRY_ASSIGN(const std::string_view text, charged_text(value, ctx, arena));
  out.append(text);
  return {};
}

// Appends one argument of `cat`: an array's elements one level deep, each
// by its text, after the array's length is charged; any other value by its
// text.
Result<void> append_argument(const ArenaValue& value, ArenaText& out, EvalContext& ctx, Arena& arena) {
  if (!value.is_array()) return append_piece(value, out, ctx, arena);
  KELDRA_TRY(charge_operations(ctx, value.array_size()));
  for (const ArenaValue& item : value.as_array()) KELDRA_TRY(append_piece(item, out, ctx, arena));
  return {};
}

// The text that `join(out)` appends to a new buffer of `capacity` bytes.
// The buffer keeps no spare room, and on failure gives its bytes back while
// it is still the arena's newest block.
template <class Join>
EvalResult joined_text(Arena& arena, size_t capacity, Join&& join) {
  ArenaText out(arena, capacity);
  if (Result<void> joined = join(out); !joined.has_value()) {
    out.clear();
    out.shrink_to_fit();
    return forward_error(std::move(joined));
  }
  out.shrink_to_fit();
  return text_result(out.view(), arena);
}

EvalResult change_case_of(const CompiledNode* args, size_t argc, EvalContext& ctx, const EngineCore& engine,
                          Arena& arena, LetterCase to) {
  if (argc < 1) return text_arguments_error();
  KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::string_view text, charged_text(*value, ctx, arena));
  return text_result(change_case(text, to, arena), arena);
}

}  // namespace

// Each argument is evaluated, converted, charged and appended before the
// next one is evaluated.
EvalResult eval_concat(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc == 0) return static_empty_string();
  if (argc == 1) {
    KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[0], ctx, engine, arena));
    if (value->is_array()) {
      return joined_text(arena, kReservePerArgument,
                         [&](ArenaText& out) { return append_argument(*value, out, ctx, arena); });
    }
    KELDRA_TRY_ASSIGN(const std::string_view text, charged_text(*value, ctx, arena));
    return text_result(text, arena);
  }
  return joined_text(arena, argc * kReservePerArgument, [&](ArenaText& out) {
    return for_each_argument(args, argc, 0, ctx, engine, arena,
                             [&](const ArenaValue& value, size_t) { return append_argument(value, out, ctx, arena); });
  });
}

EvalResult eval_upper(KELDRA_ENTRY_PARAMS_Standard) {
  return change_case_of(args, argc, ctx, engine, arena, LetterCase::Upper);
}

EvalResult eval_lower(KELDRA_ENTRY_PARAMS_Standard) {
  return change_case_of(args, argc, ctx, engine, arena, LetterCase::Lower);
}

}  // namespace keldra
