// Tensors to and from ordinary values: nested arrays of numbers or booleans
// in row-major order (a scalar is a rank-0 tensor), and the object form
// {"tensor":{"dtype":...,"shape":[...],"data":"<base64>"}} in which tensors
// travel through JSON. Results live in the caller's arena.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "value/arena.h"
#include "value/expected.h"
#include "value/tensor.h"
#include "value/value.h"

namespace keldra {

// Nested arrays of the tensor's elements (a bare element for rank 0): bool as
// booleans, integer types as integers (u64 from 2^63 on as the nearest
// float), f32 and f64 as an integer when finite and integral within
// [-2^63, 2^63), else as a float. f16 and bf16: UnsupportedDType.
Expected<ArenaValue, TensorError> tensor_to_nested(const TensorView& t, Arena& arena);

// A tensor of `dtype` from nested arrays. The shape is read from the first
// element of each level; every element must then fit it (Ragged with the
// depth of the first misfit) and be representable (Element with its
// row-major index). Inputs needing more than a small amount of storage are
// checked completely before the storage is taken, so a ragged input never
// asks for memory its real content does not justify.
Expected<TensorView, TensorError> tensor_from_nested(const ArenaValue& v, DType dtype, Arena& arena);

// The element count of the tensor tensor_from_nested makes of `v`, read from
// its shape alone (none when the count passes 2^64 - 1), and the failure it
// would report, found without storing anything (none when it would make the
// tensor). Arrays may be shared: the check takes time linear in the distinct
// arrays, however many elements they stand for.
std::optional<uint64_t> nested_element_count(const ArenaValue& v);
std::optional<TensorError> nested_failure(const ArenaValue& v, DType dtype);

// The tensor of an object form (a tensor value is returned as it is).
// Failures, first match wins: the shape of the value (NotATensor); the inner
// entries in order (a repeated or unknown key UnexpectedField, a wrong kind
// NotATensor, an unknown dtype name UnknownDType); a missing entry
// (NotATensor); the shape's size (RankTooHigh, ShapeOverflow); the data's
// length (InvalidBase64 when not a multiple of 4, else LengthMismatch);
// its characters (InvalidBase64) and, for bool, its bytes (InvalidBool).
// It is `tensor_form_of`, then `tensor_form_decode`.
Expected<TensorView, TensorError> tensor_from_object(const ArenaValue& v, Arena& arena);

// An object form read apart from its data's characters: the dimensions (in
// the arena), the element type and the base64 text, whose length matches
// the shape. What reading it costs is bounded by a constant plus the items
// of its "shape" list (`tensor_form_shape_items`); the text is not looked at
// beyond its last two bytes.
struct TensorForm {
  std::span<const uint64_t> dims;
  std::string_view data;
  uint64_t byte_len;
  DType dtype;

  uint64_t element_count() const noexcept { return byte_len / dtype_size(dtype); }
};

// The failures of tensor_from_object up to the data's length, in its order.
Expected<TensorForm, TensorError> tensor_form_of(const ArenaValue& v, Arena& arena);
// The items of the "shape" list that tensor_form_of(v) walks, found by
// looking at no more than the first four entries of the form.
uint64_t tensor_form_shape_items(const ArenaValue& v) noexcept;
// The failures left, the data's characters and bool bytes, found without
// storing the elements: what tensor_form_decode would report.
Expected<void, TensorError> tensor_form_check(const TensorForm& form);
// The elements decoded into new arena storage.
Expected<TensorView, TensorError> tensor_form_decode(const TensorForm& form, Arena& arena);

// The whole-number reading of a number: an integer as it is; a float when
// finite, integral and within [-2^63, 2^63), converted exactly; else none.
// Shape dimensions and integer tensor elements are read with it.
std::optional<int64_t> number_whole_i64(Number n);

}  // namespace keldra
