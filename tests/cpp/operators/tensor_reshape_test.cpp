// `reshape`, `transpose`, `pad` and `crop`, and the strided block copy under
// the last three: layouts on every axis, every failure in its order, the
// charges (reshape's one first, the others after their checks), pad's fill by
// the element rule of `full`, and output dimensions past 2^63 - 1 refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "operators/rule_run.h"
#include "operators/tensor_fixture.h"
#include "rules/operators/tensor/machinery.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace tensortest;

// Rules over {"t": a [2, 3] i32 tensor holding 1 to 6, "m": a [3, 4] u8
// tensor holding 0 to 11, "c": a [2, 3, 4] u8 tensor holding 0 to 23,
// "s": a 0-d f32 holding 2.5, "h": a [2] f16, "b": a [2] bool}.
std::string data() {
  // Each byte of `c` is its own flat index, so element [i, j, k] holds 12i + 4j + k. The
  // transposed and cropped results expected below can be checked by that sum: [1, 2, 3] holds 12 +
  // 8 + 3 = 23.
  std::vector<uint8_t> c(24);
  for (uint8_t i = 0; i < 24; ++i) c[i] = i;
  return cat(R"({"t":)", elements_json<int32_t>("i32", {1, 2, 3, 4, 5, 6}, "[2,3]"), R"(,"m":)",
             elements_json<uint8_t>("u8", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "[3,4]"), R"(,"c":)",
             tensor_json("u8", "[2,3,4]", c), R"(,"s":)", elements_json<float>("f32", {2.5}, "[]"), R"(,"h":)",
             tensor_json("f16", "[2]", {0x00, 0x3C, 0x00, 0x40}), R"(,"b":)", tensor_json("bool", "[2]", {1, 0}), "}");
}

// Rows hold `std::string` rather than literals because some rules and expectations, such as the
// 256-axis shapes, are built at run time. One data text is made and reused for every row.
void run_over_data(std::initializer_list<std::pair<std::string, std::string>> rows) {
  const std::string d = data();
  // The case borrows `c_str()` pointers, so `rule`, `expect` and `d` must stay alive for the whole
  // call. Each row is passed as a run of its own.
  for (const auto& [rule, expect] : rows) run_cases({{rule.c_str(), expect.c_str(), d.c_str()}});
}

// ---- the strided block copy ----

// Copies `extents` from `src` (strides `s`, offset `s0`) into a destination
// of `dst_len` elements of 0xEE (strides `d`, offset `d0`), one byte per
// element.
std::vector<uint8_t> strided(const std::vector<uint8_t>& src, std::vector<uint64_t> s, uint64_t s0,
                             std::vector<uint64_t> d, uint64_t d0, std::vector<uint64_t> extents, size_t dst_len) {
  Arena arena;
  // 0xEE does not occur in the sources passed here, so a byte that still reads 0xEE afterwards was
  // not written. That lets a case check the gaps as well as the copied elements.
  std::vector<uint8_t> dst(dst_len, 0xEE);
  // With an element size of 1, element positions and byte positions coincide. Strides and offsets
  // count elements, which the 2-byte case in the next test shows.
  copy_strided_block(src, StridedLayout{s, s0}, dst, StridedLayout{d, d0}, extents, 1, arena);
  return dst;
}

