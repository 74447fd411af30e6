// Randomised round trip: generate a value, write it, read it back, compare.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "value/emit.h"
#include "value/equality.h"
#include "value/json_bridge.h"
#include "value/parser.h"

namespace keldra {
namespace {

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  OwnedValue value(int depth) {
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0: return OwnedValue::null();
      case 1: return OwnedValue::boolean(pick(2) == 1);
      case 2: return OwnedValue::integer(integer());
      case 3: return OwnedValue::float64(finite_float());
      case 4:
      case 5: return OwnedValue::string(text());
      case 6: {
        OwnedArray items;
        for (size_t n = pick(6); n > 0; --n) items.push_back(value(depth - 1));
        return OwnedValue::array(std::move(items));
      }
      default: {
        OwnedObject entries;
        for (size_t n = pick(6); n > 0; --n) {
          // Short keys so that duplicates occur.
          std::string key = pick(3) == 0 ? text() : std::string(1, static_cast<char>('a' + pick(4)));
          entries.push_back(OwnedEntry{std::move(key), value(depth - 1)});
        }
        return OwnedValue::object(std::move(entries));
      }
    }
  }

 private:
  size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

  int64_t integer() {
    switch (pick(4)) {
      case 0: return static_cast<int64_t>(pick(100)) - 50;
      case 1: return static_cast<int64_t>(rng_());
      case 2: return pick(2) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
      default: return static_cast<int64_t>(rng_() >> pick(64));
    }
  }

  double finite_float() {
    for (;;) {
      double d;
      switch (pick(4)) {
        case 0: d = std::bit_cast<double>(rng_()); break;
        case 1: d = static_cast<double>(static_cast<int64_t>(rng_() >> pick(64))); break;
        case 2: d = static_cast<double>(pick(2000)) / 8.0 - 100.0; break;
        default: d = pick(2) ? -0.0 : 1e16; break;
      }
      if (std::isfinite(d)) return d;
    }
  }

  std::string text() {
    static const char* const pieces[] = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                         "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "long run of clean text "};
    std::string s;
    for (size_t n = pick(8); n > 0; --n) s += pieces[pick(std::size(pieces))];
    if (pick(10) == 0) s += std::string(40 + pick(80), 'x');  // crosses the block scan
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(JsonRoundTrip, RandomValues) {
  Generator gen(20240611);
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

}  // namespace
}  // namespace keldra
