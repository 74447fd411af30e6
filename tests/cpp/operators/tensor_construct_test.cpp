// `scatter`, `rle_expand` and `one_hot`: the elements they build, every
// failure in its order (form, overflow, cap, charge, then f16/bf16, then the
// items first to last), the element cap before the charge, and the counts
// that near 2^63 must fail cleanly rather than wrap.
#include <gtest/gtest.h>

#include <string>

#include "operators/rule_run.h"
#include "operators/tensor_fixture.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace tensortest;

// Shared by the `scatter` and `rle_expand` tests. A shape of 257 ones holds a single element, so
// neither the overflow check nor the element cap can refuse it, and the rank is the only thing
// wrong with it.
constexpr const char* kRank257 = "tensor rank 257 exceeds the maximum of 256";

// ---- scatter ----

TEST(TensorScatter, WritesPointsIntoZeros) {
  // A point as long as the rank takes the fill, which is 1 when no fourth argument is given; one
  // item more and its last item is the value. Over [2,2], [0,1] writes 1 at row 0, column 1, and
  // [1,0,2.5] writes 2.5 at row 1, column 0. A double such as 1.0 is accepted as a coordinate
  // because it is whole. The shape [0,2^40,2^40] is valid because its leading zero keeps the
  // running product at 0.
  run_cases({
      {R"({"to_list":{"scatter":[[[0,1],[1,0,2.5]],[2,2],"f64"]}})", "[[0,1],[2.5,0]]"},
      {R"({"to_list":{"scatter":[[[1,2]],[2,3],"f32"]}})", "[[0,0,0],[0,0,1]]"},
      {R"({"to_list":{"scatter":[[[0,0,5],[0,0,7]],[2,2],"i32"]}})", "[[7,0],[0,0]]"},  // the last write wins
      {R"({"to_list":{"scatter":[[[1],[0]],3,"u8",9]}})", "[9,9,0]"},
      {R"({"to_list":{"scatter":[[[1,true],[2]],3,"bool"]}})", "[false,true,true]"},
      {R"({"to_list":{"scatter":[[],[2],"i16"]}})", "[0,0]"},
      // Rank 0: [] takes the fill, a single item is the point's own value.
      {R"({"to_list":{"scatter":[[[]],[],"i8"]}})", "1"},
      {R"({"to_list":{"scatter":[[[9]],[],"i8"]}})", "9"},
      {R"({"to_list":{"scatter":[[[0]],[],"i8"]}})", "0"},
      // Coordinates outside the shape skip the point, and the rest of it is
      // not read.
      {R"({"to_list":{"scatter":[[[-1,0],[0,2],[2,0],[5,"x"],[1,1.0]],[2,2],"u8"]}})", "[[0,0],[0,1]]"},
      {R"({"to_list":{"scatter":[[[0,9223372036854775807],[-9223372036854775808,0]],[1,1],"u8"]}})", "[[0]]"},
      {R"({"shape":{"scatter":[[[0,0]],[0,2],"u8"]}})", "[0,2]"},
      {R"({"shape":{"scatter":[[],[0,1099511627776,1099511627776],"u8"]}})", "[0,1099511627776,1099511627776]"},
      // The element rule of `full`.
      {R"({"to_list":{"scatter":[[[0,9223372036854775808.0]],1,"u64"]}})", "[9.223372036854776e18]"},
      {R"({"to_list":{"scatter":[[[0,127.0]],1,"i8"]}})", "[127]"},
  });
}

