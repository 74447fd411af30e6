// `in`, `starts_with` and `ends_with`: whether a text holds, begins or ends
// with another, byte for byte (for `in` also whether an array holds a value,
// under strict equality), answered with a static boolean; nothing is
// allocated. Flag rules are made of them, so each has its own node routine.
#include <algorithm>
#include <cstring>
#include <optional>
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

// Values whose text is measured before it is made: arrays and objects, whose
// text can be far longer than their memory (their parts may be shared), and
// tensors, whose text is their JSON form.
constexpr unsigned kMeasuredKinds = (1u << static_cast<unsigned>(ValueKind::Array)) |
                                    (1u << static_cast<unsigned>(ValueKind::Object)) |
                                    (1u << static_cast<unsigned>(ValueKind::Tensor));
bool is_measured(const ArenaValue& v) noexcept {
  return ((1u << static_cast<unsigned>(v.kind())) & kMeasuredKinds) != 0;
}

// From this bound on, two measured texts that are both longer are measured
// whole: in their distinct parts, which a value that holds one part many
// times keeps far below its text.
constexpr uint64_t kMeasureWholeFrom = uint64_t{1} << 20;

// `affix_test` when an argument is an array, an object or a tensor. A
// measured text is read no further than the shorter text's length: against
// a text at hand it is measured up to that text's length; when both are
// measured, up to bounds that double from 64 bytes until one is known (from
// 1 MB on, both whole), which reads at most four times what the shorter
// costs. That shorter length is charged before any text is made; an affix
// longer than the text is not made at all, and of a measured subject's text
// only the end that the affix is compared with.
[[gnu::noinline]] EvalResult affix_test_measured(const ArenaValue& subject, const ArenaValue& affix_value,
                                                 EvalContext& ctx, Arena& arena, bool at_end) {
  std::string_view text;
  std::string_view affix;
  std::optional<uint64_t> text_bytes;
  std::optional<uint64_t> affix_bytes;
  if (!is_measured(subject)) {
    text = text_of(subject, arena);
    text_bytes = text.size();
  }
  if (!is_measured(affix_value)) {
    affix = text_of(affix_value, arena);
    affix_bytes = affix.size();
  }
  for (uint64_t bound = kBytesPerOperation; !text_bytes && !affix_bytes; bound *= 2) {
    if (bound > kMeasureWholeFrom) {
      KELDRA_TRY_ASSIGN(text_bytes, container_text_bytes(subject));
      KELDRA_TRY_ASSIGN(affix_bytes, container_text_bytes(affix_value));
      break;
    }
    KELDRA_TRY_ASSIGN(text_bytes, container_text_bytes_within(subject, bound));
    KELDRA_TRY_ASSIGN(affix_bytes, container_text_bytes_within(affix_value, bound));
  }
  // One length is known; the other is measured up to it, or is longer.
  if (!affix_bytes) {
    KELDRA_TRY_ASSIGN(affix_bytes, container_text_bytes_within(affix_value, *text_bytes));
    KELDRA_TRY(charge_byte_cost(ctx, affix_bytes ? std::min(*text_bytes, *affix_bytes) : *text_bytes));
    if (!affix_bytes) return static_false();
  } else if (!text_bytes) {
    KELDRA_TRY_ASSIGN(text_bytes, container_text_bytes_within(subject, *affix_bytes));
    KELDRA_TRY(charge_byte_cost(ctx, text_bytes ? std::min(*text_bytes, *affix_bytes) : *affix_bytes));
  } else {
    KELDRA_TRY(charge_byte_cost(ctx, std::min(*text_bytes, *affix_bytes)));
  }
  if (text_bytes && *affix_bytes > *text_bytes) return static_false();
  if (is_measured(affix_value)) affix = value_to_text(affix_value, arena);
  if (is_measured(subject)) {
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
  if (is_measured(*subject) || is_measured(*affix_value)) [[unlikely]]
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
