#include "value/written_size.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "heap_count.h"
#include "small_stack.h"
#include "value/emit.h"
#include "value/json_bridge.h"

namespace keldra {
namespace {

// Random values whose containers take their parts from the values made
// before them, so that parts recur (as in an arena after a `reduce`), with
// repeated and unsorted keys, escapes, long strings, every kind of number and
// the kinds of the system's own.
class ValueMaker {
 public:
  ValueMaker(uint32_t seed, Arena& arena) : rng_(seed), arena_(arena) {}

  ArenaValue make(int levels) {
    pool_.clear();
    for (int i = 0; i < 6; ++i) pool_.push_back(scalar());
    ArenaValue v;
    for (int level = 0; level < levels; ++level) {
      const size_t made = 1 + pick(3);
      for (size_t i = 0; i < made; ++i) pool_.push_back(v = container());
    }
    return v;
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string_view text() {
    static const char* const kTexts[] = {"", "a", "b", "ab", "\"q\"", "tab\there", "\x01\x1f", "\xc3\xa9t\xc3\xa9", "\\"};
    if (pick(8) == 0) {
      std::string s(256 + pick(300), 'x');
      for (size_t i = 0; i < s.size(); i += 1 + pick(40)) s[i] = "\"\n\\\x02"[pick(4)];
      return arena_.copy_text(s);
    }
    return kTexts[pick(std::size(kTexts))];
  }

  ArenaValue scalar() {
    static const double kFloats[] = {0.5, -0.0, 1e16, 1e15, 1e-7, 3.0, 1.2345678901234567e-308,
                                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    switch (pick(9)) {
      case 0: return ArenaValue::null();
      case 1: return ArenaValue::boolean(pick(2) == 0);
      case 2: return ArenaValue::integer(static_cast<int64_t>(pick(1000)) - 500);
      case 3: {
        static const int64_t kEdges[] = {9, 10, -10, 99, 100, 999999999999, 1000000000000, 999999999999999999,
                                         1000000000000000000, std::numeric_limits<int64_t>::max(),
                                         std::numeric_limits<int64_t>::min()};
        return ArenaValue::integer(kEdges[pick(std::size(kEdges))]);
      }
      case 4: return ArenaValue::float64(kFloats[pick(std::size(kFloats))]);
      case 5: return ArenaValue::datetime(DateTimeValue{1, 120, 19000 + static_cast<int32_t>(pick(100)), 3723, 0});
      case 6: return ArenaValue::duration(Duration{static_cast<int64_t>(pick(200000)) - 100000, 0});
      case 7: return tensor();
      default: return ArenaValue::string(text());
    }
  }

  ArenaValue tensor() {
    const uint64_t rank = pick(3);
    uint64_t* shape = arena_.alloc_array<uint64_t>(rank == 0 ? 1 : rank);
    uint64_t count = 1;
    for (uint64_t i = 0; i < rank; ++i) count *= (shape[i] = pick(4));
    const uint64_t bytes = count * 2;
    uint8_t* data = arena_.alloc_array<uint8_t>(bytes == 0 ? 1 : bytes);
    for (uint64_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(pick(256));
    auto* view = arena_.make<TensorView>(TensorView{shape, rank, data, bytes, DType::I16});
    return ArenaValue::tensor(view);
  }

  // Mostly one of the latest values, so that the value nests deeper.
  ArenaValue part() { return pick(5) == 0 ? scalar() : pool_[pool_.size() - 1 - pick(std::min<size_t>(pool_.size(), 4))]; }

  ArenaValue container() {
    const size_t n = pick(6);
    if (pick(2) == 0) {
      ArenaValue* items = arena_.alloc_array<ArenaValue>(n == 0 ? 1 : n);
      for (size_t i = 0; i < n; ++i) items[i] = part();
      return ArenaValue::array(items, n);
    }
    static const char* const kKeys[] = {"k", "a", "b", "", "\xc3\xa9", "a\"", "B"};
    ObjectEntry* entries = arena_.alloc_array<ObjectEntry>(n == 0 ? 1 : n);
    const bool sorted = pick(3) == 0;  // keys that need no sorting: a, b, c, ...
    for (size_t i = 0; i < n; ++i) {
      const std::string_view key =
          sorted ? arena_.copy_text(std::string(1, static_cast<char>('a' + i))) : kKeys[pick(std::size(kKeys))];
      entries[i] = ObjectEntry(key, part());
    }
    return ArenaValue::object(entries, n);
  }

  std::mt19937 rng_;
  Arena& arena_;
  std::vector<ArenaValue> pool_;
};

// The converted form's size, counted on the JsonValue itself.
WrittenSize converted_size(const JsonValue& v) {
  WrittenSize size{0, 1, 0};
  auto add = [&](const WrittenSize& child) {
    size.bytes += child.bytes;
    size.values += child.values;
    size.nesting = std::max(size.nesting, child.nesting + 1);
  };
  switch (v.kind()) {
    case JsonValue::Kind::String: size.bytes = v.as_string().size(); break;
    case JsonValue::Kind::Array:
      size.nesting = 1;
      for (const JsonValue& e : v.as_array()) add(converted_size(e));
      break;
    case JsonValue::Kind::Object:
      size.nesting = 1;
      for (const JsonMember& m : v.as_object()) {
        size.bytes += m.key.size();
        add(converted_size(m.value));
      }
      break;
    default: break;
  }
  return size;
}

void expect_verdicts(const ArenaValue& v, WrittenForm form, const WrittenSize& size) {
  EXPECT_EQ(check_written_size(v, form, {size.bytes, size.values, size.nesting}), SizeVerdict::Within);
  if (size.bytes > 0) {
    EXPECT_EQ(check_written_size(v, form, {size.bytes - 1, size.values, size.nesting}), SizeVerdict::TooLong);
  }
  EXPECT_EQ(check_written_size(v, form, {size.bytes - 1, size.values - 1, size.nesting}), SizeVerdict::TooMany);
  if (size.nesting > 0) {
    EXPECT_EQ(check_written_size(v, form, {0, 0, size.nesting - 1}), SizeVerdict::TooDeep);
  }
}

// Every form's measure against the writer or converter that makes it, over
// values small enough to write out whole and large enough (some thousands of
// containers met along their paths) to take the memoised walk.
TEST(WrittenSize, MeasuresWhatTheWritersAndConvertersMake) {
  int large = 0;  // values that take the memoised walk (over 65536 containers met)
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Arena arena;
    ValueMaker maker(seed, arena);
    const ArenaValue v = maker.make(1 + static_cast<int>(seed % 16));
    // Written out whole below: values of too many leaves are left out.
    if (exact_written_size(v, WrittenForm::Text).size.values > 1200000) continue;

    std::string text;
    ASSERT_TRUE(write_json(v, text));
    const ExactSize as_text = exact_written_size(v, WrittenForm::Text);
    ASSERT_FALSE(as_text.stack_exhausted);
    EXPECT_EQ(as_text.size.bytes, text.size()) << seed;
    expect_verdicts(v, WrittenForm::Text, as_text.size);
    if (as_text.size.values > 200000) ++large;

    const JsonValue converted = arena_to_json_value(v);
    const WrittenSize want = converted_size(converted);
    const WrittenSize got = exact_written_size(v, WrittenForm::Converted).size;
    EXPECT_EQ(got.bytes, want.bytes) << seed;
    EXPECT_EQ(got.values, want.values) << seed;
    EXPECT_EQ(got.nesting, want.nesting) << seed;
    expect_verdicts(v, WrittenForm::Converted, got);

    const std::string tagged = json_value_text(arena_to_json_value_tagged(v));
    std::string written;
    ASSERT_TRUE(write_tagged_json(v, written));
    EXPECT_EQ(written, tagged) << seed;
    const WrittenSize tagged_size = exact_written_size(v, WrittenForm::Tagged).size;
    EXPECT_EQ(tagged_size.bytes, tagged.size()) << seed;
    expect_verdicts(v, WrittenForm::Tagged, tagged_size);

    // Appended after what the string holds.
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, text.size() / 2, text.size(), text.size() + 3}) {
      std::string head = "<";
      std::string tail = "<";
      ASSERT_TRUE(write_json_end(v, n, false, head));
      ASSERT_TRUE(write_json_end(v, n, true, tail));
      const size_t k = std::min(n, text.size());
      EXPECT_EQ(std::string_view(head).substr(1), std::string_view(text).substr(0, k)) << seed << " " << n;
      EXPECT_EQ(std::string_view(tail).substr(1), std::string_view(text).substr(text.size() - k)) << seed << " " << n;
    }
  }
  EXPECT_GE(large, 2);
}

// [[[0,0],[0,0]],...]: k arrays, each holding the one before twice.
ArenaValue doubled(Arena& arena, int k, ArenaValue leaf = ArenaValue::integer(0)) {
  ArenaValue v = leaf;
  for (int i = 0; i < k; ++i) {
    ArenaValue* items = arena.alloc_array<ArenaValue>(2);
    items[0] = items[1] = v;
    v = ArenaValue::array(items, 2);
  }
  return v;
}

// A value of k distinct arrays stands for 2^k leaves: measured from its k
// arrays, with sums that stop at the largest count.
TEST(WrittenSize, SharedPartsAreMeasuredOnce) {
  Arena arena;
  const ArenaValue v = doubled(arena, 60);
  const WrittenSize text = exact_written_size(v, WrittenForm::Text).size;
  EXPECT_EQ(text.bytes, (uint64_t{4} << 60) - 3);
  EXPECT_EQ(text.values, (uint64_t{2} << 60) - 1);
  EXPECT_EQ(text.nesting, 60u);
  EXPECT_EQ(exact_written_size(v, WrittenForm::Converted).size.bytes, 0u);
  EXPECT_EQ(check_written_size(v, WrittenForm::Text, {.bytes = 268435456}), SizeVerdict::TooLong);
  EXPECT_EQ(check_written_size(v, WrittenForm::Converted, {268435456, 1000000, 128}), SizeVerdict::TooMany);

  // Past the walk that keeps no table: measured as the writers write it.
  const ArenaValue written = doubled(arena, 18);
  std::string written_text;
  ASSERT_TRUE(write_json(written, written_text));
  EXPECT_EQ(exact_written_size(written, WrittenForm::Text).size.bytes, written_text.size());
  EXPECT_EQ(exact_written_size(written, WrittenForm::Tagged).size.bytes, written_text.size());
  EXPECT_EQ(exact_written_size(written, WrittenForm::Converted).size.values, (uint64_t{2} << 18) - 1);

  const ArenaValue huge = doubled(arena, 1000);
  EXPECT_EQ(exact_written_size(huge, WrittenForm::Tagged).size.bytes, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(check_written_size(huge, WrittenForm::Converted, {268435456, 1000000, 128}), SizeVerdict::TooDeep);
  std::string head;
  std::string tail;
  ASSERT_TRUE(write_json_end(huge, 40, false, head));
  ASSERT_TRUE(write_json_end(huge, 40, true, tail));
  EXPECT_EQ(head, std::string(40, '['));
  EXPECT_EQ(tail, std::string(40, ']'));
  head.clear();
  tail.clear();
  ASSERT_TRUE(write_json_end(v, 70, false, head));
  ASSERT_TRUE(write_json_end(v, 70, true, tail));
  EXPECT_EQ(head, std::string(60, '[') + "0,0],[0,0]");
  EXPECT_EQ(tail, "[0,0],[0,0" + std::string(60, ']'));

  // A long string held many times is scanned once; its escapes count.
  std::string s(1000, 'a');
  s[10] = '\n';
  s[20] = '\x01';
  std::vector<ArenaValue> items(3000, ArenaValue::string(arena.copy_text(s)));
  const ArenaValue many = ArenaValue::array(items.data(), items.size());
  EXPECT_EQ(exact_written_size(many, WrittenForm::Text).size.bytes, 3000 * (1000 + 2 + 1 + 5) + 2999 + 2);
  EXPECT_EQ(exact_written_size(many, WrittenForm::Converted).size.bytes, 3000u * 1000);
}

ArenaValue array_of(Arena& arena, std::initializer_list<ArenaValue> items) {
  ArenaValue* run = arena.alloc_array<ArenaValue>(items.size());
  std::copy(items.begin(), items.end(), run);
  return ArenaValue::array(run, items.size());
}

// A part that passes every count stays at the largest count wherever it
// stands among its siblings, in every form, and is refused.
TEST(WrittenSize, APartAtTheLargestCountKeepsItsContainerThere) {
  Arena arena;
  const ArenaValue huge = doubled(arena, 70, ArenaValue::null());
  ObjectEntry* entries = arena.alloc_array<ObjectEntry>(2);
  entries[0] = ObjectEntry("a", huge);
  entries[1] = ObjectEntry("b", ArenaValue::integer(1));
  const struct {
    const char* name;
    ArenaValue value;
  } cases[] = {
      {"[huge, null]", array_of(arena, {huge, ArenaValue::null()})},
      {"[huge, \"s\"]", array_of(arena, {huge, ArenaValue::string("s")})},
      {"{\"a\": huge, \"b\": 1}", ArenaValue::object(entries, 2)},
      {"[null, huge]", array_of(arena, {ArenaValue::null(), huge})},
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (const auto& c : cases) {
    for (const WrittenForm form : {WrittenForm::Text, WrittenForm::Converted, WrittenForm::Tagged}) {
      const WrittenSize size = exact_written_size(c.value, form).size;
      EXPECT_EQ(size.values, kMax) << c.name;
      // The converted form counts only the bytes of strings and keys.
      if (form != WrittenForm::Converted) {
        EXPECT_EQ(size.bytes, kMax) << c.name;
      }
      EXPECT_EQ(size.nesting, 71u) << c.name;
    }
    EXPECT_EQ(check_written_size(c.value, WrittenForm::Text, {.bytes = 268435456}), SizeVerdict::TooLong) << c.name;
    EXPECT_EQ(check_written_size(c.value, WrittenForm::Tagged, {.bytes = 268435456}), SizeVerdict::TooLong) << c.name;
    EXPECT_EQ(check_written_size(c.value, WrittenForm::Converted, {268435456, 1000000, 128}), SizeVerdict::TooMany)
        << c.name;
  }
}

template <class T>
T* arena_copy(Arena& arena, const std::vector<T>& items) {
  T* run = arena.alloc_array<T>(items.size());
  std::copy(items.begin(), items.end(), run);
  return run;
}

// Values whose parts recur in other places than a doubling does: a
// measurement takes at most three times the work of the distinct parts
// (their elements, and the bytes of their long texts, 64 bytes counted as
// one element), however often they recur, and still measures what the
// writer would write.
TEST(WrittenSize, MeasuringTakesTheWorkOfTheDistinctPartsOnce) {
  Arena arena;
  constexpr uint64_t kCopies = 64;
  constexpr uint64_t kParts = 256;
  constexpr uint64_t kKeyBytes = uint64_t{4} << 20;
  auto array = [&](const std::vector<ArenaValue>& items) {
    return ArenaValue::array(arena_copy(arena, items), items.size());
  };
  // kCopies copies of one array of kParts distinct texts of 16 KB.
  std::vector<ArenaValue> texts;
  for (uint64_t i = 0; i < kParts; ++i)
    texts.push_back(ArenaValue::string(arena.copy_text(std::string(16384, static_cast<char>('a' + i % 26)))));
  const ArenaValue shared_texts = array(std::vector<ArenaValue>(kCopies, array(texts)));
  // kCopies copies of one array of kParts distinct arrays of 1024 digits.
  std::vector<ArenaValue> wide;
  for (uint64_t i = 0; i < kParts; ++i)
    wide.push_back(array(std::vector<ArenaValue>(1024, ArenaValue::integer(static_cast<int64_t>(i % 10)))));
  const ArenaValue shared_arrays = array(std::vector<ArenaValue>(kCopies, array(wide)));
  // kCopies distinct objects of one member, all with one key of 4 MB.
  const std::string_view key = arena.copy_text(std::string(kKeyBytes, 'k'));
  std::vector<ArenaValue> objects;
  for (uint64_t i = 0; i < kCopies; ++i)
    objects.push_back(ArenaValue::object(
        arena_copy(arena, std::vector<ObjectEntry>{ObjectEntry(key, ArenaValue::integer(static_cast<int64_t>(i % 10)))}),
        1));
  const ArenaValue shared_key = array(objects);
  // kCopies distinct objects of two members, as a template makes them: the
  // same two keys of 4 MB that differ in their last byte, in byte order and
  // in the other order.
  std::string first_text(kKeyBytes, 'k');
  std::string second_text = first_text;
  second_text.back() = 'l';
  const std::string_view first = arena.copy_text(first_text);
  const std::string_view second = arena.copy_text(second_text);
  auto two_keys = [&](std::string_view a, std::string_view b) {
    std::vector<ArenaValue> made;
    for (uint64_t i = 0; i < kCopies; ++i)
      made.push_back(ArenaValue::object(
          arena_copy(arena, std::vector<ObjectEntry>{ObjectEntry(a, ArenaValue::integer(static_cast<int64_t>(i % 10))),
                                                     ObjectEntry(b, ArenaValue::integer(1))}),
          2));
    return array(made);
  };
  const ArenaValue ascending_keys = two_keys(first, second);
  const ArenaValue descending_keys = two_keys(second, first);

  auto units = [](const MeasureWork& w) { return w.elements + w.bytes / 64; };
  const struct {
    const char* name;
    ArenaValue value;
    MeasureWork distinct;  // the elements of the distinct containers, the bytes of the distinct long texts
    uint64_t text_bytes;   // of the written text
  } cases[] = {
      {"texts", shared_texts, {kCopies + kParts, kParts * 16384}, kCopies * (kParts * 16387 + 1) + kCopies + 1},
      {"arrays", shared_arrays, {kCopies + kParts + kParts * 1024, 0},
       kCopies * (kParts * 2050 + 1) + kCopies + 1},
      {"key", shared_key, {kCopies * 2, kKeyBytes}, kCopies * (kKeyBytes + 6) + kCopies + 1},
      {"ascending keys", ascending_keys, {kCopies * 3, 2 * kKeyBytes}, kCopies * (2 * kKeyBytes + 11) + kCopies + 1},
      {"descending keys", descending_keys, {kCopies * 3, 2 * kKeyBytes}, kCopies * (2 * kKeyBytes + 11) + kCopies + 1},
  };
  for (const auto& c : cases) {
    for (const WrittenForm form : {WrittenForm::Text, WrittenForm::Converted, WrittenForm::Tagged}) {
      MeasureWork work;
      const ExactSize size = exact_written_size(c.value, form, &work);
      EXPECT_LE(units(work), 3 * units(c.distinct)) << c.name << " " << static_cast<int>(form);
      if (form == WrittenForm::Text) {
        EXPECT_EQ(size.size.bytes, c.text_bytes) << c.name;
      }
    }
  }
}

// Objects whose keys are long texts that share most of their bytes: a few
// storages met again and again (as a template's keys are), texts equal to
// one another in other storages, keys that are prefixes of others in the
// same storage, and repeated keys. The sorted forms' sizes (which keep one
// of each key, in byte order) are those of what the converter and the
// tagged writer make, and the bytes the walk compares stay within those of
// the distinct pairs of keys (and the allowance before the memo), however
// many objects hold them.
TEST(WrittenSize, LongKeysSharingTheirBytesSortAsTheConverterSortsThem) {
  constexpr size_t kTexts = 8;
  constexpr size_t kKeys = 3 * kTexts;
  constexpr size_t kLongest = 4096;
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    Arena arena;
    // Texts of one byte, some with another byte near their end; each in two
    // storages, and a prefix of it in the first one.
    std::vector<std::string_view> keys;
    for (size_t i = 0; i < kTexts; ++i) {
      std::string text(kLongest - pick(3072), 'k');
      if (pick(2) == 0) text[text.size() - 1 - pick(3)] = static_cast<char>('a' + pick(20));
      const std::string_view stored = arena.copy_text(text);
      keys.push_back(stored);
      keys.push_back(arena.copy_text(text));
      keys.push_back(stored.substr(0, stored.size() - 1 - pick(200)));
    }
    const size_t objects = 2000 + pick(3000);
    std::vector<ArenaValue> items;
    for (size_t o = 0; o < objects; ++o) {
      const size_t n = 1 + pick(6);
      std::vector<ObjectEntry> entries;
      for (size_t i = 0; i < n; ++i)
        entries.emplace_back(keys[pick(kKeys)], ArenaValue::integer(static_cast<int64_t>(pick(100))));
      items.push_back(ArenaValue::object(arena_copy(arena, entries), n));
    }
    const ArenaValue v = ArenaValue::array(arena_copy(arena, items), items.size());

    MeasureWork work;
    const WrittenSize converted = exact_written_size(v, WrittenForm::Converted, &work).size;
    const WrittenSize want = converted_size(arena_to_json_value(v));
    EXPECT_EQ(converted.bytes, want.bytes) << seed;
    EXPECT_EQ(converted.values, want.values) << seed;
    EXPECT_EQ(converted.nesting, want.nesting) << seed;
    EXPECT_LE(work.bytes, kKeys * (kKeys - 1) / 2 * kLongest + (uint64_t{4} << 20)) << seed;
    expect_verdicts(v, WrittenForm::Converted, converted);

    std::string tagged;
    ASSERT_TRUE(write_tagged_json(v, tagged));
    EXPECT_EQ(tagged, json_value_text(arena_to_json_value_tagged(v))) << seed;
    EXPECT_EQ(exact_written_size(v, WrittenForm::Tagged).size.bytes, tagged.size()) << seed;
  }
}

// Objects of up to 40 entries over a few keys (so most keys repeat), met
// many times in a value, and views of one object's entries with fewer of
// them: the sorted forms keep the same entries whether an object's order is
// found afresh or taken from the first time (the converter, the tagged
// writer) and equal what the text makes when it is read back as a JsonValue
// (which keeps the last of repeated keys).
TEST(WrittenSize, ObjectsMetAgainKeepTheEntriesTheirTextKeeps) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    Arena arena;
    static const char* const kKeys[] = {"a", "b", "c", "", "ab", "\n"};
    std::vector<ArenaValue> pool = {ArenaValue::integer(1), ArenaValue::string("s")};
    for (int i = 0; i < 60; ++i) {
      const ArenaValue& from = pool[pool.size() - 1 - pick(std::min<size_t>(pool.size(), 6))];
      if (pick(4) == 0 && from.is_object() && from.object_size() > 1) {
        pool.push_back(ArenaValue::object(from.object_data(), 1 + pick(from.object_size() - 1)));
        continue;
      }
      const size_t n = pick(3) == 0 ? 16 + pick(25) : pick(6);
      std::vector<ObjectEntry> entries;
      for (size_t e = 0; e < n; ++e) {
        const ArenaValue& value = pick(3) == 0 ? ArenaValue::integer(static_cast<int64_t>(e)) : pool[pick(pool.size())];
        entries.emplace_back(kKeys[pick(std::size(kKeys))], value);
      }
      if (pick(2) == 0) {
        pool.push_back(ArenaValue::object(arena_copy(arena, entries), n));
      } else {
        std::vector<ArenaValue> items(1 + pick(4), pool[pick(pool.size())]);
        items.push_back(ArenaValue::object(arena_copy(arena, entries), n));
        pool.push_back(ArenaValue::array(arena_copy(arena, items), items.size()));
      }
    }
    const ArenaValue v = pool.back();
    if (exact_written_size(v, WrittenForm::Text).size.bytes > (4u << 20)) continue;  // written out whole below
    std::string text;
    ASSERT_TRUE(write_json(v, text));
    const std::string want = json_value_text(parse_json_value(text).value());
    EXPECT_EQ(json_value_text(arena_to_json_value(v)), want) << seed;
    std::string tagged;
    ASSERT_TRUE(write_tagged_json(v, tagged));
    EXPECT_EQ(tagged, want) << seed;
    EXPECT_EQ(exact_written_size(v, WrittenForm::Converted).size.bytes, converted_size(arena_to_json_value(v)).bytes);
  }
}

// An object that holds a key twice, each time with the object before it:
// its value stands for 2^k objects, of which the sorted forms keep one
// chain of k. Converted or written in the tagged form it is walked along
// that chain, not along the 2^k objects its entries reach.
TEST(WrittenSize, ARepeatedKeysValuesAreNotWalked) {
  Arena arena;
  ArenaValue v = ArenaValue::integer(0);
  constexpr int kLevels = 24;
  for (int i = 0; i < kLevels; ++i) {
    ObjectEntry* entries = arena.alloc_array<ObjectEntry>(2);
    entries[0] = ObjectEntry("a", v);
    entries[1] = ObjectEntry("a", v);
    v = ArenaValue::object(entries, 2);
  }
  std::string want;
  for (int i = 0; i < kLevels; ++i) want += R"({"a":)";
  want.append("0").append(kLevels, '}');
  const uint64_t allocations = heaptest::heap_allocations_on_this_thread();
  EXPECT_EQ(json_value_text(arena_to_json_value(v)), want);
  std::string tagged;
  ASSERT_TRUE(write_tagged_json(v, tagged));
  EXPECT_EQ(tagged, want);
  if (heaptest::heap_counting_available()) {
    EXPECT_LT(heaptest::heap_allocations_on_this_thread() - allocations, 20u * kLevels);
  }
  EXPECT_EQ(exact_written_size(v, WrittenForm::Converted).size.values, static_cast<uint64_t>(kLevels) + 1);
  EXPECT_EQ(exact_written_size(v, WrittenForm::Text).size.values, (uint64_t{2} << kLevels) - 1);
}

TEST(WrittenSize, AStackTooSmallForTheNestingIsReported) {
  Arena arena;
  ArenaValue v = ArenaValue::null();
  for (int i = 0; i < 100000; ++i) v = ArenaValue::array(arena_cell(arena, v), 1);
  testing_stack::run_on_stack(testing_stack::kSmallStack, [&] {
    EXPECT_TRUE(exact_written_size(v, WrittenForm::Text).stack_exhausted);
    EXPECT_EQ(check_written_size(v, WrittenForm::Converted, {}), SizeVerdict::StackExhausted);
    std::string tail;
    EXPECT_FALSE(write_json_end(v, 200000, true, tail));
  });
}

}  // namespace
}  // namespace keldra
