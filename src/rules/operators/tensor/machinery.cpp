/*
 * Turns evaluated values into the shapes, dtypes, axes and views that tensor operators work on,
 * and gives them the storage, fill, copy and shape arithmetic to build results. An operator starts
 * at eval_tensor_args, passes each value to a converter, charges its work, allocates from the
 * arena, writes the bytes and wraps them with make_tensor_value. The state shared along that path
 * is the operation counter in EvalContext and the Arena that holds dims, views and bytes. Charges
 * for long lists and for data text come before the allocation or decoding they pay for. Bad input
 * comes back as an error or an empty optional, while a layout that does not fit its buffer aborts.
 */
#include "rules/operators/tensor/machinery.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "rules/operators/arguments.h"
#include "value/tensor_convert.h"

namespace keldra {

namespace {

// Both powers are exact as doubles, while 2^63 - 1 and 2^64 - 1 are not and would round up to
// them. They therefore serve as exclusive limits, used through std::nextafter.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// The whole-number rule's failures as the tensor operators word them.
Unexpected<EvalError> whole_number_error(WholeNumberFailure f) {
  if (f == WholeNumberFailure::OutOfRange) return unexpected(invalid_arguments_error("integer out of range"));
  return unexpected(invalid_arguments_error("expected a whole number"));
}

Unexpected<EvalError> negative_error() {
  return unexpected(invalid_arguments_error("expected a non-negative integer"));
}

// A dimension: a whole number >= 0.
Result<uint64_t> dimension_of(const ArenaValue& v) {
  const Expected<int64_t, WholeNumberFailure> n = whole_number(v);
  if (!n) return whole_number_error(n.error());
  if (*n < 0) return negative_error();
  // The number came through int64_t, so a dimension is at most 2^63 - 1 and the cast keeps its
  // value.
  return static_cast<uint64_t>(*n);
}

// A whole float within [lo, hi] (exactly representable bounds) as T.
template <class T>
std::optional<uint64_t> whole_float_in_range(double x, double lo, double hi) noexcept {
  // The range test has to precede the cast, because converting an out-of-range double to an
  // integer is undefined. For int8_t, 127.0 passes, while 127.5 and 128.0 are refused.
  if (!std::isfinite(x) || x != std::trunc(x) || x < lo || x > hi) return std::nullopt;
  const T v = static_cast<T>(x);
  uint64_t bits = 0;
  // Only the first sizeof(T) bytes of the zeroed word are set, the same bytes that fill_elements
  // copies out again. An int8_t of -1 thus gives 0xFF on a little-endian machine, not a
  // sign-extended word.
  std::memcpy(&bits, &v, sizeof v);
  return bits;
}

// An integer element type from a number: an integer within range, or a whole
// float whose exact value is.
template <class T>
std::optional<uint64_t> integer_element(Number n) noexcept {
  // The limits are held as int64_t, so T must not be uint64_t: its maximum would turn into -1.
  // element_from_value handles U64 on its own for that reason.
  constexpr int64_t lo = static_cast<int64_t>(std::numeric_limits<T>::min());
  constexpr int64_t hi = static_cast<int64_t>(std::numeric_limits<T>::max());
  if (n.is_int()) {
    const int64_t i = n.int_value();
    // Refused, not wrapped: 300 for uint8_t gives no value instead of 44.
    if (i < lo || i > hi) return std::nullopt;
    const T v = static_cast<T>(i);
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof v);
    return bits;
  }
  // An 8-byte maximum cast to double would round up to 2^63 and let that value through, so this
  // width gets its own upper bound.
  if constexpr (sizeof(T) == 8) {
    // -2^63 is exact; the largest whole double below 2^63 is what fits.
    return whole_float_in_range<T>(n.float_value(), -kTwo63, std::nextafter(kTwo63, 0.0));
  } else {
    return whole_float_in_range<T>(n.float_value(), static_cast<double>(lo), static_cast<double>(hi));
  }
}

// `count` blocks of exactly Z bytes.
template <size_t Z>
void copy_fixed(uint8_t* dst, uint64_t dst_step, const uint8_t* src, uint64_t src_step, uint64_t count) noexcept {
  for (uint64_t i = 0; i < count; ++i) {
    std::memcpy(dst, src, Z);
    dst += dst_step;
    src += src_step;
  }
}

// Whether every element of a block without zero extents, laid out as
// `layout`, lies inside `len` bytes: its last element's end, computed
// without overflow, is at most `len`.
bool block_fits(const StridedLayout& layout, std::span<const uint64_t> extents, uint64_t size, uint64_t len) noexcept {
  // The loop below indexes the strides by axis, so a layout of another rank is rejected before it
  // can read past them.
  if (layout.strides.size() != extents.size()) return false;
  uint64_t last = layout.offset;
  for (size_t k = 0; k < extents.size(); ++k) {
    uint64_t reach;
    // Subtracting 1 relies on there being no zero extent, which would wrap to a huge number. With
    // offset 2, strides {4, 1} and extents {3, 2}, the last element is 2 + 8 + 1 = 11, so 12
    // elements, or 48 bytes at size 4, must be there.
    if (__builtin_mul_overflow(layout.strides[k], extents[k] - 1, &reach) ||
        __builtin_add_overflow(last, reach, &last)) {
      return false;
    }
  }
  uint64_t end;
  return !__builtin_add_overflow(last, uint64_t{1}, &end) && !__builtin_mul_overflow(end, size, &end) && end <= len;
}

}  // namespace