TEST(TensorStridedCopy, PlacesEveryElementOfTheBlock) {
  // Each value equals its index, so an expected result reads as the list of source positions
  // visited.
  const std::vector<uint8_t> nine{0, 1, 2, 3, 4, 5, 6, 7, 8};
  using V = std::vector<uint8_t>;
  // With no axes the product of the extents is the empty product, 1. So one element moves, from
  // source offset 4 to destination offset 1.
  EXPECT_EQ(strided(nine, {}, 4, {}, 1, {}, 3), (V{0xEE, 4, 0xEE}));                 // rank 0: one element
  EXPECT_EQ(strided(nine, {1}, 0, {1}, 0, {5}, 5), (V{0, 1, 2, 3, 4}));              // one run
  EXPECT_EQ(strided(nine, {3}, 0, {1}, 0, {3}, 3), (V{0, 3, 6}));                    // stepping source
  // Element (i, j) is read at i + 3j and written at 2i + j. For (1, 1) that is source 4 into
  // destination 3.
  EXPECT_EQ(strided(nine, {1, 3}, 0, {2, 1}, 0, {3, 2}, 6), (V{0, 3, 1, 4, 2, 5}));  // a transpose
  // Seen as a 3 x 3 matrix, the source offset 4 is row 1, column 1. Element (i, j) is read at 4 +
  // 3i + j, which gives 4, 5, 7 and 8.
  EXPECT_EQ(strided(nine, {3, 1}, 4, {2, 1}, 0, {2, 2}, 4), (V{4, 5, 7, 8}));        // a window
  // Destination rows start at 5 and at 5 + 4 = 9 and are three long, so positions 8 and 12 between
  // and after them must keep the fill.
  EXPECT_EQ(strided(nine, {3, 1}, 0, {4, 1}, 5, {2, 3}, 13),                         // into a border
            (V{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 1, 2, 0xEE, 3, 4, 5, 0xEE}));
  // One zero extent empties the block even with non-zero extents on both sides of it, and the
  // destination stays untouched.
  EXPECT_EQ(strided(nine, {1, 1, 1}, 0, {1, 1, 1}, 0, {3, 0, 2}, 2), (V{0xEE, 0xEE}));  // nothing to copy
  // Wider elements land in the same places.
  Arena arena;
  const std::vector<uint8_t> src{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // a 2 x 3 of 2-byte elements
  std::vector<uint8_t> dst(12, 0);
  // These are the strides of the one-byte transpose above, not doubled for the wider element.
  // Destination element 1 comes from source element 3, which is bytes 6 and 7, holding 7 and 8.
  const std::vector<uint64_t> s{1, 3}, d{2, 1}, e{3, 2};
  copy_strided_block(src, StridedLayout{s, 0}, dst, StridedLayout{d, 0}, e, 2, arena);
  EXPECT_EQ(dst, (V{1, 2, 7, 8, 3, 4, 9, 10, 5, 6, 11, 12}));
}

// ---- reshape ----

TEST(TensorReshape, SharesTheBytesUnderANewShape) {
  // `s` is 0-d and holds one element, and a product of ones is also 1, so the element count agrees
  // at any rank. This isolates the rank limit: 256 axes pass and 257 do not.
  const std::string ones256 = cat(R"({"shape":{"reshape":[{"var":"s"},)", repeated(256, "1"), "]}}");
  const std::string ones257 = cat(R"({"reshape":[{"var":"s"},)", repeated(257, "1"), "]}");
  // Six elements cannot fill a shape of ones, and the rank is also too high. The count message is
  // expected, so the count is compared before the rank is limited.
  const std::string wrong257 = cat(R"({"reshape":[{"var":"t"},)", repeated(257, "1"), "]}");
  // The new shape's product is checked from left to right. In [2^32, 2^32, 0] it reaches 2^64
  // before the zero and overflows, while in [0, 2^32, 2^32] it stays 0 and matches the empty
  // tensor. The shape [] holds one element, not none, so an empty tensor cannot take it.
  run_over_data({
      {R"({"to_list":{"reshape":[{"var":"t"},[3,2]]}})", "[[1,2],[3,4],[5,6]]"},
      {R"({"to_list":{"reshape":[{"var":"t"},6]}})", "[1,2,3,4,5,6]"},
      {R"({"to_list":{"reshape":[{"var":"s"},[1,1]]}})", "[[2.5]]"},
      {R"({"to_list":{"reshape":[{"reshape":[{"var":"s"},[1]]},[]]}})", "2.5"},
      {R"({"reshape":[{"var":"h"},[1,2]]})", R"({"tensor":{"dtype":"f16","shape":[1,2],"data":"ADwAQA=="}})"},
      {R"({"shape":{"reshape":[{"zeros":[[2,0,3],"u8"]},[0,4294967296,4294967296]]}})", "[0,4294967296,4294967296]"},
      {R"({"reshape":[{"zeros":[[2,0,3],"u8"]},[]]})",
       "Invalid arguments: reshape: the new shape must hold exactly as many elements"},
      {R"({"reshape":[{"var":"t"},[6,0]]})",
       "Invalid arguments: reshape: the new shape must hold exactly as many elements"},
      {R"({"reshape":[{"var":"t"},[4294967296,4294967296]]})", kOverflow},
      {R"({"reshape":[{"var":"t"},[4294967296,4294967296,0]]})", kOverflow},
      {ones256, repeated(256, "1")},
      {ones257, "tensor rank 257 exceeds the maximum of 256"},
      {wrong257, "Invalid arguments: reshape: the new shape must hold exactly as many elements"},
      // The frame.
      {R"({"reshape":[{"var":"t"}]})", kMissing},
      {R"({"reshape":[{"var":"t"},6,1]})", kTooMany},
      {R"({"reshape":[[[1,2]],"x"]})", kNotTensor},
      {R"({"reshape":[{"var":"t"},[-1]]})", kNegative},
  });
}

// The three operations are the `reshape` node, the `var` node and reshape's own one, whatever the
// tensor's size. The shape [7] would be refused for six elements, but a budget of 2 runs out
// first.
TEST(TensorReshape, ChargesOneFirst) {
  const std::string d = data();
  EXPECT_EQ(charged(R"({"reshape":[{"var":"t"},[3,2]]})", d), 3u);
  // Only the first nine characters are compared, enough to tell a tensor result from an error
  // text.
  EXPECT_EQ(under_budget(R"({"reshape":[{"var":"t"},[3,2]]})", 3, d).text.substr(0, 9), "{\"tensor\"");
  // The charge comes before the shape is checked.
  EXPECT_EQ(under_budget(R"({"reshape":[{"var":"t"},[7]]})", 2, d).text, budget_text(3, 2));
}

// ---- transpose ----

TEST(TensorTranspose, PermutesTheAxes) {
  // Output axis n takes its length from input axis perm[n], and without a perm the axes are
  // reversed. For `c` and [2, 0, 1] the output is [4, 2, 3], and its element [0, 1, 2] is input
  // element [1, 2, 0], which holds 12 + 8 = 20.
  run_over_data({
      {R"({"to_list":{"transpose":[{"var":"t"}]}})", "[[1,4],[2,5],[3,6]]"},
      {R"({"to_list":{"transpose":{"var":"t"}}})", "[[1,4],[2,5],[3,6]]"},
      {R"({"to_list":{"transpose":[{"var":"t"},[1,0]]}})", "[[1,4],[2,5],[3,6]]"},
      {R"({"to_list":{"transpose":[{"var":"t"},[0,1]]}})", "[[1,2,3],[4,5,6]]"},
      {R"({"to_list":{"transpose":[{"var":"c"},[1,0,2]]}})",
       "[[[0,1,2,3],[12,13,14,15]],[[4,5,6,7],[16,17,18,19]],[[8,9,10,11],[20,21,22,23]]]"},
      {R"({"to_list":{"transpose":[{"var":"c"}]}})",
       "[[[0,12],[4,16],[8,20]],[[1,13],[5,17],[9,21]],[[2,14],[6,18],[10,22]],[[3,15],[7,19],[11,23]]]"},
      {R"({"to_list":{"transpose":[{"var":"c"},[2,0,1]]}})",
       "[[[0,4,8],[12,16,20]],[[1,5,9],[13,17,21]],[[2,6,10],[14,18,22]],[[3,7,11],[15,19,23]]]"},
      {R"({"to_list":{"transpose":[{"var":"b"},0]}})", "[true,false]"},
      {R"({"to_list":{"transpose":[{"var":"s"},[]]}})", "2.5"},
      {R"({"transpose":[{"var":"h"}]})", R"({"tensor":{"dtype":"f16","shape":[2],"data":"ADwAQA=="}})"},
      {R"({"shape":{"transpose":[{"zeros":[[2,0,3],"u8"]}]}})", "[3,0,2]"},
      {R"({"shape":{"transpose":[{"zeros":[[1099511627776,0],"u8"]}]}})", "[0,1099511627776]"},
  });
}

TEST(TensorTranspose, FailuresInOrder) {
  // Rows with two faults fix the order: the tensor is checked before the perm is read, and the
  // perm's length before its entries. So [1, 0, 2] on two axes is a length error although it is a
  // permutation of three. A repeated axis and an axis out of range share one message.
  run_over_data({
      {R"({"transpose":[]})", kMissing},
      {R"({"transpose":[{"var":"t"},[1,0],0]})", kTooMany},
      {R"({"transpose":[5,"x"]})", kNotTensor},
      {R"({"transpose":[{"var":"t"},null]})", kNotShape},
      {R"({"transpose":[{"var":"t"},[1,-1]]})", kNegative},
      {R"({"transpose":[{"var":"t"},[1]]})", "Invalid arguments: transpose: perm must name every axis"},
      {R"({"transpose":[{"var":"t"},[]]})", "Invalid arguments: transpose: perm must name every axis"},
      {R"({"transpose":[{"var":"t"},[1,0,2]]})", "Invalid arguments: transpose: perm must name every axis"},
      {R"({"transpose":[{"var":"s"},[0]]})", "Invalid arguments: transpose: perm must name every axis"},
      {R"({"transpose":[{"var":"t"},[0,0]]})", "Invalid arguments: transpose: perm must be a permutation of the axes"},
      {R"({"transpose":[{"var":"t"},[0,2]]})", "Invalid arguments: transpose: perm must be a permutation of the axes"},
      {R"({"transpose":[{"var":"b"},[1]]})", "Invalid arguments: transpose: perm must be a permutation of the axes"},
  });
}

TEST(TensorTranspose, ChargesTheElementsAfterThePermutation) {
  const std::string d = data();
  // One for the `transpose` node, one for `var` and 24 for the elements. The 0-d tensor below
  // counts as one element, giving 3.
  EXPECT_EQ(charged(R"({"transpose":[{"var":"c"}]})", d), 26u);
  EXPECT_EQ(charged(R"({"transpose":[{"var":"s"},[]]})", d), 3u);
  EXPECT_EQ(under_budget(R"({"transpose":[{"var":"c"}]})", 25, d).text, budget_text(26, 25));
  // A budget of 2 covers just the two nodes, so seeing the perm error here shows that the elements
  // had not been charged yet.
  EXPECT_EQ(under_budget(R"({"transpose":[{"var":"c"},[0,0,1]]})", 2, d).text,
            "Invalid arguments: transpose: perm must be a permutation of the axes");
}

// ---- pad ----

TEST(TensorPad, SurroundsTheTensorWithTheFill) {
  // Each output dimension is before + input + after: a 2 x 2 with [1, 0] and [0, 2] becomes 3 x 4.
  // A given fill must fit the dtype even if no border element uses it, as with 1e39 on a 0-d f32
  // or 1.5 on an empty i32 output. An omitted fill means zero, while an explicit null is a value
  // and is refused.
  run_over_data({
      {R"({"to_list":{"pad":[{"tensor":[[[1,2],[3,4]],"i32"]},[1,0],[0,2],9]}})", "[[9,9,9,9],[1,2,9,9],[3,4,9,9]]"},
      {R"({"to_list":{"pad":[{"tensor":[[5,6],"i32"]},2,1]}})", "[0,0,5,6,0]"},
      {R"({"to_list":{"pad":[{"var":"m"},[1,1],[1,1],255.0]}})",
       "[[255,255,255,255,255,255],[255,0,1,2,3,255],[255,4,5,6,7,255],[255,8,9,10,11,255],"
       "[255,255,255,255,255,255]]"},
      {R"({"to_list":{"pad":[{"var":"t"},[0,0],[0,0]]}})", "[[1,2,3],[4,5,6]]"},
      {R"({"to_list":{"pad":[{"var":"s"},[],[],1e39]}})", "element 0 is not representable as f32"},
      {R"({"to_list":{"pad":[{"var":"s"},[],[],7]}})", "2.5"},
      {R"({"to_list":{"pad":[{"tensor":[[],"i32"]},2,1,7]}})", "[7,7,7]"},
      {R"({"shape":{"pad":[{"zeros":[[0,3],"i32"]},[0,0],[0,1],5]}})", "[0,4]"},
      {R"({"pad":[{"zeros":[[0,3],"i32"]},[0,0],[0,1],1.5]})", "element 0 is not representable as i32"},
      {R"({"to_list":{"pad":[{"var":"b"},1,1,true]}})", "[true,true,false,true]"},
      {R"({"to_list":{"pad":[{"var":"b"},1,0,0.0]}})", "[false,true,false]"},
      {R"({"pad":[{"var":"b"},1,0,2]})", "element 0 is not representable as bool"},
      {R"({"to_list":{"pad":[{"tensor":[[1],"u64"]},1,0,18446744073709549568.0]}})", "[1.844674407370955e19,1]"},
      {R"({"pad":[{"tensor":[[1],"u64"]},1,0,-1]})", "element 0 is not representable as u64"},
      {R"({"pad":[{"tensor":[[1],"u8"]},1,0,256]})", "element 0 is not representable as u8"},
      {R"({"pad":[{"tensor":[[1],"i32"]},1,0,true]})", "element 0 is not representable as i32"},
      {R"({"pad":[{"tensor":[[1],"i32"]},1,0,null]})", "element 0 is not representable as i32"},
      {R"({"pad":[{"tensor":[[1],"f32"]},1,0,-0.0]})",
       R"({"tensor":{"dtype":"f32","shape":[2],"data":"AAAAgAAAgD8="}})"},
      {R"({"pad":[{"tensor":[[1],"f32"]},1,0,1e-50]})",
       R"({"tensor":{"dtype":"f32","shape":[2],"data":"AAAAAAAAgD8="}})"},
      // f16 and bf16: a zero border, and no fill value at all.
      {R"({"pad":[{"var":"h"},1,0]})", R"({"tensor":{"dtype":"f16","shape":[3],"data":"AAAAPABA"}})"},
      {R"({"pad":[{"var":"h"},1,0,0]})", "dtype f16 is not supported by this conversion"},
  });
}

TEST(TensorPad, FailuresInOrder) {
  // The order is argument count, tensor, `before`, `after`, their lengths, output dimensions, cap
  // and fill; an "x" fill stays unreported while an earlier check fails. In the first overflow row
  // 1 + 2 x (2^63 - 1) is 2^64 - 1, which fits 64 unsigned bits but is still refused.
  run_over_data({
      {R"({"pad":[{"var":"t"},[0,0]]})", kMissing},
      {R"({"pad":[{"var":"t"},[0,0],[0,0],0,0]})", kTooMany},
      {R"({"pad":[5,"x","y"]})", kNotTensor},
      {R"({"pad":[{"var":"t"},"x",[-1]]})", kNotShape},
      {R"({"pad":[{"var":"t"},[0,0],[-1]]})", kNegative},
      {R"({"pad":[{"var":"t"},[0],[0,0],"x"]})",
       "Invalid arguments: pad: before and after must have one entry per axis"},
      {R"({"pad":[{"var":"s"},[0],[0]]})", "Invalid arguments: pad: before and after must have one entry per axis"},
      // Output dimensions: past 2^63 - 1, a running product past 2^64 - 1,
      // then the cap; the fill only after those.
      {R"({"pad":[{"zeros":[[0,1],"u8"]},[0,9223372036854775807],[0,9223372036854775807]]})", kOverflow},
      {R"({"pad":[{"zeros":[[0,1],"u8"]},[0,9223372036854775807],[0,0],"x"]})", kOverflow},
      {R"({"pad":[{"zeros":[[1099511627776,0,0],"u8"]},[0,1099511627776,0],[0,0,0],"x"]})", kOverflow},
      {R"({"pad":[{"var":"t"},[0,0],[0,268435455],"x"]})", kCap},
  });
  // The accepted side of the same limits. 1 + (2^63 - 3) + 1 is exactly 2^63 - 1, and a leading
  // zero dimension keeps the running product at 0 where a trailing one came too late.
  run_cases({
      {R"({"shape":{"pad":[{"zeros":[[0,1],"u8"]},[0,9223372036854775805],[0,1]]}})", "[0,9223372036854775807]"},
      {R"({"shape":{"pad":[{"zeros":[[0,0,1099511627776],"u8"]},[0,1099511627776,0],[0,0,0]]}})",
       "[0,1099511627776,1099511627776]"},
  });
}

TEST(TensorPad, ChargesTheOutputBeforeTheFill) {
  const std::string d = data();
  EXPECT_EQ(charged(R"({"pad":[{"var":"t"},[1,0],[0,1],7]})", d), 14u);  // node, var, 3 x 4
  // The fill "x" is invalid for i32, yet one operation short of 14 the budget error wins. With 14
  // the charge is paid and the fill error appears.
  EXPECT_EQ(under_budget(R"({"pad":[{"var":"t"},[1,0],[0,1],"x"]})", 13, d).text, budget_text(14, 13));
  EXPECT_EQ(under_budget(R"({"pad":[{"var":"t"},[1,0],[0,1],"x"]})", 14, d).text,
            "element 0 is not representable as i32");
  // The cap is checked before the charge: the budget of 2 is spent on the nodes, and the cap error
  // is still the one reported.
  EXPECT_EQ(under_budget(R"({"pad":[{"var":"t"},[0,0],[0,268435455]]})", 2, d).text, kCap);
  // Exactly 2^28 output elements pass the cap; the budget stops it.
  EXPECT_EQ(under_budget(R"({"pad":[{"var":"t"},[0,0],[0,134217725]]})", 1000, d).text, budget_text(268435458, 1000));
}

// ---- crop ----

TEST(TensorCrop, CutsAWindow) {
  // The second argument is the window's first corner and the third its size, not its far corner.
  // `m` holds 4 x row + column, so a window at [1, 1] starts with 5. An offset equal to the
  // dimension is allowed when the window has length 0 on that axis.
  run_over_data({
      {R"({"to_list":{"crop":[{"var":"m"},[1,1],[2,2]]}})", "[[5,6],[9,10]]"},
      {R"({"to_list":{"crop":[{"var":"m"},[0,0],[3,4]]}})", "[[0,1,2,3],[4,5,6,7],[8,9,10,11]]"},
      {R"({"to_list":{"crop":[{"var":"m"},[1,2],[2,2]]}})", "[[6,7],[10,11]]"},
      {R"({"shape":{"crop":[{"var":"m"},[3,0],[0,4]]}})", "[0,4]"},
      {R"({"to_list":{"crop":[{"var":"c"},[1,1,1],[1,2,2]]}})", "[[[17,18],[21,22]]]"},
      {R"({"to_list":{"crop":[{"var":"s"},[],[]]}})", "2.5"},
      {R"({"to_list":{"crop":[{"tensor":[[0,1,2,3,4,5],"i64"]},2,3]}})", "[2,3,4]"},
      {R"({"crop":[{"var":"h"},1,1]})", R"({"tensor":{"dtype":"f16","shape":[1],"data":"AEA="}})"},
      {R"({"shape":{"crop":[{"zeros":[[2,0,3],"u8"]},[0,0,0],[2,0,3]]}})", "[2,0,3]"},
  });
}

TEST(TensorCrop, FailuresInOrder) {
  // A bare number is a shape with one axis, so 2 and 3 fail the length check on `m`. That check
  // precedes the bounds: [0, 9] with [1] is reported for its length. An empty window does not
  // excuse an offset past the end, as in [4, 0] on three rows. The last row's offset and size add
  // up to more than 2^63 - 1 and still give the window error, not an overflow.
  run_over_data({
      {R"({"crop":[{"var":"m"},[0,0]]})", kMissing},
      {R"({"crop":[{"var":"m"},[0,0],[1,1],0]})", kTooMany},
      {R"({"crop":[5,"x","y"]})", kNotTensor},
      {R"({"crop":[{"var":"m"},"x",[-1]]})", kNotShape},
      {R"({"crop":[{"var":"m"},[0,0],[-1]]})", kNegative},
      {R"({"crop":[{"var":"m"},2,3]})", "Invalid arguments: crop: offset and shape must have one entry per axis"},
      {R"({"crop":[{"var":"m"},[0,9],[1]]})", "Invalid arguments: crop: offset and shape must have one entry per axis"},
      {R"({"crop":[{"var":"m"},[4,0],[0,4]]})", "Invalid arguments: crop: the window runs past the end of the tensor"},
      {R"({"crop":[{"var":"m"},[1,3],[2,2]]})", "Invalid arguments: crop: the window runs past the end of the tensor"},
      {R"({"crop":[{"var":"m"},[9,0],[9223372036854775807,1]]})",
       "Invalid arguments: crop: the window runs past the end of the tensor"},
  });
}

// The charge is the 12 elements of the input plus two nodes, whatever the window's size, so a 2 x
// 2 window and an empty one both cost 14.
TEST(TensorCrop, ChargesTheInputAfterTheWindowChecks) {
  const std::string d = data();
  EXPECT_EQ(charged(R"({"crop":[{"var":"m"},[1,1],[2,2]]})", d), 14u);
  EXPECT_EQ(charged(R"({"crop":[{"var":"m"},[3,0],[0,4]]})", d), 14u);
  EXPECT_EQ(under_budget(R"({"crop":[{"var":"m"},[1,1],[2,2]]})", 13, d).text, budget_text(14, 13));
  // Columns 3 + 2 = 5 run past the 4 available. The budget covers the nodes alone, so the window
  // is checked before the elements are charged.
  EXPECT_EQ(under_budget(R"({"crop":[{"var":"m"},[1,3],[2,2]]})", 2, d).text,
            "Invalid arguments: crop: the window runs past the end of the tensor");
}

}  // namespace
}  // namespace keldra
