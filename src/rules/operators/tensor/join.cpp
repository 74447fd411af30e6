// `stack`, `concat` and `unstack`: tensors of one element type joined along
// a new axis or an existing one, and one tensor split along an axis into an
// array of tensors. Bytes are moved as they are, so every element type is
// joined alike; the inputs are borrowed and the results get storage of
// their own. Each core checks its tensors and the axis, charges, and only
// then allocates. Copy loops that move no bytes are skipped, and `unstack`
// charges the pieces it makes as well as the elements.
#include <algorithm>
#include <cstring>

#include "rules/eval/operator_entries.h"
#include "rules/operators/tensor/machinery.h"

namespace keldra {

namespace {

// The first argument of `stack` and `concat`: a non-empty array of tensors
// (each a tensor value, borrowed, or the object form, decoded) of one
// element type. Every item is converted before the types are compared, so a
// bad item anywhere wins over a type mismatch. A long list is charged as a
// list before its views are made, and each form as it is decoded.
Result<std::span<const TensorView>> tensor_list_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena) {
  if (!v.is_array()) return unexpected(invalid_arguments_error("expected an array of tensors"));
  const std::span<const ArenaValue> items = v.as_array();
  if (items.empty()) return unexpected(invalid_arguments_error("expected at least one tensor"));
  KELDRA_TRY(charge_list_items(ctx, items.size()));
  TensorView* views = arena.alloc_array<TensorView>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    KELDRA_TRY_ASSIGN(views[i], tensor_arg_from_value(items[i], ctx, arena));
  }
  for (size_t i = 1; i < items.size(); ++i) {
    if (views[i].dtype != views[0].dtype) return unexpected(invalid_arguments_error("tensors must share a dtype"));
  }
  return std::span<const TensorView>(views, items.size());
}

bool same_dims(const TensorView& a, const TensorView& b) noexcept {
  return a.rank == b.rank && std::equal(a.shape, a.shape + a.rank, b.shape);
}

// The sum of the tensors' element counts (or the larger count of tensors),
// saturating: what a join charges.
uint64_t join_charge(std::span<const TensorView> list) noexcept {
  uint64_t total = 0;
  for (const TensorView& t : list) total = saturating_add(total, element_count(t));
  return std::max<uint64_t>(total, list.size());
}

// ---- stack ----

// The result has the new axis of length n at `axis`; tensor t's block for
// outer position o lands at (o * n + t) * block.
EvalResult tensor_stack_core(TensorOpEnv env, const ArenaValue& value, int64_t axis_arg) {
  KELDRA_TRY_ASSIGN(const std::span<const TensorView> list, tensor_list_from_value(value, env.ctx, env.arena));
  const TensorView& first = list[0];
  KELDRA_TRY_ASSIGN(const uint64_t axis, resolve_axis(axis_arg, first.rank + 1));
  for (const TensorView& t : list) {
    if (!same_dims(t, first)) {
      return unexpected(invalid_arguments_error("stack: every tensor must have the same shape"));
    }
  }
  const uint64_t n = list.size();
  KELDRA_TRY(charge_operations(env.ctx, std::max(saturating_mul(n, element_count(first)), n)));
  const size_t rank = static_cast<size_t>(first.rank) + 1;
  const size_t a = static_cast<size_t>(axis);
  uint64_t* dims = env.arena.alloc_array<uint64_t>(rank);
  std::copy(first.shape, first.shape + a, dims);
  dims[a] = n;
  std::copy(first.shape + a, first.shape + first.rank, dims + a + 1);
  const std::span<const uint64_t> out_dims(dims, rank);
  KELDRA_TRY_ASSIGN(const TensorBuffer out, tensor_alloc_uninit(first.dtype, out_dims, env.arena));
  if (out.byte_len != 0) {  // else there is nothing to move, however many outer positions
    const AxisSplit s = split_at_axis(out_dims, axis);
    const uint64_t block = s.inner * dtype_size(first.dtype);
    for (uint64_t t = 0; t < n; ++t) copy_blocks(out.data + t * block, n * block, list[t].data, block, block, s.outer);
  }
  return make_tensor_value(first.dtype, out_dims, out.data, out.byte_len / dtype_size(first.dtype), env.arena);
}

// ---- concat ----

