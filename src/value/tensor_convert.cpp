#include "value/tensor_convert.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "value/base64.h"
#include "value/stack_limit.h"
#include "value/storage_memo.h"

namespace keldra {
namespace {

static_assert(std::endian::native == std::endian::little, "tensor elements are stored little-endian");

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// Above this many bytes a nested input is validated before storage is taken.
constexpr uint64_t kValidateFirstBytes = uint64_t{1} << 20;

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

ArenaValue float_or_integer(double d) {
  if (std::isfinite(d) && d == std::trunc(d) && d >= -kTwo63 && d < kTwo63)
    return ArenaValue::integer(static_cast<int64_t>(d));
  return ArenaValue::float64(d);
}

ArenaValue element_value(DType t, const uint8_t* p) {
  switch (t) {
    case DType::Bool: return ArenaValue::boolean(*p != 0);
    case DType::I8: return ArenaValue::integer(load<int8_t>(p));
    case DType::U8: return ArenaValue::integer(load<uint8_t>(p));
    case DType::I16: return ArenaValue::integer(load<int16_t>(p));
    case DType::U16: return ArenaValue::integer(load<uint16_t>(p));
    case DType::I32: return ArenaValue::integer(load<int32_t>(p));
    case DType::U32: return ArenaValue::integer(load<uint32_t>(p));
    case DType::I64: return ArenaValue::integer(load<int64_t>(p));
    case DType::U64: {
      uint64_t u = load<uint64_t>(p);
      return u < (uint64_t{1} << 63) ? ArenaValue::integer(static_cast<int64_t>(u))
                                     : ArenaValue::float64(static_cast<double>(u));
    }
    case DType::F32: return float_or_integer(static_cast<double>(load<float>(p)));
    case DType::F64: return float_or_integer(load<double>(p));
    case DType::F16:
    case DType::BF16: break;
  }
  return ArenaValue::null();
}

// The elements of the sub-tensor at `level` that starts at element `first`;
// below the levels the thread's stack holds, null (and `watch` marked).
ArenaValue nested_level(const TensorView& t, uint64_t level, uint64_t first, uint64_t stride, Arena& arena,
                        StackWatch& watch) {
  const size_t esize = dtype_size(t.dtype);
  if (level == t.rank) return element_value(t.dtype, t.data + first * esize);
  const uint64_t n = t.shape[level];
  if (n == 0) return *static_empty_array();
  if (watch.exhausted()) return ArenaValue::null();
  const uint64_t inner = stride / n;  // elements per entry at this level
  ArenaValue* run = arena.alloc_array<ArenaValue>(static_cast<size_t>(n));
  for (uint64_t i = 0; i < n; ++i) run[i] = nested_level(t, level + 1, first + i * inner, inner, arena, watch);
  return ArenaValue::array(run, static_cast<size_t>(n));
}

// Converts one scalar to an element of `t` at `out` (not written when null);
// false when it is not representable.
template <class I>
bool store_int(const ArenaValue& v, uint8_t* out) {
  if (!v.is_number()) return false;
  std::optional<int64_t> i = number_whole_i64(v.as_number());
  if (!i || *i < static_cast<int64_t>(std::numeric_limits<I>::min()) ||
      *i > static_cast<int64_t>(std::numeric_limits<I>::max()))
    return false;
  if (out) store<I>(out, static_cast<I>(*i));
  return true;
}

bool store_element(const ArenaValue& v, DType t, uint8_t* out) {
  switch (t) {
    case DType::Bool:
      if (!v.is_bool()) return false;
      if (out) *out = v.as_bool() ? 1 : 0;
      return true;
    case DType::I8: return store_int<int8_t>(v, out);
    case DType::U8: return store_int<uint8_t>(v, out);
    case DType::I16: return store_int<int16_t>(v, out);
    case DType::U16: return store_int<uint16_t>(v, out);
    case DType::I32: return store_int<int32_t>(v, out);
    case DType::U32: return store_int<uint32_t>(v, out);
    case DType::I64: return store_int<int64_t>(v, out);
    case DType::U64: {
      if (!v.is_number()) return false;
      Number n = v.as_number();
      uint64_t u;
      if (n.is_int()) {
        if (n.int_value() < 0) return false;
        u = static_cast<uint64_t>(n.int_value());
      } else {
        double d = n.float_value();
        if (!std::isfinite(d) || d != std::trunc(d) || d < 0 || d >= kTwo64) return false;
        u = static_cast<uint64_t>(d);  // -0.0 gives 0
      }
      if (out) store<uint64_t>(out, u);
      return true;
    }
    case DType::F32: {
      if (!v.is_number()) return false;
      double d = v.as_number().to_f64();
      if (!std::isfinite(d)) return false;
      // Doubles beyond the largest float round to it until half an ulp past
      // it, and to infinity from there on.
      constexpr double kMax = std::numeric_limits<float>::max();
      constexpr double kOverflow = kMax + 0x1p103;
      if (std::fabs(d) >= kOverflow) return false;
      float f = std::fabs(d) > kMax ? static_cast<float>(std::copysign(kMax, d)) : static_cast<float>(d);
      if (out) store<float>(out, f);
      return true;
    }
    case DType::F64:
      if (!v.is_number()) return false;
      if (out) store<double>(out, v.as_number().to_f64());
      return true;
    case DType::F16:
    case DType::BF16: break;
  }
  return false;
}

bool is_unsupported(DType t) { return t == DType::F16 || t == DType::BF16; }

// Walks the nested input in row-major order against the inferred shape,
// writing its elements into `data`; the first misfit in walking order is the
// error.
class NestedFill {
 public:
  NestedFill(const std::vector<uint64_t>& shape, DType t, uint8_t* data)
      : shape_(shape), dtype_(t), esize_(dtype_size(t)), data_(data) {}