// ---- the entry frame ----

Result<TensorArgs> eval_tensor_args(OperatorId op, const CompiledNode* args, size_t argc, EvalContext& ctx,
                                    const EngineCore& engine, Arena& arena, size_t evaluate) {
  const uint32_t arity = operator_arity(op);
  if (argc < arity_min(arity)) return unexpected(invalid_arguments_error("missing argument"));
  if (argc > arity_max(arity)) return unexpected(invalid_arguments_error("too many arguments"));
  TensorArgs out;
  // The count covers every argument passed, evaluated or not. `tensor` asks for its first value
  // only and evaluates the dtype node itself when the input turns out to be nested arrays.
  out.count = argc;
  const size_t n = argc < evaluate ? argc : evaluate;
  // Arguments are evaluated left to right and the first failure ends the call, so later ones are
  // then not evaluated.
  for (size_t i = 0; i < n; ++i) {
    KELDRA_TRY_ASSIGN(out.values[i], eval_node(args[i], ctx, engine, arena));
  }
  return out;
}

// ---- argument kinds ----

Result<void> charge_long_list(EvalContext& ctx, uint64_t items) noexcept {
  // Only the items beyond kMaxTensorRank are charged, by the memory they take. The caller must
  // pass at least that many, or the unsigned subtraction wraps. The division below rounds down, so
  // a small excess can cost 0.
  const uint64_t bytes = saturating_mul(items - kMaxTensorRank, sizeof(ArenaValue));
  return charge_operations(ctx, bytes / kBytesPerOperation);
}

// Charges the shape list only. The data text is neither decoded nor charged here, so each caller
// adds its own charge before it goes through the data.
Result<TensorForm> charged_tensor_form(const ArenaValue& v, EvalContext& ctx, Arena& arena) {
  KELDRA_TRY(charge_list_items(ctx, tensor_form_shape_items(v)));
  Expected<TensorForm, TensorError> form = tensor_form_of(v, arena);
  if (!form) return tensor_failure(std::move(form).error());
  return *form;
}

// A tensor value is handed back as it is, without a charge. An object form is charged by the
// length of its data text before decoding, unlike in `tensor`, which charges the element count.
Result<TensorView> tensor_arg_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena) {
  if (v.is_tensor()) return v.as_tensor();
  if (!v.is_object()) return unexpected(invalid_arguments_error("expected a tensor"));
  KELDRA_TRY_ASSIGN(const TensorForm form, charged_tensor_form(v, ctx, arena));
  KELDRA_TRY(charge_byte_cost(ctx, form.data.size()));
  Expected<TensorView, TensorError> decoded = tensor_form_decode(form, arena);
  if (!decoded) return tensor_failure(std::move(decoded).error());
  return *decoded;
}

