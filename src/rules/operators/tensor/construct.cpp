// `scatter`, `rle_expand` and `one_hot`: tensors built element by element
// from plain data (listed points in a zero tensor, run-length pairs, class
// indices). Each core checks its data argument's form, the shape's overflow
// and the element cap, charges the larger of the elements and the items it
// reads, and only then refuses f16 and bf16 and allocates. Stored values
// follow the element rule of `full`. A kernel that fails after taking its
// buffer gives it back to the arena.
#include <algorithm>
#include <cstring>

#include "rules/eval/operator_entries.h"
#include "rules/operators/arguments.h"
#include "rules/operators/tensor/machinery.h"

namespace keldra {

namespace {

// The element type's one (true, 1, 1.0): the element rule's image of 1.
uint64_t one_of(DType t) noexcept { return *element_from_value(ArenaValue::integer(1), t); }

template <DType D>
void store(uint8_t* data, uint64_t index, uint64_t bits) noexcept {
  std::memcpy(data + index * sizeof(element_t<D>), &bits, sizeof(element_t<D>));
}

// Element storage a kernel writes itself, without the rank check that the
// wrapping makes last (the points and runs are checked first). `count`
// lies within the element cap.
uint8_t* kernel_storage(DType t, uint64_t count, Arena& arena, bool zeroed) {
  const size_t bytes = static_cast<size_t>(count) * dtype_size(t);
  auto* data = static_cast<uint8_t*>(arena.alloc(bytes, dtype_size(t)));
  if (zeroed && bytes != 0) std::memset(data, 0, bytes);
  return data;
}

// A kernel's end: the storage `fill` wrote wrapped as the result (the rank
// is checked here), or given back to the arena on failure when it is still
// the arena's newest block.
EvalResult finish_kernel(Result<void> filled, DType t, std::span<const uint64_t> dims, const uint8_t* data,
                         uint64_t count, Arena& arena) {
  if (filled) {
    EvalResult r = make_tensor_value(t, dims, data, count, arena);
    if (r) return r;
    filled = forward_error(std::move(r));
  }
  (void)arena.try_release_last(data, static_cast<size_t>(count) * dtype_size(t));
  return forward_error(std::move(filled));
}

// ---- scatter ----

// A coordinate: the whole-number rule; none when it is outside its axis,
// which skips the point.
Result<std::optional<uint64_t>> coordinate(const ArenaValue& v, uint64_t dim) {
  KELDRA_TRY_ASSIGN(const int64_t c, i64_arg_from_value(v));
  if (c < 0 || static_cast<uint64_t>(c) >= dim) return std::optional<uint64_t>();
  return std::optional<uint64_t>(static_cast<uint64_t>(c));
}

// Writes the points into `data`, in order, the last write winning. A point
// is its coordinates, or its coordinates and its own value; the value is
// converted before any coordinate, and the first coordinate outside its
// axis skips the point.
template <DType D>
Result<void> scatter_points(std::span<const ArenaValue> points, std::span<const uint64_t> dims,
                            std::span<const uint64_t> strides, uint64_t fill, uint8_t* data) {
  const size_t rank = dims.size();
  for (size_t h = 0; h < points.size(); ++h) {
    const ArenaValue& point = points[h];
    if (!point.is_array()) return unexpected(invalid_arguments_error("scatter: each point must be an array"));
    const std::span<const ArenaValue> items = point.as_array();
    uint64_t bits = fill;
    if (items.size() == rank + 1) {
      const std::optional<uint64_t> own = element_from_value(items[rank], D);
      if (!own) return element_error(h, D);
      bits = *own;
    } else if (items.size() != rank) {
      return unexpected(invalid_arguments_error("scatter: point length must match the rank, or rank + 1"));
    }
    uint64_t flat = 0;
    bool inside = true;
    for (size_t j = 0; j < rank; ++j) {
      KELDRA_TRY_ASSIGN(const std::optional<uint64_t> c, coordinate(items[j], dims[j]));
      if (!c) {
        inside = false;
        break;
      }
      flat += *c * strides[j];
    }
    if (inside) store<D>(data, flat, bits);
  }
  return {};
}

template <DType D>
EvalResult scatter_kernel(std::span<const ArenaValue> points, std::span<const uint64_t> dims, uint64_t count,
                          const ArenaValue* fill_value, Arena& arena) {
  uint64_t fill = one_of(D);
  if (fill_value != nullptr) {
    const std::optional<uint64_t> bits = element_from_value(*fill_value, D);
    if (!bits) return element_error(0, D);
    fill = *bits;
  }
  const std::span<const uint64_t> strides = row_major_strides(dims, arena);
  uint8_t* data = kernel_storage(D, count, arena, true);
  return finish_kernel(scatter_points<D>(points, dims, strides, fill, data), D, dims, data, count, arena);
}

EvalResult tensor_scatter_core(TensorOpEnv env, const ArenaValue& points, std::span<const uint64_t> dims, DType t,
                               const ArenaValue* fill) {
  if (!points.is_array()) {
    return unexpected(invalid_arguments_error("scatter: points must be an array of coordinate arrays"));
  }
  KELDRA_TRY_ASSIGN(const uint64_t count, capped_element_count(dims));
  const std::span<const ArenaValue> items = points.as_array();
  // A point is read in work bounded by the rank, a constant within the rank
  // limit. Past it (the call then fails, at the latest when the result is
  // wrapped) the points' values are charged by their bytes as well.
  uint64_t read = 0;
  if (dims.size() > kMaxTensorRank) {
    read = saturating_mul(saturating_mul(items.size(), dims.size() + 1), sizeof(ArenaValue)) / kBytesPerOperation;
  }
  KELDRA_TRY(charge_operations(env.ctx, saturating_add(std::max<uint64_t>(count, items.size()), read)));
  return visit_computed_dtype(
      t, [&](auto d) { return scatter_kernel<decltype(d)::value>(items, dims, count, fill, env.arena); },
      [&]() -> EvalResult { return unsupported_dtype(t); });
}

// ---- rle_expand ----

// Expands the runs into `data` (room for `count` elements), each run's
// value converted before its count is read, and no run written before it
// is known to fit.
template <DType D>
Result<void> expand_runs(std::span<const ArenaValue> items, uint64_t count, uint8_t* data) {
  constexpr size_t size = sizeof(element_t<D>);
  uint64_t written = 0;
  for (size_t k = 0; k < items.size() / 2; ++k) {
    const std::optional<uint64_t> bits = element_from_value(items[2 * k], D);
    if (!bits) return element_error(k, D);
    KELDRA_TRY_ASSIGN(const uint64_t n, usize_arg_from_value(items[2 * k + 1]));
    // Compared as a remainder: a count near 2^63 cannot wrap the total.
    if (n > count - written) {
      return unexpected(invalid_arguments_error("rle_expand: runs decode to more elements than the shape holds"));
    }
    fill_elements(data + written * size, n, size, *bits);
    written += n;
  }
  if (written < count) {
    return unexpected(invalid_arguments_error("rle_expand: runs decode to fewer elements than the shape holds"));
  }
  return {};
}

template <DType D>
EvalResult rle_expand_kernel(std::span<const ArenaValue> items, std::span<const uint64_t> dims, uint64_t count,
                             Arena& arena) {
  uint8_t* data = kernel_storage(D, count, arena, false);  // every element is written or the call fails
  return finish_kernel(expand_runs<D>(items, count, data), D, dims, data, count, arena);
}

EvalResult tensor_rle_expand_core(TensorOpEnv env, const ArenaValue& runs, std::span<const uint64_t> dims, DType t) {
  if (!runs.is_array()) {
    return unexpected(invalid_arguments_error("rle_expand: runs must be a flat [value, count, \u2026] array"));
  }
  const std::span<const ArenaValue> items = runs.as_array();
  if (items.size() % 2 != 0) return unexpected(invalid_arguments_error("rle_expand: runs must have an even length"));
  KELDRA_TRY_ASSIGN(const uint64_t count, capped_element_count(dims));
  KELDRA_TRY(charge_operations(env.ctx, std::max<uint64_t>(count, items.size())));
  return visit_computed_dtype(
      t, [&](auto d) { return rle_expand_kernel<decltype(d)::value>(items, dims, count, env.arena); },
      [&]() -> EvalResult { return unsupported_dtype(t); });
}

// ---- one_hot ----

// Row r gets the one at its index when the index is in [0, depth); any
// other whole number leaves the row zero.
template <DType D>
Result<void> set_ones(std::span<const ArenaValue> indices, uint64_t depth, uint8_t* data) {
  const uint64_t one = one_of(D);
  for (size_t r = 0; r < indices.size(); ++r) {
    KELDRA_TRY_ASSIGN(const int64_t i, i64_arg_from_value(indices[r]));
    if (i >= 0 && static_cast<uint64_t>(i) < depth) store<D>(data, r * depth + static_cast<uint64_t>(i), one);
  }
  return {};
}

template <DType D>
EvalResult one_hot_kernel(std::span<const ArenaValue> indices, std::span<const uint64_t> dims, uint64_t count,
                          Arena& arena) {
  uint8_t* data = kernel_storage(D, count, arena, true);
  return finish_kernel(set_ones<D>(indices, dims[1], data), D, dims, data, count, arena);
}

EvalResult tensor_one_hot_core(TensorOpEnv env, const ArenaValue& indices, uint64_t depth, DType t) {
  if (!indices.is_array()) return unexpected(invalid_arguments_error("one_hot: indices must be an array"));
  const std::span<const ArenaValue> items = indices.as_array();
  uint64_t* dims = env.arena.alloc_array<uint64_t>(2);
  dims[0] = items.size();
  dims[1] = depth;
  const std::span<const uint64_t> shape(dims, 2);
  KELDRA_TRY_ASSIGN(const uint64_t count, capped_element_count(shape));
  KELDRA_TRY(charge_operations(env.ctx, std::max<uint64_t>(count, items.size())));
  return visit_computed_dtype(
      t, [&](auto d) { return one_hot_kernel<decltype(d)::value>(items, shape, count, env.arena); },
      [&]() -> EvalResult { return unsupported_dtype(t); });
}

}  // namespace

EvalResult eval_tensor_scatter(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorScatter, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> dims, shape_arg_from_value(a[1], ctx, arena));
  KELDRA_TRY_ASSIGN(const DType t, dtype_arg_from_value(a[2]));
  return tensor_scatter_core(TensorOpEnv{ctx, engine, arena}, a[0], dims, t, a.present(3) ? &a[3] : nullptr);
}

EvalResult eval_tensor_rle_expand(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorRleExpand, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const std::span<const uint64_t> dims, shape_arg_from_value(a[1], ctx, arena));
  KELDRA_TRY_ASSIGN(const DType t, dtype_arg_from_value(a[2]));
  return tensor_rle_expand_core(TensorOpEnv{ctx, engine, arena}, a[0], dims, t);
}

EvalResult eval_tensor_one_hot(KELDRA_ENTRY_PARAMS_Standard) {
  KELDRA_TRY_ASSIGN(const TensorArgs a, eval_tensor_args(OperatorId::TensorOneHot, args, argc, ctx, engine, arena));
  KELDRA_TRY_ASSIGN(const uint64_t depth, usize_arg_from_value(a[1]));
  KELDRA_TRY_ASSIGN(const DType t, dtype_arg_from_value(a[2]));
  return tensor_one_hot_core(TensorOpEnv{ctx, engine, arena}, a[0], depth, t);
}

}  // namespace keldra
