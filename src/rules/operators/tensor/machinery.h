// What the twenty tensor operators share: the entry frame, the argument
// kinds of their strategy texts with their conversions and messages, the
// construction of tensor values in the arena, shape arithmetic, the element
// cap, the budget charges, the element rule of `full`, element fills and
// block copies. Every function here keeps no state; what it allocates lives
// in the evaluation arena. Errors are made with an empty node path and no
// operator name (the evaluator adds both as they leave the operator's node);
// a `TensorError` always leaves as a Custom error (`error_from_tensor_error`)
// whose text is the tensor error's own.
//
// An entry, in the frame's order (arity, every argument node evaluated, the
// conversions in argument order, one core call):
//
//   EvalResult eval_tensor_cast(KELDRA_ENTRY_PARAMS_Standard) {
//     KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorCast, args, argc, ctx, engine, arena));
//     KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
//     KELDRA_TRY_ASSIGN(const DType target, dtype_arg_from_value(a[1]));
//     return tensor_cast_core(TensorOpEnv{ctx, engine, arena}, t, target);
//   }
//
// An optional last argument is converted only when `a.present(i)` (a given
// null is present; KELDRA_TRY_ASSIGN is several statements, so brace it
// under the `if`); a lazy one (the dtype of `tensor`) reaches the core as its
// node, unevaluated.
//
// A core then makes its checks, charges once with `charge_operations`
// (before it allocates anything that grows with its input), refuses f16 and
// bf16 where it computes with elements (`visit_computed_dtype` dispatches
// the element type and refuses them in one step), builds its storage and
// wraps it (`make_tensor_value`).
//
// A tensor without elements may still have huge dimensions ([10^12, 0] costs
// its rank to make). A core must not do work per position it has not
// charged for: copy loops that move no bytes are skipped (`copy_blocks`),
// and values made per position are charged (`nested_array_count`).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "rules/arena/context/eval_context.h"
#include "rules/engine/operators.h"
#include "rules/error/result.h"
#include "rules/eval/eval_node.h"
#include "value/arena.h"
#include "value/tensor.h"
#include "value/tensor_convert.h"
#include "value/value.h"

namespace keldra {

static_assert(std::endian::native == std::endian::little, "tensor elements are stored little-endian");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<float>::is_iec559);

struct EngineCore;

// ---- the entry frame ----

// What an entry hands its core: the evaluation's context (charges), engine
// and arena (results). Held only for the core call.
struct TensorOpEnv {
  EvalContext& ctx;
  const EngineCore& engine;
  Arena& arena;
};

// The evaluated arguments of one call. An optional argument is present when
// the call has its node, whatever its value: a given null is present.
struct TensorArgs {
  static constexpr size_t kMaxArgs = 4;  // the most any tensor operator takes

  const ArenaValue* values[kMaxArgs] = {};
  size_t count = 0;  // argument nodes the call has (evaluated or not)

  bool present(size_t i) const noexcept { return i < count; }
  // An evaluated argument's value.
  const ArenaValue& operator[](size_t i) const noexcept { return *values[i]; }
};

// The first half of every tensor entry. The count is held against the
// operator's arity from the operator table before anything else: below the
// minimum "missing argument", above the maximum "too many arguments", with
// nothing evaluated or charged. Then the argument nodes are evaluated in
// order with `eval_node`, each completely before the next, stopping at the
// first failure, which is returned as it came. Only the first `evaluate`
// nodes are evaluated (`tensor` leaves its lazy dtype node to its core).
[[nodiscard]] Result<TensorArgs> eval_tensor_args(OperatorId op, const CompiledNode* args, size_t argc,
                                                  EvalContext& ctx, const EngineCore& engine, Arena& arena,
                                                  size_t evaluate = TensorArgs::kMaxArgs);

// ---- argument kinds ----
//
// Messages (InvalidArguments, fixed texts):
//   TensorArg  "expected a tensor"; an object is decoded (its TensorError as Custom)
//   ShapeArg   "shape must be an array of non-negative integers" (neither number nor array)
//   DTypeArg   "dtype must be a string"; an unknown name is Custom UnknownDType
//   I64List    "expected an array of integers"
//   the whole-number rule (ShapeArg, I64Arg, UsizeArg, I64List elements):
//              "expected a whole number", "integer out of range"
//   ShapeArg, UsizeArg: "expected a non-negative integer"
//   F64Arg     "expected a number"
//
// What they charge is what they read whose size the data controls, before
// they read it (on top of the node's one operation):
//   - a list (ShapeArg, I64List, a form's "shape", the tensors of `stack`
//     and `concat`): nothing up to kMaxTensorRank items, which is a constant
//     bound; a longer one its items' bytes (`charge_list_items`);
//   - the object form of a tensor: its data text by its bytes, one
//     operation per 64 (nothing under 64), before a character of it is
//     read, whether it is decoded (TensorArg) or only checked (TensorHeader,
//     for `shape` and `dtype`, which store nothing). `tensor` charges its
//     element count instead, never less, before it decodes.
// A charge that passes the budget fails before the read.