// For operators that need only the shape and dtype. The form is checked instead of decoded, yet
// its data text is charged just as in tensor_arg_from_value.
Result<TensorHeader> tensor_header_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena) {
  if (v.is_tensor()) return TensorHeader{v.as_tensor().dims(), v.as_tensor().dtype};
  if (!v.is_object()) return unexpected(invalid_arguments_error("expected a tensor"));
  KELDRA_TRY_ASSIGN(const TensorForm form, charged_tensor_form(v, ctx, arena));
  KELDRA_TRY(charge_byte_cost(ctx, form.data.size()));
  Expected<void, TensorError> checked = tensor_form_check(form);
  if (!checked) return tensor_failure(std::move(checked).error());
  return TensorHeader{form.dims, form.dtype};
}

// A single number is short for a one-axis shape: 5 gives {5}. An empty array gives rank 0, which
// stands for one element.
Result<std::span<const uint64_t>> shape_arg_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena) {
  if (v.is_number()) {
    KELDRA_TRY_ASSIGN(const uint64_t d, dimension_of(v));
    // The span returned points at this cell, so it has to live in the arena and not on the stack.
    uint64_t* cell = arena.alloc_array<uint64_t>(1);
    *cell = d;
    return std::span<const uint64_t>(cell, 1);
  }
  if (!v.is_array()) return unexpected(invalid_arguments_error("shape must be an array of non-negative integers"));
  const std::span<const ArenaValue> items = v.as_array();
  KELDRA_TRY(charge_list_items(ctx, items.size()));
  uint64_t* dims = arena.alloc_array<uint64_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Result<uint64_t> d = dimension_of(items[i]);
    // Nothing else was allocated since `dims`, so the arena can take it back as its last block.
    // This only saves space, hence the ignored result.
    if (!d) [[unlikely]] {
      (void)arena.try_release_last(dims, items.size() * sizeof(uint64_t));
      return forward_error(std::move(d));
    }
    dims[i] = *d;
  }
  return std::span<const uint64_t>(dims, items.size());
}

Result<DType> dtype_arg_from_value(const ArenaValue& v) {
  if (!v.is_string()) return unexpected(invalid_arguments_error("dtype must be a string"));
  Expected<DType, TensorError> t = parse_dtype(v.as_string());
  if (!t) return tensor_failure(std::move(t).error());
  return *t;
}

// Negative numbers pass, unlike in dimension_of, so an axis reaches resolve_axis with its sign.
Result<int64_t> i64_arg_from_value(const ArenaValue& v) {
  const Expected<int64_t, WholeNumberFailure> n = whole_number(v);
  if (!n) return whole_number_error(n.error());
  return *n;
}

Result<uint64_t> usize_arg_from_value(const ArenaValue& v) { return dimension_of(v); }

// The list is a fresh arena copy, so a caller may change its entries without touching the input
// value. Negative entries are accepted.
Result<std::span<int64_t>> i64_list_from_value(const ArenaValue& v, EvalContext& ctx, Arena& arena) {
  if (!v.is_array()) return unexpected(invalid_arguments_error("expected an array of integers"));
  const std::span<const ArenaValue> items = v.as_array();
  KELDRA_TRY(charge_list_items(ctx, items.size()));
  int64_t* list = arena.alloc_array<int64_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const Expected<int64_t, WholeNumberFailure> n = whole_number(items[i]);
    if (!n) [[unlikely]] {
      (void)arena.try_release_last(list, items.size() * sizeof(int64_t));
      return whole_number_error(n.error());
    }
    list[i] = *n;
  }
  return std::span<int64_t>(list, items.size());
}

Result<double> f64_arg_from_value(const ArenaValue& v) {
  if (!v.is_number()) return unexpected(invalid_arguments_error("expected a number"));
  return v.as_number().to_f64();
}

// ---- tensor values ----

const ArenaValue* tensor_value_of(const TensorView& view, Arena& arena) {
  // Only the small view struct is copied into the arena. The shape and the element bytes it points
  // at stay where they are and must live as long as the value.
  return arena_cell(arena, ArenaValue::tensor(arena.make<TensorView>(view)));
}

Result<const ArenaValue*> tensor_value_from_raw(DType t, std::span<const uint64_t> dims, const uint8_t* data,
                                                uint64_t byte_len, Arena& arena) {
  Expected<TensorView, TensorError> view = tensor_view_from_bytes(t, dims, data, byte_len);
  if (!view) return tensor_failure(std::move(view).error());
  return tensor_value_of(*view, arena);
}

