// The memo slots of shared subexpressions: eight inline, then the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "value/value.h"

namespace keldra {

class MemoSlots {
 public:
  static constexpr size_t kInline = 8;

  MemoSlots() noexcept = default;
  MemoSlots(const MemoSlots&) = delete;
  MemoSlots& operator=(const MemoSlots&) = delete;

  size_t size() const noexcept { return size_; }
  // The stored value, or null when the slot is empty or beyond the table.
  const ArenaValue* get(size_t slot) const noexcept { return slot < size_ ? ptr_[slot] : nullptr; }
  // Grows the table to slot + 1 entries when needed (new entries empty).
  void store(size_t slot, const ArenaValue* value) {
    if (slot >= size_) grow(slot + 1);
    ptr_[slot] = value;
  }
  bool spilled() const noexcept { return heap_ != nullptr; }

 private:

  void grow(size_t n) {
    if (n <= kInline) {
      for (size_t i = size_; i < n; ++i) ptr_[i] = nullptr;
      size_ = n;
      return;
    }
    if (n > capacity_) {
      size_t cap = capacity_ * 2;
      if (cap < n) cap = n;
      std::unique_ptr<const ArenaValue*[]> next(new const ArenaValue*[cap]);
      for (size_t i = 0; i < size_; ++i) next[i] = ptr_[i];
      heap_ = std::move(next);
      ptr_ = heap_.get();
      capacity_ = cap;
    }
    for (size_t i = size_; i < n; ++i) ptr_[i] = nullptr;
    size_ = n;
  }

  const ArenaValue* inline_[kInline];
  const ArenaValue** ptr_ = inline_;  // inline_ or the heap table
  std::unique_ptr<const ArenaValue*[]> heap_;
  size_t size_ = 0;
  size_t capacity_ = kInline;
};

}  // namespace keldra
