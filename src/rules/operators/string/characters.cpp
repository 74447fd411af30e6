#include "rules/operators/string/characters.h"

#include <algorithm>
#include <limits>

#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"
#include "rules/operators/string/text_result.h"
#include "value/byte_search.h"
#include "value/text_form.h"
#include "value/utf8.h"
#include "value/white_space.h"

namespace keldra {

namespace {

// How far a negative position counts back from the end; the smallest
// integer counts as the largest (no text is that long).
uint64_t magnitude(int64_t negative) {
  return negative == std::numeric_limits<int64_t>::min() ? uint64_t{std::numeric_limits<int64_t>::max()}
                                                         : static_cast<uint64_t>(-negative);
}

// The character positions s <= e of the cut in a text of `count` characters.
struct CharacterCut {
  uint64_t s;
  uint64_t e;
};
CharacterCut cut_positions(uint64_t count, int64_t start, std::optional<int64_t> length) {
  const uint64_t s =
      start < 0 ? count - std::min(count, magnitude(start)) : std::min(count, static_cast<uint64_t>(start));
  uint64_t e = count;
  if (length.has_value()) {
    e = *length < 0 ? std::max(s, count - std::min(count, magnitude(*length)))
                    : s + std::min(count - s, static_cast<uint64_t>(*length));  // s + length, capped at count
  }
  return {s, e};
}

// Byte offset of the character `back` characters before the end of `text`
// (0 when it has fewer): each step goes back to the previous byte that is no
// continuation byte, so the characters are those count_code_points counts.
size_t retreat_code_points(std::string_view text, uint64_t back) {
  size_t i = text.size();
  for (; back > 0 && i > 0; --back) {
    do {
      --i;
    } while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80);
  }
  return i;
}

// A `Lenient<Int>` argument: its whole number; none when the argument is
// absent or no whole number, which is no error.
std::optional<int64_t> lenient_int(const ArenaValue* value) {
  if (value == nullptr) return std::nullopt;
  const Expected<int64_t, WholeNumberFailure> n = whole_number(*value);
  if (!n.has_value()) return std::nullopt;
  return *n;
}

// A new array of `count` string pieces, charged `count` operations before
// its block is allocated; `piece(k)` gives piece k, in order.
template <class Piece>
EvalResult piece_array(size_t count, EvalContext& ctx, Arena& arena, Piece&& piece) {
  KELDRA_TRY(charge_operations(ctx, count));
  ArenaValue* items = arena.alloc_array<ArenaValue>(count);
  for (size_t k = 0; k < count; ++k) items[k] = ArenaValue::string(piece(k));
  return arena_cell(arena, ArenaValue::array(items, count));
}

// A non-empty text cut into its characters, one piece each. Only the last
// piece runs to the end of the text, so that every byte lands in a piece
// even when the bytes are no valid UTF-8.
EvalResult split_characters(std::string_view text, EvalContext& ctx, Arena& arena) {
  const size_t count = std::max<size_t>(count_code_points(text), 1);
  size_t at = 0;
  return piece_array(count, ctx, arena, [&](size_t k) {
    const size_t next = k + 1 == count ? text.size() : advance_code_points(text, at, 1);
    const std::string_view piece = text.substr(at, next - at);
    at = next;
    return piece;
  });
}

// A non-empty text cut at the leftmost non-overlapping occurrences of a
// non-empty separator: counted first, so that the pieces are charged before
// anything is allocated and their block is allocated once.
EvalResult split_at(std::string_view text, std::string_view separator, EvalContext& ctx, Arena& arena) {
  const ByteSearch search(separator);
  const size_t count = search.count(text) + 1;
  size_t at = 0;
  return piece_array(count, ctx, arena, [&](size_t k) {
    const size_t hit = k + 1 == count ? text.size() : search.find(text, at);
    const std::string_view piece = text.substr(at, hit - at);
    at = hit + separator.size();
    return piece;
  });
}

}  // namespace