  std::optional<TensorError> walk(const ArenaValue& v, uint64_t depth) {
    const uint64_t rank = shape_.size();
    if (depth == rank) {
      if (v.is_array()) return TensorError::ragged(rank);
      if (!store_element(v, dtype_, data_ + index_ * esize_)) return TensorError::element(index_, dtype_);
      ++index_;
      return std::nullopt;
    }
    if (!v.is_array() || v.array_size() != shape_[depth]) return TensorError::ragged(depth);
    if (watch_.exhausted()) return TensorError::too_deep_for_stack();
    for (const ArenaValue& e : v.as_array())
      if (auto err = walk(e, depth + 1)) return err;
    return std::nullopt;
  }

 private:
  const std::vector<uint64_t>& shape_;
  DType dtype_;
  size_t esize_;
  uint8_t* data_;
  uint64_t index_ = 0;
  StackWatch watch_;
};

// The same walk storing nothing: the misfit NestedFill would meet first.
// An array met again at the same depth (values share their parts) is not
// walked again: what it held is kept by its storage, a misfit as its offset
// from the array's first element. So the check takes time linear in the
// distinct arrays, however many elements they stand for.
class NestedCheck {
 public:
  NestedCheck(const std::vector<uint64_t>& shape, DType t) : shape_(shape), dtype_(t), below_(shape.size() + 1, 1) {
    for (size_t d = shape.size(); d-- > 0;) below_[d] = below_[d + 1] * shape[d];
  }

  std::optional<TensorError> walk(const ArenaValue& v) {
    const Misfit m = at(v, 0);
    switch (m.kind) {
      case Misfit::None: return std::nullopt;
      case Misfit::Ragged: return TensorError::ragged(m.at);
      case Misfit::Element: return TensorError::element(m.at, dtype_);
      case Misfit::Stack: break;
    }
    return TensorError::too_deep_for_stack();
  }

 private:
  struct Misfit {
    enum Kind : uint8_t { None, Ragged, Element, Stack };
    Kind kind = None;
    uint64_t at = 0;  // Ragged: the depth; Element: the offset from the first element walked
  };

  Misfit at(const ArenaValue& v, uint64_t depth) {
    const uint64_t rank = shape_.size();
    if (depth == rank) {
      if (v.is_array()) return {Misfit::Ragged, rank};
      if (!store_element(v, dtype_, nullptr)) return {Misfit::Element, 0};
      return {};
    }
    if (!v.is_array() || v.array_size() != shape_[depth]) return {Misfit::Ragged, depth};
    const size_t n = v.array_size();
    if (n == 0) return {};
    if (const Misfit* known = memo_.find(v.array_data(), n, depth)) return *known;
    if (watch_.exhausted()) return {Misfit::Stack, 0};
    Misfit found;
    for (size_t i = 0; i < n; ++i) {
      found = at(v.array_data()[i], depth + 1);
      if (found.kind == Misfit::Element) found.at += i * below_[depth + 1];
      if (found.kind != Misfit::None) break;
    }
    if (found.kind != Misfit::Stack) memo_.insert(v.array_data(), n, depth, found);
    return found;
  }

