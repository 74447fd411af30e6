// Random values for the JSON tests: every kind, nested to a given depth,
// with strings that need escapes, hold characters of every UTF-8 width or
// cross the reader's block scan, and short keys that repeat.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "value/value.h"

namespace keldra {

// A single seeded engine makes every choice, so a seed repeats the same sequence of values and
// each call moves that sequence on. value() picks a kind and calls itself for the items of arrays
// and objects, while the private helpers supply the scalars and strings.
class JsonGenerator {
 public:
  explicit JsonGenerator(uint64_t seed) : rng_(seed) {}

  OwnedValue value(int depth) {
    // Cases 6 and 7 are the containers. At depth 0 the pick stops at 5, which leaves only scalars
    // and ends the recursion.
    switch (pick(depth > 0 ? 8 : 6)) {
      case 0: return OwnedValue::null();
      case 1: return OwnedValue::boolean(pick(2) == 1);
      case 2: return OwnedValue::integer(integer());
      case 3: return OwnedValue::float64(finite_float());
      case 4:
      case 5: return OwnedValue::string(text());
      case 6: {
        OwnedArray items;
        // The count runs from 0 to 5, so empty arrays occur too.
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
      // Shifting by 0 to 63 bits spreads the magnitudes: a shift of 60 leaves 0 to 15.
      default: return static_cast<int64_t>(rng_() >> pick(64));
    }
  }

  double finite_float() {
    for (;;) {
      double d;
      switch (pick(4)) {
        case 0: d = std::bit_cast<double>(rng_()); break;
        case 1: d = static_cast<double>(static_cast<int64_t>(rng_() >> pick(64))); break;
        // Eighths from -100.0 to 149.875, all exact in binary.
        case 2: d = static_cast<double>(pick(2000)) / 8.0 - 100.0; break;
        default: d = pick(2) ? -0.0 : 1e16; break;
      }
      // Random bits can form an infinity or a NaN. JSON text has no number for these, so the loop
      // draws again.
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

}  // namespace keldra
