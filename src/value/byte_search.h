// Substring search on bytes, linear in the haystack's length for every
// needle: a one-byte needle is found with memchr, a longer one with the
// two-way algorithm of Crochemore and Perrin (constant extra space, at most
// about 2n byte comparisons, no quadratic case such as "aa...ab" in
// "aa...a"). Bytes are compared exactly: no case folding, no normalisation.
#pragma once

#include <cstddef>
#include <string_view>

namespace keldra {

class ByteSearch {
 public:
  static constexpr size_t npos = std::string_view::npos;

  // Prepares the search for `needle` in O(needle length); the needle's bytes
  // must outlive the object.
  explicit ByteSearch(std::string_view needle) noexcept;

  // Position of the leftmost occurrence that begins at or after `from`, or
  // npos. An empty needle is found at `from` (when from <= haystack.size()).
  size_t find(std::string_view haystack, size_t from = 0) const noexcept;

  // Number of occurrences found left to right, each search resuming right
  // after the previous occurrence (so they never overlap): the cuts of a
  // split. 0 for an empty needle.
  size_t count(std::string_view haystack) const noexcept;

 private:
  std::string_view needle_;
  // Critical factorisation of a needle of two bytes or more: the right part
  // starts at `split_`; `period_` is the shift after a full match and
  // `periodic_` says whether the needle has that period as a whole (then a
  // match's prefix is remembered across shifts).
  size_t split_ = 0;
  size_t period_ = 0;
  bool periodic_ = false;
};

// Whether `needle` occurs in `haystack` (an empty needle always does).
bool contains_bytes(std::string_view haystack, std::string_view needle) noexcept;

}  // namespace keldra
