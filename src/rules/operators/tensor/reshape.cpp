// `reshape`, `transpose`, `pad` and `crop`: a tensor given a new shape or
// layout without its elements being read as numbers, so every element type
// is handled alike. `reshape` shares the input's bytes; the others copy
// into storage of their own with one strided block copy, after their checks
// and their charge.
#include <algorithm>
#include <cstring>
#include <optional>

#include "rules/eval/operator_entries.h"
#include "rules/operators/tensor/machinery.h"

namespace keldra {

namespace {

// ---- reshape ----

// The one charge comes first, so even a refused reshape costs it.
EvalResult tensor_reshape_core(TensorOpEnv env, const TensorView& t, std::span<const uint64_t> dims) {
  KELDRA_TRY(charge_operations(env.ctx, 1));
  KELDRA_TRY_ASSIGN(const uint64_t count, checked_element_count(dims));
  if (count != element_count(t)) {
    return unexpected(invalid_arguments_error("reshape: the new shape must hold exactly as many elements"));
  }
  return make_tensor_value(t.dtype, dims, t.data, count, env.arena);
}

// ---- transpose ----

// Input axis perm[k] becomes output axis k; no permutation reverses the
// axes.
EvalResult tensor_transpose_core(TensorOpEnv env, const TensorView& t, std::optional<std::span<const uint64_t>> given) {
  const size_t rank = static_cast<size_t>(t.rank);
  std::span<const uint64_t> perm;
  if (given) {
    perm = *given;
    if (perm.size() != rank) return unexpected(invalid_arguments_error("transpose: perm must name every axis"));
    bool seen[kMaxTensorRank] = {};
    for (uint64_t p : perm) {
      if (p >= rank || seen[p]) {
        return unexpected(invalid_arguments_error("transpose: perm must be a permutation of the axes"));
      }
      seen[p] = true;
    }
  } else {
    uint64_t* reversed = env.arena.alloc_array<uint64_t>(rank);
    for (size_t k = 0; k < rank; ++k) reversed[k] = rank - 1 - k;
    perm = {reversed, rank};
  }
  const uint64_t count = element_count(t);
  KELDRA_TRY(charge_operations(env.ctx, count));
  uint64_t* dims = env.arena.alloc_array<uint64_t>(rank);
  for (size_t k = 0; k < rank; ++k) dims[k] = t.shape[perm[k]];
  const std::span<const uint64_t> out_dims(dims, rank);
  KELDRA_TRY_ASSIGN(const TensorBuffer out, tensor_alloc_uninit(t.dtype, out_dims, env.arena));
  const std::span<const uint64_t> in_strides = row_major_strides(t.dims(), env.arena);
  uint64_t* from = env.arena.alloc_array<uint64_t>(rank);
  for (size_t k = 0; k < rank; ++k) from[k] = in_strides[perm[k]];
  copy_strided_block(t.bytes(), StridedLayout{{from, rank}, 0}, {out.data, static_cast<size_t>(out.byte_len)},
                     StridedLayout{row_major_strides(out_dims, env.arena), 0}, out_dims, dtype_size(t.dtype),
                     env.arena);
  return make_tensor_value(t.dtype, out_dims, out.data, count, env.arena);
}

// ---- pad ----

// The fill element, encoded once the output is known to be allowed and
// paid for: none (zero) when absent; f16 and bf16 take no fill value.
Result<uint64_t> pad_fill(const ArenaValue* fill, DType t) {
  if (fill == nullptr) return uint64_t{0};
  if (is_half_dtype(t)) return unsupported_dtype(t);
  const std::optional<uint64_t> bits = element_from_value(*fill, t);
  if (!bits) return element_error(0, t);
  return *bits;
}

// Axis i grows by before[i] in front and after[i] behind; the border holds
// the fill. The output is capped like a created tensor, and no output
// dimension may pass 2^63 - 1, the largest a tensor may have.
EvalResult tensor_pad_core(TensorOpEnv env, const TensorView& t, std::span<const uint64_t> before,
                           std::span<const uint64_t> after, const ArenaValue* fill) {
  const size_t rank = static_cast<size_t>(t.rank);
  if (before.size() != rank || after.size() != rank) {
    return unexpected(invalid_arguments_error("pad: before and after must have one entry per axis"));
  }
  uint64_t* dims = env.arena.alloc_array<uint64_t>(rank);
  for (size_t i = 0; i < rank; ++i) {
    if (__builtin_add_overflow(t.shape[i], before[i], &dims[i]) ||
        __builtin_add_overflow(dims[i], after[i], &dims[i]) || dims[i] > uint64_t{INT64_MAX}) {
      return tensor_failure(TensorError::shape_overflow());
    }
  }
  const std::span<const uint64_t> out_dims(dims, rank);
  KELDRA_TRY_ASSIGN(const uint64_t count, capped_element_count(out_dims));
  KELDRA_TRY(charge_operations(env.ctx, count));
  KELDRA_TRY_ASSIGN(const uint64_t bits, pad_fill(fill, t.dtype));
  const size_t size = dtype_size(t.dtype);
  TensorBuffer out;
  if (bits == 0) {
    Expected<TensorBuffer, TensorError> zeroed = tensor_alloc_zeroed(t.dtype, out_dims, env.arena);
    if (!zeroed) return tensor_failure(std::move(zeroed).error());
    out = *zeroed;
  } else {
    KELDRA_TRY_ASSIGN(out, tensor_alloc_uninit(t.dtype, out_dims, env.arena));
    fill_elements(out.data, count, size, bits);
  }
  const std::span<const uint64_t> strides = row_major_strides(out_dims, env.arena);
  uint64_t offset = 0;  // may wrap only for an empty output, when nothing is copied
  for (size_t i = 0; i < rank; ++i) offset += before[i] * strides[i];
  copy_strided_block(t.bytes(), StridedLayout{row_major_strides(t.dims(), env.arena), 0},
                     {out.data, static_cast<size_t>(out.byte_len)}, StridedLayout{strides, offset}, t.dims(), size,
                     env.arena);
  return make_tensor_value(t.dtype, out_dims, out.data, count, env.arena);
}

// ---- crop ----

// The window at `offset` of size `dims`, which must lie inside the tensor
// (an empty window may start at an axis's end). It charges the input's
// element count, which is never below the window's.
EvalResult tensor_crop_core(TensorOpEnv env, const TensorView& t, std::span<const uint64_t> offset,
                            std::span<const uint64_t> dims) {
  const size_t rank = static_cast<size_t>(t.rank);
  if (offset.size() != rank || dims.size() != rank) {
    return unexpected(invalid_arguments_error("crop: offset and shape must have one entry per axis"));
  }
  for (size_t k = 0; k < rank; ++k) {
    uint64_t end;
    if (__builtin_add_overflow(offset[k], dims[k], &end)) return tensor_failure(TensorError::shape_overflow());
    if (end > t.shape[k]) {
      return unexpected(invalid_arguments_error("crop: the window runs past the end of the tensor"));
    }
  }
  KELDRA_TRY_ASSIGN(const uint64_t count, checked_element_count(dims));
  KELDRA_TRY(charge_operations(env.ctx, std::max(element_count(t), count)));
  KELDRA_TRY_ASSIGN(const TensorBuffer out, tensor_alloc_uninit(t.dtype, dims, env.arena));
  const std::span<const uint64_t> strides = row_major_strides(t.dims(), env.arena);
  uint64_t start = 0;  // may wrap only for an empty window, when nothing is copied
  for (size_t k = 0; k < rank; ++k) start += offset[k] * strides[k];
  copy_strided_block(t.bytes(), StridedLayout{strides, start}, {out.data, static_cast<size_t>(out.byte_len)},
                     StridedLayout{row_major_strides(dims, env.arena), 0}, dims, dtype_size(t.dtype), env.arena);
  return make_tensor_value(t.dtype, dims, out.data, count, env.arena);
}

}  // namespace

EvalResult eval_tensor_reshape(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorReshape, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> dims, shape_arg_from_value(a[1], ctx, arena));
  return tensor_reshape_core(TensorOpEnv{ctx, engine, arena}, t, dims);
}

EvalResult eval_tensor_transpose(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorTranspose, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  std::optional<std::span<const uint64_t>> perm;
  if (a.present(1)) {
    KELDRA_TRY_ASSIGN(perm, shape_arg_from_value(a[1], ctx, arena));
  }
  return tensor_transpose_core(TensorOpEnv{ctx, engine, arena}, t, perm);
}

EvalResult eval_tensor_pad(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorPad, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> before, shape_arg_from_value(a[1], ctx, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> after, shape_arg_from_value(a[2], ctx, arena));
  return tensor_pad_core(TensorOpEnv{ctx, engine, arena}, t, before, after, a.present(3) ? &a[3] : nullptr);
}

EvalResult eval_tensor_crop(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorCrop, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> offset, shape_arg_from_value(a[1], ctx, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> dims, shape_arg_from_value(a[2], ctx, arena));
  return tensor_crop_core(TensorOpEnv{ctx, engine, arena}, t, offset, dims);
}

}  // namespace keldra