// Reading a list of `items` values: the first kMaxTensorRank are free,
// the rest charged by their bytes (sizeof(ArenaValue) each, one operation
// per 64), before any is read.
[[nodiscard]] Result<void> charge_long_list(EvalContext& ctx, uint64_t items) noexcept;
[[nodiscard]] inline Result<void> charge_list_items(EvalContext& ctx, uint64_t items) noexcept {
  if (items <= kMaxTensorRank) [[likely]] return {};
  return charge_long_list(ctx, items);
}

// An object form read apart from its data's characters (`tensor_form_of`),
// its "shape" list charged first: the form's failures up to the data's
// length as Custom errors.
[[nodiscard]] Result<TensorForm> charged_tensor_form(const ArenaValue& v, EvalContext& ctx, Arena& arena);

// A tensor value's view (shape and bytes shared, nothing copied), or an
// object in the {"tensor": {...}} form decoded into the arena once its data
// text is charged.
[[nodiscard]] Result<TensorView> tensor_arg_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena);

// What `shape` and `dtype` read of a tensor: its dimensions and element type.
struct TensorHeader {
  std::span<const uint64_t> dims;
  DType dtype;
};
// The TensorArg conversion without the elements: the same results, errors
// and charges, but a form's data is only checked (every failure its
// decoding would report), never stored.
[[nodiscard]] Result<TensorHeader> tensor_header_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena);

// A number n (the shape [n], one arena cell) or an array of whole numbers
// >= 0, in the arena; every dimension below 2^63. No limit on the rank or
// the product: the cores check those.
[[nodiscard]] Result<std::span<const uint64_t>> shape_arg_from_value(const ArenaValue& v, EvalContext& ctx,
                                                                     Arena& arena);
// One of the 13 element type names, ASCII case ignored, nothing trimmed.
[[nodiscard]] Result<DType> dtype_arg_from_value(const ArenaValue& v);
// A whole number in [-2^63, 2^63): an integer as it is, a whole float exactly.
[[nodiscard]] Result<int64_t> i64_arg_from_value(const ArenaValue& v);
// A whole number in [0, 2^63).
[[nodiscard]] Result<uint64_t> usize_arg_from_value(const ArenaValue& v);
// An array of whole numbers (signs kept), in the arena; the caller may
// rewrite the list in place.
[[nodiscard]] Result<std::span<int64_t>> i64_list_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena);
// Any number as a double (an integer rounded to the nearest; NaN and the
// infinities as they are). No numeric coercion: texts, booleans and null fail.
[[nodiscard]] Result<double> f64_arg_from_value(const ArenaValue& v);

// ---- errors ----

// A TensorError as the Custom error that leaves a tensor operator.
inline Unexpected<EvalError> tensor_failure(TensorError e) { return unexpected(error_from_tensor_error(std::move(e))); }
// "dtype <name> is not supported by this conversion".
inline Unexpected<EvalError> unsupported_dtype(DType t) { return tensor_failure(TensorError::unsupported_dtype(t)); }
// "element <index> is not representable as <dtype>".
inline Unexpected<EvalError> element_error(uint64_t index, DType t) {
  return tensor_failure(TensorError::element(index, t));
}

// ---- tensor values ----

// A new tensor value whose view is a copy of `view` (shape and bytes shared).
const ArenaValue* tensor_value_of(const TensorView& view, Arena& arena);
// A tensor value over `dims` and `data` (both referred to, not copied) after
// every check of `tensor_view_from_bytes`: rank, overflow, exact length,
// alignment, the bool payload.
[[nodiscard]] Result<const ArenaValue*> tensor_value_from_raw(DType t, std::span<const uint64_t> dims,
                                                              const uint8_t* data, uint64_t byte_len, Arena& arena);
// The same for storage a core made and filled itself (aligned for `t`, bool
// bytes 0 or 1 by construction): only the shape against `count` elements
// (RankTooHigh, ShapeOverflow, LengthMismatch).
[[nodiscard]] Result<const ArenaValue*> make_tensor_value(DType t, std::span<const uint64_t> dims, const uint8_t* data,
                                                          uint64_t count, Arena& arena);
