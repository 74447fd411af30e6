// `stack`, `concat` and `unstack`: the layouts they make on every axis, the
// tensor list and its failures, every failure in its order, the charges, and
// the tensors without elements whose huge dimensions must finish at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "operators/rule_run.h"
#include "operators/tensor_fixture.h"

namespace keldra {
namespace {

using namespace ruletest;
using namespace tensortest;

// Data {"a": [[1,2,3],[4,5,6]] as f32, "b": [[7,8,9],[10,11,12]] as f32,
// "i": an i32 tensor, "s": a 0-d f32, "h": f16 bytes, "e": empty [3, 0]}.
std::string data() {
  // elements_json derives a one-dimensional shape only when its shape text is empty. The 0-d
  // tensor therefore passes "[]", which is not an empty string, while the i32 tensor leaves the
  // shape out and gets [2].
  return cat(R"({"a":)", elements_json<float>("f32", {1, 2, 3, 4, 5, 6}, "[2,3]"), R"(,"b":)",
             elements_json<float>("f32", {7, 8, 9, 10, 11, 12}, "[2,3]"), R"(,"i":)",
             elements_json<int32_t>("i32", {1, 2}), R"(,"s":)", elements_json<float>("f32", {5}, "[]"), R"(,"h":)",
             tensor_json("f16", "[2]", {0x00, 0x3C, 0x00, 0x40}), R"(,"e":)", tensor_json("f32", "[3,0]", {}), "}");
}

// Cases over `data()`.
void run_over_data(std::initializer_list<std::pair<const char*, const char*>> rows) {
  // Kept in a named string because each row passes a pointer into it.
  const std::string d = data();
  for (const auto& [rule, expect] : rows) run_cases({{rule, expect, d.c_str()}});
}

// ---- the tensor list ----

TEST(TensorList, ConvertsEveryItemBeforeComparingTypes) {
  // One tensor is a valid list and still gains an axis, but a tensor outside an array is not a
  // list. In the row with a, i and 7, the first two already differ in dtype, yet the error is
  // about the 7, so conversion covers the whole list before dtypes are compared. Axis 99 loses to
  // the dtype mismatch, which places the axis range check later still.
  run_over_data({
      {R"({"to_list":{"stack":[[{"var":"a"}],0]}})", "[[[1,2,3],[4,5,6]]]"},
      {R"({"to_list":{"stack":[[{"var":"a"},{"var":"a"}],0]}})", "[[[1,2,3],[4,5,6]],[[1,2,3],[4,5,6]]]"},
      {R"({"stack":[{"var":"a"},0]})", "Invalid arguments: expected an array of tensors"},
      {R"({"concat":[5,0]})", "Invalid arguments: expected an array of tensors"},
      {R"({"stack":[[],0]})", "Invalid arguments: expected at least one tensor"},
      {R"({"stack":[[{"var":"a"},{"var":"i"}],0]})", "Invalid arguments: tensors must share a dtype"},
      {R"({"concat":[[{"var":"a"},{"var":"i"},7],0]})", kNotTensor},
      {R"({"concat":[[{"var":"a"},[1,2]],0]})", kNotTensor},
      {R"({"stack":[[{"var":"a"},{"var":"missing_tensor"}],0]})", kNotTensor},
      // Dtype mismatch wins over the axis and the shapes.
      {R"({"stack":[[{"var":"a"},{"var":"i"}],99]})", "Invalid arguments: tensors must share a dtype"},
  });
  // An object that does not decode is the decoder's error.
  const std::string d = cat(R"({"a":)", elements_json<float>("f32", {1}), R"(,"o":{}})");
  // An object is handed to the decoder and gets its message, whereas a number or a plain array in
  // the list is simply not a tensor.
  run_cases({{R"({"stack":[[{"var":"a"},{"var":"o"}],0]})", R"(value is not a {"tensor": {...}} object)", d.c_str()}});
  // The object form written in the rule joins like a tensor value.
  run_cases(
      {{R"({"to_list":{"concat":[[{"tensor":[[1,2],"u8"]},{"tensor":{"dtype":"u8","shape":[1],"data":"Aw=="}}],0]}})",
        "[1,2,3]"}});
}

// ---- stack ----

TEST(TensorStack, PutsTheNewAxisAnywhere) {
  // The result has one dimension more than its inputs, and the axis refers to the result. For two
  // [2,3] tensors the axes run from -3 to 2, so -3 equals 0 and -1 equals 2. Stacking on axis 1
  // places whole rows side by side, while on axis 2 it pairs single elements, 1 with 7 and 2 with
  // 8. 0-d tensors stack into a plain list, and two [3,0] tensors on axis 1 give [3,2,0].
  run_over_data({
      {R"({"to_list":{"stack":[[{"var":"a"},{"var":"b"}],0]}})", "[[[1,2,3],[4,5,6]],[[7,8,9],[10,11,12]]]"},
      {R"({"to_list":{"stack":[[{"var":"a"},{"var":"b"}],-3]}})", "[[[1,2,3],[4,5,6]],[[7,8,9],[10,11,12]]]"},
      {R"({"to_list":{"stack":[[{"var":"a"},{"var":"b"}],1]}})", "[[[1,2,3],[7,8,9]],[[4,5,6],[10,11,12]]]"},
      {R"({"to_list":{"stack":[[{"var":"a"},{"var":"b"}],2]}})", "[[[1,7],[2,8],[3,9]],[[4,10],[5,11],[6,12]]]"},
      {R"({"to_list":{"stack":[[{"var":"a"},{"var":"b"}],-1.0]}})", "[[[1,7],[2,8],[3,9]],[[4,10],[5,11],[6,12]]]"},
      {R"({"to_list":{"stack":[[{"var":"s"},{"var":"s"},{"var":"s"}],-1]}})", "[5,5,5]"},
      {R"({"shape":{"stack":[[{"var":"e"},{"var":"e"}],1]}})", "[3,2,0]"},
      // Bytes move as they are: f16 too.
      {R"({"stack":[[{"var":"h"},{"var":"h"}],1]})",
       R"({"tensor":{"dtype":"f16","shape":[2,2],"data":"ADwAPABAAEA="}})"},
  });
}

TEST(TensorStack, FailuresInOrder) {
  // The order is arity, evaluation, axis conversion, the list and its dtypes, axis range, and last
  // the shapes. The range comes from the first tensor: rank 2 allows -3 to 2, so 3 and -4 both
  // fail, and a 0-d tensor rejects axis 1. The most negative 64-bit integer checks that counting
  // from the end does not wrap into a valid axis.
  run_over_data({
      {R"({"stack":[[{"var":"a"}]]})", kMissing},
      {R"({"stack":[[{"var":"a"}],0,{"throw":"x"}]})", kTooMany},
      {R"({"stack":[{"throw":"a"},{"throw":"b"}]})", R"(Thrown: {"type":"a"})"},
      // The axis is converted before the list is looked at.
      {R"({"stack":["x","y"]})", kWhole},
      {R"({"stack":[[{"var":"a"},{"var":"i"}],0.5]})", kWhole},
      {R"({"stack":[[{"var":"a"}],"1"]})", kWhole},
      {R"({"stack":[[{"var":"a"}],null]})", kWhole},
      {R"({"stack":[[{"var":"a"}],1e19]})", kRange},
      {R"({"stack":[[{"var":"a"}],3]})", kAxis},
      {R"({"stack":[[{"var":"a"}],-4]})", kAxis},
      {R"({"stack":[[{"var":"a"}],-9223372036854775808]})", kAxis},
      {R"({"stack":[[{"var":"s"}],1]})", kAxis},
      // The axis range comes before the shapes.
      {R"({"stack":[[{"var":"a"},{"var":"s"}],5]})", kAxis},
      {R"({"stack":[[{"var":"a"},{"var":"s"}],0]})", "Invalid arguments: stack: every tensor must have the same shape"},
      {R"({"stack":[[{"var":"a"},{"var":"e"}],0]})", "Invalid arguments: stack: every tensor must have the same shape"},
  });
  // A result of rank 257, refused after the charge.
  const std::string rank256 = cat(R"({"stack":[[{"zeros":[)", repeated(256, "1"), R"(,"u8"]}],0]})");
  // The input has the highest rank allowed, so it can be made, and the added axis is what takes
  // the result to 257.
  run_cases({{rank256.c_str(), "tensor rank 257 exceeds the maximum of 256"}});
  EXPECT_EQ(under_budget(rank256, 258).text, budget_text(259, 258));  // node, zeros 256, stack 1
}

TEST(TensorStack, ChargesTheElementsItCopiesOrTheTensors) {
  const std::string d = data();
  EXPECT_EQ(charged(R"({"stack":[[{"var":"a"},{"var":"b"}],0]})", d), 16u);  // node, list, two vars, 12
  // One for the node, one for the list, three variables, and then 3 for the tensors, since there
  // are no elements to copy.
  EXPECT_EQ(charged(R"({"stack":[[{"var":"e"},{"var":"e"},{"var":"e"}],0]})", d), 8u);
  // A budget of exactly 16 succeeds. Comparing the first nine characters is enough to tell a
  // tensor from an error text.
  EXPECT_EQ(under_budget(R"({"stack":[[{"var":"a"},{"var":"b"}],0]})", 16, d).text.substr(0, 9), "{\"tensor\"");
  EXPECT_EQ(under_budget(R"({"stack":[[{"var":"a"},{"var":"b"}],0]})", 15, d).text, budget_text(16, 15));
}

// ---- concat ----

TEST(TensorConcat, JoinsAlongAnExistingAxis) {
  // The two tensors and the empty one agree only on axis 0, where each has length 2. Their second
  // dimensions are 2, 1 and 0, so a join on axis 1 is allowed and one on axis 0 is not.
  const std::string d =
      cat(R"({"a":)", elements_json<int32_t>("i32", {1, 2, 3, 4}, "[2,2]"), R"(,"b":)",
          elements_json<int32_t>("i32", {5, 6}, "[2,1]"), R"(,"z":)", tensor_json("i32", "[2,0]", {}), "}");
  // Joining on axis 1 goes row by row: 1, 2 from the first tensor and 5 from the second, then 3, 4
  // and 6. Empty tensors add no elements at whatever position they stand, but their other
  // dimensions must still match. No axis is added, so rank 2 allows -2 to 1, and both 2 and -3 are
  // refused, unlike in stack.
  for (const auto& [rule, expect] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"to_list":{"concat":[[{"var":"a"},{"var":"b"}],1]}})", "[[1,2,5],[3,4,6]]"},
           {R"({"to_list":{"concat":[[{"var":"a"},{"var":"b"}],-1]}})", "[[1,2,5],[3,4,6]]"},
           {R"({"to_list":{"concat":[[{"var":"z"},{"var":"a"},{"var":"z"},{"var":"b"}],1]}})", "[[1,2,5],[3,4,6]]"},
           {R"({"to_list":{"concat":[[{"var":"a"},{"var":"a"}],0]}})", "[[1,2],[3,4],[1,2],[3,4]]"},
           {R"({"to_list":{"concat":[[{"var":"a"}],-2]}})", "[[1,2],[3,4]]"},
           {R"({"shape":{"concat":[[{"var":"z"},{"var":"z"}],1]}})", "[2,0]"},
           {R"({"shape":{"concat":[[{"var":"z"},{"var":"z"}],0]}})", "[4,0]"},
           {R"({"to_list":{"concat":[[{"tensor":[[1,2],"u8"]},{"tensor":[[3],"u8"]}],0.0]}})", "[1,2,3]"},
           {R"({"concat":[[{"var":"a"},{"var":"b"}],0]})",
            "Invalid arguments: concat: shapes must match on every axis but the concatenated one"},
           {R"({"concat":[[{"var":"a"},{"var":"b"}],2]})", kAxis},
           {R"({"concat":[[{"var":"a"},{"var":"b"}],-3]})", kAxis},
       }) {
    run_cases({{rule, expect, d.c_str()}});
  }
}

