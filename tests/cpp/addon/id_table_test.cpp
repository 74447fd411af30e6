#include "addon/id_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace keldra::addon {
namespace {

// Random adds and removes, checked against a map after every step: an id
// always finds the pointer it was given for until it is removed, and a
// removed id finds nothing until it is handed out again.
TEST(IdTable, AgreesWithAMapUnderAddsAndRemoves) {
  std::vector<int> storage(500);
  std::mt19937 rng(4711);
  IdTable table;
  std::map<uint32_t, void*> expected;
  for (int step = 0; step < 20000; ++step) {
    if (expected.empty() || rng() % 3 != 0) {
      void* p = &storage[rng() % storage.size()];
      const uint32_t id = table.add(p);
      ASSERT_NE(id, IdTable::kNone);
      ASSERT_EQ(expected.count(id), 0u) << "id " << id << " handed out twice";
      expected[id] = p;
    } else {
      auto it = expected.begin();
      std::advance(it, rng() % expected.size());
      table.remove(it->first);
      table.remove(it->first);  // a second remove changes nothing
      expected.erase(it);
    }
    ASSERT_EQ(table.size(), expected.size());
    if (step % 101 != 0) continue;
    for (uint32_t id = 0; id < 600; ++id) {
      const auto it = expected.find(id);
      ASSERT_EQ(table.find(id), it == expected.end() ? nullptr : it->second) << "step " << step;
    }
  }
}

TEST(IdTable, EmptyTableNullPointerAndReuse) {
  IdTable table;
  int x = 0;
  EXPECT_EQ(table.find(0), nullptr);
  EXPECT_EQ(table.find(IdTable::kNone), nullptr);
  EXPECT_EQ(table.add(nullptr), IdTable::kNone);
  const uint32_t a = table.add(&x);
  EXPECT_EQ(table.find(a), &x);
  table.remove(a);
  EXPECT_EQ(table.find(a), nullptr);
  EXPECT_EQ(table.add(&x), a);  // reused
  table.remove(12345);          // unknown ids are ignored
  EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace keldra::addon
