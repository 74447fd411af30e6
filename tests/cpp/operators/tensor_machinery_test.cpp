// The tensor operators' shared machinery where rules cannot reach it
// directly: shape arithmetic, index resolution, the nested-array count, the
// element rule at values JSON cannot write, fills and block copies. The
// argument kinds and the frame are tested through the operators.
#include "rules/operators/tensor/machinery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

std::vector<uint64_t> list(std::span<const uint64_t> s) { return {s.begin(), s.end()}; }

TEST(TensorMachinery, RowMajorStrides) {
  Arena arena;
  const std::vector<uint64_t> d1{2, 3, 4}, d2{5}, d3{3, 0, 2};
  EXPECT_EQ(list(row_major_strides(d1, arena)), (std::vector<uint64_t>{12, 4, 1}));
  EXPECT_EQ(list(row_major_strides(d2, arena)), (std::vector<uint64_t>{1}));
  EXPECT_TRUE(row_major_strides({}, arena).empty());
  EXPECT_EQ(list(row_major_strides(d3, arena)), (std::vector<uint64_t>{0, 2, 1}));
}

TEST(TensorMachinery, ShapeWithoutAxis) {
  Arena arena;
  const std::vector<uint64_t> d{2, 3, 4}, one{7};
  EXPECT_EQ(list(shape_without_axis(d, 0, arena)), (std::vector<uint64_t>{3, 4}));
  EXPECT_EQ(list(shape_without_axis(d, 1, arena)), (std::vector<uint64_t>{2, 4}));
  EXPECT_EQ(list(shape_without_axis(d, 2, arena)), (std::vector<uint64_t>{2, 3}));
  EXPECT_TRUE(shape_without_axis(one, 0, arena).empty());
}

TEST(TensorMachinery, ResolveIndexCountsFromTheEndWithoutOverflow) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr uint64_t kHuge = uint64_t{1} << 63;
  struct Case {
    int64_t index;
    uint64_t length;
    std::optional<uint64_t> expect;
  };
  const Case cases[] = {
      {0, 3, 0},      {2, 3, 2},         {3, 3, std::nullopt},        {-1, 3, 2},
      {-3, 3, 0},     {-4, 3, std::nullopt}, {0, 0, std::nullopt},    {-1, 0, std::nullopt},
      {kMin, 3, std::nullopt}, {kMin, kHuge, 0}, {kMin + 1, kHuge, 1}, {-1, kHuge, kHuge - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_index(c.index, c.length), c.expect) << c.index << " in " << c.length;
}

TEST(TensorMachinery, NestedArrayCount) {
  struct Case {
    std::vector<uint64_t> dims;
    uint64_t arrays;
  };
  const Case cases[] = {
      {{}, 0},
      {{5}, 0},
      {{2, 0}, 2},
      {{0, 5}, 0},
      {{2, 3, 0}, 8},
      {{3, 1, 1}, 6},
      {{1000000000, 0}, 1000000000},
      {{uint64_t{1} << 62, 3, 0}, kNoBudget},                     // the sum saturates
      {{uint64_t{1} << 40, uint64_t{1} << 40, 0, 2}, kNoBudget},  // so does a product
  };
  for (const Case& c : cases) EXPECT_EQ(nested_array_count(c.dims), c.arrays) << ::testing::PrintToString(c.dims);
  EXPECT_EQ(nested_array_count(std::vector<uint64_t>(256, 1)), 255u);
}

TEST(TensorMachinery, SplitAtAxis) {
  const std::vector<uint64_t> d{2, 3, 4, 5};
  const AxisSplit s = split_at_axis(d, 2);
  EXPECT_EQ(s.outer, 6u);
  EXPECT_EQ(s.length, 4u);
  EXPECT_EQ(s.inner, 5u);
  const std::vector<uint64_t> wide{0, uint64_t{1} << 40, uint64_t{1} << 40, 1};
  EXPECT_EQ(split_at_axis(wide, 3).outer, 0u);
  EXPECT_EQ(split_at_axis(wide, 0).inner, kNoBudget);  // saturated: the tensor has no element
}

uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }
uint64_t bits_of(float x) { return std::bit_cast<uint32_t>(x); }