// Most rows hold several mistakes at once, so the message that comes back shows which check ran
// first. Reordering the checks in the operator changes these texts even where each check stays
// correct.
TEST(TensorScatter, FailuresInOrder) {
  // The empty point list leaves nothing else to refuse, so this rule reaches the rank check.
  const std::string rank257 = cat(R"({"scatter":[[],)", repeated(257, "1"), R"(,"u8"]})");
  // Too many arguments are refused before evaluation, or the fifth one would throw; with a valid
  // count, the throw in the first argument comes before the bad shape is noticed. The shape
  // [2^40,2^40,0] overflows at its second factor, before the zero is reached, unlike the same
  // sizes with the zero in front. 268435457 is 2^28 + 1, one past the cap. The number in "element
  // 1" is the position of the point in the list, not a position in the tensor.
  run_cases({
      {R"({"scatter":[[],[2]]})", kMissing},
      {R"({"scatter":[[],[2],"u8",1,{"throw":"x"}]})", kTooMany},
      {R"({"scatter":[{"throw":"a"},"bad","u8"]})", R"(Thrown: {"type":"a"})"},
      // Shape, dtype, points, overflow, cap, then the dtype's support.
      {R"({"scatter":["x","bad",7]})", "Invalid arguments: shape must be an array of non-negative integers"},
      {R"({"scatter":[7,[2],"bad"]})", "unknown dtype bad"},
      {R"({"scatter":[7,[2],"f16"]})", "Invalid arguments: scatter: points must be an array of coordinate arrays"},
      {R"({"scatter":[{"var":"p"},[2],"u8"]})",
       "Invalid arguments: scatter: points must be an array of coordinate arrays", R"({"p":{"a":1}})"},
      {R"({"scatter":[[],[1099511627776,1099511627776,0],"f16"]})", kOverflow},
      {R"({"scatter":[[],[268435457],"f16"]})", kCap},
      {R"({"scatter":[[7],[2],"bf16"]})", "dtype bf16 is not supported by this conversion"},
      // The fill is refused before any point is read.
      {R"({"scatter":[[7],[2],"u8",null]})", "element 0 is not representable as u8"},
      {R"({"scatter":[[],[2],"i32","x"]})", "element 0 is not representable as i32"},
      {R"({"scatter":[[[0,1]],[2],"u8",256]})", "element 0 is not representable as u8"},
      // Then the points, first to last; in each, its value before its coordinates.
      {R"({"scatter":[[[0],7],[2],"u8"]})", "Invalid arguments: scatter: each point must be an array"},
      {R"({"scatter":[[[0],[0,0,0]],[2],"u8"]})",
       "Invalid arguments: scatter: point length must match the rank, or rank + 1"},
      {R"({"scatter":[[[0],["x",256]],[2],"u8"]})", "element 1 is not representable as u8"},
      {R"({"scatter":[[[0,127.5]],[2],"i8"]})", "element 0 is not representable as i8"},
      {R"({"scatter":[[["x",5]],[2,2],"u8"]})", kWhole},
      {R"({"scatter":[[[1.5,0]],[2,2],"u8"]})", kWhole},
      {R"({"scatter":[[[1e19,0]],[2,2],"u8"]})", kRange},
      {R"({"scatter":[[[0,9223372036854775808.0]],1,"i64"]})", "element 0 is not representable as i64"},
      // The rank is checked last, when the result is wrapped.
      {rank257.c_str(), kRank257},
  });
}

TEST(TensorScatter, ChargesTheLargerOfElementsAndPointsBeforeRefusingTheType) {
  // One operation for the call plus the larger count: 4 elements against 2 points gives 1 + 4.
  EXPECT_EQ(charged(R"({"scatter":[[[0,1],[1,0,2.5]],[2,2],"f64"]})"), 5u);
  // Ten points over two elements cost 1 + 10, so a long list of writes to the same place is not
  // free.
  EXPECT_EQ(charged(R"({"scatter":[[[0],[0],[0],[0],[0],[0],[0],[0],[0],[0]],[2],"u8"]})"), 11u);
  EXPECT_EQ(charged(R"({"scatter":[[[0]],[1000],"u8"]})"), 1001u);
  // No elements and no points leave only the operation of the call, however large the other
  // dimensions are.
  EXPECT_EQ(charged(R"({"scatter":[[],[0,1099511627776,1099511627776],"u8"]})"), 1u);
  // A budget equal to the charge is enough, here 1 + 4 = 5. The first nine characters tell a
  // tensor's text from an error message without spelling out its data.
  EXPECT_EQ(under_budget(R"({"scatter":[[],[4],"u8"]})", 5).text.substr(0, 9), "{\"tensor\"");
  EXPECT_EQ(under_budget(R"({"scatter":[[],[4],"u8"]})", 4).text, budget_text(5, 4));
  // With enough budget the type is refused; with one operation less, the next line gets the budget
  // error instead. The pair pins the charge ahead of the type check.
  EXPECT_EQ(under_budget(R"({"scatter":[[],[4],"f16"]})", 5).text, "dtype f16 is not supported by this conversion");
  EXPECT_EQ(under_budget(R"({"scatter":[[],[4],"f16"]})", 4).text, budget_text(5, 4));
  // The cap comes before the charge: no budget error for a refused size.
  EXPECT_EQ(under_budget(R"({"scatter":[[],[268435457],"u8"]})", 1).text, kCap);
  // 268435456 is 2^28, the largest count the cap lets through, so the error is the budget's and
  // names 1 + 2^28 operations.
  EXPECT_EQ(under_budget(R"({"scatter":[[],[268435456],"u8"]})", 1000).text, budget_text(268435457, 1000));
}