// `count` is the number of elements behind `data`, and its byte length must agree with `dims`: six
// F32 elements of shape {2, 3} make 24 bytes. The view borrows both `dims` and `data`, so neither
// may be a local buffer.
Result<const ArenaValue*> make_tensor_value(DType t, std::span<const uint64_t> dims, const uint8_t* data,
                                            uint64_t count, Arena& arena) {
  uint64_t byte_len;
  if (__builtin_mul_overflow(count, uint64_t{dtype_size(t)}, &byte_len)) {
    return tensor_failure(TensorError::shape_overflow());
  }
  Expected<void, TensorError> checked = tensor_check_byte_len(t, dims, byte_len);
  if (!checked) return tensor_failure(std::move(checked).error());
  return tensor_value_of(TensorView{dims.data(), dims.size(), data, byte_len, t}, arena);
}

// The bytes are left unset, so the caller must write all of them before wrapping the buffer as a
// value. The block is aligned to the element size.
Result<TensorBuffer> tensor_alloc_uninit(DType t, std::span<const uint64_t> dims, Arena& arena) {
  Expected<uint64_t, TensorError> bytes = tensor_byte_len(t, dims);
  if (!bytes) return tensor_failure(std::move(bytes).error());
  return TensorBuffer{static_cast<uint8_t*>(arena.alloc(static_cast<size_t>(*bytes), dtype_size(t))), *bytes};
}

// ---- element types ----

std::optional<uint64_t> element_from_value(const ArenaValue& v, DType t) noexcept {
  if (t == DType::Bool) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (!v.is_number()) return std::nullopt;
    // As a bool, a number must equal 0 or 1 exactly. Negative zero counts as 0, while 2, 0.5 and
    // NaN are refused.
    const double x = v.as_number().to_f64();
    if (x == 0.0) return 0;
    if (x == 1.0) return 1;
    return std::nullopt;
  }
  if (!v.is_number()) return std::nullopt;
  const Number n = v.as_number();
  switch (t) {
    case DType::I8: return integer_element<int8_t>(n);
    case DType::U8: return integer_element<uint8_t>(n);
    case DType::I16: return integer_element<int16_t>(n);
    case DType::U16: return integer_element<uint16_t>(n);
    case DType::I32: return integer_element<int32_t>(n);
    case DType::U32: return integer_element<uint32_t>(n);
    case DType::I64: return integer_element<int64_t>(n);
    case DType::U64:
      // An int64_t cannot hold 2^63 or more, so such values arrive as floats: 2^63 as a whole
      // float is accepted, 2^64 is not.
      if (n.is_int()) return n.int_value() < 0 ? std::nullopt : std::optional<uint64_t>(n.int_value());
      return whole_float_in_range<uint64_t>(n.float_value(), 0.0, std::nextafter(kTwo64, 0.0));
    case DType::F32: {
      const double x = n.to_f64();
      // A finite number too large for the type, such as 1e39, is refused instead of becoming
      // infinity. Infinities and NaN given as such are not stopped here.
      if (std::isfinite(x) && rounds_to_infinite_f32(x)) return std::nullopt;
      const float f = f32_from_double(x);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof f);
      return bits;
    }
    case DType::F64: return std::bit_cast<uint64_t>(n.to_f64());
    // Bool has returned above, and the half types have no encoding here. Naming them instead of
    // using a default lets the compiler warn when a new dtype is not handled.
    case DType::Bool:
    case DType::F16:
    case DType::BF16: break;
  }
  return std::nullopt;
}