// Storage for a tensor of `t` and `dims`, aligned to the element size and
// left uninitialised, for a core that writes every byte: RankTooHigh or
// ShapeOverflow as `tensor_alloc_zeroed` gives them. No block for 0 bytes.
[[nodiscard]] Result<TensorBuffer> tensor_alloc_uninit(DType t, std::span<const uint64_t> dims, Arena& arena);

// ---- element types ----

// f16 and bf16 are only ever moved, never computed with.
constexpr bool is_half_dtype(DType t) noexcept { return t == DType::F16 || t == DType::BF16; }

// The C++ type of an element type's storage (bool elements are bytes).
template <DType D>
struct ElementStorage;
// clang-format off
template <> struct ElementStorage<DType::Bool> { using type = uint8_t; };
template <> struct ElementStorage<DType::I8> { using type = int8_t; };
template <> struct ElementStorage<DType::U8> { using type = uint8_t; };
template <> struct ElementStorage<DType::I16> { using type = int16_t; };
template <> struct ElementStorage<DType::U16> { using type = uint16_t; };
template <> struct ElementStorage<DType::I32> { using type = int32_t; };
template <> struct ElementStorage<DType::U32> { using type = uint32_t; };
template <> struct ElementStorage<DType::I64> { using type = int64_t; };
template <> struct ElementStorage<DType::U64> { using type = uint64_t; };
template <> struct ElementStorage<DType::F32> { using type = float; };
template <> struct ElementStorage<DType::F64> { using type = double; };
// clang-format on
template <DType D>
using element_t = typename ElementStorage<D>::type;

template <DType D>
using DTypeConstant = std::integral_constant<DType, D>;

// The dtype dispatched once per call: `computed(DTypeConstant<D>{})` for the
// eleven element types that are computed with, `half()` for f16 and bf16
// (usually the UnsupportedDType refusal). Both must return the same type.
template <class Computed, class Half>
decltype(auto) visit_computed_dtype(DType t, Computed&& computed, Half&& half) {
  switch (t) {
    case DType::Bool: return computed(DTypeConstant<DType::Bool>{});
    case DType::I8: return computed(DTypeConstant<DType::I8>{});
    case DType::U8: return computed(DTypeConstant<DType::U8>{});
    case DType::I16: return computed(DTypeConstant<DType::I16>{});
    case DType::U16: return computed(DTypeConstant<DType::U16>{});
    case DType::I32: return computed(DTypeConstant<DType::I32>{});
    case DType::U32: return computed(DTypeConstant<DType::U32>{});
    case DType::I64: return computed(DTypeConstant<DType::I64>{});
    case DType::U64: return computed(DTypeConstant<DType::U64>{});
    case DType::F32: return computed(DTypeConstant<DType::F32>{});
    case DType::F64: return computed(DTypeConstant<DType::F64>{});
    case DType::F16:
    case DType::BF16: break;
  }
  return half();
}

// The element rule of `full` (and of `pad`'s fill and the scattering
// operators' values), which unlike the nested-array conversion of `tensor`
// accepts numbers for bool: the element's little-endian bytes in the low
// `dtype_size(t)` bytes, or none when the value cannot be one.
//   bool      true, false, or a number equal to 0 or 1 (-0.0 counts as 0)
//   integers  an integer in range, or a finite whole float whose exact value
//             is in range (-0.0 gives 0; u64 takes floats up to 2^64 - 2048)
//   f32       any number whose rounding to f32 is finite (nearest, ties to
//             even), and NaN and the infinities themselves
//   f64       any number
//   f16, bf16 none (their callers refuse them first)
// Any other kind of value (a boolean for a number type included) is none.
std::optional<uint64_t> element_from_value(const ArenaValue& v, DType t) noexcept;

// Whether a finite double rounds to an infinite float: |x| >= 2^128 - 2^103,
// half an ulp past the largest float, where round-to-nearest-even goes up.
constexpr bool rounds_to_infinite_f32(double x) noexcept {
  constexpr double kOverflow = 0x1.ffffffp127;
  return x >= kOverflow || x <= -kOverflow;
}
// The nearest float (ties to even), infinite past the float range, NaN as
// NaN; never the undefined conversion of an out-of-range double.
inline float f32_from_double(double x) noexcept {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (x > kMax) return rounds_to_infinite_f32(x) ? kInf : kMax;
  if (x < -kMax) return rounds_to_infinite_f32(x) ? -kInf : -kMax;
  return static_cast<float>(x);
}

// Writes `count` elements of `size` bytes at `dst`, each the low bytes of
// `bits`: one byte fill for one-byte types, otherwise doubling copies of one
// element up to a 4 KiB block, then copies of that block. Nothing for count 0.
void fill_elements(uint8_t* dst, uint64_t count, size_t size, uint64_t bits) noexcept;

// ---- shapes ----