TextCut substring_cut(std::string_view text, int64_t start, std::optional<int64_t> length) {
  if (is_ascii(text)) {
    const CharacterCut c = cut_positions(text.size(), start, length);
    return {static_cast<size_t>(c.s), static_cast<size_t>(c.e)};
  }
  if (start < 0 || (length.has_value() && *length < 0)) {
    // Counted; each end of the cut is found from the nearer end of the text.
    const size_t count = count_code_points(text);
    const CharacterCut c = cut_positions(count, start, length);
    const size_t begin =
        c.s <= count - c.s ? advance_code_points(text, 0, c.s) : retreat_code_points(text, count - c.s);
    const size_t end =
        c.e - c.s <= count - c.e ? advance_code_points(text, begin, c.e - c.s) : retreat_code_points(text, count - c.e);
    return {begin, std::max(begin, end)};
  }
  // Counting from the start needs no count: the walks stop at the end of
  // the text, where the positions would be capped.
  const size_t begin = advance_code_points(text, 0, static_cast<uint64_t>(start));
  const size_t end =
      length.has_value() ? advance_code_points(text, begin, static_cast<uint64_t>(*length)) : text.size();
  return {begin, end};
}

TextCut substring_cut_walked(std::string_view text, int64_t start, std::optional<int64_t> length) {
  const CharacterCut c = cut_positions(count_code_points(text), start, length);
  const size_t begin = advance_code_points(text, 0, c.s);
  return {begin, advance_code_points(text, begin, c.e - c.s)};
}

EvalResult eval_length(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc != 1) return text_arguments_error();
  KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[0], ctx, engine, arena));
  if (value->is_array()) return arena_integer(arena, static_cast<int64_t>(value->array_size()));
  if (!value->is_string()) return text_arguments_error();
  const std::string_view text = value->as_string();
  KELDRA_TRY(charge_byte_cost(ctx, text.size()));
  return arena_integer(arena, static_cast<int64_t>(count_code_points(text)));
}

EvalResult eval_substr(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc == 0) return static_empty_string();
  KELDRA_TRY_ASSIGN(const ArenaValue* subject, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* start, optional_argument(args, argc, 1, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* length, optional_argument(args, argc, 2, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::string_view text, charged_text(*subject, ctx, arena));
  const TextCut cut = substring_cut(text, lenient_int(start).value_or(0), lenient_int(length));
  return text_result(text.substr(cut.begin, cut.end - cut.begin), arena);
}

EvalResult eval_trim(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc < 1) return text_arguments_error();
  KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::string_view text, charged_text(*value, ctx, arena));
  return text_result(trim_white_space(text), arena);
}

EvalResult eval_split(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc < 2) return text_arguments_error();
  KELDRA_TRY_ASSIGN(const ArenaValue* subject, eval_node(args[0], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const ArenaValue* separator_value, eval_node(args[1], ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::string_view text, charged_text(*subject, ctx, arena));
  if (text.empty()) {
    // One empty piece, for every separator; nothing more is charged.
    ArenaValue* item = arena_cell(arena, *static_empty_string());
    return arena_cell(arena, ArenaValue::array(item, 1));
  }
  // The separator is not charged: a separator longer than the text cannot
  // occur in it, and is neither read (a container's text is measured only
  // as far as the text's length, and not made) nor prepared for the search;
  // a shorter one costs at most what the text was charged.
  const auto whole = [&](size_t) { return text; };
  std::string_view separator;
  if (separator_value->is_array() || separator_value->is_object() || separator_value->is_tensor()) {
    KELDRA_TRY_ASSIGN(const std::optional<uint64_t> separator_bytes,
                      container_text_bytes_within(*separator_value, text.size()));
    if (!separator_bytes) return piece_array(1, ctx, arena, whole);
    separator = value_to_text(*separator_value, arena);
  } else {
    separator = value_to_text(*separator_value, arena);
    if (separator.size() > text.size()) return piece_array(1, ctx, arena, whole);
  }
  if (separator.empty()) return split_characters(text, ctx, arena);
  return split_at(text, separator, ctx, arena);
}

}  // namespace keldra