  const std::vector<uint64_t>& shape_;
  DType dtype_;
  std::vector<uint64_t> below_;  // per depth, the elements under one value there
  StorageMemo<Misfit> memo_;
  StackWatch watch_;
};

// The shape of nested arrays, read from the first element of each level
// down to the first value that is no array or the first empty array.
std::vector<uint64_t> nested_shape(const ArenaValue& v) {
  std::vector<uint64_t> shape;
  for (const ArenaValue* cur = &v; cur->is_array(); cur = cur->array_data()) {
    shape.push_back(cur->array_size());
    if (cur->array_size() == 0) break;
  }
  return shape;
}

// What tensor_from_nested checks before it looks at the elements: the
// element type, and the shape's rank and size; the byte size when they pass.
Expected<uint64_t, TensorError> nested_plan(DType dtype, const std::vector<uint64_t>& shape) {
  if (is_unsupported(dtype)) return unexpected(TensorError::unsupported_dtype(dtype));
  return tensor_byte_len(dtype, shape);
}

// The inner object of an object form {"tensor": {...}}, or none.
const ArenaValue* form_inner(const ArenaValue& v) noexcept {
  if (!v.is_object() || v.object_size() != 1 || v.object_data()[0].key() != "tensor" ||
      !v.object_data()[0].value.is_object())
    return nullptr;
  return &v.object_data()[0].value;
}

const uint64_t* copy_shape(const std::vector<uint64_t>& shape, Arena& arena) {
  uint64_t* s = arena.alloc_array<uint64_t>(shape.size());
  if (!shape.empty()) std::memcpy(s, shape.data(), shape.size() * sizeof(uint64_t));
  return s;
}

}  // namespace

std::optional<int64_t> number_whole_i64(Number n) {
  if (n.is_int()) return n.int_value();
  double d = n.float_value();
  if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwo63 || d >= kTwo63) return std::nullopt;
  return static_cast<int64_t>(d);
}

Expected<ArenaValue, TensorError> tensor_to_nested(const TensorView& t, Arena& arena) {
  if (is_unsupported(t.dtype)) return unexpected(TensorError::unsupported_dtype(t.dtype));
  const uint64_t elements = t.byte_len / dtype_size(t.dtype);
  StackWatch watch;
  ArenaValue nested = nested_level(t, 0, 0, elements, arena, watch);
  if (watch.hit()) return unexpected(TensorError::too_deep_for_stack());
  return nested;
}

Expected<TensorView, TensorError> tensor_from_nested(const ArenaValue& v, DType dtype, Arena& arena) {
  const std::vector<uint64_t> shape = nested_shape(v);
  auto bytes = nested_plan(dtype, shape);
  if (!bytes) return unexpected(std::move(bytes).error());
  if (*bytes > kValidateFirstBytes) {
    if (auto err = NestedCheck(shape, dtype).walk(v)) return unexpected(std::move(*err));
  }
  auto buf = tensor_alloc_zeroed(dtype, shape, arena);
  if (!buf) return unexpected(std::move(buf).error());
  if (auto err = NestedFill(shape, dtype, buf->data).walk(v, 0)) return unexpected(std::move(*err));
  return TensorView{copy_shape(shape, arena), shape.size(), buf->data, buf->byte_len, dtype};
}

std::optional<uint64_t> nested_element_count(const ArenaValue& v) {
  uint64_t count = 1;
  for (const uint64_t d : nested_shape(v))
    if (__builtin_mul_overflow(count, d, &count)) return std::nullopt;
  return count;
}

std::optional<TensorError> nested_failure(const ArenaValue& v, DType dtype) {
  const std::vector<uint64_t> shape = nested_shape(v);
  auto bytes = nested_plan(dtype, shape);
  if (!bytes) return std::move(bytes).error();
  return NestedCheck(shape, dtype).walk(v);
}

Expected<TensorView, TensorError> tensor_from_object(const ArenaValue& v, Arena& arena) {
  if (v.is_tensor()) return v.as_tensor();
  Expected<TensorForm, TensorError> form = tensor_form_of(v, arena);
  if (!form) return unexpected(std::move(form).error());
  return tensor_form_decode(*form, arena);
}

