#include "value/arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>
#include <vector>

namespace keldra {
namespace {

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(Arena, FirstChunkFollowsTheGrowthRule) {
  struct Case {
    size_t size;
    size_t align;
    size_t usable;
  };
  const Case cases[] = {
      {1, 1, 448},      {448, 8, 448},   {449, 1, 960},    {4032, 8, 4032},  {4033, 1, 8128},
      {5000, 8, 8128},  {8128, 8, 8128}, {8129, 8, 12224}, {100, 256, 448},  {450, 64, 960},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " align " << c.align);
    Arena arena;
    EXPECT_EQ(arena.allocated_bytes(), 0u);
    arena.alloc(c.size, c.align);
    EXPECT_EQ(arena.allocated_bytes(), c.usable);
    EXPECT_EQ(arena.chunk_count(), 1u);
  }
}

TEST(Arena, LaterChunksAtLeastDoubleTheNewest) {
  Arena arena;
  // Each request of 400 bytes fills the current chunk far enough that the
  // next one needs a new chunk once the room runs out.
  std::vector<size_t> seen;
  for (int i = 0; i < 37; ++i) {
    arena.alloc(400, 8);
    if (seen.empty() || seen.back() != arena.allocated_bytes()) seen.push_back(arena.allocated_bytes());
  }
  const std::vector<size_t> expected = {448, 448 + 960, 448 + 960 + 1984, 448 + 960 + 1984 + 4032,
                                        448 + 960 + 1984 + 4032 + 8128};
  EXPECT_EQ(seen, expected);

  // A request larger than twice the newest chunk sets the size itself.
  Arena big;
  big.alloc(1, 1);
  big.alloc(10000, 8);
  EXPECT_EQ(big.allocated_bytes(), 448u + 12224u);
}

TEST(Arena, ArenaWithRoomStartsWithOneChunk) {
  const std::pair<size_t, size_t> cases[] = {{0, 0}, {1, 448}, {448, 448}, {4096, 8128}, {10000, 12224}};
  for (auto [room, usable] : cases) {
    Arena arena(room);
    EXPECT_EQ(arena.allocated_bytes(), usable) << room;
    EXPECT_EQ(arena.chunk_count(), room == 0 ? 0u : 1u);
    if (room != 0) {
      arena.alloc(room, 1);
      EXPECT_EQ(arena.chunk_count(), 1u) << "the first chunk holds the room asked for";
    }
  }
}

TEST(Arena, AllocationsAreAlignedAndDisjoint) {
  Arena arena;
  struct Block {
    uintptr_t at;
    size_t size;
  };
  std::vector<Block> blocks;
  const size_t aligns[] = {1, 2, 4, 8, 16, 32, 64, 4096};
  for (int round = 0; round < 50; ++round) {
    for (size_t align : aligns) {
      const size_t size = 1 + (round * 7 + align) % 61;
      void* p = arena.alloc(size, align);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(addr(p) % align, 0u) << "align " << align;
      std::memset(p, 0xAB, size);
      blocks.push_back({addr(p), size});
    }
  }
  std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.at < b.at; });
  for (size_t i = 1; i < blocks.size(); ++i) EXPECT_LE(blocks[i - 1].at + blocks[i - 1].size, blocks[i].at);
}

TEST(Arena, ZeroSizeRequestsReserveNothing) {
  Arena empty;
  for (size_t align : {1, 8, 64, 4096}) {
    void* p = empty.alloc(0, align);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(addr(p) % align, 0u);
  }
  EXPECT_EQ(empty.allocated_bytes(), 0u);
  EXPECT_EQ(empty.chunk_count(), 0u);

  Arena arena;
  arena.alloc(8, 8);
  void* zero = arena.alloc(0, 8);
  void* next = arena.alloc(8, 8);
  EXPECT_EQ(addr(next) + 8, addr(zero)) << "the next block ends where the zero-size one points";
}

// Blocks built outside the arena become its chunks, full, as large as the
// arena was told; what comes after them follows the growth rule, and the
// arena frees them with the rest.
TEST(Arena, AdoptedBlocksAreFullChunks) {
  Arena arena;
  auto* first = static_cast<char*>(std::malloc(1000));
  ASSERT_NE(first, nullptr);
  std::memset(first, 7, 256);
  char* at = static_cast<char*>(arena.adopt_block(first, 1000, 256));
  EXPECT_EQ(at[255], 7) << "the bytes before the chunk's end are kept";
  EXPECT_EQ(arena.allocated_bytes(), 256u);
  EXPECT_EQ(arena.chunk_count(), 1u);
  auto* second = static_cast<char*>(std::malloc(64 + Arena::kBlockBookkeeping));
  ASSERT_NE(second, nullptr);
  (void)arena.adopt_block(second, 64 + Arena::kBlockBookkeeping, 64);
  EXPECT_EQ(arena.allocated_bytes(), 320u);
  EXPECT_EQ(arena.chunk_count(), 2u);
  // A chunk of twice the newest (64) or the smallest, whichever is larger.
  auto* p = static_cast<char*>(arena.alloc(8, 8));
  EXPECT_FALSE(addr(p) >= addr(at) && addr(p) < addr(at) + 256);
  EXPECT_EQ(arena.allocated_bytes(), 320u + 448u);
  arena.rewind();
  EXPECT_EQ(arena.chunk_count(), 1u);
  EXPECT_EQ(arena.allocated_bytes(), 448u);
}