// ---- rle_expand ----

TEST(TensorRleExpand, ExpandsRunsInOrder) {
  // The list is flat pairs of value and count: [1,2,0,3] gives 1,1,0,0,0, the bytes behind
  // "AQEAAAA=". Runs ignore row ends, as 1.5 three times over [2,2] fills the first row and starts
  // the second. A count of 0 adds nothing, and the shape [] holds one element, so it needs exactly
  // one.
  run_cases({
      {R"({"rle_expand":[[1,2,0,3],[5],"u8"]})", R"({"tensor":{"dtype":"u8","shape":[5],"data":"AQEAAAA="}})"},
      {R"({"to_list":{"rle_expand":[[7,1],[],"i32"]}})", "7"},
      {R"({"to_list":{"rle_expand":[[1.5,3,-2,1],[2,2],"f32"]}})", "[[1.5,1.5],[1.5,-2]]"},
      {R"({"to_list":{"rle_expand":[[true,1,0,2.0],3,"bool"]}})", "[true,false,false]"},
      {R"({"to_list":{"rle_expand":[[258,2,7,0,-0.0,1],3,"u16"]}})", "[258,258,0]"},
      {R"({"to_list":{"rle_expand":[[-9223372036854775808,3],3,"i64"]}})",
       "[-9223372036854775808,-9223372036854775808,-9223372036854775808]"},
      {R"({"rle_expand":[[],[0],"f64"]})", R"({"tensor":{"dtype":"f64","shape":[0],"data":""}})"},
      {R"({"shape":{"rle_expand":[[5,0],[0,4294967296,4294967296],"u8"]}})", "[0,4294967296,4294967296]"},
      {R"({"to_list":{"rle_expand":[[255,1,255.0,1],2,"u8"]}})", "[255,255]"},
  });
  // Long runs are filled block-wise, end to end, at every width.
  for (const char* dtype : {"i8", "i16", "i32", "i64"}) {
    // The expected text is built by hand: 1000 threes, then 4000 times -7, which together fill the
    // 5000 elements exactly.
    std::string expect = "[";
    for (int i = 0; i < 5000; ++i) expect += i == 0 ? "3" : i < 1000 ? ",3" : ",-7";
    expect += "]";
    // The four types are 1, 2, 4 and 8 bytes wide. In the wider ones the bytes of 3 are not all
    // equal, so a fill that repeated single bytes or stopped inside an element would show in the
    // list.
    const std::string rule = cat(R"({"to_list":{"rle_expand":[[3,1000,-7,4000],5000,")", dtype, "\"]}}");
    run_cases({{rule.c_str(), expect.c_str()}});
  }
}

TEST(TensorRleExpand, FailuresInOrder) {
  // One run of one element fits the shape exactly, which leaves the rank as the only failure.
  const std::string rank257 = cat(R"({"rle_expand":[[5,1],)", repeated(257, "1"), R"(,"u8"]})");
  // Here the run is one element too long as well, so the message shows that the runs are expanded
  // before the rank is checked.
  const std::string rank257_long = cat(R"({"rle_expand":[[5,2],)", repeated(257, "1"), R"(,"u8"]})");
  // The shape [2^32,2^32,0] has a partial product of 2^64, which would wrap to 0 in 64 bits and
  // pass for an empty tensor. A run's value is checked even when its count is 0, and "element 1"
  // means the second run. An empty run list fails for the shape [], since that holds one element,
  // but is right for [0].
  run_cases({
      {R"({"rle_expand":[[],[0]]})", kMissing},
      {R"({"rle_expand":[[],[0],"u8",1]})", kTooMany},
      // Shape, dtype, runs' form, overflow, cap, then the dtype's support.
      {R"({"rle_expand":[7,"x","bad"]})", "Invalid arguments: shape must be an array of non-negative integers"},
      {R"({"rle_expand":[7,[1],5]})", "Invalid arguments: dtype must be a string"},
      {R"({"rle_expand":[{"var":"r"},[1],"f16"]})",
       "Invalid arguments: rle_expand: runs must be a flat [value, count, \u2026] array", R"({"r":{"a":1}})"},
      {R"({"rle_expand":[[1,2,2],[268435457],"f16"]})", "Invalid arguments: rle_expand: runs must have an even length"},
      {R"({"rle_expand":[[],[4294967296,4294967296,0],"f16"]})", kOverflow},
      {R"({"rle_expand":[[],[268435457],"f16"]})", kCap},
      {R"({"rle_expand":[["x",1],[1],"bf16"]})", "dtype bf16 is not supported by this conversion"},
      // Each run: its value, its count's kind, range and sign, its fit.
      {R"({"rle_expand":[["x",0],[0],"u8"]})", "element 0 is not representable as u8"},
      {R"({"rle_expand":[[1,1,256,"x"],[2],"u8"]})", "element 1 is not representable as u8"},
      {R"({"rle_expand":[[1,1.5],[2],"u8"]})", kWhole},
      {R"({"rle_expand":[[1,"2"],[2],"u8"]})", kWhole},
      {R"({"rle_expand":[[1,null],[2],"u8"]})", kWhole},
      {R"({"rle_expand":[[1,1e19],[2],"u8"]})", kRange},
      {R"({"rle_expand":[[1,-1.0],[2],"u8"]})", kNegative},
      {R"({"rle_expand":[[1,3],[2],"u8"]})",
       "Invalid arguments: rle_expand: runs decode to more elements than the shape holds"},
      {R"({"rle_expand":[[1,1],[2],"u8"]})",
       "Invalid arguments: rle_expand: runs decode to fewer elements than the shape holds"},
      {R"({"rle_expand":[[],[],"u8"]})",
       "Invalid arguments: rle_expand: runs decode to fewer elements than the shape holds"},
      // The rank, last; a run that does not fit comes before it.
      {rank257.c_str(), kRank257},
      {rank257_long.c_str(), "Invalid arguments: rle_expand: runs decode to more elements than the shape holds"},
  });
}

