#include "bind/thread_arena.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace keldra {
namespace {

// Each test runs on a thread of its own, so it starts with an untouched slot.
template <class F>
void on_fresh_thread(F f) {
  std::thread t(f);
  t.join();
}

TEST(ThreadArena, ReusesTheChunkBetweenCalls) {
  on_fresh_thread([] {
    EXPECT_FALSE(ThreadArena::cached());
    {
      ThreadArena lease;
      EXPECT_EQ(lease.arena().allocated_bytes(), 0u);
      lease.arena().alloc(100, 8);
    }
    ASSERT_TRUE(ThreadArena::cached());
    EXPECT_EQ(ThreadArena::cached_bytes(), 448u);
    const void* first = nullptr;
    {
      ThreadArena lease;
      EXPECT_EQ(lease.arena().chunk_count(), 1u);
      first = lease.arena().alloc(100, 8);
    }
    {
      ThreadArena lease;
      EXPECT_EQ(lease.arena().alloc(100, 8), first);  // same chunk, rewound
      EXPECT_EQ(lease.arena().chunk_count(), 1u);
      EXPECT_FALSE(ThreadArena::cached());  // the slot is empty during a call
    }
    EXPECT_EQ(ThreadArena::cached_bytes(), 448u);
  });
}

TEST(ThreadArena, KeepsOnlyTheNewestChunk) {
  on_fresh_thread([] {
    {
      ThreadArena lease;
      lease.arena().alloc(400, 8);
      lease.arena().alloc(900, 8);
      lease.arena().alloc(3000, 8);
      EXPECT_EQ(lease.arena().chunk_count(), 3u);
    }
    ThreadArena lease;
    EXPECT_EQ(lease.arena().chunk_count(), 1u);
    EXPECT_EQ(lease.arena().allocated_bytes(), 4032u);
  });
}

TEST(ThreadArena, DropsAnArenaThatGrewPastFourMiB) {
  struct Case {
    size_t request;
    size_t chunk;  // usable size of the chunk the request makes
    bool kept;
  };
  const Case cases[] = {
      {4194240, 4194240, true},   // the largest chunk size not above 4 MiB
      {4194241, 4198336, false},
  };
  for (const Case& c : cases) {
    on_fresh_thread([&] {
      {
        ThreadArena lease;
        lease.arena().alloc(c.request, 16);
        EXPECT_EQ(lease.arena().allocated_bytes(), c.chunk);
      }
      EXPECT_EQ(ThreadArena::cached(), c.kept) << c.request;
      ThreadArena lease;
      EXPECT_EQ(lease.arena().allocated_bytes(), c.kept ? c.chunk : 0u);
    });
  }
}

TEST(ThreadArena, NestedLeaseWorksInAnArenaOfItsOwn) {
  on_fresh_thread([] {
    {
      ThreadArena warm;
      warm.arena().alloc(900, 8);
    }
    {
      ThreadArena outer;
      EXPECT_EQ(outer.arena().allocated_bytes(), 960u);
      {
        ThreadArena inner;
        EXPECT_EQ(inner.arena().allocated_bytes(), 0u);
        inner.arena().alloc(10, 8);
      }
      EXPECT_EQ(ThreadArena::cached_bytes(), 448u);  // the inner arena, stored at its end
    }
    EXPECT_EQ(ThreadArena::cached_bytes(), 960u);  // the outer one took its place
  });
}

TEST(ThreadArena, ALeaseWhoseHolderDropsItKeepsItsArenaUnlessDropped) {
  on_fresh_thread([] {
    {
      ThreadArena lease{ThreadArena::HolderDrops{}};
      lease.arena().alloc(100, 8);
    }
    ASSERT_TRUE(ThreadArena::cached());
    EXPECT_EQ(ThreadArena::cached_bytes(), 448u);
    {
      ThreadArena lease{ThreadArena::HolderDrops{}};
      EXPECT_EQ(lease.arena().chunk_count(), 1u);  // the kept chunk
      lease.drop();
    }
    EXPECT_FALSE(ThreadArena::cached());
    {
      ThreadArena lease;  // a new arena after the drop
      EXPECT_EQ(lease.arena().allocated_bytes(), 0u);
    }
    EXPECT_TRUE(ThreadArena::cached());
  });
}

TEST(ThreadArena, ALeaseLeftByAFaultReleasesItsArena) {
  on_fresh_thread([] {
    {
      ThreadArena warm;
      warm.arena().alloc(100, 8);
    }
    ASSERT_TRUE(ThreadArena::cached());
    try {
      ThreadArena lease;
      lease.arena().alloc(100, 8);
      throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
      EXPECT_FALSE(ThreadArena::cached());
    }
    EXPECT_FALSE(ThreadArena::cached());
    // A lease that begins and ends while another exception unwinds (in a
    // destructor) is not itself left by that exception.
    struct LeaseOnUnwind {
      ~LeaseOnUnwind() {
        ThreadArena lease;
        lease.arena().alloc(100, 8);
      }
    };
    try {
      LeaseOnUnwind l;
      throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(ThreadArena::cached());
  });
}

TEST(ThreadArena, ThreadsHaveSlotsOfTheirOwn) {
  on_fresh_thread([] {
    {
      ThreadArena lease;
      lease.arena().alloc(1000, 8);
    }
    on_fresh_thread([] { EXPECT_FALSE(ThreadArena::cached()); });
    EXPECT_TRUE(ThreadArena::cached());
  });
}

}  // namespace
}  // namespace keldra