TEST(TensorConcat, FailuresInOrder) {
  // The axis is converted before the list is examined, so "x" with "y" complains about the axis. A
  // 0-d first tensor is refused before the range check, even with axis 9. For other inputs the
  // range comes before the shapes, and a difference in rank counts as a shape mismatch.
  run_over_data({
      {R"({"concat":[[{"var":"a"}]]})", kMissing},
      {R"({"concat":[[{"var":"a"}],0,0]})", kTooMany},
      {R"({"concat":["x","y"]})", kWhole},
      {R"({"concat":[[{"var":"a"}],-1e19]})", kRange},
      // A 0-d first tensor, whatever the axis or the others' shapes.
      {R"({"concat":[[{"var":"s"},{"var":"a"}],9]})",
       "Invalid arguments: concat: cannot concatenate 0-d tensors; stack them instead"},
      {R"({"concat":[[{"var":"a"},{"var":"s"}],0]})",
       "Invalid arguments: concat: shapes must match on every axis but the concatenated one"},
      {R"({"concat":[[{"var":"a"},{"var":"e"}],9]})", kAxis},
      {R"({"concat":[[{"var":"a"},{"var":"e"}],0]})",
       "Invalid arguments: concat: shapes must match on every axis but the concatenated one"},
  });
}

TEST(TensorConcat, AxisLengthsPastTheLargestDimensionOverflow) {
  // This is 2^63 - 1, the largest dimension. The zero after it leaves the tensor without elements,
  // so it can be built and only the sum of the lengths is tested.
  const char* big = R"({"zeros":[[9223372036854775807,0],"u8"]})";
  // This is 2^62, so two of them make 2^63: within an unsigned 64-bit number, but one above the
  // largest dimension.
  const char* half = R"({"zeros":[[4611686018427387904,0],"u8"]})";
  // Three times 2^63 - 1 wraps in 64 bits to 2^63 - 3, which looks like a valid length, so
  // checking only the final sum would miss it. On axis 1 the large dimensions need only be equal
  // and are not added, so that join succeeds. The temporary strings live until run_cases returns,
  // which keeps their c_str() pointers valid.
  run_cases({
      {cat(R"({"concat":[[)", big, ",", big, ",", big, "],0]}").c_str(), kOverflow},
      {cat(R"({"concat":[[)", half, ",", half, "],0]}").c_str(), kOverflow},
      {cat(R"({"shape":{"concat":[[)", big, ",", big, R"(],1]}})").c_str(), "[9223372036854775807,0]"},
  });
  // One short of 2^63 passes.
  const std::string under = cat(R"({"shape":{"concat":[[{"zeros":[[4611686018427387904,0],"u8"]},)",
                                R"({"zeros":[[4611686018427387903,0],"u8"]}],0]}})");
  // 2^62 plus 2^62 - 1 is exactly the largest dimension, so the limit itself is accepted.
  run_cases({{under.c_str(), "[9223372036854775807,0]"}});
}

