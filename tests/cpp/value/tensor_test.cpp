/*
 * Pins down the basic tensor layer: the dtype table, the display and debug texts of errors, the
 * checks on shape, length, alignment and bool bytes, and the moves between arena, owned and
 * borrowed tensors. Most tests run a table of rows through the functions and compare the result or
 * its error text. Where two functions judge the same shape, such as tensor_view_from_bytes and
 * tensor_check_byte_len, each row must get the same answer from both.
 */
#include "value/tensor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace keldra {
namespace {

TEST(DType, Table) {
  struct Row {
    DType t;
    int code;
    const char* name;
    const char* debug;
    size_t size;
  };
  const Row rows[] = {
      {DType::Bool, 0, "bool", "Bool", 1}, {DType::I8, 1, "i8", "I8", 1},       {DType::U8, 2, "u8", "U8", 1},
      {DType::I16, 3, "i16", "I16", 2},    {DType::U16, 4, "u16", "U16", 2},    {DType::I32, 5, "i32", "I32", 4},
      {DType::U32, 6, "u32", "U32", 4},    {DType::I64, 7, "i64", "I64", 8},    {DType::U64, 8, "u64", "U64", 8},
      {DType::F16, 9, "f16", "F16", 2},    {DType::BF16, 10, "bf16", "BF16", 2}, {DType::F32, 11, "f32", "F32", 4},
      {DType::F64, 12, "f64", "F64", 8},
  };
  // Tied to kDTypeCount, so a dtype added without a row here fails the test.
  ASSERT_EQ(std::size(rows), kDTypeCount);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The numeric codes are fixed as well as the names, so reordering the enum would be noticed.
    EXPECT_EQ(static_cast<int>(r.t), r.code);
    EXPECT_EQ(dtype_name(r.t), r.name);
    EXPECT_EQ(dtype_debug_name(r.t), r.debug);
    EXPECT_EQ(dtype_size(r.t), r.size);
    EXPECT_EQ(dtype_from_name(r.name), r.t);
    EXPECT_EQ(dtype_from_name(r.debug), r.t) << "ASCII case is folded";
  }
}

TEST(DType, NamesThatDoNotMatch) {
  for (const char* name : {"float32", " f32", "f32 ", "", "f", "i128", "F6"}) {
    EXPECT_FALSE(dtype_from_name(name).has_value()) << '"' << name << '"';
  }
  // The explicit length keeps the trailing NUL in the name; passed as a plain C string it would
  // end at the NUL and match f32.
  EXPECT_FALSE(dtype_from_name(std::string_view("f32\0", 4)).has_value());
  EXPECT_EQ(dtype_from_name("bF16"), DType::BF16);

  const auto bad = parse_dtype("float32");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(tensor_error_fmt(bad.error()), "unknown dtype float32");
  EXPECT_EQ(parse_dtype("U8").value(), DType::U8);
}