// Strides in elements, the last 1: stride[i] = stride[i + 1] * dims[i + 1],
// wrapping modulo 2^64 (only a shape with a zero dimension, which has no
// element to address, can wrap). Rank 0 gives the empty list.
std::span<const uint64_t> row_major_strides(std::span<const uint64_t> dims, Arena& arena);
// The dimensions without `axis` (0 <= axis < rank, checked by the caller).
std::span<const uint64_t> shape_without_axis(std::span<const uint64_t> dims, uint64_t axis, Arena& arena);

// A position counted from the end when negative (`length` added once),
// computed without overflow for every int64 and length: none when it is
// then outside [0, length).
constexpr std::optional<uint64_t> resolve_index(int64_t i, uint64_t length) noexcept {
  if (i >= 0) {
    const uint64_t u = static_cast<uint64_t>(i);
    return u < length ? std::optional<uint64_t>(u) : std::nullopt;
  }
  const uint64_t back = static_cast<uint64_t>(-(i + 1)) + 1;  // |i|, also for -2^63
  return back <= length ? std::optional<uint64_t>(length - back) : std::nullopt;
}
// An axis of a tensor of `rank` dimensions (`stack` passes rank + 1):
// "axis out of range" outside [-rank, rank).
[[nodiscard]] Result<uint64_t> resolve_axis(int64_t axis, uint64_t rank);

// A shape cut at an axis: the products of the dimensions before it and
// after it, and its own. Saturating: for a tensor without elements `outer`
// or `inner` may be meaningless, so callers skip their work then.
struct AxisSplit {
  uint64_t outer;
  uint64_t length;
  uint64_t inner;
};
AxisSplit split_at_axis(std::span<const uint64_t> dims, uint64_t axis) noexcept;

// ---- counts, the cap and charges ----

// The most elements one result of a creating operator may hold (2^28).
inline constexpr uint64_t kMaxTensorElements = uint64_t{1} << 28;

// Elements of a valid tensor (its invariants keep the count in range).
inline uint64_t element_count(const TensorView& t) noexcept { return t.byte_len / dtype_size(t.dtype); }
// The product of `dims` (1 for rank 0), first to last with a check at every
// step: ShapeOverflow at the first overflow, even when a later dimension is 0.
[[nodiscard]] Result<uint64_t> checked_element_count(std::span<const uint64_t> dims);
// The count of a result that `dims` describes, within the cap: ShapeOverflow,
// then "tensor would hold more than 268435456 elements" above 2^28. Used by
// every creating operator before its charge.
[[nodiscard]] Result<uint64_t> capped_element_count(std::span<const uint64_t> dims);

constexpr uint64_t saturating_add(uint64_t a, uint64_t b) noexcept {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kNoBudget : r;
}
// The arrays that nested lists of shape `dims` hold below the top level:
// d0 + d0*d1 + ... + d0*...*d(r-2), saturating ([2, 3, 0] makes 8). A
// tensor without elements can still make many of them, so operators that
// create nested lists (`to_list`, `argmax`) charge the larger of this and
// the element count.
uint64_t nested_array_count(std::span<const uint64_t> dims) noexcept;

// ---- copies ----

// `count` blocks of `block` bytes: block i from src + i * src_step to
// dst + i * dst_step. Nothing at all when the blocks or their count are
// empty: a tensor without elements may have huge outer dimensions, and a
// loop over them would take time no charge pays for.
void copy_blocks(uint8_t* dst, uint64_t dst_step, const uint8_t* src, uint64_t src_step, uint64_t block,
                 uint64_t count) noexcept;

// Where a block's elements lie in flat element storage: the element at
// index (i0, ..., i(n-1)) is at offset + sum of strides[k] * ik, in elements.
struct StridedLayout {
  std::span<const uint64_t> strides;  // one per axis of the block
  uint64_t offset;
};

// Copies the block of `extents` (one per axis; rank 0 is one element) from
// `src` laid out as `from` to `dst` laid out as `to`, `size` bytes per
// element: element i of the block in `dst` gets element i of it in `src`,
// and no other byte of `dst` is touched. Runs along the last axis move as
// one copy when both layouts step by 1 there, element by element
// otherwise. Nothing happens for a block with a zero extent; the odometer
// of the outer axes is taken from `arena` and given back. The spans must
// not overlap; every element addressed must lie inside its span, which is
// checked once per call (a caller's bug, which stops the process rather
// than touch memory outside the spans).
void copy_strided_block(std::span<const uint8_t> src, const StridedLayout& from, std::span<uint8_t> dst,
                        const StridedLayout& to, std::span<const uint64_t> extents, size_t size, Arena& arena);

}  // namespace keldra
