// `sort`: the order it arranges values by, and the stable merge sort it
// arranges them with.
//
// The order of values is deliberately not a total order: a date-time or a
// duration is equal to every string while strings are ordered among
// themselves, and a float NaN is equal to every number. The merge sort here
// never relies on the comparator being consistent: whatever it answers,
// every element comes out exactly once and no index leaves its range.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "value/value.h"

namespace keldra {

// The order of `sort`: negative when `a` comes first, 0 when the two are
// equal, positive when `b` comes first. Different kinds are ordered by class:
// null < booleans < numbers < strings, date-times and durations (one class)
// < arrays < objects < tensors. Within a kind: false before true; numbers by
// exact value across integers and floats (NaN equal to every number);
// strings by their bytes; arrays all equal, objects all equal; tensors by
// element-type name, then shape, then data bytes. A date-time or a duration
// has no rule of its own: it is equal to everything of its class. Never
// fails, allocates nothing, never descends into arrays or objects.
int value_sort_compare(const ArenaValue& a, const ArenaValue& b) noexcept;

namespace sort_detail {

// Runs of this length are sorted by insertion before they are merged.
inline constexpr size_t kInsertionRun = 16;

// Stable insertion sort of [first, first + n), `before(x, y)` meaning that
// x must come before y. The inner loop is bounded by the run's start.
template <class T, class Before>
void insertion_sort(T* first, size_t n, Before& before) {
  for (size_t k = 1; k < n; ++k) {
    const T v = first[k];
    size_t j = k;
    while (j > 0 && before(v, first[j - 1])) {
      first[j] = first[j - 1];
      --j;
    }
    first[j] = v;
  }
}

// Merges the runs [a, mid) and [mid, end) into `out`, taking from the right
// only when its head must come before the left's: stable, and every element
// of either run is written exactly once.
template <class T, class Before>
void merge_runs(const T* a, const T* mid, const T* end, T* out, Before& before) {
  if (mid == end || !before(*mid, *(mid - 1))) {
    std::memcpy(static_cast<void*>(out), a, static_cast<size_t>(end - a) * sizeof(T));
    return;
  }
  const T* i = a;
  const T* j = mid;
  while (i != mid && j != end) *out++ = before(*j, *i) ? *j++ : *i++;
  std::memcpy(static_cast<void*>(out), i, static_cast<size_t>(mid - i) * sizeof(T));
  out += mid - i;
  std::memcpy(static_cast<void*>(out), j, static_cast<size_t>(end - j) * sizeof(T));
}

}  // namespace sort_detail

// Sorts `items` stably by `before(x, y)` (x must come before y), using
// `scratch` (room for items.size() elements) as the second buffer: bottom-up
// merges of insertion-sorted runs. Elements that `before` puts in neither
// order keep their input order. An inconsistent `before` yields some
// arrangement of the same elements, each exactly once.
template <class T, class Before>
void stable_merge_sort(std::span<T> items, T* scratch, Before before) {
  static_assert(std::is_trivially_copyable_v<T>);
  const size_t n = items.size();
  if (n < 2) return;
  T* const base = items.data();
  for (size_t lo = 0; lo < n; lo += sort_detail::kInsertionRun)
    sort_detail::insertion_sort(base + lo, std::min(sort_detail::kInsertionRun, n - lo), before);
  T* src = base;
  T* dst = scratch;
  for (size_t width = sort_detail::kInsertionRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n);
      const size_t end = std::min(lo + 2 * width, n);
      sort_detail::merge_runs(src + lo, src + mid, src + end, dst + lo, before);
    }
    std::swap(src, dst);
  }
  if (src != base) std::memcpy(static_cast<void*>(base), src, n * sizeof(T));
}

}  // namespace keldra
