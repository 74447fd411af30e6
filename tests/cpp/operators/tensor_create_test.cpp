// `tensor`, `zeros` and `full`, and through them the shared frame (arity,
// evaluation before conversion, conversions in argument order) and the
// ShapeArg and DTypeArg kinds: every failure in its order, the element cap
// before the charge, the charges, and the element rule of `full` for every
// element type.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "operators/rule_run.h"
#include "operators/tensor_fixture.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace tensortest;

// Runs JSON rules that make tensors and compares the result or error text, the operations charged,
// or the outcome under a budget. Tables of rule and expected text, with data and an engine
// configuration where a case needs them, go through run_cases. Where an exact charge matters,
// charged returns the count of a rule that must succeed, and under_budget sets a limit whose
// failure is matched against budget_text. Many rules could fail in several ways at once, so the
// message that comes back pins which check runs first. Reordering checks in an operator therefore
// changes these results even if each check stays correct.
constexpr const char* kMissingError = R"({"missing_var":"error"})";
// Expected for a plain array without a dtype and also for objects that match no object form, since
// both are then read as nested-array input.
constexpr const char* kNeedsDtype =
    R"(Invalid arguments: tensor: nested-array input needs a dtype, e.g. {"tensor": [[[1,2]], "f32"]})";

// ---- the frame ----

TEST(TensorFrame, ArityComesFirstAndEvaluatesNothing) {
  // The accepted counts are two for zeros, three for full, and one or two for tensor. In the row
  // configured with kMissingError, evaluating the variable or the throw would give its own error,
  // so the arity message proves that neither ran.
  run_cases({
      {R"({"zeros":[]})", kMissing},
      {R"({"zeros":[[2]]})", kMissing},
      {R"({"full":[[2],"u8"]})", kMissing},
      {R"({"tensor":[]})", kMissing},
      {R"({"tensor":[[1],"u8",1]})", kTooMany},
      // The failing arguments are never evaluated.
      {R"({"zeros":[[2],"u8",{"var":"x"},{"throw":"a"}]})", kTooMany, "null", kMissingError},
      {R"({"full":[{"throw":"a"},"u8",1,2]})", kTooMany},
  });
  // The node's own charge uses the whole budget of 1. Evaluating even one of the three variables
  // would bring the count to 2 and turn the result into a budget error.
  EXPECT_EQ(under_budget(R"({"zeros":[{"var":"a"},{"var":"b"},{"var":"c"}]})", 1).text, kTooMany);
}

// Arguments pass through two stages, and an error in the first hides every error in the second. In
// the row with shape "x" and an unset variable as the value, the variable's error is reported
// although the shape comes earlier in the list.
TEST(TensorFrame, EveryArgumentIsEvaluatedBeforeAnyIsConverted) {
  // The last three failing rows are each wrong in more than one argument, and correcting the
  // leftmost one uncovers the next error. That is what shows conversion going from left to right.
  run_cases({
      // The first failing evaluation ends the call.
      {R"({"zeros":[{"throw":"a"},{"throw":"b"}]})", R"(Thrown: {"type":"a"})"},
      {R"({"full":[[2],"u8",{"throw":"c"}]})", R"(Thrown: {"type":"c"})"},
      // A bad shape's conversion waits for the later arguments' evaluation.
      {R"({"zeros":["x",{"throw":"b"}]})", R"(Thrown: {"type":"b"})"},
      {R"({"full":["x","u8",{"var":"v"}]})", "Variable not found: v", "null", kMissingError},
      // Conversions in argument order: the shape's error, then the dtype's,
      // then the value's.
      {R"({"full":["x","nope",null]})", "Invalid arguments: shape must be an array of non-negative integers"},
      {R"({"full":[[2],"nope",null]})", "unknown dtype nope"},
      {R"({"full":[[2],7,null]})", "Invalid arguments: dtype must be a string"},
      // The example: a computed dtype.
      {R"({"to_list":{"full":[[2,2],{"var":"t"},0]}})", "[[0,0],[0,0]]", R"({"t":"f32"})"},
  });
  // The shape and the fill value are literals and cost nothing. The element charge is 4 because 2
  // x 2 elements outnumber the 2 dimensions.
  EXPECT_EQ(charged(R"({"full":[[2,2],{"var":"t"},0]})", R"({"t":"f32"})"), 6u);  // node, var, 4 elements
}

