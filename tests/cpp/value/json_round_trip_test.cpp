// Randomised round trip: generate a value, write it, read it back, compare.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "value/emit.h"
#include "value/equality.h"
#include "value/json_bridge.h"
#include "value/json_generator.h"
#include "value/key_index.h"
#include "value/parser.h"

namespace keldra {
namespace {

TEST(JsonRoundTrip, RandomValues) {
  JsonGenerator gen(20240611);
  for (int i = 0; i < 3000; ++i) {
    const OwnedValue original = gen.value(4);
    Arena arena;
    const ArenaValue view = owned_to_arena(original, arena);

    std::string text;
    ASSERT_TRUE(write_json(view, text));
    ASSERT_EQ(json_text(original), text);
    std::string through_sink;
    StringSink sink(through_sink);
    ASSERT_TRUE(value_fmt_json(view, sink));
    ASSERT_EQ(through_sink, text);

    auto back = parse_json_arena(text, arena);
    ASSERT_TRUE(back.has_value()) << text << "\n" << json_parse_error_text(back.error());
    ASSERT_TRUE(value_equals(*back, view)) << text;
    ASSERT_EQ(json_text(*back), text);

    // Across the JsonValue boundary and its own writer and reader.
    const JsonValue j = arena_to_json_value(view);
    auto j_back = parse_json_value(json_value_text(j));
    ASSERT_TRUE(j_back.has_value()) << json_value_text(j);
    ASSERT_EQ(*j_back, j) << json_value_text(j);
  }
}

// The bytes of the runs that a value's arrays and objects need.
size_t run_bytes(const ArenaValue& v) {
  size_t n = 0;
  if (v.is_array()) {
    n += v.array_size() * sizeof(ArenaValue);
    for (const ArenaValue& item : v.as_array()) n += run_bytes(item);
  } else if (v.is_object()) {
    const size_t entries = v.object_size();
    n += v.object_has_key_index() ? key_indexed_entries_bytes(entries) + key_index_bytes(entries)
                                  : entries * sizeof(ObjectEntry);
    for (const ObjectEntry& e : v.as_object()) n += run_bytes(e.value);
  }
  return n;
}

struct Regions {
  explicit Regions(size_t runs_bytes, size_t strings_bytes) : runs(runs_bytes / 8 + 1), strings(strings_bytes + 1) {}
  JsonRegions room(size_t runs_bytes, size_t strings_bytes) {
    return {reinterpret_cast<char*>(runs.data()), runs_bytes, strings.data(), strings_bytes};
  }
  std::vector<uint64_t> runs;
  std::vector<char> strings;
};

// The reading into regions gives the arena reading's value, in runs exactly
// as long as its arrays and objects need and in no more string bytes than
// the text, within the bounds; a byte less room in either region reports
// that the value did not fit, and what it needs all the same. One block of
// the two sizes together holds the value read from both its ends, and a
// byte less does not. Copied elsewhere and relocated, the value reads the
// same, with nothing left pointing into the regions it was read into.
TEST(JsonRoundTrip, RegionsHoldTheValueExactly) {
  JsonGenerator gen(7);
  for (int i = 0; i < 2000; ++i) {
    const std::string text = json_text(gen.value(4));
    Regions r(json_runs_bound(text.size()), text.size());
    RegionsFill fill;
    auto v = parse_json_regions(text, r.room(json_runs_bound(text.size()), text.size()), fill);
    ASSERT_TRUE(v.has_value() && fill.fit) << text;
    ASSERT_EQ(json_text(*v), text);
    ASSERT_EQ(fill.runs_used, run_bytes(*v)) << text;
    ASSERT_LE(fill.strings_used, text.size()) << text;

    RegionsFill exact;
    ASSERT_TRUE(parse_json_regions(text, r.room(fill.runs_used, fill.strings_used), exact).has_value());
    ASSERT_TRUE(exact.fit) << text;
    for (const auto& [runs, strings] : {std::pair{fill.runs_used - 1, fill.strings_used},
                                        std::pair{fill.runs_used, fill.strings_used - 1}}) {
      if (runs == SIZE_MAX || strings == SIZE_MAX) continue;
      RegionsFill less;
      ASSERT_TRUE(parse_json_regions(text, r.room(runs, strings), less).has_value());
      ASSERT_FALSE(less.fit) << text;
      ASSERT_EQ(less.runs_used, fill.runs_used) << text;
      ASSERT_EQ(less.strings_used, fill.strings_used) << text;
    }
    const size_t both = fill.runs_used + fill.strings_used;
    for (size_t bytes : {both, both - 1}) {
      if (bytes == SIZE_MAX) continue;
      RegionsFill shared;
      auto in_one = parse_json_shared(text, reinterpret_cast<char*>(r.runs.data()), bytes, shared);
      ASSERT_TRUE(in_one.has_value());
      ASSERT_EQ(shared.fit, bytes == both) << text;
      ASSERT_EQ(shared.runs_used, fill.runs_used) << text;
      ASSERT_EQ(shared.strings_used, fill.strings_used) << text;
      if (shared.fit) {
        ASSERT_EQ(json_text(*in_one), text);
      }
    }

    Regions moved(fill.runs_used, fill.strings_used);
    auto value = parse_json_regions(text, r.room(fill.runs_used, fill.strings_used), exact);
    ASSERT_TRUE(value.has_value());
    char* runs_to = reinterpret_cast<char*>(moved.runs.data());
    std::memcpy(runs_to, r.runs.data(), fill.runs_used);
    std::memcpy(moved.strings.data(), r.strings.data(), fill.strings_used);
    ArenaValue v2 = *value;
    relocate_json_value(v2, {r.runs.data(), fill.runs_used, runs_to},
                        {r.strings.data(), fill.strings_used, moved.strings.data()});
    std::memset(r.runs.data(), 0xA5, r.runs.size() * sizeof(uint64_t));
    std::memset(r.strings.data(), 0x5A, r.strings.size());
    ASSERT_EQ(json_text(v2), text);
  }
}

// Texts that need the most runs for their length stay within the bound;
// empty strings and keys take no string bytes.
TEST(JsonRoundTrip, RegionsBoundHoldsForTheDensestTexts) {
  auto repeat = [](std::string_view open, std::string_view item, std::string_view close, size_t n) {
    std::string s(open);
    for (size_t i = 0; i < n; ++i) s += std::string(i ? "," : "") + std::string(item);
    return s + std::string(close);
  };
  std::string nested = "0";
  for (int i = 0; i < 256; ++i) nested = "[" + nested + "]";
  std::string wide = "{";
  for (int i = 0; i < 300; ++i) wide.append(i ? ",\"" : "\"").append(1, static_cast<char>('a' + i % 26)).append("\":0");
  wide += "}";
  const std::string texts[] = {repeat("[", "0", "]", 1000),       repeat("[", "[0]", "]", 500),
                               repeat("[", "[]", "]", 500),       repeat("{", "\"\":0", "}", 500),
                               repeat("[", "{\"\":[0]}", "]", 300), repeat("[", "\"\"", "]", 500),
                               repeat("[", "\"\\n\"", "]", 500), nested,
                               wide,                              repeat("[", wide, "]", 3),
                               "[0]", "{\"a\":[]}"};
  for (const std::string& text : texts) {
    Regions r(json_runs_bound(text.size()), text.size());
    RegionsFill fill;
    auto v = parse_json_regions(text, r.room(json_runs_bound(text.size()), text.size()), fill);
    ASSERT_TRUE(v.has_value() && fill.fit) << text.substr(0, 40);
    EXPECT_EQ(json_text(*v), text);
    EXPECT_EQ(fill.runs_used, run_bytes(*v));
    if (text.find("\"\"") != std::string::npos) {
      EXPECT_EQ(fill.strings_used, 0u) << text.substr(0, 40);
    }
  }
}

}  // namespace
}  // namespace keldra