TEST(TensorConcat, ChargesTheElementsOrTheTensors) {
  const std::string d = data();
  // Node, list and two variables cost 4, and the 12 copied elements bring it to 16.
  EXPECT_EQ(charged(R"({"concat":[[{"var":"a"},{"var":"b"}],0]})", d), 16u);
  // Without elements the number of tensors is charged, so three empty inputs add 3 to the 5
  // already spent on the node, the list and the variables.
  EXPECT_EQ(charged(R"({"concat":[[{"var":"e"},{"var":"e"},{"var":"e"}],1]})", d), 8u);
  EXPECT_EQ(under_budget(R"({"concat":[[{"var":"a"},{"var":"b"}],1]})", 15, d).text, budget_text(16, 15));
  // A refused call charges nothing in the core.
  EXPECT_EQ(under_budget(R"({"concat":[[{"var":"a"},{"var":"e"}],0]})", 4, d).text,
            "Invalid arguments: concat: shapes must match on every axis but the concatenated one");
}

// ---- unstack ----

TEST(TensorUnstack, SplitsAlongAnyAxis) {
  // Each value in t equals its position in memory, so the expected pieces show directly which
  // elements were picked.
  const std::string d =
      cat(R"({"t":)", elements_json<uint8_t>("u8", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, "[2,3,2]"), R"(,"e":)",
          tensor_json("u8", "[0,5]", {}), R"(,"f":)", tensor_json("bool", "[3]", {1, 0, 1}), "}");
  // The result is an array of tensors, so map reads each piece separately. From shape [2,3,2],
  // axis 0 gives two [3,2] pieces, axis 1 gives three [2,2] pieces, and the last axis separates
  // even from odd values. A one-dimensional tensor falls apart into 0-d pieces. An axis of length
  // 0 gives no pieces at all, while axis 1 of [0,5] gives five empty ones.
  for (const auto& [rule, expect] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"map":[{"unstack":[{"var":"t"},0]},{"to_list":{"var":""}}]})",
            "[[[0,1],[2,3],[4,5]],[[6,7],[8,9],[10,11]]]"},
           {R"({"map":[{"unstack":[{"var":"t"},-3]},{"to_list":{"var":""}}]})",
            "[[[0,1],[2,3],[4,5]],[[6,7],[8,9],[10,11]]]"},
           {R"({"map":[{"unstack":[{"var":"t"},1]},{"to_list":{"var":""}}]})",
            "[[[0,1],[6,7]],[[2,3],[8,9]],[[4,5],[10,11]]]"},
           {R"({"map":[{"unstack":[{"var":"t"},-1]},{"to_list":{"var":""}}]})",
            "[[[0,2,4],[6,8,10]],[[1,3,5],[7,9,11]]]"},
           {R"({"map":[{"unstack":[{"var":"t"},1.0]},{"shape":{"var":""}}]})", "[[2,2],[2,2],[2,2]]"},
           {R"({"map":[{"unstack":[{"var":"f"},0]},{"to_list":{"var":""}}]})", "[true,false,true]"},
           {R"({"unstack":[{"var":"e"},0]})", "[]"},
           {R"({"map":[{"unstack":[{"var":"e"},1]},{"shape":{"var":""}}]})", "[[0],[0],[0],[0],[0]]"},
           {R"({"unstack":[{"var":"t"},3]})", kAxis},
           {R"({"unstack":[{"var":"t"},-4]})", kAxis},
           {R"({"unstack":[{"var":"t"},-9223372036854775808]})", kAxis},
       }) {
    run_cases({{rule, expect, d.c_str()}});
  }
}

