// Argument readings that several operator groups share, named after the
// argument kinds of the operator table's strategy column. Each reading gives
// what it read, or why it could not: the operator decides what a reason
// means (ignored, a default, or which error with which message).
//
//   Opt<K>    optional_argument: the argument evaluated, or absent
//   Rest<K>   for_each_argument: the remaining arguments, one at a time
//   Str       charged_text: the value's text with its byte cost charged
//             (value_to_text and charge_byte_cost where the cost is
//             measured on another length)
//   whole numbers (Lenient<Int>, the integer kinds of the tensor operators,
//             the positions of `slice`): whole_number
//   Any       the evaluated value itself (eval_node); Lazy: the node itself
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "rules/arena/context/eval_context.h"
#include "rules/arena/value/lookup.h"
#include "rules/error/result.h"
#include "rules/eval/eval_node.h"
#include "value/arena.h"
#include "value/expected.h"
#include "value/value.h"

namespace keldra {

struct EngineCore;

// ---- optional and remaining arguments ----

// Argument `i` evaluated, or null (absent) when the call has fewer
// arguments. A failing evaluation is returned as it comes.
inline EvalResult optional_argument(const CompiledNode* args, size_t argc, size_t i, EvalContext& ctx,
                                    const EngineCore& engine, Arena& arena) {
  if (i >= argc) return nullptr;
  return eval_node(args[i], ctx, engine, arena);
}

// The arguments from `from` on, each evaluated and handed to
// `step(value, index)` (returning Result<void>) before the next one is
// evaluated. The first failure, of an evaluation or of `step`, is returned
// and no later argument is evaluated.
template <class Step>
[[nodiscard]] Result<void> for_each_argument(const CompiledNode* args, size_t argc, size_t from, EvalContext& ctx,
                                             const EngineCore& engine, Arena& arena, Step&& step) {
  for (size_t i = from; i < argc; ++i) {
    KELDRA_TRY_ASSIGN(const ArenaValue* value, eval_node(args[i], ctx, engine, arena));
    KELDRA_TRY(step(*value, i));
  }
  return {};
}

// ---- whole numbers ----

// Why a value is no whole number.
enum class WholeNumberFailure : uint8_t {
  NotANumber,  // any other kind: texts (also "3"), null, booleans, containers, date-times, ...
  NotWhole,    // a float with a fraction, NaN or an infinity
  OutOfRange,  // a whole float outside [-2^63, 2^63)
};

// The value as a signed 64-bit integer: an integer number as it is; a float
// when it is whole and within [-2^63, 2^63), converted exactly (-0.0 gives
// 0). Nothing else is converted, and no configuration is read.
Expected<int64_t, WholeNumberFailure> whole_number(const ArenaValue& value) noexcept;

// ---- texts ----

// The bytes that cost one operation when an operator works on a text.
inline constexpr size_t kBytesPerOperation = 64;

// The operations that working on a text of `bytes` bytes costs: bytes / 64,
// remainder dropped.
constexpr uint64_t byte_cost(size_t bytes) noexcept { return bytes / kBytesPerOperation; }

// The byte cost of working on a text of `bytes` bytes charged with
// `charge_operations`; below 64 bytes nothing is charged and the budget is
// not looked at.
[[nodiscard]] inline Result<void> charge_byte_cost(EvalContext& ctx, size_t bytes) noexcept {
  if (bytes < kBytesPerOperation) return {};
  return charge_operations(ctx, byte_cost(bytes));
}

// Whether `text` begins (at_end false) or ends (true) with `affix`, by bytes.
[[gnu::always_inline]] inline bool has_affix(std::string_view text, std::string_view affix, bool at_end) noexcept {
  if (affix.size() > text.size()) return false;
  const char* from = at_end ? text.data() + (text.size() - affix.size()) : text.data();
  return key_bytes_equal(from, affix.data(), affix.size());
}

// ---- data paths ----

// What looking up a path or key of `bytes` bytes costs beyond its node: its
// byte cost, since the lookup compares it with the keys it meets (keys that
// share a long prefix with it are each read to the prefix's end). Paths
// under 64 bytes cost nothing more.
[[nodiscard]] inline Result<void> charge_path_bytes(EvalContext& ctx, size_t bytes) noexcept {
  return charge_byte_cost(ctx, bytes);
}

// A `Str` argument: the value's text (`value_to_text`: a string's own
// bytes, null the empty text, other values their text forms), after its
// byte cost is charged. Fails when that charge passes the budget, and for
// an array or object nested too deep for the thread's stack.
[[nodiscard]] Result<std::string_view> charged_text(const ArenaValue& value, EvalContext& ctx, Arena& arena);

// The length of an array's or object's text (its JSON text; a tensor's, its
// JSON form's), measured without writing it: a container's parts may be
// shared, so its text can be far longer than the memory it takes. Fails when
// the thread's stack is too small for its nesting.
[[nodiscard]] Result<uint64_t> container_text_bytes(const ArenaValue& container);

// The length of the JSON text of an array, an object or a tensor when it
// is at most `limit` bytes, or none when it is longer, found with work that
// grows with `limit` and not with the value: the walk adds up a lower bound
// of the text (each string's bytes and its quotes, at least one byte for
// every other value) and stops once that passes `limit`, so that an
// operator that pays for a shorter text can tell whether a container's is
// longer without reading it. Fails when the thread's stack is too small for
// the nesting it walks.
[[nodiscard]] Result<std::optional<uint64_t>> container_text_bytes_within(const ArenaValue& value, uint64_t limit);

}  // namespace keldra
