/*
 * Computes how many bytes a tensor's dtype and shape need, and uses that one checked result to
 * accept caller bytes as a view or to allocate a buffer. A failed step returns a TensorError,
 * which two formatters turn into a message or a debug form. The conversions between owned tensors
 * and views recheck nothing: they take byte_len, shape and dtype as given, so those must already
 * agree. A table indexed by dtype supplies the sizes and names used throughout.
 */
#include "value/tensor.h"

#include <array>
#include <charconv>

#include "value/cut_text.h"
#include "value/stack_limit.h"

namespace keldra {

namespace {

// `size` is the bytes per element and also serves as the required alignment. `name` is what
// parsing matches and messages print, while `debug` appears only in the debug form.
struct DTypeInfo {
  uint8_t size;
  std::string_view name;
  std::string_view debug;
};

// Rows are indexed by the numeric value of DType, and dtype_from_name casts a row number back to a
// DType, so the order here must follow the enum exactly. A swapped row would give wrong sizes as
// well as wrong names.
constexpr std::array<DTypeInfo, kDTypeCount> kDTypes{{
    {1, "bool", "Bool"},
    {1, "i8", "I8"},
    {1, "u8", "U8"},
    {2, "i16", "I16"},
    {2, "u16", "U16"},
    {4, "i32", "I32"},
    {4, "u32", "U32"},
    {8, "i64", "I64"},
    {8, "u64", "U64"},
    {2, "f16", "F16"},
    {2, "bf16", "BF16"},
    {4, "f32", "F32"},
    {8, "f64", "F64"},
}};

// Placeholder for the shape or data of an owned tensor that has none: non-null
// and aligned for every element type, never read.
alignas(8) constexpr uint64_t kNoWords[1] = {0};

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Rank limit, then element count and byte size without overflow; byte sizes
// of 2^63 or more are refused too.
Expected<uint64_t, TensorError> checked_byte_len(DType t, std::span<const uint64_t> shape) {
  // Checking the rank first also bounds the loop below to kMaxTensorRank steps.
  if (shape.size() > kMaxTensorRank) return unexpected(TensorError::rank_too_high(kMaxTensorRank, shape.size()));
  // Starting from 1 makes an empty shape a single element, so a rank 0 f32 takes 4 bytes. A zero
  // dimension makes the product 0 and keeps it there, but dimensions before it are still
  // multiplied first and can overflow.
  uint64_t n = 1;
  for (uint64_t d : shape) {
    if (__builtin_mul_overflow(n, d, &n)) return unexpected(TensorError::shape_overflow());
  }
  uint64_t bytes = 0;
  // The element count can fit while the bytes do not: 2^60 elements of f64 make exactly 2^63
  // bytes, which the multiplication allows and the second test refuses.
  if (__builtin_mul_overflow(n, uint64_t{dtype_size(t)}, &bytes) || bytes >= (uint64_t{1} << 63)) {
    return unexpected(TensorError::shape_overflow());
  }
  return bytes;
}

}  // namespace

// True when every byte is 0 or 1; eight bytes per step.
bool bool_payload_ok(const uint8_t* p, uint64_t len) noexcept {
  uint64_t i = 0;
  // The mask clears bit 0 of each byte, so anything left means a byte above 1. With len 11, one
  // word covers bytes 0 to 7 and the loop below takes the last three. With len 0 nothing is read,
  // so `p` may then be null.
  for (; i + 8 <= len; i += 8) {
    uint64_t w;
    // Copying through memcpy lets `p` have any alignment.
    std::memcpy(&w, p + i, 8);
    if ((w & 0xFEFEFEFEFEFEFEFEull) != 0) return false;
  }
  for (; i < len; ++i) {
    if (p[i] > 1) return false;
  }
  return true;
}

namespace {

void append_u64(std::string& out, uint64_t v) {
  // The largest uint64_t has 20 decimal digits, so the conversion always fits and its error code
  // needs no test.
  char buf[20];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A quoted, escaped string for the debug form.
void append_debug_string(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The cast matters where char is signed: a byte such as 0xC3 would be negative and count
        // as a control byte. As written, bytes from 0x80 up are copied unchanged, which keeps
        // UTF-8 sequences whole.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (static_cast<unsigned char>(c) >= 0x10) out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 15];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

// These three lookups do not check the index, so `t` must be one of the enum's kDTypeCount values.
std::string_view dtype_name(DType t) noexcept { return kDTypes[static_cast<size_t>(t)].name; }
std::string_view dtype_debug_name(DType t) noexcept { return kDTypes[static_cast<size_t>(t)].debug; }
size_t dtype_size(DType t) noexcept { return kDTypes[static_cast<size_t>(t)].size; }

std::optional<DType> dtype_from_name(std::string_view name) noexcept {
  for (size_t code = 0; code < kDTypeCount; ++code) {
    std::string_view candidate = kDTypes[code].name;
    // Equal lengths are required before comparing, which keeps index `i` inside both strings. Case
    // is ignored for ASCII letters only, so "BF16" finds bf16.
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) same = ascii_lower(candidate[i]) == ascii_lower(name[i]);
    if (same) return static_cast<DType>(code);
  }
  return std::nullopt;
}

Expected<DType, TensorError> parse_dtype(std::string_view name) {
  if (auto t = dtype_from_name(name)) return *t;
  return unexpected(TensorError::unknown_dtype(name));
}

TensorError unexpected_field_error(std::string_view field) { return TensorError::unexpected_field(field); }

// Like the factories after it, this fills only the fields its kind uses. Both formatters read just
// those fields, so a field added to a kind has to be handled here and in each of them.
TensorError TensorError::length_mismatch(uint64_t expected, uint64_t actual) {
  TensorError e = with_kind(TensorErrorKind::LengthMismatch);
  e.expected = expected;
  e.actual = actual;
  return e;
}
TensorError TensorError::misaligned(uint64_t required) {
  TensorError e = with_kind(TensorErrorKind::Misaligned);
  e.required = required;
  return e;
}
TensorError TensorError::unknown_dtype(std::string_view name) {
  TensorError e = with_kind(TensorErrorKind::UnknownDType);
  e.name = cut_text(name);
  return e;
}
TensorError TensorError::unsupported_dtype(DType t) {
  TensorError e = with_kind(TensorErrorKind::UnsupportedDType);
  e.dtype = t;
  return e;
}
TensorError TensorError::unexpected_field(std::string_view name) {
  TensorError e = with_kind(TensorErrorKind::UnexpectedField);
  e.name = cut_text(name);
  return e;
}
TensorError TensorError::ragged(uint64_t depth) {
  TensorError e = with_kind(TensorErrorKind::Ragged);
  e.depth = depth;
  return e;
}
TensorError TensorError::element(uint64_t index, DType expected) {
  TensorError e = with_kind(TensorErrorKind::Element);
  e.index = index;
  // The expected dtype shares the `dtype` field with unsupported_dtype; the kind tells which
  // meaning applies.
  e.dtype = expected;
  return e;
}
TensorError TensorError::rank_too_high(uint64_t max, uint64_t actual) {
  TensorError e = with_kind(TensorErrorKind::RankTooHigh);
  e.max = max;
  e.actual = actual;
  return e;
}

std::string tensor_error_fmt(const TensorError& e) {
  std::string out;
  // There is no default case: a kind without a case here would produce an empty message.
  switch (e.kind) {
    case TensorErrorKind::ShapeOverflow:
      out = "tensor shape overflows usize";
      break;
    case TensorErrorKind::LengthMismatch:
      out = "tensor data length ";
      append_u64(out, e.actual);
      out += " does not match shape (";
      append_u64(out, e.expected);
      out += " bytes expected)";
      break;
    case TensorErrorKind::Misaligned:
      out = "tensor data is not aligned to ";
      append_u64(out, e.required);
      out += " bytes";
      break;
    case TensorErrorKind::InvalidBool:
      out = "bool tensor payload contains a byte other than 0 or 1";
      break;
    case TensorErrorKind::UnknownDType:
      out = "unknown dtype ";
      out += e.name;
      break;
    case TensorErrorKind::UnsupportedDType:
      out = "dtype ";
      out += dtype_name(e.dtype);
      out += " is not supported by this conversion";
      break;
    case TensorErrorKind::NotATensor:
      out = "value is not a {\"tensor\": {...}} object";
      break;
    case TensorErrorKind::UnexpectedField:
      out = "unexpected field ";
      out += e.name;
      out += " in tensor";
      break;
    case TensorErrorKind::InvalidBase64:
      out = "tensor data is not valid base64";
      break;
    case TensorErrorKind::Ragged:
      out = "nested arrays are ragged at depth ";
      append_u64(out, e.depth);
      break;
    case TensorErrorKind::Element:
      out = "element ";
      append_u64(out, e.index);
      out += " is not representable as ";
      out += dtype_name(e.dtype);
      break;
    case TensorErrorKind::RankTooHigh:
      out = "tensor rank ";
      append_u64(out, e.actual);
      out += " exceeds the maximum of ";
      append_u64(out, e.max);
      break;
    case TensorErrorKind::TooDeepForStack:
      out = kDataTooDeepForStack;
      break;
  }
  return out;
}

std::string tensor_error_debug(const TensorError& e) {
  std::string out;
  // Appends one numeric field, then either the separator or the closing brace. A mismatch of 24
  // and 20 reads "LengthMismatch { expected: 24, actual: 20 }". The caller writes the opening
  // brace.
  auto field = [&out](std::string_view name, uint64_t v, bool last) {
    out += name;
    out += ": ";
    append_u64(out, v);
    out += last ? " }" : ", ";
  };
  switch (e.kind) {
    case TensorErrorKind::ShapeOverflow: out = "ShapeOverflow"; break;
    case TensorErrorKind::LengthMismatch:
      out = "LengthMismatch { ";
      field("expected", e.expected, false);
      field("actual", e.actual, true);
      break;
    case TensorErrorKind::Misaligned:
      out = "Misaligned { ";
      field("required", e.required, true);
      break;
    case TensorErrorKind::InvalidBool: out = "InvalidBool"; break;
    case TensorErrorKind::UnknownDType:
      out = "UnknownDType(";
      append_debug_string(out, e.name);
      out += ')';
      break;
    case TensorErrorKind::UnsupportedDType:
      out = "UnsupportedDType(";
      out += dtype_debug_name(e.dtype);
      out += ')';
      break;
    case TensorErrorKind::NotATensor: out = "NotATensor"; break;
    case TensorErrorKind::UnexpectedField:
      out = "UnexpectedField(";
      append_debug_string(out, e.name);
      out += ')';
      break;
    case TensorErrorKind::InvalidBase64: out = "InvalidBase64"; break;
    case TensorErrorKind::Ragged:
      out = "Ragged { ";
      field("depth", e.depth, true);
      break;
    case TensorErrorKind::Element:
      out = "Element { ";
      field("index", e.index, false);
      // Written by hand because `field` takes only numbers and this value is a dtype name.
      out += "expected: ";
      out += dtype_debug_name(e.dtype);
      out += " }";
      break;
    case TensorErrorKind::RankTooHigh:
      out = "RankTooHigh { ";
      field("max", e.max, false);
      field("actual", e.actual, true);
      break;
    case TensorErrorKind::TooDeepForStack: out = "TooDeepForStack"; break;
  }
  return out;
}

Expected<uint64_t, TensorError> tensor_byte_len(DType t, std::span<const uint64_t> shape) {
  return checked_byte_len(t, shape);
}

Expected<void, TensorError> tensor_check_byte_len(DType t, std::span<const uint64_t> shape, uint64_t byte_len) {
  auto bytes = checked_byte_len(t, shape);
  if (!bytes) return unexpected(std::move(bytes).error());
  // The length must match exactly, so surplus bytes are refused as well as missing ones. Shape [2,
  // 3] of f32 accepts 24 bytes and nothing else.
  if (*bytes != byte_len) return unexpected(TensorError::length_mismatch(*bytes, byte_len));
  return {};
}

// The view borrows both the shape and the data, so the caller must keep them alive and unchanged
// while it is used. The length is settled first, since the later checks rely on it.
Expected<TensorView, TensorError> tensor_view_from_bytes(DType t, std::span<const uint64_t> shape,
                                                         const uint8_t* data, uint64_t byte_len) {
  auto checked = tensor_check_byte_len(t, shape, byte_len);
  if (!checked) return unexpected(std::move(checked).error());
  const size_t size = dtype_size(t);
  // An empty tensor skips this test, so its data pointer may be null or unaligned. Otherwise the
  // address must be a multiple of the element size: f64 data at an address ending in 4 is refused,
  // while one-byte types always pass.
  if (byte_len > 0 && reinterpret_cast<uintptr_t>(data) % size != 0) {
    return unexpected(TensorError::misaligned(size));
  }
  // This reads the whole payload, so making a bool view costs time linear in its size; other
  // dtypes are accepted without reading their data.
  if (t == DType::Bool && !bool_payload_ok(data, byte_len)) return unexpected(TensorError::invalid_bool());
  return TensorView{shape.data(), shape.size(), data, byte_len, t};
}

Expected<TensorBuffer, TensorError> tensor_alloc_zeroed(DType t, std::span<const uint64_t> shape, Arena& arena) {
  auto bytes = checked_byte_len(t, shape);
  if (!bytes) return unexpected(std::move(bytes).error());
  // The element size is passed as the alignment, the same rule tensor_view_from_bytes applies.
  return TensorBuffer{arena_zeroed_aligned(arena, *bytes, dtype_size(t)), *bytes};
}

// Shape and data are copied separately, each with its own alignment, and the returned view points
// at the arena's copies. It therefore stays valid only as long as that arena memory does.
TensorView tensor_copy_to_arena(const OwnedTensor& t, Arena& arena) {
  auto* shape = reinterpret_cast<const uint64_t*>(
      arena_copy_aligned(arena, t.shape.data(), t.shape.size() * sizeof(uint64_t), alignof(uint64_t)));
  const uint8_t* data = arena_copy_aligned(arena, t.data(), t.byte_len, dtype_size(t.dtype));
  return TensorView{shape, t.shape.size(), data, t.byte_len, t.dtype};
}

// The view points into `t`, which must outlive it and keep its shape and words unchanged. Empty
// parts get the placeholder because an empty vector's data() may be null.
TensorView tensor_borrow(const OwnedTensor& t) noexcept {
  const uint64_t* shape = t.shape.empty() ? kNoWords : t.shape.data();
  const uint8_t* data = t.byte_len == 0 ? reinterpret_cast<const uint8_t*>(kNoWords) : t.data();
  return TensorView{shape, t.shape.size(), data, t.byte_len, t.dtype};
}

OwnedTensor tensor_view_to_owned(const TensorView& v) {
  OwnedTensor t;
  // Storage is in whole 8-byte words, which aligns the data for every dtype. The count rounds up:
  // 9 bytes take 2 words, and the 7 bytes past the payload stay zero.
  t.words.assign((v.byte_len + 7) / 8, 0);
  // The guard keeps memcpy from being called with a null pointer, which is undefined even for zero
  // bytes.
  if (v.byte_len != 0) std::memcpy(t.words.data(), v.data, v.byte_len);
  t.byte_len = v.byte_len;
  t.shape.assign(v.shape, v.shape + v.rank);
  t.dtype = v.dtype;
  return t;
}

}  // namespace keldra
