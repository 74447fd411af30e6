/*
 * Checks the conversions between nested JSON arrays, tensor views and the {"tensor": {...}} object
 * form, comparing errors by their display text. Inputs are mostly parsed from JSON into an arena,
 * converted, and compared as bytes, shapes or text. The functions that only check or count, such
 * as nested_failure and tensor_form_check, run on the same inputs as the conversions and must
 * report the same failure. Other tests cover arrays that share their parts, storage use on ragged
 * input, and round trips.
 */
#include "value/tensor_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <vector>

#include "value/emit.h"
#include "value/equality.h"
#include "value/parser.h"

namespace keldra {
namespace {

constexpr const char* kNotATensor = "value is not a {\"tensor\": {...}} object";

// A parse error is recorded without ending the test, and null stands in for the value so the
// caller can go on. The result lives in the arena, which must outlast it.
ArenaValue parse(const std::string& text, Arena& arena) {
  auto v = parse_json_arena(text, arena);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : ArenaValue::null();
}

std::vector<uint64_t> dims(const TensorView& t) { return {t.shape, t.shape + t.rank}; }

TEST(TensorFromNested, ShapesAndBytes) {
  Arena arena;
  auto t = tensor_from_nested(parse("[[1,2,3],[4,5,6]]", arena), DType::I32, arena);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(dims(*t), (std::vector<uint64_t>{2, 3}));
  const std::vector<uint8_t> le(t->data, t->data + t->byte_len);
  // Elements lie row after row, four bytes each with the low byte first, so 1 becomes 1, 0, 0, 0.
  EXPECT_EQ(le, (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0}));
  auto f = tensor_from_nested(parse("[[1,2,3],[4,5,6]]", arena), DType::F64, arena);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(reinterpret_cast<const double*>(f->data)[5], 6.0);