// An error carries the operator that raised it and a path of the nodes leading there, so its depth
// tells a failure of the call itself from a failure inside an argument.
TEST(TensorFrame, ErrorsNameTheOperatorAndTheNode) {
  // Both arguments are literals, so the bad shape is found by zeros itself and the path holds one
  // node.
  const Outcome own = run_rule(R"({"zeros":["x","u8"]})", "null", engine_for("", false));
  EXPECT_EQ(own.error.operator_name.view(), "zeros");
  EXPECT_EQ(own.error.path.size(), 1u);
  // Here the unset variable fails before zeros converts anything, so the error belongs to the
  // inner node and the path has two entries.
  const Outcome inner = run_rule(R"({"zeros":[{"var":"s"},"u8"]})", "null", engine_for(kMissingError, false));
  EXPECT_EQ(inner.error.operator_name.view(), "var");
  EXPECT_EQ(inner.error.path.size(), 2u);
  // A budget the node itself used up lets literals through and stops at the
  // first computed argument.
  const Outcome spent = under_budget(R"({"zeros":[[2],{"var":"d"}]})", 1, R"({"d":"u8"})");
  // The node takes the count to 1, the literal shape adds nothing, and the variable takes it to 2,
  // which is one over.
  EXPECT_EQ(spent.text, budget_text(2, 1));
  // The operator whose charge crossed the limit is the one named, not the call that contains it.
  EXPECT_EQ(spent.error.operator_name.view(), "var");
}

// ---- the argument kinds ----

TEST(TensorArgs, ShapeArg) {
  // A bare whole number stands for a one-dimensional shape, and floats count if they are whole, so
  // 5.0 gives [5] and -0.0 gives [0]. An empty array is a 0-d shape. The largest dimension is 2^63
  // - 1, so 9223372036854775808.0, which is exactly 2^63, is out of range. A string in place of
  // the shape gets the shape message, while a string inside the array gets the whole-number
  // message, because only elements and bare numbers reach the integer check. A tensor is not
  // accepted as a shape.
  run_cases({
      {R"({"shape":{"zeros":[4,"u8"]}})", "[4]"},
      {R"({"shape":{"zeros":[0,"u8"]}})", "[0]"},
      {R"({"shape":{"zeros":[5.0,"u8"]}})", "[5]"},
      {R"({"shape":{"zeros":[-0.0,"u8"]}})", "[0]"},
      {R"({"shape":{"zeros":[[],"u8"]}})", "[]"},
      {R"({"shape":{"zeros":[[2,3.0],"u8"]}})", "[2,3]"},
      {R"({"shape":{"zeros":[[9223372036854775807,0],"u8"]}})", "[9223372036854775807,0]"},
      {R"({"zeros":[[2,-1],"u8"]})", "Invalid arguments: expected a non-negative integer"},
      {R"({"zeros":[-1,"u8"]})", "Invalid arguments: expected a non-negative integer"},
      {R"({"zeros":[[2,"3"],"u8"]})", "Invalid arguments: expected a whole number"},
      {R"({"zeros":[[2,2.5],"u8"]})", "Invalid arguments: expected a whole number"},
      {R"({"zeros":[[2,null],"u8"]})", "Invalid arguments: expected a whole number"},
      {R"({"zeros":[1.5,"u8"]})", "Invalid arguments: expected a whole number"},
      {R"({"zeros":[[1e19],"u8"]})", "Invalid arguments: integer out of range"},
      {R"({"zeros":[9223372036854775808.0,"u8"]})", "Invalid arguments: integer out of range"},
      // The first bad element decides.
      {R"({"zeros":[[-1,1.5],"u8"]})", "Invalid arguments: expected a non-negative integer"},
      {R"({"zeros":[[1.5,-1],"u8"]})", "Invalid arguments: expected a whole number"},
      {R"({"zeros":["2","u8"]})", "Invalid arguments: shape must be an array of non-negative integers"},
      {R"({"zeros":[null,"u8"]})", "Invalid arguments: shape must be an array of non-negative integers"},
      {R"({"zeros":[true,"u8"]})", "Invalid arguments: shape must be an array of non-negative integers"},
      {R"({"zeros":[{"var":"s"},"u8"]})", "Invalid arguments: shape must be an array of non-negative integers",
       R"({"s":{"a":1}})"},
      {R"({"zeros":[{"zeros":[2,"u8"]},"u8"]})", "Invalid arguments: shape must be an array of non-negative integers"},
  });
}