TEST(TensorError, DisplayAndDebugTexts) {
  struct Row {
    TensorError e;
    const char* text;
    const char* debug;
  };
  // The factories take the expected or allowed figure first and the actual one second, while the
  // display text may name them the other way round: length_mismatch(24, 20) reads "length 20 ...
  // (24 bytes expected)". The last row shows that the display text leaves a name raw and the debug
  // text escapes quotes, backslashes and newlines.
  const Row rows[] = {
      {TensorError::shape_overflow(), "tensor shape overflows usize", "ShapeOverflow"},
      {TensorError::length_mismatch(24, 20), "tensor data length 20 does not match shape (24 bytes expected)",
       "LengthMismatch { expected: 24, actual: 20 }"},
      {TensorError::misaligned(4), "tensor data is not aligned to 4 bytes", "Misaligned { required: 4 }"},
      {TensorError::invalid_bool(), "bool tensor payload contains a byte other than 0 or 1", "InvalidBool"},
      {TensorError::unknown_dtype("f8"), "unknown dtype f8", "UnknownDType(\"f8\")"},
      {TensorError::unsupported_dtype(DType::F16), "dtype f16 is not supported by this conversion",
       "UnsupportedDType(F16)"},
      {TensorError::not_a_tensor(), "value is not a {\"tensor\": {...}} object", "NotATensor"},
      {unexpected_field_error("name"), "unexpected field name in tensor", "UnexpectedField(\"name\")"},
      {TensorError::invalid_base64(), "tensor data is not valid base64", "InvalidBase64"},
      {TensorError::ragged(2), "nested arrays are ragged at depth 2", "Ragged { depth: 2 }"},
      {TensorError::element(3, DType::U8), "element 3 is not representable as u8",
       "Element { index: 3, expected: U8 }"},
      {TensorError::rank_too_high(256, 257), "tensor rank 257 exceeds the maximum of 256",
       "RankTooHigh { max: 256, actual: 257 }"},
      {TensorError::unexpected_field("a\"b\\c\n"), "unexpected field a\"b\\c\n in tensor",
       "UnexpectedField(\"a\\\"b\\\\c\\n\")"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(tensor_error_fmt(r.e), r.text);
    EXPECT_EQ(tensor_error_debug(r.e), r.debug);
  }
}

TEST(TensorShape, Checks) {
  // Aligned for the widest dtype, so that no row can fail on alignment instead of its shape or
  // length.
  alignas(8) static const uint8_t data[64] = {};
  const std::vector<uint64_t> ones256(256, 1), ones257(257, 1);
  struct Row {
    const char* name;
    DType t;
    std::vector<uint64_t> shape;
    uint64_t len;
    const char* error;  // nullptr: accepted
  };
  // A scalar has an empty shape whose product is 1, hence 8 bytes for f64. Byte counts must stay
  // below 2^63: 1152921504606846976 is 2^60, and times 8 it lands exactly on the limit and
  // overflows, while 2^63 - 1 bytes pass the shape check and fail only on length. A zero that
  // comes after the overflow does not undo it. Rank 257 is given a matching length, so that only
  // the rank is wrong.
  const Row rows[] = {
      {"scalar f64", DType::F64, {}, 8, nullptr},
      {"scalar f64 short", DType::F64, {}, 7, "tensor data length 7 does not match shape (8 bytes expected)"},
      {"empty dimension", DType::F32, {0, 5}, 0, nullptr},
      {"i32 2x3", DType::I32, {2, 3}, 24, nullptr},
      {"i32 2x3 short", DType::I32, {2, 3}, 20, "tensor data length 20 does not match shape (24 bytes expected)"},
      {"rank 256", DType::U8, ones256, 1, nullptr},
      {"rank 257", DType::U8, ones257, 1, "tensor rank 257 exceeds the maximum of 256"},
      {"count overflow", DType::U8, {4294967296ull, 4294967296ull}, 0, "tensor shape overflows usize"},
      {"bytes reach 2^63", DType::F64, {1152921504606846976ull}, 0, "tensor shape overflows usize"},
      {"bytes just below 2^63", DType::U8, {(1ull << 63) - 1}, 0,
       "tensor data length 0 does not match shape (9223372036854775807 bytes expected)"},
      {"zero after overflow", DType::U8, {4294967296ull, 4294967296ull, 0}, 0, "tensor shape overflows usize"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto view = tensor_view_from_bytes(r.t, r.shape, data, r.len);
    const auto checked = tensor_check_byte_len(r.t, r.shape, r.len);
    if (r.error == nullptr) {
      ASSERT_TRUE(view.has_value()) << tensor_error_fmt(view.error());
      EXPECT_TRUE(checked.has_value());
      EXPECT_EQ(view->data, data);
      // The view points at the caller's dimensions and does not copy them, so the shape must live
      // as long as the view.
      EXPECT_EQ(view->shape, r.shape.data());
      EXPECT_EQ(view->rank, r.shape.size());
      EXPECT_EQ(tensor_byte_len(r.t, r.shape).value(), r.len);
    } else {
      ASSERT_FALSE(view.has_value());
      EXPECT_EQ(tensor_error_fmt(view.error()), r.error);
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(tensor_error_fmt(checked.error()), r.error);
    }
  }
}

TEST(TensorShape, AlignmentAndBoolPayload) {
  alignas(8) static uint8_t buf[32] = {};
  const uint64_t four[1] = {4};
  auto err = [](const Expected<TensorView, TensorError>& r) {
    return r.has_value() ? std::string("ok") : tensor_error_fmt(r.error());
  };
  // The buffer starts on an 8-byte boundary, so the offset alone decides: 2 is wrong for f32 and 4
  // is right, as each dtype needs only its own size.
  EXPECT_EQ(err(tensor_view_from_bytes(DType::F32, four, buf + 2, 16)), "tensor data is not aligned to 4 bytes");
  EXPECT_EQ(err(tensor_view_from_bytes(DType::F32, four, buf + 4, 16)), "ok");
  EXPECT_EQ(err(tensor_view_from_bytes(DType::I16, four, buf + 1, 8)), "tensor data is not aligned to 2 bytes");
  const uint64_t none[1] = {0};
  EXPECT_EQ(err(tensor_view_from_bytes(DType::F64, none, buf + 3, 0)), "ok") << "empty data may lie anywhere";
  EXPECT_EQ(err(tensor_view_from_bytes(DType::I16, four, buf + 1, 7)),
            "tensor data length 7 does not match shape (8 bytes expected)")
      << "length is checked before alignment";

  struct Row {
    std::vector<uint8_t> bytes;
    bool ok;
  };
  // Seventeen bytes make two 8-byte words and one left over, so the rows reach both the words and
  // the tail. 0x80 has its lowest bit clear, so a check that looked at that bit alone would take
  // it for false.
  const Row rows[] = {
      {{0, 1, 2}, false},
      {{0, 1, 1}, true},
      {std::vector<uint8_t>(17, 1), true},
      {[] { std::vector<uint8_t> v(17, 0); v[3] = 0x80; return v; }(), false},   // inside a word
      {[] { std::vector<uint8_t> v(17, 1); v[16] = 2; return v; }(), false},     // in the tail
      {[] { std::vector<uint8_t> v(16, 0); v[15] = 0xFF; return v; }(), false},  // last byte of a word
  };
  for (const Row& r : rows) {
    const uint64_t shape[1] = {r.bytes.size()};
    EXPECT_EQ(tensor_view_from_bytes(DType::Bool, shape, r.bytes.data(), r.bytes.size()).has_value(), r.ok)
        << testing::PrintToString(r.bytes);
  }
  // The same byte is refused as bool and accepted as u8, so the payload is examined only for bool.
  const uint8_t two[1] = {2};
  const uint64_t one[1] = {1};
  EXPECT_EQ(err(tensor_view_from_bytes(DType::Bool, one, two, 1)),
            "bool tensor payload contains a byte other than 0 or 1");
  EXPECT_EQ(err(tensor_view_from_bytes(DType::U8, one, two, 1)), "ok");
}

TEST(TensorArena, ZeroedAllocation) {
  Arena arena;
  const uint64_t shape[2] = {3, 5};
  const auto buf = tensor_alloc_zeroed(DType::F64, shape, arena);
  ASSERT_TRUE(buf.has_value());
  // 3 * 5 elements of 8 bytes each.
  EXPECT_EQ(buf->byte_len, 120u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buf->data) % 8, 0u);
  for (uint64_t i = 0; i < buf->byte_len; ++i) ASSERT_EQ(buf->data[i], 0);

  // A fresh arena starts at zero bytes, so the count below shows whether the failed call, whose
  // shape asks for 2^80 bytes, took anything.
  Arena untouched;
  const uint64_t huge[2] = {1ull << 40, 1ull << 40};
  const auto fail = tensor_alloc_zeroed(DType::U8, huge, untouched);
  ASSERT_FALSE(fail.has_value());
  EXPECT_EQ(fail.error().kind, TensorErrorKind::ShapeOverflow);
  EXPECT_EQ(untouched.allocated_bytes(), 0u) << "nothing is allocated for a failed shape";
}

TEST(TensorArena, CopiesBetweenForms) {
  OwnedTensor t;
  t.dtype = DType::U16;
  t.shape = {2, 2};
  // Set by hand and has to agree with the shape: 2 * 2 elements of 2 bytes. The single word holds
  // 1, 2, 3 and 4 from its low end upwards.
  t.byte_len = 8;
  t.words = {0x0004000300020001ull};
  Arena arena;
  const TensorView v = tensor_copy_to_arena(t, arena);
  // Both the data and the shape must be copies, so that the arena view does not depend on the
  // owned tensor.
  EXPECT_NE(v.data, t.data());
  EXPECT_NE(v.shape, t.shape.data());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data) % 2, 0u);
  EXPECT_EQ(std::memcmp(v.data, t.data(), 8), 0);
  EXPECT_EQ(v.dims()[0], 2u);

  const OwnedTensor back = tensor_view_to_owned(v);
  EXPECT_EQ(back.words, t.words);
  EXPECT_EQ(back.shape, t.shape);
  EXPECT_EQ(back.dtype, DType::U16);

  // Borrowing shares the owner's storage, so this view is good only while t lives and its data
  // stays in place.
  const TensorView b = tensor_borrow(t);
  EXPECT_EQ(b.data, t.data());
  EXPECT_EQ(b.byte_len, 8u);
}

}  // namespace
}  // namespace keldra