  // An empty array still counts as a dimension of 0, so "[[],[]]" has shape {2, 0}, while a bare
  // number has no dimensions at all and gives rank 0.
  const std::pair<const char*, std::vector<uint64_t>> shapes[] = {
      {"[]", {0}}, {"[[],[]]", {2, 0}}, {"7", {}}, {"[[[1],[2]]]", {1, 2, 1}},
  };
  for (const auto& [text, shape] : shapes) {
    auto s = tensor_from_nested(parse(text, arena), DType::U8, arena);
    ASSERT_TRUE(s.has_value()) << text;
    EXPECT_EQ(dims(*s), shape) << text;
  }
}

struct NestedErrorCase {
  const char* input;
  DType dtype;
  const char* text;  // tensor_error_fmt
};

TEST(TensorFromNested, Errors) {
  // The element index counts leaves across all rows: in [[1,2],[3,"x"]] the string is element 3.
  // The integer rows mostly sit one past a limit, such as 256 for u8 or -129 for i8. Bools and
  // numbers do not stand in for each other, and a number too large for a finite f32 is refused
  // instead of becoming infinity.
  const NestedErrorCase cases[] = {
      {"[[1,2],[3]]", DType::I32, "nested arrays are ragged at depth 1"},
      {"[[1,2],3]", DType::I32, "nested arrays are ragged at depth 1"},
      {"[1,[2]]", DType::I32, "nested arrays are ragged at depth 1"},
      {"[[],[1]]", DType::I32, "nested arrays are ragged at depth 1"},
      {"[1, 256]", DType::U8, "element 1 is not representable as u8"},
      {"[-1]", DType::U8, "element 0 is not representable as u8"},
      {"[1.5]", DType::I32, "element 0 is not representable as i32"},
      {"[2147483648]", DType::I32, "element 0 is not representable as i32"},
      {"[-129]", DType::I8, "element 0 is not representable as i8"},
      {"[65536]", DType::U16, "element 0 is not representable as u16"},
      {"[4294967296]", DType::U32, "element 0 is not representable as u32"},
      {"[-32769]", DType::I16, "element 0 is not representable as i16"},
      {"[9223372036854775808]", DType::I64, "element 0 is not representable as i64"},
      {"[18446744073709551616]", DType::U64, "element 0 is not representable as u64"},
      {"[-1]", DType::U64, "element 0 is not representable as u64"},
      {"[true]", DType::F64, "element 0 is not representable as f64"},
      {"[1]", DType::Bool, "element 0 is not representable as bool"},
      {"[\"1\"]", DType::I64, "element 0 is not representable as i64"},
      {"[1e39]", DType::F32, "element 0 is not representable as f32"},
      {"[1e400]", DType::F32, "element 0 is not representable as f32"},
      {"[[1,2],[3,\"x\"]]", DType::F64, "element 3 is not representable as f64"},
      {"[1,2]", DType::F16, "dtype f16 is not supported by this conversion"},
      {"[1,2]", DType::BF16, "dtype bf16 is not supported by this conversion"},
  };
  for (const NestedErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    Arena arena;
    auto t = tensor_from_nested(parse(c.input, arena), c.dtype, arena);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(tensor_error_fmt(t.error()), c.text);
    // The check takes no arena, so it has to find the same failure without building a tensor.
    const std::optional<TensorError> checked = nested_failure(parse(c.input, arena), c.dtype);
    ASSERT_TRUE(checked.has_value());
    EXPECT_EQ(tensor_error_fmt(*checked), c.text);
  }
}

// Two arrays at each of `levels` levels, both the one below (the second of
// them `odd` at the level of `odd_at`, when given), over the leaf pair [1,2].
ArenaValue shared_levels(Arena& arena, int levels, int odd_at, const ArenaValue& odd) {
  // Level 0 is the innermost. Both slots refer to the same lower array, so each level doubles the
  // element count for one more two-item array: 10 levels over the pair give 2 * 2^10 = 2048
  // elements. An odd_at of -1 matches no level and leaves odd unused.
  ArenaValue v = parse("[1,2]", arena);
  for (int level = 0; level < levels; ++level) {
    ArenaValue* items = arena.alloc_array<ArenaValue>(2);
    items[0] = v;
    items[1] = level == odd_at ? odd : v;
    v = ArenaValue::array(items, 2);
  }
  return v;
}

// Nested arrays that share their parts are checked once per distinct array:
// the failure (and the element it names) is the one the conversion finds.
TEST(TensorFromNested, SharedPartsAreCheckedOnce) {
  Arena arena;
  const ArenaValue bad_leaf = parse("[1,\"x\"]", arena);
  const ArenaValue short_leaf = parse("[1]", arena);
  for (const int odd_at : {-1, 0, 3, 9}) {
    for (const ArenaValue& odd : {bad_leaf, short_leaf}) {
      // The odd part must be nested as deeply as the sibling it replaces, or the depth itself
      // would be ragged. At level 3 the sibling is three levels over a pair, so three levels are
      // built here with the odd leaf in the innermost one.
      const ArenaValue odd_part = odd_at <= 0 ? odd : shared_levels(arena, odd_at, 0, odd);
      const ArenaValue v = shared_levels(arena, 10, odd_at, odd_part);
      auto made = tensor_from_nested(v, DType::I32, arena);
      const std::optional<TensorError> checked = nested_failure(v, DType::I32);
      ASSERT_EQ(made.has_value(), !checked.has_value()) << odd_at;
      if (checked) {
        EXPECT_EQ(tensor_error_fmt(*checked), tensor_error_fmt(made.error())) << odd_at;
      }
      // The count is 2048 even with the short leaf in place, since the odd part is always a second
      // item and the shape follows the first ones.
      EXPECT_EQ(nested_element_count(v), uint64_t{2} << 10);
    }
  }
  // 2^61 elements, the first misfit in the second half: counted and checked
  // without being walked one by one.
  const ArenaValue huge = shared_levels(arena, 60, 59, shared_levels(arena, 59, 0, bad_leaf));
  EXPECT_EQ(nested_element_count(huge), uint64_t{1} << 61);
  const std::optional<TensorError> checked = nested_failure(huge, DType::U8);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(tensor_error_fmt(*checked), "element " + std::to_string((uint64_t{1} << 60) + 3) + " is not representable as u8");
  EXPECT_FALSE(nested_failure(shared_levels(arena, 60, -1, bad_leaf), DType::U8).has_value());
  // 64 levels over a pair would be 2^65 elements, more than uint64_t can hold, so there is no
  // count.
  EXPECT_FALSE(nested_element_count(shared_levels(arena, 64, -1, bad_leaf)).has_value());
}

TEST(TensorFromNested, AcceptedEdges) {
  Arena arena;
  // Whole-valued floats, negative zero included, are accepted for integer types.
  // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, so it still fits u64. The
  // long F32 number lies a quarter of an ulp above the largest float and rounds back down to it.
  const std::pair<const char*, DType> cases[] = {
      {"[3.0]", DType::I32},      {"[1e39]", DType::F64},          {"[1e400]", DType::F64},
      {"[-0.0]", DType::U64},     {"[18446744073709549568.0]", DType::U64},
      {"[3.4028235e38]", DType::F32}, {"[340282351709131260724621789471329746944.0]", DType::F32},
      {"[true,false]", DType::Bool},
  };
  for (const auto& [text, dtype] : cases) {
    EXPECT_TRUE(tensor_from_nested(parse(text, arena), dtype, arena)) << text;
    EXPECT_FALSE(nested_failure(parse(text, arena), dtype)) << text;
  }
  auto edge = tensor_from_nested(parse("[340282356779733661637539395458142568448.0]", arena), DType::F32, arena);
  EXPECT_FALSE(edge.has_value());  // half an ulp past the largest float rounds to infinity
}

// Ragged input whose first row suggests a huge shape fails without taking
// storage for that shape.
TEST(TensorFromNested, RaggedInputDoesNotAllocateItsInferredShape) {
  // The first row has 100000 items and 99999 empty rows follow, so the shape read off the first
  // row would be 100000 x 100000, or 80 GB as f64.
  std::string text = "[[";
  for (int i = 0; i < 100000; ++i) text += i ? ",0" : "0";
  text += "]";
  for (int i = 1; i < 100000; ++i) text += ",[]";
  text += "]";
  Arena arena;
  ArenaValue v = parse(text, arena);
  // Measured after parsing, because the parsed value takes its own room in the same arena.
  const size_t before = arena.allocated_bytes();
  auto t = tensor_from_nested(v, DType::F64, arena);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(tensor_error_fmt(t.error()), "nested arrays are ragged at depth 1");
  EXPECT_EQ(arena.allocated_bytes(), before);

  // A large well-formed input converts, checked first and then filled.
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += i ? ",1.5" : "1.5";
  big += "]";
  auto ok = tensor_from_nested(parse(big, arena), DType::F64, arena);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(reinterpret_cast<const double*>(ok->data)[199999], 1.5);
  std::string bad = big;
  // Putting the misfit in the very last place means the check has to pass over the 199999 good
  // elements before it.
  bad.replace(bad.rfind("1.5"), 3, "true");
  auto err = tensor_from_nested(parse(bad, arena), DType::F64, arena);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(tensor_error_fmt(err.error()), "element 199999 is not representable as f64");
}

TEST(TensorToNested, ElementRules) {
  Arena arena;
  static const uint64_t s3[1] = {3};
  // A whole number such as 2.0 comes back as an integer, 2.5 stays a float, and NaN is carried
  // through unchanged.
  static const double f64s[3] = {2.0, 2.5, std::numeric_limits<double>::quiet_NaN()};
  const TensorView t{s3, 1, reinterpret_cast<const uint8_t*>(f64s), sizeof f64s, DType::F64};
  auto v = tensor_to_nested(t, arena);
  ASSERT_TRUE(v.has_value());
  auto items = v->as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].as_number().is_int());
  EXPECT_EQ(items[0].as_number().int_value(), 2);
  EXPECT_EQ(items[1].as_number().float_value(), 2.5);
  EXPECT_TRUE(std::isnan(items[2].as_number().float_value()));

  static const uint64_t s1[1] = {1};
  // 2^63 is one more than the largest int64_t, so the element comes back as a float; a double
  // holds this value exactly.
  static const uint64_t big = uint64_t{1} << 63;
  const TensorView u{s1, 1, reinterpret_cast<const uint8_t*>(&big), 8, DType::U64};
  auto uv = tensor_to_nested(u, arena);
  ASSERT_TRUE(uv.has_value());
  EXPECT_TRUE(uv->as_array()[0].as_number().is_float());
  EXPECT_EQ(uv->as_array()[0].as_number().float_value(), 9223372036854775808.0);

  // With rank 0 the shape pointer is not consulted for a dimension: the tensor is one element, and
  // it becomes a bare number instead of an array.
  const TensorView scalar{s1, 0, reinterpret_cast<const uint8_t*>(&f64s[1]), 8, DType::F64};
  auto sv = tensor_to_nested(scalar, arena);
  ASSERT_TRUE(sv.has_value());
  EXPECT_EQ(json_text(*sv), "2.5");

  // The position of the zero matters: {0, 2} has no rows to show, while {2, 0} has two empty ones.
  // Neither needs any data bytes.
  static const uint64_t s02[2] = {0, 2}, s20[2] = {2, 0};
  EXPECT_EQ(json_text(*tensor_to_nested(TensorView{s02, 2, f64s[0] ? reinterpret_cast<const uint8_t*>(f64s) : nullptr,
                                                   0, DType::F64},
                                        arena)),
            "[]");
  EXPECT_EQ(json_text(*tensor_to_nested(TensorView{s20, 2, reinterpret_cast<const uint8_t*>(f64s), 0, DType::I8},
                                        arena)),
            "[[],[]]");
  // Two bytes match one f16 element, so the dtype is the only reason to refuse.
  auto half = tensor_to_nested(TensorView{s1, 1, reinterpret_cast<const uint8_t*>(f64s), 2, DType::F16}, arena);
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(tensor_error_fmt(half.error()), "dtype f16 is not supported by this conversion");
}

