// Tensors: dense row-major n-dimensional arrays of one of 13 element types,
// little-endian elements. `TensorView` is the arena form a tensor value points
// to; `OwnedTensor` the immutable owned form shared by owned values. Every
// construction goes through the checks here: rank limit, overflow-checked
// byte length, exact length, alignment and the bool payload rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "value/arena.h"
#include "value/expected.h"

namespace keldra {

// Element type. The element size is also the required alignment of the data.
enum class DType : uint8_t { Bool, I8, U8, I16, U16, I32, U32, I64, U64, F16, BF16, F32, F64 };

inline constexpr size_t kDTypeCount = 13;
inline constexpr uint64_t kMaxTensorRank = 256;

// Text name ("bool", "i8", ..., "f64").
std::string_view dtype_name(DType t) noexcept;
// Debug name ("Bool", "I8", ..., "F64").
std::string_view dtype_debug_name(DType t) noexcept;
// Element size in bytes (also its alignment).
size_t dtype_size(DType t) noexcept;
// The element type whose name equals `name` up to ASCII case; none otherwise.
std::optional<DType> dtype_from_name(std::string_view name) noexcept;

// Arena form. Shape and data are borrowed (arena or an outliving OwnedTensor).
// Non-empty data is aligned to the element size; empty data may point anywhere
// non-null.
struct TensorView {
  const uint64_t* shape;
  uint64_t rank;
  const uint8_t* data;
  uint64_t byte_len;  // always product(shape) * element size
  DType dtype;

  std::span<const uint64_t> dims() const noexcept { return {shape, static_cast<size_t>(rank)}; }
  std::span<const uint8_t> bytes() const noexcept { return {data, static_cast<size_t>(byte_len)}; }
};
static_assert(sizeof(TensorView) == 40);

// Owned form; never modified once built. Data is kept in 64-bit words, so it
// is aligned for every element type; bytes past `byte_len` are zero.
struct OwnedTensor {
  std::vector<uint64_t> words;
  uint64_t byte_len = 0;
  std::vector<uint64_t> shape;
  DType dtype = DType::Bool;

  const uint8_t* data() const noexcept { return reinterpret_cast<const uint8_t*>(words.data()); }
  std::span<const uint8_t> bytes() const noexcept { return {data(), static_cast<size_t>(byte_len)}; }
};

enum class TensorErrorKind : uint8_t {
  ShapeOverflow,
  LengthMismatch,
  Misaligned,
  InvalidBool,
  UnknownDType,
  UnsupportedDType,
  NotATensor,
  UnexpectedField,
  InvalidBase64,
  Ragged,
  Element,
  RankTooHigh,
  TooDeepForStack,  // the thread's stack is too small for the nesting of the tensor's levels
};

// A tensor construction or conversion failure. Only the fields of its kind
// are meaningful.
struct TensorError {
  TensorErrorKind kind = TensorErrorKind::ShapeOverflow;
  uint64_t expected = 0;  // LengthMismatch: bytes the shape needs
  uint64_t actual = 0;    // LengthMismatch: bytes given; RankTooHigh: the rank
  uint64_t max = 0;       // RankTooHigh
  uint64_t required = 0;  // Misaligned: the element size
  uint64_t depth = 0;     // Ragged
  uint64_t index = 0;     // Element
  DType dtype = DType::Bool;  // UnsupportedDType; Element (the expected type)
  // UnknownDType: the name given; UnexpectedField: the field. Either may come
  // from the data, so it is kept cut as messages quote texts (cut_text.h).
  std::string name;

  static TensorError shape_overflow() { return with_kind(TensorErrorKind::ShapeOverflow); }
  static TensorError length_mismatch(uint64_t expected, uint64_t actual);
  static TensorError misaligned(uint64_t required);
  static TensorError invalid_bool() { return with_kind(TensorErrorKind::InvalidBool); }
  static TensorError unknown_dtype(std::string_view name);
  static TensorError unsupported_dtype(DType t);
  static TensorError not_a_tensor() { return with_kind(TensorErrorKind::NotATensor); }
  static TensorError unexpected_field(std::string_view name);
  static TensorError invalid_base64() { return with_kind(TensorErrorKind::InvalidBase64); }
  static TensorError ragged(uint64_t depth);
  static TensorError element(uint64_t index, DType expected);
  static TensorError rank_too_high(uint64_t max, uint64_t actual);
  static TensorError too_deep_for_stack() { return with_kind(TensorErrorKind::TooDeepForStack); }
  static TensorError with_kind(TensorErrorKind k) {
    TensorError e;
    e.kind = k;
    return e;
  }
};

// Display text, e.g. "tensor data length 20 does not match shape (24 bytes expected)".
std::string tensor_error_fmt(const TensorError& e);
// Debug form, e.g. `LengthMismatch { expected: 24, actual: 20 }`.
std::string tensor_error_debug(const TensorError& e);

// The element type named `name`, or UnknownDType holding (the quoted part
// of) it.
Expected<DType, TensorError> parse_dtype(std::string_view name);
TensorError unexpected_field_error(std::string_view field);

// The bool payload rule: every byte 0 or 1 (tested eight bytes per step).
bool bool_payload_ok(const uint8_t* p, uint64_t len) noexcept;

// Shape check, then the exact length, alignment and bool payload checks; the
// view borrows both `shape` and `data`.
Expected<TensorView, TensorError> tensor_view_from_bytes(DType t, std::span<const uint64_t> shape,
                                                         const uint8_t* data, uint64_t byte_len);
// Shape check and exact length check only.
Expected<void, TensorError> tensor_check_byte_len(DType t, std::span<const uint64_t> shape, uint64_t byte_len);
// Bytes a tensor of this type and shape needs (shape check included).
Expected<uint64_t, TensorError> tensor_byte_len(DType t, std::span<const uint64_t> shape);

// Zero-filled element storage in an arena.
struct TensorBuffer {
  uint8_t* data;
  uint64_t byte_len;
};
Expected<TensorBuffer, TensorError> tensor_alloc_zeroed(DType t, std::span<const uint64_t> shape, Arena& arena);

// A view whose shape and data are copies in the arena.
TensorView tensor_copy_to_arena(const OwnedTensor& t, Arena& arena);
// A view over the owned tensor's shape and data (nothing copied).
TensorView tensor_borrow(const OwnedTensor& t) noexcept;
// A new owned tensor with copies of the view's shape and data.
OwnedTensor tensor_view_to_owned(const TensorView& v);

}  // namespace keldra