// The values JSON text cannot write; the rest of the table runs through `full`.
TEST(TensorMachinery, ElementRuleAtNaNAndInfinities) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ArenaValue n = ArenaValue::float64(nan), pinf = ArenaValue::float64(inf), minf = ArenaValue::float64(-inf);
  EXPECT_EQ(element_from_value(n, DType::Bool), std::nullopt);
  for (DType t : {DType::I8, DType::U8, DType::I32, DType::I64, DType::U64}) {
    EXPECT_EQ(element_from_value(n, t), std::nullopt);
    EXPECT_EQ(element_from_value(pinf, t), std::nullopt);
  }
  EXPECT_TRUE(std::isnan(std::bit_cast<float>(static_cast<uint32_t>(*element_from_value(n, DType::F32)))));
  EXPECT_EQ(element_from_value(pinf, DType::F32), bits_of(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(element_from_value(minf, DType::F32), bits_of(-std::numeric_limits<float>::infinity()));
  EXPECT_EQ(element_from_value(minf, DType::F64), bits_of(-inf));
  // Finite doubles past the float range: rounded to the largest float up to
  // half an ulp beyond it, refused from there on.
  const float fmax = std::numeric_limits<float>::max();
  EXPECT_EQ(element_from_value(ArenaValue::float64(std::nextafter(0x1.ffffffp127, 0.0)), DType::F32), bits_of(fmax));
  EXPECT_EQ(element_from_value(ArenaValue::float64(-0x1.ffffffp127), DType::F32), std::nullopt);
  EXPECT_EQ(element_from_value(ArenaValue::float64(-0.0), DType::F64), bits_of(-0.0));
  EXPECT_EQ(element_from_value(ArenaValue::float64(-0.0), DType::F32), bits_of(-0.0f));
  EXPECT_EQ(element_from_value(ArenaValue::boolean(true), DType::F16), std::nullopt);
}

TEST(TensorMachinery, F32FromDoubleRoundsAndOverflowsToInfinity) {
  const float inf = std::numeric_limits<float>::infinity();
  const float fmax = std::numeric_limits<float>::max();
  EXPECT_EQ(f32_from_double(0.1), 0.1f);
  EXPECT_EQ(f32_from_double(1e300), inf);
  EXPECT_EQ(f32_from_double(-1e300), -inf);
  EXPECT_EQ(f32_from_double(0x1.ffffffp127), inf);  // the tie goes to even, 2^128
  EXPECT_EQ(f32_from_double(std::nextafter(0x1.ffffffp127, 0.0)), fmax);
  EXPECT_EQ(f32_from_double(-static_cast<double>(fmax)), -fmax);
  EXPECT_TRUE(std::isnan(f32_from_double(std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(f32_from_double(1e-50), 0.0f);
}

TEST(TensorMachinery, FillElements) {
  for (size_t size : {1, 2, 4, 8}) {
    for (uint64_t count : {0, 1, 2, 3, 7, 64, 1000, 1025, 3001}) {
      std::vector<uint8_t> buf(count * size + 1, 0xAA);
      fill_elements(buf.data(), count, size, 0x0807060504030201ull);
      for (uint64_t i = 0; i < count * size; ++i)
        ASSERT_EQ(buf[i], static_cast<uint8_t>(1 + i % size)) << size << " x " << count << " at " << i;
      EXPECT_EQ(buf[count * size], 0xAA) << "past the end, " << size << " x " << count;
    }
  }
}

// Blocks of one element's size move by fixed-size copies, the others by a
// sized copy: both place the same bytes as a byte-by-byte loop.
TEST(TensorMachinery, CopyBlocksOfEverySizeAgreeWithBytewiseCopies) {
  std::vector<uint8_t> src(200);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
  for (uint64_t block = 1; block <= 9; ++block) {
    const uint64_t count = 5, src_step = block + 3, dst_step = block * 2;
    std::vector<uint8_t> got(count * dst_step, 0), want(count * dst_step, 0);
    copy_blocks(got.data(), dst_step, src.data() + 1, src_step, block, count);
    for (uint64_t i = 0; i < count; ++i) {
      for (uint64_t b = 0; b < block; ++b) want[i * dst_step + b] = src[1 + i * src_step + b];
    }
    EXPECT_EQ(got, want) << "block " << block;
  }
}

TEST(TensorMachinery, CopyBlocksSkipsEmptyWork) {
  const std::vector<uint8_t> src{1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> dst(6, 0);
  copy_blocks(dst.data(), 2, src.data() + 1, 3, 2, 3);  // columns 1..2 of a 3 x 3 byte matrix
  EXPECT_EQ(dst, (std::vector<uint8_t>{2, 3, 5, 6, 8, 9}));
  // Empty blocks or no blocks: nothing is touched, even with a count no
  // loop could finish.
  copy_blocks(nullptr, 0, nullptr, 0, 0, uint64_t{1} << 62);
  copy_blocks(nullptr, 0, nullptr, 0, 8, 0);
}

}  // namespace
}  // namespace keldra
