#include "addon/pointer_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

namespace keldra::addon {
namespace {

// Random inserts and erases over a pool of addresses, checked against the
// standard set after every step: runs that wrap around the table's end and
// erases from the middle of a run are what linear probing gets wrong.
TEST(PointerSet, AgreesWithTheStandardSetUnderInsertsAndErases) {
  std::vector<unsigned char> storage(4096 * 16);
  std::vector<const void*> pool;
  for (size_t i = 0; i < 600; ++i) pool.push_back(storage.data() + i * 16 + (i % 7) * 4096);
  std::mt19937 rng(12345);
  PointerSet set;
  std::unordered_set<const void*> expected;
  for (int step = 0; step < 20000; ++step) {
    const void* p = pool[rng() % pool.size()];
    if (rng() % 3 != 0) {
      set.insert(p);
      expected.insert(p);
    } else {
      set.erase(p);
      expected.erase(p);
    }
    ASSERT_EQ(set.size(), expected.size()) << "step " << step;
    if (step % 97 != 0) continue;
    for (const void* q : pool) {
      ASSERT_EQ(set.contains(q), expected.count(q) == 1) << "step " << step;
    }
  }
  for (const void* q : pool) set.erase(q);
  EXPECT_EQ(set.size(), 0u);
  for (const void* q : pool) EXPECT_FALSE(set.contains(q));
}

TEST(PointerSet, EmptySetAndNullPointer) {
  PointerSet set;
  int x = 0;
  EXPECT_FALSE(set.contains(&x));
  set.erase(&x);
  EXPECT_FALSE(set.contains(nullptr));
  set.insert(&x);
  set.insert(&x);
  EXPECT_EQ(set.size(), 1u);
  EXPECT_FALSE(set.contains(nullptr));
  set.erase(nullptr);
  EXPECT_TRUE(set.contains(&x));
}

}  // namespace
}  // namespace keldra::addon
