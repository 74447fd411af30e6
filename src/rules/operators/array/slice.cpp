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

// The walk over positions of a sequence of n: from `lo` while below `hi`
// (forwards) or above it (backwards). A position is chosen when it lies in
// [0, n); only a start clamped to n lies outside.
struct Walk {
  int64_t lo;
  int64_t hi;
  int64_t step;
  int64_t n;

  // `take(p)` for each chosen position, in walk order. The walk ends where
  // the next position would overflow.
  template <class Take>
  void each(Take&& take) const {
    int64_t p = lo;
    while (step > 0 ? p < hi : p > hi) {
      if (p >= 0 && p < n) take(p);
      if (__builtin_add_overflow(p, step, &p)) break;
    }
  }

  size_t count() const {
    size_t c = 0;
    each([&c](int64_t) { ++c; });
    return c;
  }
};

// A negative position counts from the end (0 at the least), any other is
// capped at n.
int64_t resolve(int64_t i, int64_t n) noexcept { return i < 0 ? std::max<int64_t>(0, n + i) : std::min(i, n); }

Walk walk_of(std::optional<int64_t> start, std::optional<int64_t> end, int64_t step, int64_t n) noexcept {
  if (step > 0) return Walk{start ? resolve(*start, n) : 0, end ? resolve(*end, n) : n, step, n};
  // Backwards, -1 stands for the place before the first position, so that
  // position 0 can be chosen.
  const int64_t lo = start ? resolve(*start, n) : std::max<int64_t>(n - 1, 0);
  const int64_t hi = (!end || *end < -n) ? -1 : resolve(*end, n);
  return Walk{lo, hi, step, n};
}

EvalResult slice_array(std::span<const ArenaValue> items, const Walk& walk, EvalContext& ctx, Arena& arena) {
  if (walk.step == 1) {
    if (walk.lo >= walk.hi) return static_empty_array();
    return arena_cell(arena, ArenaValue::array(items.data() + walk.lo, static_cast<size_t>(walk.hi - walk.lo)));
  }
  const size_t c = walk.count();
  if (c == 0) return static_empty_array();
  KELDRA_TRY(charge_operations(ctx, c));
  ArenaValue* out = arena.alloc_array<ArenaValue>(c);
  size_t k = 0;
  walk.each([&](int64_t p) { out[k++] = items[static_cast<size_t>(p)]; });
  return arena_cell(arena, ArenaValue::array(out, c));
}

const ArenaValue* string_cell(Arena& arena, const char* data, size_t len) {
  if (len == 0) return static_empty_string();
  return arena_cell(arena, ArenaValue::string(data, len));
}

// An ASCII text: bytes are characters.
const ArenaValue* slice_ascii(std::string_view text, std::optional<int64_t> start, std::optional<int64_t> end,
                              int64_t step, Arena& arena) {
  const Walk walk = walk_of(start, end, step, static_cast<int64_t>(text.size()));
  if (step == 1) {
    if (walk.lo >= walk.hi) return static_empty_string();
    return string_cell(arena, text.data() + walk.lo, static_cast<size_t>(walk.hi - walk.lo));
  }
  const size_t c = walk.count();
  if (c == 0) return static_empty_string();
  char* out = arena.alloc_array<char>(c);
  size_t k = 0;
  walk.each([&](int64_t p) { out[k++] = text[static_cast<size_t>(p)]; });
  return string_cell(arena, out, c);
}

// Any other text, step 1: the characters are counted, and the two bounds
// found by walking lead bytes.
const ArenaValue* slice_text_run(std::string_view text, std::optional<int64_t> start, std::optional<int64_t> end,
                                 Arena& arena) {
  const Walk walk = walk_of(start, end, 1, static_cast<int64_t>(count_code_points(text)));
  if (walk.lo >= walk.hi) return static_empty_string();
  const size_t from = advance_code_points(text, 0, static_cast<uint64_t>(walk.lo));
  const size_t to = advance_code_points(text, from, static_cast<uint64_t>(walk.hi - walk.lo));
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
  const Walk walk = walk_of(start, end, step, static_cast<int64_t>(n));
  size_t bytes = 0;
  char scratch[4];
  walk.each([&](int64_t p) { bytes += encode_utf8(points[p], scratch); });
  if (bytes == 0) return static_empty_string();
  char* out = arena.alloc_array<char>(bytes);
  size_t k = 0;
  walk.each([&](int64_t p) { k += encode_utf8(points[p], out + k); });
  return string_cell(arena, out, bytes);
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
    return slice_array(items, walk_of(start, end, step, static_cast<int64_t>(items.size())), ctx, arena);
  }
  if (!value->is_string()) return invalid_arguments();
  const std::string_view text = value->as_string();
  KELDRA_TRY(charge_byte_cost(ctx, text.size()));
  if (is_ascii(text)) return slice_ascii(text, start, end, step, arena);
  if (step == 1) return slice_text_run(text, start, end, arena);
  return slice_text_stepped(text, start, end, step, arena);
}

}  // namespace keldra