TEST(TensorUnstack, FailuresInOrder) {
  const std::string d = cat(R"({"s":)", elements_json<float>("f32", {5}, "[]"), "}");
  // The order differs from stack and concat: the tensor is converted before the axis, so 5 with
  // "x" complains about the tensor. A 0-d input is refused before its axis is range checked, but
  // only after the axis has proved to be a whole number in 64-bit range.
  for (const auto& [rule, expect] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({"unstack":[{"var":"s"}]})", kMissing},
           {R"({"unstack":[{"var":"s"},0,0]})", kTooMany},
           {R"({"unstack":[5,"x"]})", kNotTensor},
           {R"({"unstack":[[1,2],0]})", kNotTensor},
           {R"({"unstack":[{"var":"s"},"x"]})", kWhole},
           {R"({"unstack":[{"var":"s"},1.5]})", kWhole},
           {R"({"unstack":[{"var":"s"},true]})", kWhole},
           {R"({"unstack":[{"var":"s"},1e19]})", kRange},
           {R"({"unstack":[{"var":"s"},7]})", "Invalid arguments: unstack: a 0-d tensor has no axis to split"},
       }) {
    run_cases({{rule, expect, d.c_str()}});
  }
}

TEST(TensorUnstack, ChargesTheLargerOfElementsAndPieces) {
  const std::string d = cat(R"({"t":)", tensor_json("u8", "[2,3,4]", std::vector<uint8_t>(24, 1)), "}");
  // One for the node, one for the variable and 24 for the elements, which outnumber the three
  // pieces.
  EXPECT_EQ(charged(R"({"unstack":[{"var":"t"},1]})", d), 26u);
  EXPECT_EQ(under_budget(R"({"unstack":[{"var":"t"},1]})", 25, d).text, budget_text(26, 25));
  EXPECT_EQ(charged(R"({"unstack":[{"zeros":[[0,5],"u8"]},0]})"), 4u);  // nothing made: nodes and zeros' rank
  // The two nodes cost 2, the rank of zeros 2, and the five pieces 5, since they outnumber the
  // zero elements.
  EXPECT_EQ(charged(R"({"unstack":[{"zeros":[[0,5],"u8"]},1]})"), 9u);  // five pieces
}