// Every convertible element type: nested -> tensor -> nested gives the input
// back, and tensor -> object text -> tensor gives the same tensor.
TEST(TensorConversions, RoundTripsForElevenTypes) {
  // The integer rows hold the limits of their types where JSON integers reach them. U64 values
  // from 2^63 up are written as floats, since that is how they come back, and 16777216 is 2^24,
  // which an f32 holds exactly.
  const std::pair<DType, const char*> cases[] = {
      {DType::Bool, "[[true,false],[false,true]]"},
      {DType::I8, "[[-128,127],[0,-1]]"},
      {DType::U8, "[[0,255],[7,8]]"},
      {DType::I16, "[[-32768,32767],[1,2]]"},
      {DType::U16, "[[0,65535],[3,4]]"},
      {DType::I32, "[[-2147483648,2147483647],[5,6]]"},
      {DType::U32, "[[0,4294967295],[9,10]]"},
      {DType::I64, "[[-9223372036854775808,9223372036854775807],[11,12]]"},
      {DType::U64, "[[0,9223372036854775807],[9.223372036854776e18,1.8446744073709550e19]]"},
      {DType::F32, "[[1.5,-0.25],[16777216,0.125]]"},
      {DType::F64, "[[1.5,-0.25],[3,1e300]]"},
  };
  for (const auto& [dtype, text] : cases) {
    SCOPED_TRACE(text);
    Arena arena;
    ArenaValue nested = parse(text, arena);
    auto t = tensor_from_nested(nested, dtype, arena);
    ASSERT_TRUE(t.has_value()) << tensor_error_fmt(t.error());
    auto back = tensor_to_nested(*t, arena);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(value_equals(*back, nested)) << json_text(*back);

    // Writing a tensor value gives the object form, which is parsed again so that dtype, shape and
    // data all pass through text.
    const std::string object_text = json_text(ArenaValue::tensor(&*t));
    auto again = tensor_from_object(parse(object_text, arena), arena);
    ASSERT_TRUE(again.has_value()) << tensor_error_fmt(again.error());
    EXPECT_TRUE(value_equals(ArenaValue::tensor(&*again), ArenaValue::tensor(&*t)));
  }
}