Expected<TensorForm, TensorError> tensor_form_of(const ArenaValue& v, Arena& arena) {
  const ArenaValue* inner = form_inner(v);
  if (inner == nullptr) return unexpected(TensorError::not_a_tensor());
  std::optional<DType> dtype;
  std::optional<std::string_view> data;
  // A shape within the rank limit is kept; a longer one is only checked,
  // since it can only end in an error.
  bool have_shape = false;
  uint64_t* dims = nullptr;
  uint64_t rank = 0;
  for (const ObjectEntry& e : inner->as_object()) {
    std::string_view key = e.key();
    if (key == "dtype") {
      if (dtype) return unexpected(TensorError::unexpected_field("dtype"));
      if (!e.value.is_string()) return unexpected(TensorError::not_a_tensor());
      auto t = parse_dtype(e.value.as_string());
      if (!t) return unexpected(std::move(t).error());
      dtype = *t;
    } else if (key == "shape") {
      if (have_shape) return unexpected(TensorError::unexpected_field("shape"));
      if (!e.value.is_array()) return unexpected(TensorError::not_a_tensor());
      const std::span<const ArenaValue> items = e.value.as_array();
      const bool kept = items.size() <= kMaxTensorRank;
      if (kept) dims = arena.alloc_array<uint64_t>(items.size());
      for (size_t k = 0; k < items.size(); ++k) {
        const ArenaValue& d = items[k];
        std::optional<int64_t> i = d.is_number() ? number_whole_i64(d.as_number()) : std::nullopt;
        if (!i || *i < 0) return unexpected(TensorError::not_a_tensor());
        if (kept) dims[k] = static_cast<uint64_t>(*i);
      }
      have_shape = true;
      rank = items.size();
    } else if (key == "data") {
      if (data) return unexpected(TensorError::unexpected_field("data"));
      if (!e.value.is_string()) return unexpected(TensorError::not_a_tensor());
      data = e.value.as_string();
    } else {
      return unexpected(TensorError::unexpected_field(key));
    }
  }
  if (!dtype || !have_shape || !data) return unexpected(TensorError::not_a_tensor());
  if (rank > kMaxTensorRank) return unexpected(TensorError::rank_too_high(kMaxTensorRank, rank));
  const std::span<const uint64_t> shape(dims, static_cast<size_t>(rank));
  auto bytes = tensor_byte_len(*dtype, shape);
  if (!bytes) return unexpected(std::move(bytes).error());
  std::optional<size_t> decoded = base64_decoded_len(*data);
  if (!decoded) return unexpected(TensorError::invalid_base64());
  if (*decoded != *bytes) return unexpected(TensorError::length_mismatch(*bytes, *decoded));
  return TensorForm{shape, *data, *bytes, *dtype};
}

uint64_t tensor_form_shape_items(const ArenaValue& v) noexcept {
  const ArenaValue* inner = form_inner(v);
  if (inner == nullptr) return 0;
  // The entries tensor_form_of takes before it comes to the shape: each of
  // "dtype" and "data" once, well formed; any other entry ends its reading.
  bool dtype = false;
  bool data = false;
  for (const ObjectEntry& e : inner->as_object()) {
    const std::string_view key = e.key();
    if (key == "shape") return e.value.is_array() ? e.value.array_size() : 0;
    if (key == "dtype" && !dtype && e.value.is_string() && dtype_from_name(e.value.as_string())) {
      dtype = true;
    } else if (key == "data" && !data && e.value.is_string()) {
      data = true;
    } else {
      return 0;
    }
  }
  return 0;
}

Expected<void, TensorError> tensor_form_check(const TensorForm& form) { return base64_check(form.data, form.dtype); }

Expected<TensorView, TensorError> tensor_form_decode(const TensorForm& form, Arena& arena) {
  // Every byte is written by the decoder (or the call fails).
  auto* out = static_cast<uint8_t*>(arena.alloc(static_cast<size_t>(form.byte_len), dtype_size(form.dtype)));
  auto ok = base64_decode(form.data, form.dtype, std::span<uint8_t>(out, static_cast<size_t>(form.byte_len)));
  if (!ok) return unexpected(std::move(ok).error());
  return TensorView{form.dims.data(), form.dims.size(), out, form.byte_len, form.dtype};
}

}  // namespace keldra