// ---- tensors without elements and with huge dimensions ----

TEST(TensorJoins, EmptyTensorsWithHugeDimensionsFinishAtOnce) {
  // The long dimension is 2^40. A loop over it would turn about 10^12 times without moving a byte,
  // so a join or split that does not stop early for empty tensors would seem to hang here. The
  // shapes must still be exact: splitting [2^40, 1, 0] on axis 1 yields one piece of shape [2^40,
  // 0].
  run_cases({
      {R"({"shape":{"stack":[[{"zeros":[[1099511627776,0],"u8"]}],1]}})", "[1099511627776,1,0]"},
      {R"({"shape":{"stack":[[{"zeros":[[1099511627776,0],"u8"]},{"zeros":[[1099511627776,0],"u8"]}],2]}})",
       "[1099511627776,0,2]"},
      {R"({"shape":{"concat":[[{"zeros":[[1099511627776,0],"u8"]},{"zeros":[[1099511627776,0],"u8"]}],1]}})",
       "[1099511627776,0]"},
      {R"({"map":[{"unstack":[{"zeros":[[1099511627776,1,0],"u8"]},1]},{"shape":{"var":""}}]})", "[[1099511627776,0]]"},
  });
  // Unstacking makes its pieces only once they are paid for.
  EXPECT_EQ(under_budget(R"({"unstack":[{"zeros":[[1000000000,0],"u8"]},0]})", 1000000).text,
            budget_text(1000000004, 1000000));
  // Three for the stack node, the list and the zeros node, 2 for the rank of zeros, and 1 for the
  // single tensor stacked. The size of the dimension does not enter the charge.
  EXPECT_EQ(charged(R"({"stack":[[{"zeros":[[1099511627776,0],"u8"]}],1]})"), 6u);
}

}  // namespace
}  // namespace keldra
