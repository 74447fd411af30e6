// `in`, `starts_with` and `ends_with`: whether a text holds, begins or ends
// with another, byte for byte (for `in` also whether an array holds a value,
// under strict equality), answered with a static boolean; nothing is
// allocated. Flag rules are made of them, so each has its own node routine.
#include <algorithm>
#include <cstring>
#include <string>

#include "rules/engine/engine.h"
#include "rules/eval/node_routine.h"
#include "rules/operators/arguments.h"
#include "rules/operators/comparison/equality.h"
#include "rules/operators/string/text_result.h"
#include "rules/error/stack_error.h"
#include "value/byte_search.h"
#include "value/emit.h"
#include "value/text_form.h"

namespace keldra {

namespace {

// `value_to_text`, with a string's own bytes taken in place.
[[gnu::always_inline]] inline std::string_view text_of(const ArenaValue& value, Arena& arena) {
  return value.is_string() ? value.as_string() : value_to_text(value, arena);
}

// Whether an element of `haystack` equals `needle` under `===`, the
// elements compared in order up to the first equal one, after the whole
// length is charged.
[[gnu::always_inline]] inline EvalResult in_array(const ArenaValue& needle, const ArenaValue& haystack,
                                                  EvalContext& ctx, const EngineCore& engine) {
  KELDRA_TRY(charge_operations(ctx, haystack.array_size()));
  for (const ArenaValue& item : haystack.as_array()) {
    KELDRA_TRY_ASSIGN(const bool equal, values_equal(item, needle, true, engine.config, ctx));
    if (equal) return static_true();
  }
  return static_false();
}

// Whether `needle` occurs in `text`, after the text's byte cost is charged
// (the needle's length costs nothing).
[[gnu::noinline]] EvalResult in_text(std::string_view needle, std::string_view text, EvalContext& ctx) {
  KELDRA_TRY(charge_byte_cost(ctx, text.size()));
  if (needle.size() > text.size()) return static_false();
  if (needle.size() == text.size())
    return static_bool(needle.empty() || std::memcmp(needle.data(), text.data(), text.size()) == 0);
  return static_bool(contains_bytes(text, needle));
}

bool is_container(const ArenaValue& v) noexcept { return v.is_array() || v.is_object(); }

// `affix_test` when an argument is an array or an object, whose text can be
// far longer than the memory it takes (its parts may be shared): the texts
// are measured and the shorter length charged before any is made, an affix
// longer than the text is not made at all, and of a container's text only
// the end that the affix is compared with.
[[gnu::noinline]] EvalResult affix_test_measured(const ArenaValue& subject, const ArenaValue& affix_value,
                                                 EvalContext& ctx, Arena& arena, bool at_end) {
  std::string_view text;
  std::string_view affix;
  uint64_t text_bytes = 0;
  uint64_t affix_bytes = 0;
  if (is_container(subject)) {
    KELDRA_TRY_ASSIGN(text_bytes, container_text_bytes(subject));
  } else {
    text = text_of(subject, arena);
    text_bytes = text.size();
  }
  if (is_container(affix_value)) {
    KELDRA_TRY_ASSIGN(affix_bytes, container_text_bytes(affix_value));
  } else {
    affix = text_of(affix_value, arena);
    affix_bytes = affix.size();
  }
  KELDRA_TRY(charge_byte_cost(ctx, std::min(text_bytes, affix_bytes)));
  if (affix_bytes > text_bytes) return static_false();
  if (is_container(affix_value)) affix = value_to_text(affix_value, arena);
  if (is_container(subject)) {
    std::string end;
    if (!write_json_end(subject, affix.size(), at_end, end)) return unexpected(data_too_deep_for_stack_error());
    text = arena.copy_text(end);
  }
  return static_bool(has_affix(text, affix, at_end));
}

// `starts_with` (at_end false) and `ends_with` (true): the texts of both
// arguments, charged by the shorter one, then one comparison.
[[gnu::always_inline]] inline EvalResult affix_test(const CompiledNode* args, size_t argc, EvalContext& ctx,
                                                    const EngineCore& engine, Arena& arena, bool at_end) {
  if (argc < 2) [[unlikely]]
    return text_arguments_error();
  KELDRA_TRY_ASSIGN(const ArenaValue* subject, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* affix_value, eval_node(args[1], ctx, engine, arena));
  if (is_container(*subject) || is_container(*affix_value)) [[unlikely]]
    return affix_test_measured(*subject, *affix_value, ctx, arena, at_end);
  const std::string_view text = text_of(*subject, arena);
  const std::string_view affix = text_of(*affix_value, arena);
  KELDRA_TRY(charge_byte_cost(ctx, std::min(text.size(), affix.size())));
  return static_bool(has_affix(text, affix, at_end));
}

}  // namespace

// Fewer than two arguments answer false, unevaluated; a text haystack is
// searched only for a text needle, and any other haystack holds nothing.
KELDRA_ROUTINE_ENTRY(Standard, eval_in, In) {
  if (argc < 2) [[unlikely]]
    return static_false();
  KELDRA_TRY_ASSIGN(const ArenaValue* needle, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* haystack, eval_node(args[1], ctx, engine, arena));
  if (haystack->is_array()) return in_array(*needle, *haystack, ctx, engine);
  if (haystack->is_string() && needle->is_string()) return in_text(needle->as_string(), haystack->as_string(), ctx);
  return static_false();
}

KELDRA_ROUTINE_ENTRY(Standard, eval_starts_with, StartsWith) {
  return affix_test(args, argc, ctx, engine, arena, false);
}

KELDRA_ROUTINE_ENTRY(Standard, eval_ends_with, EndsWith) { return affix_test(args, argc, ctx, engine, arena, true); }

}  // namespace keldra