TEST(TensorArgs, DTypeArg) {
  // Names match without regard to case and are reported in lower case, so F32 reads back as f32.
  // Surrounding spaces are not trimmed: the space in front of f32 makes the name unknown and is
  // kept in the message.
  run_cases({
      {R"({"dtype":{"zeros":[1,"F32"]}})", R"("f32")"},
      {R"({"dtype":{"zeros":[1,"Bf16"]}})", R"("bf16")"},
      {R"({"zeros":[1,"float32"]})", "unknown dtype float32"},
      {R"({"zeros":[1," f32"]})", "unknown dtype  f32"},
      {R"({"zeros":[1,""]})", "unknown dtype "},
      {R"({"zeros":[1,5]})", "Invalid arguments: dtype must be a string"},
      {R"({"zeros":[1,null]})", "Invalid arguments: dtype must be a string"},
  });
  // A name from the data is quoted by its first 4096 bytes.
  const std::string data = R"({"t":")" + std::string(5000, 'f') + R"("})";
  // The cut bounds the message whatever the data holds: 14 characters of prefix, 4096 of the name
  // and 3 dots make 4113 for this 5000-character name.
  const std::string cut = "unknown dtype " + std::string(4096, 'f') + "...";
  // The cast row shows that the same limit applies to an operator that converts a dtype for an
  // existing tensor.
  run_cases({
      {R"({"zeros":[1,{"var":"t"}]})", cut.c_str(), data.c_str()},
      {R"({"cast":[{"zeros":[1,"u8"]},{"var":"t"}]})", cut.c_str(), data.c_str()},
  });
}

// ---- tensor ----

TEST(TensorMake, Forms) {
  // The payload AQID is base64 for the bytes 1, 2 and 3.
  const std::string u8 = R"({"tensor":{"dtype":"u8","shape":[3],"data":"AQID"}})";
  const std::string bare = R"({"dtype":"u8","shape":[3],"data":"AQID"})";
  // The rows keep only pointers taken with c_str(), so these strings need names that outlive the
  // run_cases call.
  const std::string wrapped_data = data_t(u8), bare_data = data_t(bare);
  // A single argument may be given without its enclosing array. A lone number becomes a 0-d tensor
  // and an empty array a tensor of shape [0]. The object form is accepted with or without its
  // outer "tensor" key, and it carries its own dtype, so a second argument that throws does no
  // harm there.
  run_cases({
      {R"({"to_list":{"tensor":[[[1,2],[3,4]],"f32"]}})", "[[1,2],[3,4]]"},
      {R"({"shape":{"tensor":[[[1,2],[3,4]],"f32"]}})", "[2,2]"},
      {R"({"dtype":{"tensor":[[1,2,3],"U8"]}})", R"("u8")"},
      {R"({"to_list":{"tensor":[5,"i32"]}})", "5"},
      {R"({"shape":{"tensor":[[],"f64"]}})", "[0]"},
      {R"({"to_list":{"tensor":[[true,false],"bool"]}})", "[true,false]"},
      // The object forms, from the data and written in the rule.
      {R"({"to_list":{"tensor":{"var":"t"}}})", "[1,2,3]", wrapped_data.c_str()},
      {R"({"to_list":{"tensor":[{"var":"t"}]}})", "[1,2,3]", bare_data.c_str()},
      {R"({"to_list":{"tensor":{"dtype":"u8","shape":[3],"data":"AQID"}}})", "[1,2,3]"},
      // A tensor stays what it is; the dtype is then never evaluated.
      {R"({"dtype":{"tensor":[{"tensor":[[1,2],"u8"]},"f64"]}})", R"("u8")"},
      {R"({"to_list":{"tensor":[{"tensor":[[1,2],"u8"]},{"throw":"x"}]}})", "[1,2]"},
      {R"({"to_list":{"tensor":[{"var":"t"},{"throw":"x"}]}})", "[1,2,3]", wrapped_data.c_str()},
  });
}