TEST(TensorRleExpand, HugeCountsFailWithoutWrapping) {
  const char* more = "Invalid arguments: rle_expand: runs decode to more elements than the shape holds";
  // A plain running sum would go wrong here: 2 + (2^63 - 1) passes the signed range, and adding
  // 2^63 - 1 once more gives 2^64, which wraps to 0 and would be reported as too few elements.
  // Scaling such a count to bytes would wrap too, hence the wider types. The last row has no room
  // at all, so any positive count is too many.
  run_cases({
      {R"({"rle_expand":[[1,9223372036854775807],[4],"u8"]})", more},
      {R"({"rle_expand":[[1,2,1,9223372036854775807],[4],"i64"]})", more},
      {R"({"rle_expand":[[1,2,1,9223372036854775807,1,9223372036854775807],[4],"u16"]})", more},
      {R"({"rle_expand":[[1,9223372036854775807],[0],"u8"]})", more},
  });
}

TEST(TensorRleExpand, ChargesTheLargerOfElementsAndItems) {
  // Five elements outweigh the four items of the list: 1 + 5.
  EXPECT_EQ(charged(R"({"rle_expand":[[1,2,0,3],[5],"u8"]})"), 6u);
  // The items are counted, not the runs: three runs are six items, so 1 + 6, although two of them
  // expand to nothing.
  EXPECT_EQ(charged(R"({"rle_expand":[[1,0,1,0,1,1],[1],"u8"]})"), 7u);
  EXPECT_EQ(charged(R"({"rle_expand":[[],[0,4294967296,4294967296],"u8"]})"), 1u);
  // The type is unsupported, yet the budget error wins, as it does for u8 on the next line.
  EXPECT_EQ(under_budget(R"({"rle_expand":[[1,4],[4],"bf16"]})", 4).text, budget_text(5, 4));
  EXPECT_EQ(under_budget(R"({"rle_expand":[[1,4],[4],"u8"]})", 4).text, budget_text(5, 4));
  // A size over the cap reports the cap even with a budget of 1, because nothing has been charged
  // for the elements yet.
  EXPECT_EQ(under_budget(R"({"rle_expand":[[],[268435457],"u8"]})", 1).text, kCap);
  EXPECT_EQ(under_budget(R"({"rle_expand":[[0,268435456],[268435456],"u8"]})", 1000).text,
            budget_text(268435457, 1000));
}

// ---- one_hot ----