TEST(Arena, OnlyTheNewestBlockCanBeGivenBack) {
  Arena arena;
  void* a = arena.alloc(16, 8);
  void* b = arena.alloc(16, 8);
  EXPECT_FALSE(arena.try_release_last(a, 16));
  EXPECT_TRUE(arena.try_release_last(b, 16));
  EXPECT_FALSE(arena.try_release_last(b, 16)) << "already given back";
  EXPECT_EQ(arena.alloc(16, 8), b) << "the room is reused";
  int on_stack = 0;
  EXPECT_FALSE(arena.try_release_last(&on_stack, sizeof on_stack));
  Arena empty;
  EXPECT_FALSE(empty.try_release_last(empty.alloc(0, 1), 0));
}

TEST(Arena, RewindKeepsOnlyTheNewestChunk) {
  Arena arena;
  arena.rewind();
  EXPECT_EQ(arena.allocated_bytes(), 0u);
  for (int i = 0; i < 10; ++i) arena.alloc(400, 8);  // chunks of 448, 960, 1984, 4032
  ASSERT_EQ(arena.chunk_count(), 4u);
  arena.rewind();
  EXPECT_EQ(arena.chunk_count(), 1u);
  EXPECT_EQ(arena.allocated_bytes(), 4032u);
  // The whole usable size is available again without a new chunk.
  arena.alloc(4032, 16);
  EXPECT_EQ(arena.chunk_count(), 1u);
  EXPECT_EQ(arena.allocated_bytes(), 4032u);
}

TEST(Arena, FailedRequestLeavesTheArenaUsable) {
  Arena arena;
  void* before = arena.alloc(64, 8);
  std::memset(before, 7, 64);
  const size_t bytes = arena.allocated_bytes();

  EXPECT_THROW(arena.alloc(Arena::kMaxRequest + 1, 8), OutOfMemory);
  EXPECT_THROW(arena.alloc(SIZE_MAX, 1), std::bad_alloc);
  EXPECT_THROW(arena.alloc_array<uint64_t>(SIZE_MAX / 4), OutOfMemory) << "byte size overflow";
  EXPECT_THROW(Arena(Arena::kMaxRequest + 1), OutOfMemory);

  EXPECT_EQ(arena.allocated_bytes(), bytes);
  EXPECT_EQ(static_cast<unsigned char*>(before)[63], 7);
  void* after = arena.alloc(64, 8);
  EXPECT_EQ(addr(after) + 64, addr(before));

  ArenaVec<int> vec(arena);
  for (int i = 0; i < 10; ++i) vec.push_back(i);
  EXPECT_THROW(vec.reserve(SIZE_MAX / 8), OutOfMemory);
  ASSERT_EQ(vec.size(), 10u);
  EXPECT_EQ(vec[9], 9);
  vec.push_back(10);
  EXPECT_EQ(vec.back(), 10);
}

TEST(Arena, MoveTransfersTheChunks) {
  Arena a;
  a.alloc(100, 8);
  Arena b(std::move(a));
  EXPECT_EQ(b.allocated_bytes(), 448u);
  EXPECT_EQ(a.allocated_bytes(), 0u);  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(a.chunk_count(), 0u);
  a.alloc(8, 8);
  EXPECT_EQ(a.allocated_bytes(), 448u);
  a = std::move(b);
  EXPECT_EQ(a.allocated_bytes(), 448u);
  EXPECT_EQ(a.chunk_count(), 1u);
}

// Large chunks let go on a thread serve its next arenas of about their size:
// the same memory, with the usable size each arena asked for. A kept block
// is held, so no other allocation can return its address meanwhile.
TEST(Arena, LargeChunksLetGoServeTheThreadsNextArenas) {
  constexpr size_t kLarge = size_t{1} << 20;
  uintptr_t top = 0;  // the first allocation of a 1 MiB arena: its block's top
  size_t usable = 0;
  {
    Arena a(kLarge);
    top = addr(a.alloc(64, 16));
    usable = a.allocated_bytes();
  }
  const uintptr_t base = top + 64 - usable;
  auto in_block = [&](uintptr_t p) { return p >= base && p < top + 64; };
  // Memory of the same size from the system meanwhile is other memory.
  std::vector<char> other(usable + 64);
  EXPECT_FALSE(in_block(addr(other.data())));
  {
    Arena b(kLarge);
    EXPECT_EQ(addr(b.alloc(64, 16)), top);
    EXPECT_EQ(b.allocated_bytes(), usable);
  }
  {
    // Somewhat smaller: the same block, reporting the size asked for.
    Arena c(kLarge - 16 * 4096);
    EXPECT_EQ(c.allocated_bytes(), Arena::next_chunk_size(0, kLarge - 16 * 4096, 16));
    EXPECT_EQ(addr(c.alloc(64, 16)), top - (usable - c.allocated_bytes()));
  }
  {
    // Half the size or twice it: other memory.
    Arena half(kLarge / 2);
    EXPECT_FALSE(in_block(addr(half.alloc(64, 16))));
    Arena twice(2 * kLarge);
    EXPECT_FALSE(in_block(addr(twice.alloc(64, 16))));
  }
  uintptr_t older = 0;
  {
    // A rewind lets the older chunks go as well.
    Arena e(kLarge);
    older = addr(e.alloc(64, 16));
    e.alloc(e.allocated_bytes(), 16);
    ASSERT_EQ(e.chunk_count(), 2u);
    e.rewind();
    EXPECT_EQ(e.chunk_count(), 1u);
    Arena f(kLarge);
    EXPECT_EQ(addr(f.alloc(64, 16)), older);
  }
}

