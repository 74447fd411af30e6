// Random keys of wide objects that recur and collide: a two-letter
// alphabet gives keys of one length that differ in one byte, keys that are
// prefixes of each other and the empty key; a quarter of the keys repeat
// earlier ones (or, for objects of unique keys, none); a run of them lies
// in byte order, where a binary search may land.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "value/key_index.h"

namespace keldra::keytest {

class RandomObject {
 public:
  explicit RandomObject(uint64_t seed, bool unique = false) : rng_(seed) {
    const size_t n = kKeyIndexMin + pick(400);
    std::set<std::string> seen;
    while (keys.size() < n) {
      std::string k = pick(4) == 0 && !keys.empty() ? keys[pick(keys.size())] : fresh();
      if (!unique || seen.insert(k).second) keys.push_back(std::move(k));
    }
    // A run in byte order, where the binary search may land.
    const size_t from = pick(n / 2);
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(from),
              keys.begin() + static_cast<std::ptrdiff_t>(from + n / 4));
  }

  // The object as JSON text, each entry holding its position.
  std::string text() const {
    std::string s = "{";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i != 0) s += ',';
      s += "\"" + keys[i] + "\":" + std::to_string(i);
    }
    return s + "}";
  }

  // The keys looked up: every key of the object and as many others.
  std::vector<std::string> probes() {
    std::vector<std::string> out = keys;
    for (size_t i = 0; i < keys.size(); ++i) out.push_back(fresh());
    std::shuffle(out.begin(), out.end(), rng_);
    return out;
  }

  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::vector<std::string> keys;

 private:
  std::string fresh() {
    std::string k(pick(4) == 0 ? pick(3) : 6 + pick(14), 'a');
    for (char& c : k) c = pick(2) ? 'a' : 'b';
    return k;
  }

  std::mt19937_64 rng_;
};

}  // namespace keldra::keytest
