#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/arena/value/key_words.h"
#include "rules/arena/value/lookup.h"

namespace keldra {
namespace {

// Entries whose values are their positions, so a hit tells which entry won.
struct Obj {
  std::vector<std::string> keys;
  std::vector<ObjectEntry> entries;

  explicit Obj(std::vector<std::string> k) : keys(std::move(k)) {
    for (size_t i = 0; i < keys.size(); ++i)
      entries.emplace_back(keys[i], ArenaValue::integer(static_cast<int64_t>(i)));
  }
  ArenaValue value() const { return ArenaValue::object(entries.data(), entries.size()); }
  // Position of the entry found by lookup_key, -1 for a miss.
  int64_t lookup(std::string_view key) const {
    const ArenaValue* v = lookup_key(value(), key);
    return v ? v->as_number().int_value() : -1;
  }
  // Position of the entry found by object_find, -1 for a miss; the scan by
  // the key's words read once takes the same entry.
  int64_t find(std::string_view key) const {
    const ArenaValue* v = object_find(value(), key);
    if (entries.size() < kLookupSortedMin) {
      const ObjectEntry* e = KeyWords(key).first_entry(entries.data(), entries.size(), key);
      EXPECT_EQ(e != nullptr ? &e->value : nullptr, v) << key;
    }
    return v ? v->as_number().int_value() : -1;
  }
};

std::vector<std::string> numbered(size_t n) {
  std::vector<std::string> keys;
  for (size_t i = 0; i < n; ++i) {
    std::string k = "k";
    if (i < 10) k += '0';
    keys.push_back(k + std::to_string(i));
  }
  return keys;  // k00 < k01 < ... in byte order
}

TEST(LookupKey, EmptyObjectMisses) {
  Obj o({});
  EXPECT_EQ(o.lookup("a"), -1);
  EXPECT_EQ(o.find(""), -1);
  EXPECT_FALSE(lookup_key_index(o.value(), "a").has_value());
}

TEST(LookupKey, KeysOfEveryCompareWidthAreToldApart) {
  // Same length, differing only in the first, a middle or the last byte:
  // the overlapping word compares must still see the difference.
  for (size_t len : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
    for (size_t at : {size_t{0}, len / 2, len - 1}) {
      std::string a(len, 'x');
      std::string b = a;
      b[at] = 'y';
      Obj o({a, b});
      EXPECT_EQ(o.find(a), 0) << len << " at " << at;
      EXPECT_EQ(o.find(b), 1) << len << " at " << at;
      std::string c = a;
      c[at] = 'z';
      EXPECT_EQ(o.find(c), -1) << len << " at " << at;
    }
  }
}

TEST(LookupKey, PrefixIsNotEqualAndSortsFirst) {
  Obj o({"ab", "abc"});
  EXPECT_EQ(o.find("abc"), 1);
  EXPECT_EQ(o.find("ab"), 0);
  EXPECT_EQ(o.find("a"), -1);
  // Sorted object large enough for the search: prefixes order before longer keys.
  auto keys = numbered(40);
  keys.insert(keys.begin(), "k");
  Obj big(keys);
  EXPECT_EQ(big.lookup("k"), 0);
  EXPECT_TRUE(search_sorted_keys(big.entries.data(), big.entries.size(), "k").found);
}

TEST(LookupKey, SmallObjectFindsFirstDuplicateAndFirstEmptyKey) {
  Obj o({"a", "", "b", "a", ""});
  EXPECT_EQ(o.find("a"), 0);
  EXPECT_EQ(o.find(""), 1);
}

TEST(LookupKey, SortedObjectWithAdjacentDuplicateFindsTheFirst) {
  auto keys = numbered(40);
  keys.insert(keys.begin() + 20, keys[20]);  // k20 twice in a row, at 20 and 21
  Obj o(keys);
  EXPECT_EQ(o.lookup("k20"), 20);
  EXPECT_EQ(*lookup_key_index(o.value(), "k20"), 20u);
}

TEST(LookupKey, UnsortedLargeObjectFallsBackToTheScan) {
  // Keys in reverse order: the binary search misses most of them.
  auto keys = numbered(40);
  std::vector<std::string> rev(keys.rbegin(), keys.rend());
  Obj o(rev);
  for (size_t i = 0; i < rev.size(); ++i) EXPECT_EQ(o.lookup(rev[i]), static_cast<int64_t>(i)) << rev[i];
  EXPECT_EQ(o.lookup("absent"), -1);
  EXPECT_EQ(o.lookup(""), -1);
}

TEST(LookupKey, LargeUnsortedDuplicateIsTheCopyTheSearchLandsOn) {
  // 40 ascending keys; a copy of the middle key (the first probe) is placed
  // at the front. The search lands on the sorted copy, the scan would find
  // the front one.
  auto keys = numbered(40);
  const std::string mid = keys[20];
  keys.insert(keys.begin(), mid);
  Obj o(keys);
  const int64_t hit = o.lookup(mid);
  EXPECT_EQ(hit, 21);
  // An object just below the threshold is only scanned: the front copy wins.
  auto small = numbered(30);
  small.insert(small.begin(), small[15]);
  Obj s(small);
  EXPECT_EQ(s.find(small[0]), 0);
}

TEST(LookupKey, ThresholdDecidesBetweenScanAndSearch) {
  // With 31 entries the scan decides; with 32 the search runs first. Here
  // both give the same answer; lookup_key_index agrees with object_find.
  for (size_t n : {31u, 32u}) {
    Obj o(numbered(n));
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(o.find(o.keys[i]), static_cast<int64_t>(i));
      EXPECT_EQ(*lookup_key_index(o.value(), o.keys[i]), i);
    }
  }
}

TEST(LookupKey, HasKey) {
  Obj o({"a"});
  o.entries[0].value = ArenaValue::null();
  EXPECT_TRUE(has_key(o.value(), "a"));
  EXPECT_FALSE(has_key(o.value(), "b"));
  EXPECT_FALSE(has_key(ArenaValue::null(), "a"));
  EXPECT_FALSE(has_key(ArenaValue::string("a"), "a"));
  EXPECT_FALSE(has_key(ArenaValue::array(nullptr, 0), "a"));
}

}  // namespace
}  // namespace keldra
