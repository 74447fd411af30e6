// The reading operators: `cast` and `normalize` (elements through a double
// into another type), `argmax` (the index of each lane's largest element, as
// nested integers), `gather` (slices picked by index along an axis), and
// `to_list`, `shape` and `dtype` (a tensor as ordinary values). Each core
// charges once, before it allocates anything that grows with its input;
// f16 and bf16 are moved and described but never computed with. `shape`
// and `dtype` read a tensor's object form without decoding its elements.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "rules/eval/operator_entries.h"
#include "rules/operators/tensor/machinery.h"
#include "value/tensor_convert.h"

namespace keldra {

namespace {

// Elements converted per step through a buffer of doubles on the stack.
constexpr size_t kChunk = 256;

template <class T>
T load(const uint8_t* p) noexcept {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ---- through a double ----

// Elements of type D as doubles: bool 0.0 or 1.0, integers the nearest
// double (one rounding, ties to even), f32 exactly, f64 as it is.
template <DType D>
void widen_run(const uint8_t* src, size_t n, double* out) noexcept {
  using T = element_t<D>;
  for (size_t i = 0; i < n; ++i) {
    const T v = load<T>(src + i * sizeof(T));
    if constexpr (D == DType::Bool) {
      out[i] = v != 0 ? 1.0 : 0.0;
    } else {
      out[i] = static_cast<double>(v);
    }
  }
}

// A double as an element of type D: bool 1 for anything below or above 0
// (NaN is neither); integers truncated toward zero and saturated at the
// type's bounds, NaN 0; f32 the nearest float, infinite past its range. The
// bounds are tested in double before any conversion, which would otherwise
// be undefined out of range.
template <DType D>
element_t<D> narrow_one(double x) noexcept {
  using T = element_t<D>;
  if constexpr (D == DType::Bool) {
    return (x < 0 || x > 0) ? 1 : 0;
  } else if constexpr (D == DType::F32) {
    return f32_from_double(x);
  } else if constexpr (D == DType::F64) {
    return x;
  } else if constexpr (std::is_signed_v<T>) {
    // Both bounds are exact doubles (for i64 the upper one is 2^63 itself).
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(x)) return 0;
    if (x <= lo) return std::numeric_limits<T>::min();
    if (x >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(x);
  } else {
    // The upper bound as a double: exact, or for u64 rounded up to 2^64.
    // NaN, the zeros and the negatives give 0.
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (!(x > 0)) return 0;
    if (x >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(x);
  }
}

template <DType D>
void narrow_run(const double* in, size_t n, uint8_t* dst) noexcept {
  using T = element_t<D>;
  for (size_t i = 0; i < n; ++i) {
    const T v = narrow_one<D>(in[i]);
    std::memcpy(dst + i * sizeof(T), &v, sizeof v);
  }
}

using WidenRun = void (*)(const uint8_t*, size_t, double*) noexcept;
using NarrowRun = void (*)(const double*, size_t, uint8_t*) noexcept;

// Only for the eleven computed element types.
WidenRun widen_run_of(DType t) {
  return visit_computed_dtype(
      t, [](auto d) -> WidenRun { return &widen_run<decltype(d)::value>; }, []() -> WidenRun { return nullptr; });
}
NarrowRun narrow_run_of(DType t) {
  return visit_computed_dtype(
      t, [](auto d) -> NarrowRun { return &narrow_run<decltype(d)::value>; }, []() -> NarrowRun { return nullptr; });
}

// ---- cast ----

// The charge comes first, before the same-type test, so every cast costs
// its element count; a cast to the tensor's own type shares its bytes.
EvalResult tensor_cast_core(TensorOpEnv env, const TensorView& t, DType target) {
  const uint64_t n = element_count(t);
  KELDRA_TRY(charge_operations(env.ctx, n));
  if (target == t.dtype) return tensor_value_of(t, env.arena);
  if (is_half_dtype(t.dtype)) return unsupported_dtype(t.dtype);
  if (is_half_dtype(target)) return unsupported_dtype(target);
  KELDRA_TRY_ASSIGN(const TensorBuffer out, tensor_alloc_uninit(target, t.dims(), env.arena));
  const WidenRun widen = widen_run_of(t.dtype);
  const NarrowRun narrow = narrow_run_of(target);
  const size_t in_size = dtype_size(t.dtype);
  const size_t out_size = dtype_size(target);
  double buf[kChunk];
  for (uint64_t i = 0; i < n; i += kChunk) {
    const size_t m = static_cast<size_t>(std::min<uint64_t>(kChunk, n - i));
    widen(t.data + i * in_size, m, buf);
    narrow(buf, m, out.data + i * out_size);
  }
  return make_tensor_value(target, t.dims(), out.data, n, env.arena);
}

// ---- normalize ----

// (x - offset) * scale in doubles, two roundings, then one rounding to f32;
// always a new buffer, also for an f32 input left unchanged.
EvalResult tensor_normalize_core(TensorOpEnv env, const TensorView& t, double offset, std::optional<double> scale) {
  const uint64_t n = element_count(t);
  KELDRA_TRY(charge_operations(env.ctx, n));
  if (is_half_dtype(t.dtype)) return unsupported_dtype(t.dtype);
  const double factor = scale.value_or(1.0);
  KELDRA_TRY_ASSIGN(const TensorBuffer out, tensor_alloc_uninit(DType::F32, t.dims(), env.arena));
  const WidenRun widen = widen_run_of(t.dtype);
  const size_t in_size = dtype_size(t.dtype);
  double buf[kChunk];
  for (uint64_t i = 0; i < n; i += kChunk) {
    const size_t m = static_cast<size_t>(std::min<uint64_t>(kChunk, n - i));
    widen(t.data + i * in_size, m, buf);
    for (size_t j = 0; j < m; ++j) {
      const double shifted = buf[j] - offset;
      const float f = f32_from_double(shifted * factor);
      std::memcpy(out.data + (i + j) * sizeof(float), &f, sizeof f);
    }
  }
  return make_tensor_value(DType::F32, t.dims(), out.data, n, env.arena);
}

// ---- argmax ----

// The index of the first largest element of every lane along `axis`, in
// row-major order of the shape without the axis. Elements compare in their
// own type: strictly greater replaces, so ties keep the lowest index and a
// NaN neither wins nor (at index 0) loses.
template <DType D>
EvalResult argmax_kernel(const TensorView& t, uint64_t axis, std::span<const uint64_t> out_dims, Arena& arena) {
  using T = element_t<D>;
  const AxisSplit s = split_at_axis(t.dims(), axis);
  const uint64_t lanes = element_count(t) / s.length;
  int64_t* index = arena.alloc_array<int64_t>(static_cast<size_t>(lanes));
  if (lanes != 0) {  // else outer or inner is 0 and there is nothing to scan
    const uint64_t n = s.length;
    if (s.inner == 1) {
      for (uint64_t o = 0; o < s.outer; ++o) {
        const uint8_t* lane = t.data + o * n * sizeof(T);
        T best = load<T>(lane);
        int64_t at = 0;
        for (uint64_t k = 1; k < n; ++k) {
          const T v = load<T>(lane + k * sizeof(T));
          if (v > best) {
            best = v;
            at = static_cast<int64_t>(k);
          }
        }
        index[o] = at;
      }
    } else {
      // Row by row, so that the lanes of one outer position are read in storage order.
      const size_t inner = static_cast<size_t>(s.inner);
      T* best = arena.alloc_array<T>(inner);
      for (uint64_t o = 0; o < s.outer; ++o) {
        const uint8_t* first = t.data + o * n * inner * sizeof(T);
        int64_t* at = index + o * inner;
        std::memcpy(best, first, inner * sizeof(T));
        std::fill(at, at + inner, int64_t{0});
        for (uint64_t k = 1; k < n; ++k) {
          const uint8_t* row = first + k * inner * sizeof(T);
          for (size_t i = 0; i < inner; ++i) {
            const T v = load<T>(row + i * sizeof(T));
            if (v > best[i]) {
              best[i] = v;
              at[i] = static_cast<int64_t>(k);
            }
          }
        }
      }
    }
  }
  const uint64_t byte_len = lanes * sizeof(int64_t);
  Expected<void, TensorError> checked = tensor_check_byte_len(DType::I64, out_dims, byte_len);
  if (!checked) return tensor_failure(std::move(checked).error());
  const TensorView indices{out_dims.data(), out_dims.size(), reinterpret_cast<const uint8_t*>(index), byte_len,
                           DType::I64};
  Expected<ArenaValue, TensorError> nested = tensor_to_nested(indices, arena);
  if (!nested) return tensor_failure(std::move(nested).error());
  return arena_cell(arena, *nested);
}

// The result is nested lists, which may be many for few elements (shape
// [1, 10^9, 0] on axis 0 gives 10^9 empty arrays): the charge is the larger
// of the element count and those arrays, before anything grows.
EvalResult tensor_argmax_core(TensorOpEnv env, const TensorView& t, int64_t axis_arg) {
  if (t.rank == 0) return unexpected(invalid_arguments_error("argmax: a 0-d tensor has no axis to reduce"));
  KELDRA_TRY_ASSIGN(const uint64_t axis, resolve_axis(axis_arg, t.rank));
  if (t.shape[axis] == 0) return unexpected(invalid_arguments_error("argmax: cannot reduce a zero-length axis"));
  const std::span<const uint64_t> out_dims = shape_without_axis(t.dims(), axis, env.arena);
  KELDRA_TRY(charge_operations(env.ctx, std::max(element_count(t), nested_array_count(out_dims))));
  return visit_computed_dtype(
      t.dtype, [&](auto d) { return argmax_kernel<decltype(d)::value>(t, axis, out_dims, env.arena); },
      [&]() -> EvalResult { return unsupported_dtype(t.dtype); });
}

// ---- gather ----

// The slices at `indices` along the axis (0 when absent), in list order,
// as a new tensor of the same type and rank. Bytes are moved, never read,
// so every element type is gathered. The indices are checked before the
// charge, the larger of the input's and the result's element counts.
EvalResult tensor_gather_core(TensorOpEnv env, const TensorView& t, std::span<int64_t> indices,
                              std::optional<int64_t> axis_arg) {
  if (t.rank == 0) return unexpected(invalid_arguments_error("gather: a 0-d tensor has no axis to index"));
  uint64_t axis = 0;
  if (axis_arg) {
    KELDRA_TRY_ASSIGN(axis, resolve_axis(*axis_arg, t.rank));
  }
  const uint64_t n = t.shape[axis];
  // Resolved in place; a resolved index is below n and so never negative.
  for (int64_t& i : indices) {
    const std::optional<uint64_t> r = resolve_index(i, n);
    if (!r) return unexpected(invalid_arguments_error("gather: index out of range"));
    i = static_cast<int64_t>(*r);
  }
  const size_t rank = static_cast<size_t>(t.rank);
  uint64_t* dims = env.arena.alloc_array<uint64_t>(rank);
  std::memcpy(dims, t.shape, rank * sizeof(uint64_t));
  dims[axis] = indices.size();
  const std::span<const uint64_t> out_dims(dims, rank);
  KELDRA_TRY_ASSIGN(const uint64_t out_count, checked_element_count(out_dims));
  KELDRA_TRY(charge_operations(env.ctx, std::max(element_count(t), out_count)));
  KELDRA_TRY_ASSIGN(const TensorBuffer out, tensor_alloc_uninit(t.dtype, out_dims, env.arena));
  if (out.byte_len != 0) {  // else nothing to move, however many outer positions or indices
    const AxisSplit s = split_at_axis(t.dims(), axis);
    const uint64_t block = s.inner * dtype_size(t.dtype);
    const uint64_t k = indices.size();
    for (uint64_t l = 0; l < k; ++l) {
      copy_blocks(out.data + l * block, k * block, t.data + static_cast<uint64_t>(indices[l]) * block, n * block, block,
                  s.outer);
    }
  }
  return make_tensor_value(t.dtype, out_dims, out.data, out_count, env.arena);
}

// ---- to_list, shape, dtype ----

// Nested lists of the elements. A tensor without elements can still make
// many lists ([10^9, 0] makes 10^9 empty ones): the charge is the larger of
// the element count and the lists below the top level, before any is made.
EvalResult tensor_to_list_core(TensorOpEnv env, const TensorView& t) {
  KELDRA_TRY(charge_operations(env.ctx, std::max(element_count(t), nested_array_count(t.dims()))));
  Expected<ArenaValue, TensorError> nested = tensor_to_nested(t, env.arena);
  if (!nested) return tensor_failure(std::move(nested).error());
  return arena_cell(env.arena, *nested);
}

// The dimensions as integers (each below 2^63 in every valid tensor).
EvalResult tensor_shape_core(TensorOpEnv env, const TensorHeader& t) {
  KELDRA_TRY(charge_operations(env.ctx, 1));
  if (t.dims.empty()) return static_empty_array();
  const size_t rank = t.dims.size();
  ArenaValue* items = env.arena.alloc_array<ArenaValue>(rank);
  for (size_t i = 0; i < rank; ++i) items[i] = ArenaValue::integer(static_cast<int64_t>(t.dims[i]));
  return arena_cell(env.arena, ArenaValue::array(items, rank));
}

// The element type's name; the text is static.
EvalResult tensor_dtype_core(TensorOpEnv env, const TensorHeader& t) {
  KELDRA_TRY(charge_operations(env.ctx, 1));
  return arena_cell(env.arena, ArenaValue::string(dtype_name(t.dtype)));
}

// The frame of the two operators that read only a tensor's dimensions and
// element type: a form is checked as its decoding would check it, never
// decoded.
template <EvalResult (*Core)(TensorOpEnv, const TensorHeader&)>
EvalResult header_entry(OperatorId op, KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(op, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorHeader t, tensor_header_from_value(a[0], ctx, arena));
  return Core(TensorOpEnv{ctx, engine, arena}, t);
}

}  // namespace

EvalResult eval_tensor_cast(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorCast, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const DType target, dtype_arg_from_value(a[1]));
  return tensor_cast_core(TensorOpEnv{ctx, engine, arena}, t, target);
}

EvalResult eval_tensor_normalize(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorNormalize, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const double offset, f64_arg_from_value(a[1]));
  std::optional<double> scale;
  if (a.present(2)) {
    KELDRA_TRY_ASSIGN(scale, f64_arg_from_value(a[2]));
  }
  return tensor_normalize_core(TensorOpEnv{ctx, engine, arena}, t, offset, scale);
}

EvalResult eval_tensor_argmax(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorArgmax, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const int64_t axis, i64_arg_from_value(a[1]));
  return tensor_argmax_core(TensorOpEnv{ctx, engine, arena}, t, axis);
}

EvalResult eval_tensor_gather(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorGather, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  KELDRA_TRY_ASSIGN(const std::span<int64_t> indices, i64_list_from_value(a[1], ctx, arena));
  std::optional<int64_t> axis;
  if (a.present(2)) {
    KELDRA_TRY_ASSIGN(axis, i64_arg_from_value(a[2]));
  }
  return tensor_gather_core(TensorOpEnv{ctx, engine, arena}, t, indices, axis);
}

EvalResult eval_tensor_to_list(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorToList, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const TensorView t, tensor_arg_from_value(a[0], ctx, arena));
  return tensor_to_list_core(TensorOpEnv{ctx, engine, arena}, t);
}

EvalResult eval_tensor_shape(KELDRA_ENTRY_PARAMS_Standard) {
  return header_entry<tensor_shape_core>(OperatorId::TensorShape, args, argc, ctx, engine, arena);
}

EvalResult eval_tensor_dtype(KELDRA_ENTRY_PARAMS_Standard) {
  return header_entry<tensor_dtype_core>(OperatorId::TensorDtype, args, argc, ctx, engine, arena);
}

}  // namespace keldra
