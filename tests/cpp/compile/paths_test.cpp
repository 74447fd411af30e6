/*
 * Tests how path text becomes segments: when a single piece counts as an array index, and how a
 * dotted path is cut into pieces. The two meet in the last check, where a piece of a split path is
 * classified as an index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/arena/value/paths.h"

namespace keldra {
namespace {

// `index` matters only when `is_index` is true; the zeros in the key rows are never compared.
struct SegmentCase {
  const char* text;
  bool is_index;
  uint64_t index;
};

// One leading plus and leading zeros are allowed, so `007` is 7. A digit run too large for 64 bits
// becomes a key instead of wrapping.
TEST(PathSegmentFromText, IndexOnlyForDigitRunsThatFit) {
  const SegmentCase cases[] = {
      {"0", true, 0},
      {"007", true, 7},
      {"+3", true, 3},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},  // one past the largest index
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"-1", false, 0},
      {"++1", false, 0},
      {"1a", false, 0},
      {"1.5", false, 0},
      {" 1", false, 0},
      {"a", false, 0},
  };
  for (const SegmentCase& c : cases) {
    const PathSegment s = path_segment_from_text(c.text);
    EXPECT_EQ(s.is_index(), c.is_index) << c.text;
    EXPECT_EQ(s.text(), c.text) << "the text is kept as written: " << c.text;
    if (c.is_index) {
      EXPECT_EQ(s.array_index(), c.index) << c.text;
    }
  }
}

std::vector<std::string> texts(const std::vector<PathSegment>& path) {
  std::vector<std::string> out;
  for (const PathSegment& s : path) out.emplace_back(s.text());
  return out;
}

TEST(SplitDottedPath, SplitsAtEveryPointKeepingEmptyPieces) {
  using V = std::vector<std::string>;
  // Empty text is the exception: it gives no segments, whereas a lone dot gives two empty ones.
  EXPECT_EQ(texts(split_dotted_path("")), V{});
  EXPECT_EQ(texts(split_dotted_path("a")), V{"a"});
  EXPECT_EQ(texts(split_dotted_path("a.b.c")), (V{"a", "b", "c"}));
  EXPECT_EQ(texts(split_dotted_path(".a")), (V{"", "a"}));
  EXPECT_EQ(texts(split_dotted_path("a..b")), (V{"a", "", "b"}));
  EXPECT_EQ(texts(split_dotted_path("a.")), (V{"a", ""}));
  EXPECT_EQ(texts(split_dotted_path(".")), (V{"", ""}));

  const std::vector<PathSegment> items = split_dotted_path("items.0");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_FALSE(items[0].is_index());
  EXPECT_TRUE(items[1].is_index());
  EXPECT_EQ(items[1].array_index(), 0u);
}

}  // namespace
}  // namespace keldra