TEST(TensorOneHot, RowsOfOnes) {
  // Each index gives one row with a 1 in that column; an index below 0 or at least the depth
  // leaves its row all zeros instead of failing. In the last case the row is 0.0, 1.0, and the
  // data ends in the bytes F0 3F, the high end of a little-endian 1.0.
  run_cases({
      {R"({"to_list":{"one_hot":[[0,2,1],3,"f32"]}})", "[[1,0,0],[0,0,1],[0,1,0]]"},
      {R"({"to_list":{"one_hot":[[-1,3],3,"i32"]}})", "[[0,0,0],[0,0,0]]"},
      {R"({"to_list":{"one_hot":[[1,1],2,"bool"]}})", "[[false,true],[false,true]]"},
      {R"({"to_list":{"one_hot":[[2.0,-9223372036854775808.0],3.0,"u64"]}})", "[[0,0,1],[0,0,0]]"},
      {R"({"shape":{"one_hot":[[],4,"u8"]}})", "[0,4]"},
      {R"({"shape":{"one_hot":[[1,2],0,"i8"]}})", "[2,0]"},
      {R"({"one_hot":[[1],2,"f64"]})", R"({"tensor":{"dtype":"f64","shape":[1,2],"data":"AAAAAAAAAAAAAAAAAADwPw=="}})"},
  });
}

TEST(TensorOneHot, FailuresInOrder) {
  // The depth is checked first although it is the second argument. Three rows of 2^63 - 1 exceed
  // 64 unsigned bits and report overflow, while two rows make 2^64 - 2, which still fits and so
  // meets the cap. A tensor is not accepted as the index list, and booleans and null do not count
  // as whole numbers.
  run_cases({
      {R"({"one_hot":[[1],2]})", kMissing},
      {R"({"one_hot":[[1],2,"u8",1]})", kTooMany},
      // Depth, dtype, indices, overflow, cap, then the dtype's support.
      {R"({"one_hot":["x",-1,5]})", kNegative},
      {R"({"one_hot":["x",2.5,5]})", kWhole},
      {R"({"one_hot":["x","3",5]})", kWhole},
      {R"({"one_hot":["x",1e19,5]})", kRange},
      {R"({"one_hot":["x",3,5]})", "Invalid arguments: dtype must be a string"},
      {R"({"one_hot":["x",3,"f32"]})", "Invalid arguments: one_hot: indices must be an array"},
      {R"({"one_hot":[{"zeros":[2,"u8"]},3,"f32"]})", "Invalid arguments: one_hot: indices must be an array"},
      {R"({"one_hot":[[0,1,2],9223372036854775807,"f16"]})", kOverflow},
      {R"({"one_hot":[[0,1],9223372036854775807,"f16"]})", kCap},
      {R"({"one_hot":[[0],268435457,"u8"]})", kCap},
      {R"({"one_hot":[["x"],2,"bf16"]})", "dtype bf16 is not supported by this conversion"},
      // The indices, first to last, each read even when no row can hold it.
      {R"({"one_hot":[[0,"a",1.5],3,"u8"]})", kWhole},
      {R"({"one_hot":[[1e19,1.5],3,"u8"]})", kRange},
      {R"({"one_hot":[[1.5],0,"i8"]})", kWhole},
      {R"({"one_hot":[[true],3,"u8"]})", kWhole},
      {R"({"one_hot":[[null],3,"u8"]})", kWhole},
  });
}

TEST(TensorOneHot, ChargesTheLargerOfRowsAndElements) {
  // Three rows of three are 9 elements, so 1 + 9.
  EXPECT_EQ(charged(R"({"one_hot":[[0,2,1],3,"f32"]})"), 10u);
  EXPECT_EQ(charged(R"({"one_hot":[[],4,"u8"]})"), 1u);
  // With depth 0 there are no elements, but both indices are still read, so the rows set the
  // charge: 1 + 2.
  EXPECT_EQ(charged(R"({"one_hot":[[1,2],0,"i8"]})"), 3u);
  // Exactly 2^28 elements pass the cap: the budget, charged next, stops it.
  EXPECT_EQ(under_budget(R"({"one_hot":[[0],268435456,"u8"]})", 1000).text, budget_text(268435457, 1000));
  EXPECT_EQ(under_budget(R"({"one_hot":[[0,1],2,"f16"]})", 4).text, budget_text(5, 4));
  // One operation more than the line above, and the type's refusal replaces the budget error; the
  // supported u8 then succeeds with the same budget.
  EXPECT_EQ(under_budget(R"({"one_hot":[[0,1],2,"f16"]})", 5).text, "dtype f16 is not supported by this conversion");
  EXPECT_EQ(under_budget(R"({"one_hot":[[0,1],2,"u8"]})", 5).text.substr(0, 9), "{\"tensor\"");
  EXPECT_EQ(under_budget(R"({"one_hot":[[0],268435457,"u8"]})", 1).text, kCap);
}

}  // namespace
}  // namespace keldra