TEST(TensorMake, Failures) {
  // What the input looks like decides which error is possible. An object with only a dtype key is
  // already taken for an object form and fails in the decoder, while an empty object is not and
  // asks for a dtype. Depths and element positions count from zero: in [1,256] as u8 the refused
  // value is element 1, and in [[1,2],[3]] the unequal inner arrays sit at depth 1. The payload
  // AQI= holds two bytes where shape [3] needs three.
  run_cases({
      {R"({"tensor":[[1,2]]})", kNeedsDtype},
      {R"({"tensor":[{"var":"o"}]})", kNeedsDtype, R"({"o":{"tensor":{},"x":1}})"},
      {R"({"tensor":[{"var":"o"}]})", kNeedsDtype, R"({"o":{}})"},
      {R"({"tensor":[[[1,2],[3]],"f32"]})", "nested arrays are ragged at depth 1"},
      {R"({"tensor":[[1,2],"f16"]})", "dtype f16 is not supported by this conversion"},
      {R"({"tensor":[[1,2],7]})", "Invalid arguments: dtype must be a string"},
      {R"({"tensor":[[1,2],"float"]})", "unknown dtype float"},
      {R"({"tensor":[[1,256],"u8"]})", "element 1 is not representable as u8"},
      {R"({"tensor":[[1,2],{"throw":"x"}]})", R"(Thrown: {"type":"x"})"},
      // An object with one key more is no object form: a scalar of nested
      // arrays, which no type holds.
      {R"({"tensor":[{"var":"o"},"u8"]})", "element 0 is not representable as u8",
       R"({"o":{"dtype":"u8","shape":[1],"data":"AQ==","x":1}})"},
      {R"({"tensor":[{"var":"o"}]})", kNeedsDtype, R"({"o":{"dtype":"u8","shape":[1],"data":"AQ==","x":1}})"},
      // The decoder's refusals.
      {R"({"tensor":[{"var":"o"}]})", R"(value is not a {"tensor": {...}} object)", R"({"o":{"dtype":"u8"}})"},
      {R"({"tensor":[{"var":"o"}]})", "unexpected field x in tensor", R"({"o":{"tensor":{"x":1}}})"},
      {R"({"tensor":[{"var":"o"}]})", "tensor data length 2 does not match shape (3 bytes expected)",
       R"({"o":{"dtype":"u8","shape":[3],"data":"AQI="}})"},
      {R"({"tensor":[{"var":"o"}]})", "bool tensor payload contains a byte other than 0 or 1",
       R"({"o":{"dtype":"bool","shape":[1],"data":"Ag=="}})"},
  });
}

// The charge is one for the node, one for each variable evaluated, and one for each element of the
// result. Unlike zeros, an empty result adds nothing here, not even its rank.
TEST(TensorMake, ChargesItsElementsOnceMade) {
  const std::string t = elements_json<uint8_t>("u8", {1, 2, 3, 4, 5, 6});
  const std::string six = data_t(t);
  // One for the node and four for the elements; the literal array itself is free.
  EXPECT_EQ(charged(R"({"tensor":[[[1,2],[3,4]],"f32"]})"), 5u);
  EXPECT_EQ(charged(R"({"tensor":[5,"i32"]})"), 2u);
  EXPECT_EQ(charged(R"({"tensor":[[],"f64"]})"), 1u);
  EXPECT_EQ(charged(R"({"tensor":[[1,2],{"var":"d"}]})", R"({"d":"u8"})"), 4u);  // a computed dtype costs one
  // Node, variable t and six elements make 8. Evaluating the second variable would make it 9, so
  // this count also shows that a tensor input skips the dtype.
  EXPECT_EQ(charged(R"({"tensor":[{"var":"t"},{"var":"d"}]})", six), 8u);    // the dtype is not evaluated
  // A budget equal to the charge is enough, and the tensor comes back in the same text it was
  // written in.
  EXPECT_EQ(under_budget(R"({"tensor":[{"var":"t"}]})", 8, six).text, t);
  EXPECT_EQ(under_budget(R"({"tensor":[{"var":"t"}]})", 7, six).text, budget_text(8, 7));
}

// ---- zeros ----