// An arena destroyed while its thread ends, after the kept chunks went, frees
// its chunk directly (the sanitizer build checks that nothing leaks).
TEST(Arena, ArenasOutliveTheThreadsKeptChunks) {
  std::thread t([] {
    thread_local std::optional<Arena> late;
    { Arena a(size_t{1} << 20); }
    late.emplace(size_t{1} << 20);
    EXPECT_EQ(late->chunk_count(), 1u);
  });
  t.join();
}

TEST(ArenaVec, GrowsInPlaceWhileNewest) {
  Arena arena(4096);
  ArenaVec<uint64_t> vec(arena);
  vec.push_back(0);
  const uintptr_t top = addr(vec.data() + vec.capacity());
  for (uint64_t i = 1; i < 200; ++i) vec.push_back(i);
  // Growing in place moves the start down; the block's end stays put.
  EXPECT_EQ(addr(vec.data() + vec.capacity()), top);
  EXPECT_EQ(arena.chunk_count(), 1u);
  for (uint64_t i = 0; i < 200; ++i) ASSERT_EQ(vec[i], i);
}

TEST(ArenaVec, MovesWhenAnotherBlockIsNewer) {
  Arena arena;
  ArenaVec<uint32_t> vec(arena, 4);
  for (uint32_t i = 0; i < 4; ++i) vec.push_back(i);
  const uint32_t* old = vec.data();
  arena.alloc(8, 8);  // no longer the newest
  vec.push_back(4);
  EXPECT_NE(vec.data(), old);
  ASSERT_EQ(vec.size(), 5u);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(vec[i], i);
  const uint32_t more[] = {5, 6, 7};
  vec.append(more, 3);
  EXPECT_EQ(vec.size(), 8u);
  EXPECT_EQ(vec.back(), 7u);
}

TEST(ArenaText, AppendsAcrossGrowth) {
  Arena arena;
  ArenaText text(arena);
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    text += "ab";
    text.push_back(static_cast<char>('0' + i % 10));
    expected += "ab";
    expected += static_cast<char>('0' + i % 10);
    if (i == 100) arena.alloc(1, 1);  // interleave another block once
  }
  EXPECT_EQ(text.view(), expected);
}

// A text written through append_uninitialized and shrunk keeps exactly its
// bytes: while newest, the spare room goes back to the arena (the next block
// lies right below the text); once another block is newer, nothing moves.
TEST(ArenaText, ShrinkGivesTheSpareRoomBack) {
  Arena arena(4096);
  ArenaText text(arena, 100);
  std::memcpy(text.append_uninitialized(3), "abc", 3);
  text += "de";
  text.shrink_to_fit();
  EXPECT_EQ(text.view(), "abcde");
  const void* next = arena.alloc(1, 1);
  EXPECT_EQ(addr(next) + 1, addr(text.data()));

  ArenaText older(arena, 64);
  older += "xyz";
  const char* before = older.data();
  arena.alloc(8, 8);
  older.shrink_to_fit();
  EXPECT_EQ(older.data(), before);
  EXPECT_EQ(older.view(), "xyz");
  older += "w";  // still usable
  EXPECT_EQ(older.view(), "xyzw");

  ArenaText empty(arena, 16);
  empty.shrink_to_fit();
  EXPECT_EQ(empty.view(), "");
  EXPECT_THROW(empty.append_uninitialized(SIZE_MAX), OutOfMemory);
}

TEST(Arena, CopyAndZeroHelpers) {
  Arena arena;
  const unsigned char src[5] = {1, 2, 3, 4, 5};
  uint8_t* copy = arena_copy_aligned(arena, src, 5, 8);
  EXPECT_EQ(addr(copy) % 8, 0u);
  EXPECT_EQ(std::memcmp(copy, src, 5), 0);
  uint8_t* zeros = arena_zeroed_aligned(arena, 12, 4);
  EXPECT_EQ(addr(zeros) % 4, 0u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(zeros[i], 0);

  Arena empty;
  EXPECT_NE(arena_copy_aligned(empty, src, 0, 8), nullptr);
  EXPECT_NE(arena_zeroed_aligned(empty, 0, 8), nullptr);
  EXPECT_EQ(empty.allocated_bytes(), 0u);
}

}  // namespace
}  // namespace keldra