void fill_elements(uint8_t* dst, uint64_t count, size_t size, uint64_t bits) noexcept {
  // Without this return, a count of 0 would still write one element below.
  if (count == 0) return;
  if (size == 1) {
    std::memset(dst, static_cast<int>(bits & 0xFF), static_cast<size_t>(count));
    return;
  }
  // One element doubled up to a block that stays in the cache, then that
  // block copied along (so the reads never leave it).
  constexpr size_t kBlock = 4096;  // a multiple of every element size
  // For 3000 elements of 4 bytes, total is 12000 and block 4096: the first loop doubles 4 bytes up
  // to 4096, the second adds 4096 and then the last 3808.
  const size_t total = static_cast<size_t>(count) * size;
  const size_t block = total < kBlock ? total : kBlock;
  std::memcpy(dst, &bits, size);
  size_t done = size;
  while (done < block) {
    // The step never exceeds what is already written, so source and destination do not overlap, as
    // memcpy requires.
    const size_t step = done < block - done ? done : block - done;
    std::memcpy(dst + done, dst, step);
    done += step;
  }
  while (done < total) {
    const size_t step = block < total - done ? block : total - done;
    std::memcpy(dst + done, dst, step);
    done += step;
  }
}

// ---- shapes ----

std::span<const uint64_t> row_major_strides(std::span<const uint64_t> dims, Arena& arena) {
  if (dims.empty()) return {};
  uint64_t* strides = arena.alloc_array<uint64_t>(dims.size());
  uint64_t s = 1;
  for (size_t i = dims.size(); i-- > 0;) {
    // The stride is stored before its own dimension is multiplied in: {2, 3, 4} gives {12, 4, 1}.
    // A zero dimension makes the strides to its left 0, so {2, 0, 4} gives {0, 4, 1}.
    strides[i] = s;
    s *= dims[i];  // wraps by design, see the header
  }
  return {strides, dims.size()};
}

std::span<const uint64_t> shape_without_axis(std::span<const uint64_t> dims, uint64_t axis, Arena& arena) {
  // Needs at least one dimension and an axis below the rank, since an empty list would wrap this
  // subtraction. Dropping axis 1 from {2, 3, 4} leaves {2, 4}.
  const size_t rank = dims.size() - 1;
  if (rank == 0) return {};
  uint64_t* out = arena.alloc_array<uint64_t>(rank);
  const size_t a = static_cast<size_t>(axis);
  if (a != 0) std::memcpy(out, dims.data(), a * sizeof(uint64_t));
  if (a != rank) std::memcpy(out + a, dims.data() + a + 1, (rank - a) * sizeof(uint64_t));
  return {out, rank};
}

// `rank` is the number of positions allowed, not always the tensor's own rank: `stack` passes one
// more, so that the new axis can follow the last one.
Result<uint64_t> resolve_axis(int64_t axis, uint64_t rank) {
  const std::optional<uint64_t> a = resolve_index(axis, rank);
  if (!a) return unexpected(invalid_arguments_error("axis out of range"));
  return *a;
}

AxisSplit split_at_axis(std::span<const uint64_t> dims, uint64_t axis) noexcept {
  // For {2, 3, 4, 5} and axis 2 this ends as outer 6, length 4, inner 5. The products saturate, so
  // a tensor without elements can still report a huge outer count, and callers must not loop over
  // it blindly.
  AxisSplit s{1, dims[static_cast<size_t>(axis)], 1};
  for (size_t i = 0; i < static_cast<size_t>(axis); ++i) s.outer = saturating_mul(s.outer, dims[i]);
  for (size_t i = static_cast<size_t>(axis) + 1; i < dims.size(); ++i) s.inner = saturating_mul(s.inner, dims[i]);
  return s;
}

// ---- counts, the cap and charges ----

Result<uint64_t> checked_element_count(std::span<const uint64_t> dims) {
  // Starting from 1 makes a rank-0 shape count as one element.
  uint64_t n = 1;
  for (uint64_t d : dims) {
    if (__builtin_mul_overflow(n, d, &n)) return tensor_failure(TensorError::shape_overflow());
  }
  return n;
}

Result<uint64_t> capped_element_count(std::span<const uint64_t> dims) {
  KELDRA_TRY_ASSIGN(const uint64_t n, checked_element_count(dims));
  // A count equal to the cap is allowed. The message spells the number out, so it has to change
  // together with kMaxTensorElements.
  if (n > kMaxTensorElements)
    return unexpected(invalid_arguments_error("tensor would hold more than 268435456 elements"));
  return n;
}

