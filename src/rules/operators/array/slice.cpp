// `slice`: a run of positions cut out of an array or a text, from start up to
// end (exclusive), every step-th one, backwards for a negative step.
// Positions count items and characters (never bytes); negative ones count
// from the end.
//
// Step 1 never copies: the result points into the input. Other steps count
// what they choose before they allocate. A text costs one operation per 64
// bytes whatever the step; a stepped array one per chosen item.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"
#include "value/utf8.h"

namespace keldra {

namespace {

EvalResult invalid_arguments() { return unexpected(invalid_arguments_error("Invalid Arguments")); }

// Start, end or step: absent when not given or null, else a whole number in
// the signed 64-bit range; anything else fails with "NaN".
Result<std::optional<int64_t>> optional_position(const CompiledNode* args, size_t argc, size_t i, EvalContext& ctx,
                                                 const EngineCore& engine, Arena& arena) {
  KELDRA_TRY_ASSIGN(const ArenaValue* value, optional_argument(args, argc, i, ctx, engine, arena));
  if (value == nullptr || value->is_null()) return std::optional<int64_t>();
  const Expected<int64_t, WholeNumberFailure> whole = whole_number(*value);
  if (!whole.has_value()) return unexpected(invalid_arguments_error("NaN"));
  return std::optional<int64_t>(*whole);
}

// The positions a slice chooses from a sequence of n, in walk order: first,
// first + step, ..., `count` of them, all in [0, n).
struct Picks {
  int64_t first;
  int64_t step;
  size_t count;

