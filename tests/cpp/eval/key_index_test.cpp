// The key index of wide objects against the scan it replaces: over random
// objects whose keys recur (eval/random_keys.h), every lookup finds the
// entry it finds without the index, before a lazy index is built, after,
// and with an index built as the object is made; and objects marked as
// sorted answer as a scan would.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "eval/random_keys.h"
#include "rules/arena/value/lookup.h"
#include "rules/parsed_data.h"
#include "value/key_index.h"
#include "value/parser.h"

namespace keldra {
namespace {

using keytest::RandomObject;

// The position of the entry a lookup found, or -1.
int64_t position(const ArenaValue* v) { return v == nullptr ? -1 : v->as_number().int_value(); }

// The same entries without their index: the lookups scan.
ArenaValue unindexed(const ArenaValue& object) {
  return ArenaValue::object(object.object_data(), object.object_size());
}

void expect_lookups_agree(const ArenaValue& object, const std::vector<std::string>& probes, const char* how) {
  const ArenaValue plain = unindexed(object);
  for (const std::string& k : probes) {
    ASSERT_EQ(position(lookup_key(object, k)), position(lookup_key(plain, k))) << how << ": key " << k;
    const std::optional<size_t> at = lookup_key_index(object, k);
    ASSERT_EQ(at ? static_cast<int64_t>(*at) : -1, position(lookup_key(plain, k))) << how << ": key " << k;
  }
}

TEST(KeyIndex, LookupsFindWhatTheScanFindsOverRandomObjects) {
  for (uint64_t seed = 1; seed <= 200; ++seed) {
    RandomObject random(seed, seed % 3 == 0);
    const std::string text = random.text();
    const std::vector<std::string> probes = random.probes();
    // Lazy: the scans before the build, the index after.
    Arena arena;
    auto lazy = parse_json_arena(text, arena);
    ASSERT_TRUE(lazy.has_value() && lazy->object_has_key_index());
    expect_lookups_agree(*lazy, probes, "lazy");
    // Built by now, and knowing whether a key repeats (its answers before
    // the search are those of an object without repeats).
    const KeyIndex* index = key_index_header(lazy->object_data()).index;
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->repeats != 0, std::set<std::string>(random.keys.begin(), random.keys.end()).size() < random.keys.size());
    expect_lookups_agree(*lazy, probes, "lazy, again");
    // Eager: a data handle's, read from the text and copied.
    auto handle = parsed_data_from_text(text);
    ASSERT_TRUE(handle.has_value());
    expect_lookups_agree((*handle)->value, probes, "eager");
    auto copied = parsed_data_copied(*lazy, 0);
    ASSERT_TRUE(copied.has_value());
    expect_lookups_agree((*copied)->value, probes, "copied");
  }
}

// An object whose keys are sorted and unique (a host value's) answers a
// miss of the search without a scan: the same answers.
TEST(KeyIndex, ASortedObjectAnswersAMissWithoutAScan) {
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    RandomObject random(seed);
    std::vector<std::string> keys = random.keys;
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<ObjectEntry> entries;
    for (size_t i = 0; i < keys.size(); ++i)
      entries.emplace_back(keys[i], ArenaValue::integer(static_cast<int64_t>(i)));
    const ArenaValue sorted = ArenaValue::sorted_object(entries.data(), entries.size());
    const ArenaValue plain = ArenaValue::object(entries.data(), entries.size());
    for (const std::string& k : random.probes()) {
      ASSERT_EQ(position(lookup_key(sorted, k)), position(lookup_key(plain, k))) << k;
      ASSERT_EQ(position(object_find(sorted, k)), position(object_find(plain, k))) << k;
    }
  }
}

// The first position of every key, by a map.
std::unordered_map<std::string, size_t> first_positions(const std::vector<std::string>& keys) {
  std::unordered_map<std::string, size_t> first;
  for (size_t i = 0; i < keys.size(); ++i) first.emplace(keys[i], i);
  return first;
}

// Entries with their header in front, in `arena`, keys borrowed from `keys`.
const ObjectEntry* entries_of(const std::vector<std::string>& keys, Arena& arena) {
  ObjectEntry* entries = alloc_key_indexed_entries(arena, keys.size(), KeyIndexing::Eager);
  for (size_t i = 0; i < keys.size(); ++i)
    entries[i] = ObjectEntry(keys[i], ArenaValue::integer(static_cast<int64_t>(i)));
  return entries;
}

// Enough keys that slots and hash bits collide many times over: distinct
// keys whose tags agree meet in the table.
TEST(KeyIndex, AWideTableFindsTheFirstOfEveryKey) {
  std::mt19937_64 rng(99);
  std::vector<std::string> keys;
  for (size_t i = 0; i < (size_t{1} << 18); ++i) keys.push_back(std::to_string(rng() % 400000));
  const std::unordered_map<std::string, size_t> first = first_positions(keys);
  Arena arena;
  const ObjectEntry* entries = entries_of(keys, arena);
  build_key_index(arena, entries, keys.size());
  const KeyIndex* index = key_index_header(entries).index;
  ASSERT_NE(index, nullptr);
  for (uint64_t k = 0; k < 400000; ++k) {
    const std::string key = std::to_string(k);
    const auto it = first.find(key);
    ASSERT_EQ(key_index_find(*index, entries, keys.size(), key), it == first.end() ? keys.size() : it->second) << key;
  }
}

