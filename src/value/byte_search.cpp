#include "value/byte_search.h"

#include <algorithm>
#include <cstring>

namespace keldra {

namespace {

// Start of the maximal suffix of x[0, m) (m >= 2) under the byte order, or
// under the reversed order when `reversed`, and the period of that suffix.
struct MaximalSuffix {
  size_t start;
  size_t period;
};

MaximalSuffix maximal_suffix(const unsigned char* x, size_t m, bool reversed) {
  // `best` is the start of the best suffix so far, `j` that of the candidate
  // being compared with it, `k` the offset inside the candidate's period `p`.
  size_t best = 0, j = 1, k = 0, p = 1;
  while (j + k < m) {
    const unsigned char a = x[j + k];
    const unsigned char b = x[best + k];
    if (a == b) {
      if (++k == p) {
        j += p;
        k = 0;
      }
    } else if (reversed ? a < b : a > b) {
      best = j++;
      k = 0;
      p = 1;
    } else {
      j += k + 1;
      k = 0;
      p = j - best;
    }
  }
  return {best, p};
}

}  // namespace

ByteSearch::ByteSearch(std::string_view needle) noexcept : needle_(needle) {
  const size_t m = needle.size();
  if (m < 2) return;
  const auto* x = reinterpret_cast<const unsigned char*>(needle.data());
  // The later of the two maximal suffixes gives a critical factorisation.
  const MaximalSuffix forward = maximal_suffix(x, m, false);
  const MaximalSuffix reverse = maximal_suffix(x, m, true);
  const MaximalSuffix& suffix = forward.start > reverse.start ? forward : reverse;
  split_ = suffix.start;
  if (std::memcmp(x, x + suffix.period, split_) == 0) {
    periodic_ = true;
    period_ = suffix.period;
  } else {
    // No period of the whole needle is short: shifting past the larger part
    // after a full match loses nothing.
    period_ = std::max(split_, m - split_) + 1;
  }
}

size_t ByteSearch::find(std::string_view haystack, size_t from) const noexcept {
  const size_t n = haystack.size();
  const size_t m = needle_.size();
  if (from > n || m > n - from) return npos;
  if (m == 0) return from;
  const auto* x = reinterpret_cast<const unsigned char*>(needle_.data());
  const auto* y = reinterpret_cast<const unsigned char*>(haystack.data());
  if (m == 1) {
    const void* hit = std::memchr(y + from, x[0], n - from);
    return hit != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(hit) - y) : npos;
  }
  const size_t last = n - m;  // last position an occurrence can begin at
  // `known` bytes of the needle's start are known to match at j (periodic
  // needles only, after a shift by the period).
  size_t known = 0;
  for (size_t j = from; j <= last;) {
    size_t i = std::max(split_, known);
    if (known == 0) {
      // Skip to the next place where the right part's first byte matches;
      // the bytes skipped are never read again.
      const void* hit = std::memchr(y + j + split_, x[split_], last - j + 1);
      if (hit == nullptr) return npos;
      j = static_cast<size_t>(static_cast<const unsigned char*>(hit) - y) - split_;
      i = split_ + 1;
    }
    while (i < m && x[i] == y[j + i]) ++i;
    if (i < m) {
      j += i - split_ + 1;
      known = 0;
      continue;
    }
    // The right part matches: compare the left part, backwards.
    size_t k = split_;
    while (k > known && x[k - 1] == y[j + k - 1]) --k;
    if (k <= known) return j;
    j += period_;
    known = periodic_ ? m - period_ : 0;
  }
  return npos;
}

size_t ByteSearch::count(std::string_view haystack) const noexcept {
  if (needle_.empty()) return 0;
  size_t count = 0;
  for (size_t at = find(haystack, 0); at != npos; at = find(haystack, at + needle_.size())) ++count;
  return count;
}

bool contains_bytes(std::string_view haystack, std::string_view needle) noexcept {
  return ByteSearch(needle).find(haystack) != ByteSearch::npos;
}

}  // namespace keldra