TEST(TensorZeros, Results) {
  // A 0-d f32 still has one element, hence four zero bytes. Element counts are multiplied from
  // left to right: [0, 2^32, 2^32] stays at 0 and passes, while [2^32, 2^32, 0] reaches 2^64
  // before the zero is seen and overflows.
  run_cases({
      {R"({"zeros":[[],"f32"]})", R"({"tensor":{"dtype":"f32","shape":[],"data":"AAAAAA=="}})"},
      {R"({"zeros":[[3,0],"u8"]})", R"({"tensor":{"dtype":"u8","shape":[3,0],"data":""}})"},
      {R"({"zeros":[[2,2],"i16"]})", R"({"tensor":{"dtype":"i16","shape":[2,2],"data":"AAAAAAAAAAA="}})"},
      {R"({"to_list":{"zeros":[[2],"bool"]}})", "[false,false]"},
      {R"({"shape":{"zeros":[[0,4294967296,4294967296],"u8"]}})", "[0,4294967296,4294967296]"},
      {R"({"zeros":[[4294967296,4294967296,0],"u8"]})", kOverflow},
  });
  // zeros serves f16 and bf16 as well, although full refuses both, because it has no value to
  // convert.
  for (const char* name : {"bool", "i8", "u8", "i16", "u16", "i32", "u32", "i64", "u64", "f16", "bf16", "f32", "f64"}) {
    const std::string rule = cat(R"({"dtype":{"zeros":[[2],")", name, "\"]}}");
    const std::string expect = cat("\"", name, "\"");
    run_cases({{rule.c_str(), expect.c_str()}});
  }
}

// Several shapes here break more than one limit, and the order is fixed: overflow, then the
// element cap, then the charge, then the rank.
TEST(TensorZeros, CapBeforeChargeAndRankAfterIt) {
  // All-ones shapes hold a single element whatever their rank, so they separate the rank limit
  // from the element cap.
  const std::string ones256 = cat(R"({"shape":{"zeros":[)", repeated(256, "1"), R"(,"u8"]}})");
  const std::string ones257 = cat(R"({"zeros":[)", repeated(257, "1"), R"(,"u8"]})");
  // 29 dimensions of 2 and 271 of 1: above the cap, within 64 bits, rank above 256.
  const std::string capped = cat(R"({"zeros":[)", repeated({{29, "2"}, {271, "1"}}), R"(,"u8"]})");
  // 2^300 elements do not fit in 64 bits, so this is reported as overflow although the count is
  // also above the cap and the rank above 256.
  const std::string overflowing = cat(R"({"zeros":[)", repeated(300, "2"), R"(,"u8"]})");
  // The first row is one element over 2^28. The second is 16384 x 16385, or 268451840, which no
  // single dimension reveals.
  run_cases({
      {R"({"zeros":[[268435457],"u8"]})", kCap},
      {R"({"zeros":[[16384,16385],"f64"]})", kCap},
      {ones257.c_str(), "tensor rank 257 exceeds the maximum of 256"},
      {capped.c_str(), kCap},
      {overflowing.c_str(), kOverflow},
  });
  // The zeros node costs 1 and its 256 dimensions outweigh the single element, giving 257 before
  // the shape operator's share.
  EXPECT_EQ(charged(ones256), 259u);  // and 2 for `shape`
  // The cap passes exactly 2^28 elements: the budget, charged next, is what stops it here.
  EXPECT_EQ(under_budget(R"({"zeros":[[268435456],"u8"]})", 1000).text, budget_text(268435457, 1000));
  // 16384 x 16384 is again exactly 2^28, so the limit is on the product and not on a single
  // dimension.
  EXPECT_EQ(under_budget(R"({"zeros":[[16384,16384],"u8"]})", 1000).text, budget_text(268435457, 1000));
  // Rank 257 is charged before it is refused.
  EXPECT_EQ(under_budget(ones257, 258).text, "tensor rank 257 exceeds the maximum of 256");
  // The node and 257 dimensions need 258. With one less, the budget error replaces the rank error,
  // so the charge must come first.
  EXPECT_EQ(under_budget(ones257, 257).text, budget_text(258, 257));
  // Its 300 dimensions are a list longer than a rank may be: the 44 past
  // 256 are charged as they are read (24 bytes each, 16 operations), and the
  // cap then comes before the element charge.
  EXPECT_EQ(under_budget(capped, 17).text, kCap);
  // One for the node and 16 for reading the long list make 17, so a budget of 16 ends the call
  // before the cap is checked.
  EXPECT_EQ(under_budget(capped, 16).text, budget_text(17, 16));
}