// A build that runs out of probes records nothing; the lookups scan.
TEST(KeyIndex, ABuildThatGivesUpLeavesTheScan) {
  RandomObject random(5);
  Arena arena;
  const ObjectEntry* entries = entries_of(random.keys, arena);
  const size_t n = random.keys.size();
  std::vector<char> memory(key_index_bytes(n) + 8);
  void* aligned = memory.data() + (8 - reinterpret_cast<uintptr_t>(memory.data()) % 8) % 8;
  EXPECT_FALSE(build_key_index_at(aligned, entries, n, 0));
  EXPECT_EQ(key_index_header(entries).index, nullptr);
  expect_lookups_agree(ArenaValue::key_indexed_object(entries, n), random.probes(), "given up");
}

TEST(KeyIndex, ALazyIndexWaitsForItsScans) {
  std::string text = "{";
  for (size_t i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text.back() = '}';
  Arena arena;
  const ArenaValue object = parse_json_arena(text, arena).value();
  const KeyIndexHeader& header = key_index_header(object.object_data());
  EXPECT_EQ(header.arena, &arena);
  for (uint64_t i = 0; i < kKeyIndexLazyScans; ++i) {
    EXPECT_EQ(header.index, nullptr) << i;
    EXPECT_EQ(lookup_key(object, "absent"), nullptr);  // a miss of the search and a whole scan
  }
  EXPECT_NE(header.index, nullptr);
  EXPECT_EQ(header.arena, nullptr);
  EXPECT_EQ(position(lookup_key(object, "k7")), 7);
  EXPECT_EQ(lookup_key(object, "absent"), nullptr);
}

// Keys of 1,000 bytes take a build 15 units of work each besides their
// entry: the scans before a lazy build do four times that much, whether
// they read entries of other lengths (a short key) or compare keys of
// their own length whole (a long one).
TEST(KeyIndex, ALazyIndexOfLongKeysWaitsForScansThatDidAsMuch) {
  constexpr size_t kKeys = 100;
  constexpr size_t kKeyBytes = 1000;
  std::string text = "{";
  for (size_t i = 0; i < kKeys; ++i) {
    const std::string number = std::to_string(i);
    text.append("\"").append(kKeyBytes - number.size(), 'k').append(number).append("\":").append(number).append(",");
  }
  text.back() = '}';
  constexpr uint64_t kBuild = kKeys + kKeys * (kKeyBytes / kKeyIndexBytesPerUnit);
  const struct {
    std::string probe;
    uint64_t units;  // a lookup's scan
  } cases[] = {
      {"absent", kKeys},
      {std::string(kKeyBytes, 'x'), kKeys + kKeys * kKeyBytes / kKeyIndexBytesPerUnit},
  };
  for (const auto& c : cases) {
    Arena arena;
    auto parsed = parse_json_arena(text, arena);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(parsed->object_has_key_index());
    const ArenaValue object = *parsed;
    const KeyIndexHeader& header = key_index_header(object.object_data());
    const uint64_t lookups = (kKeyIndexLazyScans * kBuild + c.units - 1) / c.units;
    const uint64_t hashed = key_index_hashed_bytes();
    for (uint64_t i = 0; i < lookups; ++i) {
      EXPECT_EQ(header.index, nullptr) << c.probe.size() << " " << i;
      EXPECT_EQ(lookup_key(object, c.probe), nullptr);
    }
    EXPECT_NE(header.index, nullptr) << c.probe.size();
    EXPECT_EQ(key_index_hashed_bytes() - hashed, kKeys * kKeyBytes) << c.probe.size();
    EXPECT_EQ(position(lookup_key(object, std::string(kKeyBytes - 2, 'k') + "42")), 42);
  }
}

TEST(KeyIndex, OnlyWideObjectsHaveOne) {
  for (size_t n : {kKeyIndexMin - 1, kKeyIndexMin}) {
    std::string text = "{";
    for (size_t i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    auto handle = parsed_data_from_text(text);
    ASSERT_TRUE(handle.has_value());
    const ArenaValue& v = (*handle)->value;
    EXPECT_EQ(v.object_has_key_index(), n >= kKeyIndexMin) << n;
    if (v.object_has_key_index()) {
      EXPECT_NE(key_index_header(v.object_data()).index, nullptr);
      EXPECT_EQ(key_index_header(v.object_data()).arena, nullptr);  // read-only from now on
    }
  }
}

}  // namespace
}  // namespace keldra
