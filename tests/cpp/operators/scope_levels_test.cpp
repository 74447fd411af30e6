/*
 * Checks what a level number finds in a stack of frames: the data through level_data, and the
 * index or key through frame_metadata. The tests push frames with the fixture, innermost last,
 * then read them back as JSON text or compare addresses to see whether a cell or its bytes are
 * shared.
 */
#include "rules/arena/value/scope_levels.h"

#include <gtest/gtest.h>

#include "operators/frames_fixture.h"

namespace keldra {
namespace {

using optest::Frames;

// A null pointer means the frame cannot be reached, which is kept apart from a frame whose data is
// JSON null.
std::string data_at(Frames& f, uint64_t w) {
  const ArenaValue* v = level_data(f.ctx(), w);
  return v ? json_text(*v) : "missing frame";
}

// The result is dereferenced unchecked: absent metadata is expected as a null value, not as a null
// pointer.
std::string metadata_at(Frames& f, MetadataKind kind, int64_t level) {
  return json_text(*frame_metadata(kind, level, f.ctx(), f.arena()));
}

// Also the magnitude of INT64_MIN, which int64_t itself cannot hold.
constexpr uint64_t kTwoPow63 = uint64_t{1} << 63;

TEST(ScopeLevels, DataByLevel) {
  Frames top(R"("root")", true);
  for (uint64_t w : {uint64_t{0}, uint64_t{1}, uint64_t{7}, kTwoPow63}) EXPECT_EQ(data_at(top, w), R"("root")") << w;

  Frames one(R"("root")", true);
  one.item(0, R"("item")");
  EXPECT_EQ(data_at(one, 0), R"("item")");
  EXPECT_EQ(data_at(one, 1), R"("root")");  // one frame up is past the outermost frame
  EXPECT_EQ(data_at(one, 2), R"("root")");

  for (bool track : {true, false}) {
    Frames two(R"("root")", track);
    two.item(3, R"("outer")").entry(1, "k", R"("inner")");
    const char* outer = track ? R"("outer")" : "missing frame";
    struct Case {
      uint64_t w;
      const char* data;
    };
    // The rows fit (w + 1) / 2 frames up, rounded down: 1 and 2 reach the outer frame, 3 and 4 the
    // root. Without tracking the outer frame is lost, yet the root is still found.
    const Case cases[] = {{0, R"("inner")"}, {1, outer},           {2, outer},
                          {3, R"("root")"},  {4, R"("root")"},     {kTwoPow63, R"("root")"}};
    for (const Case& c : cases) EXPECT_EQ(data_at(two, c.w), c.data) << c.w << " track " << track;
  }
}

TEST(ScopeLevels, MetadataByLevel) {
  using K = MetadataKind;
  Frames top("{}", true);
  EXPECT_EQ(metadata_at(top, K::Index, 0), "null");
  EXPECT_EQ(metadata_at(top, K::Key, 1), "null");

  for (bool track : {true, false}) {
    Frames f("{}", track);
    // The indexes differ, so a result tells which frame answered.
    f.item(5, R"("outer")").entry(40, "k", R"("inner")");
    struct Case {
      K kind;
      int64_t level;
      const char* expect;
    };
    const char* outer_index = track ? "5" : "null";
    // The sign of a level is ignored. Levels 0 and 1 read the current frame and 3 the one outside
    // it, while even levels other than 0 give null.
    const Case cases[] = {
        {K::Index, 0, "40"},        {K::Index, 1, "40"},          {K::Index, -1, "40"},
        {K::Key, 0, R"("k")"},      {K::Key, -1, R"("k")"},       {K::Index, 3, outer_index},
        {K::Index, -3, outer_index}, {K::Key, 3, "null"},          // the outer frame is an array item
        {K::Index, 2, "null"},      {K::Index, 4, "null"},        {K::Index, 5, "null"},  // no metadata of the root
        {K::Index, INT64_MIN, "null"},                             // 2^63: even
        {K::None, 0, "null"},
    };
    for (const Case& c : cases)
      EXPECT_EQ(metadata_at(f, c.kind, c.level), c.expect)
          << static_cast<int>(c.kind) << " at " << c.level << " track " << track;
  }

  // Neither a reduce frame nor a plain one carries an index or key, so even level 0 gives null.
  Frames reduce("{}", true);
  reduce.reduce("1", "2");
  EXPECT_EQ(metadata_at(reduce, K::Index, 0), "null");
  EXPECT_EQ(metadata_at(reduce, K::Key, 0), "null");
  Frames caught("{}", true);
  caught.plain(R"({"type":"x"})");
  EXPECT_EQ(metadata_at(caught, K::Index, 0), "null");
}

TEST(ScopeLevels, SmallIndexesAreStaticLargerOnesNewCells) {
  Frames f("{}", false);
  f.item(32, "null");
  const ArenaValue* v32 = frame_metadata(MetadataKind::Index, 0, f.ctx(), f.arena());
  // Address equality shows that 32 comes from the static table; 33 below is checked by value.
  EXPECT_EQ(v32, &static_small_integers()[32]);
  f.item(33, "null");
  const ArenaValue* v33 = frame_metadata(MetadataKind::Index, 0, f.ctx(), f.arena());
  ASSERT_TRUE(v33->is_number());
  EXPECT_EQ(v33->as_number().int_value(), 33);
  EXPECT_EQ(json_text(*v33), "33");
}

TEST(ScopeLevels, KeysBorrowTheFramesBytes) {
  Frames f("{}", false);
  f.entry(0, "name", "1");
  const ArenaValue* key = frame_metadata(MetadataKind::Key, 0, f.ctx(), f.arena());
  ASSERT_TRUE(key->is_string());
  // The same pointer means the key's bytes are not copied, so the returned value must not outlive
  // them.
  EXPECT_EQ(key->string_data(), f.ctx().current_frame.key_ptr);
}

}  // namespace
}  // namespace keldra