// The node costs 1 and the tensor adds whichever is larger, its elements or its dimensions. Shape
// [2,3] adds 6, while [3,0] has no elements and adds its rank of 2. Counting the rank keeps long
// shapes with few elements from being free.
TEST(TensorZeros, ChargesTheLargerOfCountAndRank) {
  EXPECT_EQ(charged(R"({"zeros":[[],"f64"]})"), 2u);
  EXPECT_EQ(charged(R"({"zeros":[0,"f64"]})"), 2u);
  EXPECT_EQ(charged(R"({"zeros":[[3,0],"f64"]})"), 3u);
  EXPECT_EQ(charged(R"({"zeros":[[0,4294967296,4294967296],"u8"]})"), 4u);
  EXPECT_EQ(charged(R"({"zeros":[[2,3],"u8"]})"), 7u);
  EXPECT_EQ(under_budget(R"({"zeros":[[2],"f64"]})", 2).text, budget_text(3, 2));
  // Zero elements with a huge leading dimension cost their rank, at once.
  EXPECT_EQ(charged(R"({"zeros":[[1000000000000,0],"u8"]})"), 3u);
}

// ---- full ----

TEST(TensorFull, Results) {
  // The value is converted even if nothing will be stored, so 300 as u8 fails for shape [0]. The
  // cap is tested before the dtype and the dtype before the value, as the two f16 rows with the
  // value "x" show. The u16 value 258 is 0x0102, stored low byte first as 02 01.
  run_cases({
      {R"({"to_list":{"full":[[],"f64",3.5]}})", "3.5"},
      {R"({"to_list":{"full":[3,"i32",7]}})", "[7,7,7]"},
      {R"({"to_list":{"full":[[2,0],"u8",1]}})", "[[],[]]"},
      {R"({"to_list":{"full":[[5],"i16",-2]}})", "[-2,-2,-2,-2,-2]"},
      {R"({"to_list":{"full":[[3,3],"f64",1.5]}})", "[[1.5,1.5,1.5],[1.5,1.5,1.5],[1.5,1.5,1.5]]"},
      {R"({"full":[[2],"u16",258]})", R"({"tensor":{"dtype":"u16","shape":[2],"data":"AgECAQ=="}})"},
      {R"({"to_list":{"full":[[2],"u8",{"var":"v"}]}})", "[9,9]", R"({"v":9})"},
      {R"({"full":[[0],"u8",300]})", "element 0 is not representable as u8"},
      {R"({"full":[[4294967296,4294967296],"u8",0]})", kOverflow},
      {R"({"shape":{"full":[[0,1099511627776,1099511627776],"u8",0]}})", "[0,1099511627776,1099511627776]"},
      {R"({"full":[[1099511627776,1099511627776,0],"u8",0]})", kOverflow},
      {R"({"full":[[268435457],"f16","x"]})", kCap},
      {R"({"full":[[16384,16385],"u8",0]})", kCap},
      {R"({"full":[[2],"f16","x"]})", "dtype f16 is not supported by this conversion"},
      {R"({"full":[[2],"bf16",0]})", "dtype bf16 is not supported by this conversion"},
  });
  const std::string ones256 = cat(R"({"shape":{"full":[)", repeated(256, "1"), R"(,"u8",1]}})");
  const std::string ones257 = cat(R"({"full":[)", repeated(257, "1"), R"(,"u8",1]})");
  run_cases({{ones257.c_str(), "tensor rank 257 exceeds the maximum of 256"}});
  // The same total as for zeros: the literal fill value adds nothing.
  EXPECT_EQ(charged(ones256), 259u);
  EXPECT_EQ(under_budget(ones257, 257).text, budget_text(258, 257));
  EXPECT_EQ(charged(R"({"full":[[],"f64",3.5]})"), 2u);
  EXPECT_EQ(charged(R"({"full":[[2,0],"u8",1]})"), 3u);
  // The node and four elements make 5, so the budget error comes before the refusal of f16 and of
  // the value.
  EXPECT_EQ(under_budget(R"({"full":[[4],"f16","x"]})", 4).text, budget_text(5, 4));
  EXPECT_EQ(under_budget(R"({"full":[[268435456],"u8",1]})", 10).text, budget_text(268435457, 10));
}