EvalResult tensor_concat_core(TensorOpEnv env, const ArenaValue& value, int64_t axis_arg) {
  KELDRA_TRY_ASSIGN(const std::span<const TensorView> list, tensor_list_from_value(value, env.ctx, env.arena));
  const TensorView& first = list[0];
  if (first.rank == 0) {
    return unexpected(invalid_arguments_error("concat: cannot concatenate 0-d tensors; stack them instead"));
  }
  KELDRA_TRY_ASSIGN(const uint64_t axis, resolve_axis(axis_arg, first.rank));
  const size_t a = static_cast<size_t>(axis);
  for (const TensorView& t : list) {
    bool same = t.rank == first.rank;
    for (size_t k = 0; same && k < first.rank; ++k) same = k == a || t.shape[k] == first.shape[k];
    if (!same) {
      return unexpected(invalid_arguments_error("concat: shapes must match on every axis but the concatenated one"));
    }
  }
  KELDRA_TRY(charge_operations(env.ctx, join_charge(list)));
  // Only tensors without elements can sum past 2^63 - 1, the largest
  // dimension a tensor may have.
  uint64_t length = 0;
  for (const TensorView& t : list) {
    if (__builtin_add_overflow(length, t.shape[a], &length) || length > uint64_t{INT64_MAX}) {
      return tensor_failure(TensorError::shape_overflow());
    }
  }
  const size_t rank = static_cast<size_t>(first.rank);
  uint64_t* dims = env.arena.alloc_array<uint64_t>(rank);
  std::copy(first.shape, first.shape + rank, dims);
  dims[a] = length;
  const std::span<const uint64_t> out_dims(dims, rank);
  KELDRA_TRY_ASSIGN(const TensorBuffer out, tensor_alloc_uninit(first.dtype, out_dims, env.arena));
  if (out.byte_len != 0) {  // else there is nothing to move, however many outer positions
    const AxisSplit s = split_at_axis(out_dims, axis);
    const uint64_t row = s.inner * dtype_size(first.dtype);  // one step along the axis
    uint64_t at = 0;
    for (const TensorView& t : list) {
      const uint64_t block = t.shape[a] * row;
      copy_blocks(out.data + at, length * row, t.data, block, block, s.outer);
      at += block;
    }
  }
  return make_tensor_value(first.dtype, out_dims, out.data, out.byte_len / dtype_size(first.dtype), env.arena);
}

// ---- unstack ----

// Piece i holds the input's elements at index i along the axis. All pieces
// share one shape list; each has its own bytes (one block of the arena
// holds them all, piece after piece). A tensor without elements can still
// make many pieces, so the charge is the larger of its elements and the
// pieces.
EvalResult tensor_unstack_core(TensorOpEnv env, const TensorView& t, int64_t axis_arg) {
  if (t.rank == 0) return unexpected(invalid_arguments_error("unstack: a 0-d tensor has no axis to split"));
  KELDRA_TRY_ASSIGN(const uint64_t axis, resolve_axis(axis_arg, t.rank));
  const AxisSplit s = split_at_axis(t.dims(), axis);
  const uint64_t pieces = s.length;
  KELDRA_TRY(charge_operations(env.ctx, std::max(element_count(t), pieces)));
  if (pieces == 0) return static_empty_array();
  const std::span<const uint64_t> piece_dims = shape_without_axis(t.dims(), axis, env.arena);
  const uint64_t piece_bytes = t.byte_len / pieces;
  Expected<void, TensorError> checked = tensor_check_byte_len(t.dtype, piece_dims, piece_bytes);
  if (!checked) return tensor_failure(std::move(checked).error());
  const size_t n = static_cast<size_t>(pieces);
  ArenaValue* items = env.arena.alloc_array<ArenaValue>(n);
  TensorView* views = env.arena.alloc_array<TensorView>(n);
  auto* data = static_cast<uint8_t*>(env.arena.alloc(static_cast<size_t>(t.byte_len), dtype_size(t.dtype)));
  const uint64_t block = piece_bytes == 0 ? 0 : piece_bytes / s.outer;  // one run of a piece
  for (size_t i = 0; i < n; ++i) {
    uint8_t* piece = data + i * piece_bytes;
    copy_blocks(piece, block, t.data + i * block, pieces * block, block, s.outer);
    views[i] = TensorView{piece_dims.data(), t.rank - 1, piece, piece_bytes, t.dtype};
    items[i] = ArenaValue::tensor(&views[i]);
  }
  return arena_cell(env.arena, ArenaValue::array(items, n));
}

}  // namespace

EvalResult eval_tensor_stack(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorStack, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const int64_t axis, i64_arg_from_value(a[1]));
  return tensor_stack_core(TensorOpEnv{ctx, engine, arena}, a[0], axis);
}

EvalResult eval_tensor_concat(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorConcat, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const int64_t axis, i64_arg_from_value(a[1]));
  return tensor_concat_core(TensorOpEnv{ctx, engine, arena}, a[0], axis);
}

EvalResult eval_tensor_unstack(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorUnstack, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const int64_t axis, i64_arg_from_value(a[1]));
  return tensor_unstack_core(TensorOpEnv{ctx, engine, arena}, t, axis);
}

}  // namespace keldra