uint64_t nested_array_count(std::span<const uint64_t> dims) noexcept {
  uint64_t arrays = 0;
  uint64_t level = 1;  // arrays at the current depth
  // The last axis holds elements, not arrays, and the outermost array is not counted: {2, 3, 4}
  // gives 2 + 6 = 8. Rank 0 and rank 1 give 0.
  for (size_t i = 0; i + 1 < dims.size(); ++i) {
    level = saturating_mul(level, dims[i]);
    if (level == 0) break;
    arrays = saturating_add(arrays, level);
  }
  return arrays;
}

// ---- copies ----

void copy_blocks(uint8_t* dst, uint64_t dst_step, const uint8_t* src, uint64_t src_step, uint64_t block,
                 uint64_t count) noexcept {
  // Steps and block are in bytes, and the two regions must not overlap. An empty block returns at
  // once even when `count` is huge.
  if (block == 0 || count == 0) return;
  // Blocks of one element are copied with a fixed size (a single load and
  // store), not a call per element.
  switch (block) {
    case 1: return copy_fixed<1>(dst, dst_step, src, src_step, count);
    case 2: return copy_fixed<2>(dst, dst_step, src, src_step, count);
    case 4: return copy_fixed<4>(dst, dst_step, src, src_step, count);
    case 8: return copy_fixed<8>(dst, dst_step, src, src_step, count);
    default: break;
  }
  for (uint64_t i = 0; i < count; ++i) {
    std::memcpy(dst, src, static_cast<size_t>(block));
    dst += dst_step;
    src += src_step;
  }
}

// Copies a block of any rank as runs along its last axis. Offsets, strides and extents are in
// elements, while the spans are in bytes. A layout that does not fit its span aborts, as there is
// no error to return and copying would leave the buffer.
void copy_strided_block(std::span<const uint8_t> src, const StridedLayout& from, std::span<uint8_t> dst,
                        const StridedLayout& to, std::span<const uint64_t> extents, size_t size, Arena& arena) {
  // This has to come before block_fits, which subtracts 1 from each extent.
  for (uint64_t e : extents) {
    if (e == 0) return;
  }
  if (!block_fits(from, extents, size, src.size()) || !block_fits(to, extents, size, dst.size())) std::abort();
  const size_t n = extents.size();
  const uint64_t z = size;
  // Rank 0 is treated as a run of one element.
  const uint64_t run = n == 0 ? 1 : extents[n - 1];
  const uint64_t src_inner = n == 0 ? 1 : from.strides[n - 1];
  const uint64_t dst_inner = n == 0 ? 1 : to.strides[n - 1];
  const bool contiguous = src_inner == 1 && dst_inner == 1;
  // Positions in elements; the fit check above keeps every product in range.
  auto copy_run = [&](uint64_t s, uint64_t d) {
    if (contiguous) {
      std::memcpy(dst.data() + d * z, src.data() + s * z, static_cast<size_t>(run * z));
    } else {
      // Passing one element as the block lets common element sizes take the fixed-size copies.
      copy_blocks(dst.data() + d * z, dst_inner * z, src.data() + s * z, src_inner * z, z, run);
    }
  };
  // With at most one axis there is a single run, so no counter is allocated.
  if (n <= 1) {
    copy_run(from.offset, to.offset);
    return;
  }
  // The odometer over the outer axes, the last outer axis fastest. The run
  // positions follow it (unsigned arithmetic, so stepping back on a carry
  // returns exactly).
  const size_t outer = n - 1;
  uint64_t* counter = arena.alloc_array<uint64_t>(outer);
  std::fill(counter, counter + outer, uint64_t{0});
  uint64_t s = from.offset;
  uint64_t d = to.offset;
  for (;;) {
    copy_run(s, d);
    // With outer extent 2 and source stride 10, runs start at 0 and 10. The next step reaches 20,
    // the full counter takes it back to 0, and the carry finds no axis left.
    size_t k = outer;
    for (;;) {
      if (k == 0) {
        (void)arena.try_release_last(counter, outer * sizeof(uint64_t));
        return;
      }
      --k;
      ++counter[k];
      s += from.strides[k];
      d += to.strides[k];
      // An axis that is not yet full ends the carry, and the next run is copied from the new
      // positions.
      if (counter[k] != extents[k]) break;
      counter[k] = 0;
      s -= from.strides[k] * extents[k];
      d -= to.strides[k] * extents[k];
    }
  }
}

}  // namespace keldra