// The element rule, type by type: the stored element read back, or the
// Element error.
TEST(TensorFull, ElementRule) {
  struct Row {
    const char* dtype;
    // JSON text pasted into the rule unchanged, so a string value has to bring its own quotes.
    const char* value;
    const char* expect;  // the element as to_list reads it, or "x" for `element 0 is not representable`
  };
  // Most rows sit on or just past the edge of a type. Integers take whole floats but no booleans,
  // and bool takes only true, false, 0 and 1. The i64 row 9223372036854774784.0 is the largest
  // double below 2^63. Floats round: 16777217 is 2^24 + 1 and becomes 16777216 in f32. A finite
  // value too large for f32, such as 1e39, is refused, yet 1e400 is already infinite as a double
  // and is stored as infinity. No integer type can hold that infinity, so u8 refuses it.
  const Row rows[] = {
      {"bool", "true", "true"},
      {"bool", "false", "false"},
      {"bool", "0", "false"},
      {"bool", "1", "true"},
      {"bool", "0.0", "false"},
      {"bool", "1.0", "true"},
      {"bool", "-0.0", "false"},
      {"bool", "2", "x"},
      {"bool", "0.5", "x"},
      {"bool", R"("true")", "x"},
      {"bool", "null", "x"},
      {"i8", "-128", "-128"},
      {"i8", "127.0", "127"},
      {"i8", "128", "x"},
      {"i8", "-129.0", "x"},
      {"u8", "255", "255"},
      {"u8", "255.0", "255"},
      {"u8", "2.0", "2"},
      {"u8", "-0.0", "0"},
      {"u8", "256", "x"},
      {"u8", "-1", "x"},
      {"u8", "2.5", "x"},
      {"u8", "true", "x"},
      {"u8", "1e400", "x"},
      {"i16", "-32768", "-32768"},
      {"i16", "32768", "x"},
      {"u16", "65535", "65535"},
      {"u16", "65536.0", "x"},
      {"i32", "-2147483648.0", "-2147483648"},
      {"i32", "2147483648", "x"},
      {"u32", "4294967295", "4294967295"},
      {"u32", "-1", "x"},
      {"i64", "-9223372036854775808", "-9223372036854775808"},
      {"i64", "-9223372036854775808.0", "-9223372036854775808"},
      {"i64", "9223372036854774784.0", "9223372036854774784"},
      {"i64", "9223372036854775808.0", "x"},
      {"i64", "-0.0", "0"},
      {"u64", "9223372036854775807", "9223372036854775807"},
      {"u64", "18446744073709549568.0", "1.844674407370955e19"},  // 2^64 - 2048, stored exactly
      {"u64", "18446744073709551616.0", "x"},
      {"u64", "-1", "x"},
      {"u64", "-0.0", "0"},
      {"f32", "0.1", "0.10000000149011612"},
      {"f32", "16777217", "16777216"},
      {"f32", "3.4028235e38", "3.4028234663852886e38"},
      {"f32", "1e39", "x"},
      {"f32", "-1e39", "x"},
      {"f32", "1e400", "inf"},
      {"f32", "-1e400", "-inf"},
      {"f32", R"("1")", "x"},
      {"f64", "0.1", "0.1"},
      {"f64", "9007199254740993", "9007199254740992"},
      {"f64", "1e400", "inf"},
      {"f64", "true", "x"},
      {"f64", "[1]", "x"},
  };
  for (const Row& r : rows) {
    // The empty shape gives exactly one element, so to_list returns the bare value and any refusal
    // is about element 0.
    const std::string rule = cat(R"({"to_list":{"full":[[],")", r.dtype, "\",", r.value, "]}}");
    const std::string refused = cat("element 0 is not representable as ", r.dtype);
    // The marker "x" is replaced by the full message with the row's dtype; any other text is
    // compared as it stands.
    run_cases({{rule.c_str(), std::string(r.expect) == "x" ? refused.c_str() : r.expect}});
  }
}

}  // namespace
}  // namespace keldra