  size_t at(size_t k) const noexcept { return static_cast<size_t>(first + static_cast<int64_t>(k) * step); }
};

// A negative position counts from the end (0 at the least), any other is
// capped at n.
int64_t resolve(int64_t i, int64_t n) noexcept { return i < 0 ? std::max<int64_t>(0, n + i) : std::min(i, n); }

// The walk from the resolved start while below the end (forwards) or above
// it (backwards), counted without walking. A walk ends where the next
// position would overflow; such a position lies past the end anyway.
Picks picks_of(std::optional<int64_t> start, std::optional<int64_t> end, int64_t step, int64_t n) noexcept {
  if (step > 0) {
    const int64_t lo = start ? resolve(*start, n) : 0;
    const int64_t hi = end ? resolve(*end, n) : n;
    if (lo >= hi) return Picks{lo, step, 0};
    return Picks{lo, step, static_cast<size_t>((static_cast<uint64_t>(hi - lo) - 1) / static_cast<uint64_t>(step) + 1)};
  }
  // Backwards, -1 stands for the place before the first position, so that
  // position 0 can be chosen; a start clamped to n chooses nothing there and
  // walks on.
  int64_t lo = start ? resolve(*start, n) : std::max<int64_t>(n - 1, 0);
  const int64_t hi = (!end || *end < -n) ? -1 : resolve(*end, n);
  if (lo >= n) lo += step;
  if (lo <= hi) return Picks{lo, step, 0};
  const uint64_t stride = uint64_t{0} - static_cast<uint64_t>(step);  // |step|, 2^63 included
  return Picks{lo, step, static_cast<size_t>((static_cast<uint64_t>(lo - hi) - 1) / stride + 1)};
}

EvalResult slice_array(std::span<const ArenaValue> items, const Picks& picks, EvalContext& ctx, Arena& arena) {
  if (picks.count == 0) return static_empty_array();
  if (picks.step == 1) return arena_cell(arena, ArenaValue::array(items.data() + picks.first, picks.count));
  KELDRA_TRY(charge_operations(ctx, picks.count));
  ArenaValue* out = arena.alloc_array<ArenaValue>(picks.count);
  for (size_t k = 0; k < picks.count; ++k) out[k] = items[picks.at(k)];
  return arena_cell(arena, ArenaValue::array(out, picks.count));
}

const ArenaValue* string_cell(Arena& arena, const char* data, size_t len) {
  if (len == 0) return static_empty_string();
  return arena_cell(arena, ArenaValue::string(data, len));
}

// An ASCII text: bytes are characters.
const ArenaValue* slice_ascii(std::string_view text, const Picks& picks, Arena& arena) {
  if (picks.step == 1) return string_cell(arena, text.data() + picks.first, picks.count);
  if (picks.count == 0) return static_empty_string();
  char* out = arena.alloc_array<char>(picks.count);
  if (picks.step == -1) {  // a reversal, in vector steps
    const char* last = text.data() + picks.first;
    std::reverse_copy(last + 1 - picks.count, last + 1, out);
  } else {
    for (size_t k = 0; k < picks.count; ++k) out[k] = text[picks.at(k)];
  }
  return string_cell(arena, out, picks.count);
}

// The byte offset `count` characters before the end of a text, found by
// stepping back over continuation bytes.
size_t retreat_code_points(std::string_view text, uint64_t count) noexcept {
  size_t i = text.size();
  while (count > 0 && i > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) --count;
  }
  return i;
}

// The byte offset of character `c` of a text of n characters, walked from
// whichever of `from` (character `from_c`) and the end is nearer.
size_t offset_of(std::string_view text, size_t n, size_t from, size_t from_c, size_t c) noexcept {
  if (c - from_c <= n - c) return advance_code_points(text, from, c - from_c);
  return retreat_code_points(text, n - c);
}

// Any other text, step 1: the characters are counted, and the two bounds
// found by walking lead bytes.
const ArenaValue* slice_text_run(std::string_view text, std::optional<int64_t> start, std::optional<int64_t> end,
                                 Arena& arena) {
  const size_t n = count_code_points(text);
  const Picks picks = picks_of(start, end, 1, static_cast<int64_t>(n));
  if (picks.count == 0) return static_empty_string();
  const size_t lo = static_cast<size_t>(picks.first);
  const size_t from = offset_of(text, n, 0, 0, lo);
  const size_t to = offset_of(text, n, from, lo, lo + picks.count);
  return string_cell(arena, text.data() + from, to - from);
}

// Any other text, another step: decoded once into code points, the chosen
// ones encoded again in walk order.
const ArenaValue* slice_text_stepped(std::string_view text, std::optional<int64_t> start, std::optional<int64_t> end,
                                     int64_t step, Arena& arena) {
  const size_t room = count_code_points(text);
  uint32_t* points = arena.alloc_array<uint32_t>(room);
  size_t n = 0;
  for (size_t i = 0; i < text.size() && n < room;) {
    uint32_t cp = 0;
    const size_t len = decode_utf8(text, i, cp);
    // Texts are valid UTF-8; a stray byte still advances and never reads on.
    points[n++] = len == 0 ? 0xFFFD : cp;
    i += len == 0 ? 1 : len;
  }
  const Picks picks = picks_of(start, end, step, static_cast<int64_t>(n));
  if (picks.count == 0) return static_empty_string();
  ArenaVec<char> out(arena, 4 * picks.count);
  char* p = out.extend(4 * picks.count);
  for (size_t k = 0; k < picks.count; ++k) p += encode_utf8(points[picks.at(k)], p);
  out.truncate(static_cast<size_t>(p - out.data()));
  out.shrink_to_fit();
  return string_cell(arena, out.data(), out.size());
}

}  // namespace

EvalResult eval_slice(KELDRA_ENTRY_PARAMS_Standard) {
  if (argc == 0) return invalid_arguments();
  KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[0], ctx, engine, arena));
  // Nothing after a null value is evaluated, so its errors are not raised.
  if (value->is_null()) return static_null();
  KELDRA_TRY_ASSIGN(const std::optional<int64_t> start, optional_position(args, argc, 1, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::optional<int64_t> end, optional_position(args, argc, 2, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::optional<int64_t> step_arg, optional_position(args, argc, 3, ctx, engine, arena));
  const int64_t step = step_arg.value_or(1);
  if (step == 0) return invalid_arguments();

  if (value->is_array()) {
    const std::span<const ArenaValue> items = value->as_array();
    return slice_array(items, picks_of(start, end, step, static_cast<int64_t>(items.size())), ctx, arena);
  }
  if (!value->is_string()) return invalid_arguments();
  const std::string_view text = value->as_string();
  KELDRA_TRY(charge_byte_cost(ctx, text.size()));
  if (is_ascii(text)) return slice_ascii(text, picks_of(start, end, step, static_cast<int64_t>(text.size())), arena);
  if (step == 1) return slice_text_run(text, start, end, arena);
  return slice_text_stepped(text, start, end, step, arena);
}

}  // namespace keldra