struct ObjectCase {
  std::string input;
  const char* error;  // nullptr: accepted
};

// A "shape" list longer than a rank may be is checked item by item, not
// kept, so the first failing entry still decides; the items the reading
// walks are known from the form's first entries.
TEST(TensorFromObject, LongShapeListsAndTheItemsRead) {
  // Writes n - 1 ones followed by last, so a bad entry can be placed at the very end of a long
  // list.
  const auto list = [](size_t n, const char* last) {
    std::string s = "[";
    for (size_t i = 0; i + 1 < n; ++i) s += "1,";
    return s + last + "]";
  };
  struct Case {
    std::string input;
    const char* error;
    uint64_t items;  // what tensor_form_shape_items gives
  };
  // With 300 good entries the rank is at fault, but a -1 in the last place wins over it, so the
  // items are checked before the rank is judged. 256 entries are still accepted, and their product
  // of 1 asks for a single byte. The rows that expect 0 items fail before any shape list is
  // reached or have no list to read.
  const Case cases[] = {
      {R"({"tensor":{"dtype":"u8","shape":)" + list(300, "1") + R"(,"data":"AA=="}})",
       "tensor rank 300 exceeds the maximum of 256", 300},
      {R"({"tensor":{"dtype":"u8","shape":)" + list(300, "-1") + R"(,"data":"AA=="}})", kNotATensor, 300},
      {R"({"tensor":{"shape":)" + list(300, "1") + R"(,"dtype":"u8","name":1}})", "unexpected field name in tensor",
       300},
      {R"({"tensor":{"data":"AA==","dtype":"u8","shape":)" + list(256, "1") + "}}", nullptr, 256},
      {R"({"tensor":{"data":"","dtype":"u8","shape":)" + list(256, "1") + "}}",
       "tensor data length 0 does not match shape (1 bytes expected)", 256},
      // Entries the reading stops at before the shape: it is never read.
      {R"({"tensor":{"x":1,"shape":)" + list(300, "1") + "}}", "unexpected field x in tensor", 0},
      {R"({"tensor":{"data":"","data":"","shape":)" + list(300, "1") + "}}", "unexpected field data in tensor", 0},
      {R"({"tensor":{"dtype":"u7","shape":)" + list(300, "1") + "}}", "unknown dtype u7", 0},
      {R"({"tensor":{"dtype":1,"shape":)" + list(300, "1") + "}}", kNotATensor, 0},
      {R"({"tensor":{"data":1,"shape":)" + list(300, "1") + "}}", kNotATensor, 0},
      {R"({"tensor":{"dtype":"u8","data":"","shape":7}})", kNotATensor, 0},
      {R"({"tensor":{"dtype":"u8","data":""},"x":1})", kNotATensor, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    Arena arena;
    const ArenaValue v = parse(c.input, arena);
    EXPECT_EQ(tensor_form_shape_items(v), c.items);
    auto t = tensor_from_object(v, arena);
    // Reading the form apart must already report these errors, the length mismatch included,
    // without the separate tensor_form_check.
    auto form = tensor_form_of(v, arena);
    if (c.error == nullptr) {
      EXPECT_TRUE(t.has_value() && form.has_value());
    } else {
      ASSERT_FALSE(t.has_value());
      ASSERT_FALSE(form.has_value());
      EXPECT_EQ(tensor_error_fmt(t.error()), c.error);
      EXPECT_EQ(tensor_error_fmt(form.error()), c.error);
    }
  }
}

TEST(TensorFromObject, ChecksInOrder) {
  const std::string f32 = "{\"tensor\":{\"dtype\":\"F32\",\"shape\":[2],\"data\":\"AACAPwAAAEA=\"}}";
  // Names from the data are quoted by their first 4096 bytes.
  const std::string long_field = "unexpected field " + std::string(4096, 'k') + "... in tensor";
  const std::string long_dtype = "unknown dtype " + std::string(4096, 'f') + "...";
  // Fields are judged in the order they appear: a repeated shape is reported before the bad dtype
  // after it, and a repeated data before its own wrong type. Field names are case-sensitive,
  // though dtype names are not. The shape product is built from the left, so [4294967296,
  // 4294967296, 0] overflows at 2^64 before the zero is met, while a leading zero keeps the
  // product at 0. Base64 needs its padding, so "AAA" is refused, and "AAAA" decodes to three bytes
  // where two are expected.
  const ObjectCase cases[] = {
      {"{\"tensor\":{\"" + std::string(5000, 'k') + "\":1}}", long_field.c_str()},
      {"{\"tensor\":{\"dtype\":\"" + std::string(5000, 'f') + "\",\"shape\":[2],\"data\":\"\"}}", long_dtype.c_str()},
      {f32, nullptr},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[3],\"data\":\"AACAPwAAAEA=\"}}",
       "tensor data length 8 does not match shape (12 bytes expected)"},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[2],\"data\":\"AACAPwAAAEA=\",\"name\":1}}",
       "unexpected field name in tensor"},
      {"{\"tensor\":{\"dtype\":\"f32\",\"dtype\":\"f32\",\"shape\":[2],\"data\":\"\"}}",
       "unexpected field dtype in tensor"},
      {"{\"tensor\":{\"shape\":[],\"shape\":[],\"dtype\":7}}", "unexpected field shape in tensor"},
      {"{\"tensor\":{\"data\":\"\",\"data\":1}}", "unexpected field data in tensor"},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[2]}}", kNotATensor},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[-1],\"data\":\"\"}}", kNotATensor},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[1.5],\"data\":\"\"}}", kNotATensor},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[\"2\"],\"data\":\"\"}}", kNotATensor},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[2.0],\"data\":\"AACAPwAAAEA=\"}}", nullptr},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[-0.0],\"data\":\"\"}}", nullptr},
      {"{\"tensor\":{\"dtype\":\"f8\",\"shape\":[2],\"data\":\"\"}}", "unknown dtype f8"},
      {"{\"tensor\":{\"dtype\":1,\"shape\":[2],\"data\":\"\"}}", kNotATensor},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":2,\"data\":\"\"}}", kNotATensor},
      {"{\"tensor\":{\"dtype\":\"f32\",\"shape\":[],\"data\":[]}}", kNotATensor},
      {"{\"tensor\":{\"Dtype\":\"f32\"}}", "unexpected field Dtype in tensor"},
      {"{\"tensor\":{},\"x\":1}", kNotATensor},
      {"{\"tensor\":[]}", kNotATensor},
      {"{\"Tensor\":{}}", kNotATensor},
      {"[1]", kNotATensor},
      {"{\"tensor\":{\"dtype\":\"u8\",\"shape\":[3],\"data\":\"AAA\"}}", "tensor data is not valid base64"},
      {"{\"tensor\":{\"dtype\":\"u8\",\"shape\":[2],\"data\":\"A*A=\"}}", "tensor data is not valid base64"},
      {"{\"tensor\":{\"dtype\":\"u8\",\"shape\":[2],\"data\":\"AAAA\"}}",
       "tensor data length 3 does not match shape (2 bytes expected)"},
      {"{\"tensor\":{\"dtype\":\"bool\",\"shape\":[2],\"data\":\"AAI=\"}}", "bool tensor payload contains a byte other than 0 or 1"},
      {"{\"tensor\":{\"dtype\":\"bool\",\"shape\":[2],\"data\":\"AAE=\"}}", nullptr},
      {"{\"tensor\":{\"dtype\":\"u8\",\"shape\":[4294967296,4294967296],\"data\":\"\"}}",
       "tensor shape overflows usize"},
      {"{\"tensor\":{\"dtype\":\"u8\",\"shape\":[4294967296,4294967296,0],\"data\":\"\"}}",
       "tensor shape overflows usize"},
      {"{\"tensor\":{\"dtype\":\"u8\",\"shape\":[0,4294967296,4294967296],\"data\":\"\"}}", nullptr},
  };
  for (const ObjectCase& c : cases) {
    SCOPED_TRACE(c.input);
    Arena arena;
    const ArenaValue v = parse(c.input, arena);
    auto t = tensor_from_object(v, arena);
    // Read apart and checked without decoding, the form fails the same way.
    auto form = tensor_form_of(v, arena);
    // A failure to read the form is passed on as the check's result, so the two stages can be
    // compared with the single conversion.
    auto checked = form ? tensor_form_check(*form) : Expected<void, TensorError>(unexpected(form.error()));
    if (c.error == nullptr) {
      EXPECT_TRUE(t.has_value()) << tensor_error_fmt(t.error());
      ASSERT_TRUE(checked.has_value()) << tensor_error_fmt(checked.error());
      EXPECT_EQ(form->dtype, t->dtype);
      // Given both ends of both ranges, std::equal also fails when the ranks differ.
      EXPECT_TRUE(std::equal(form->dims.begin(), form->dims.end(), t->dims().begin(), t->dims().end()));
      EXPECT_EQ(form->element_count(), t->byte_len / dtype_size(t->dtype));
    } else {
      ASSERT_FALSE(t.has_value());
      EXPECT_EQ(tensor_error_fmt(t.error()), c.error);
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(tensor_error_fmt(checked.error()), c.error);
    }
  }
  Arena arena;
  auto t = tensor_from_object(parse(f32, arena), arena);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->dtype, DType::F32);
  EXPECT_EQ(json_text(*tensor_to_nested(*t, arena)), "[1,2]");
  // A value that is already a tensor skips the object form, and the equal data pointers show that
  // its bytes were not copied.
  auto same = tensor_from_object(ArenaValue::tensor(&*t), arena);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->data, t->data);  // a tensor value is returned as it is
}

}  // namespace
}  // namespace keldra
