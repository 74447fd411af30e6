// A set of pointers for a lookup on every call: open addressing with linear
// probing, at most half full, so a lookup is a multiply and a probe or two.
// Header-only and free of Node-API, so the engine's tests can check it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace keldra::addon {

class PointerSet {
 public:
  bool contains(const void* p) const noexcept {
    if (!slots_ || !p) return false;
    for (size_t i = home(p);; i = (i + 1) & mask_) {
      if (slots_[i] == p) return true;
      if (slots_[i] == nullptr) return false;
    }
  }

  // Adds `p` (not null); throws std::bad_alloc when the table cannot grow,
  // leaving the set as it was.
  void insert(const void* p) {
    if ((count_ + 1) * 2 > capacity()) grow();
    place(p);
  }

  void erase(const void* p) noexcept {
    if (!slots_ || !p) return;
    size_t i = home(p);
    while (slots_[i] != p) {
      if (slots_[i] == nullptr) return;
      i = (i + 1) & mask_;
    }
    // Backward shift: every later entry of the run whose home does not lie
    // cyclically in (i, j] moves into the gap, so no lookup stops early.
    for (size_t j = (i + 1) & mask_; slots_[j] != nullptr; j = (j + 1) & mask_) {
      const size_t k = home(slots_[j]);
      const bool stays = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = nullptr;
    --count_;
  }

  size_t size() const noexcept { return count_; }

 private:
  size_t capacity() const noexcept { return slots_ ? mask_ + 1 : 0; }
  size_t home(const void* p) const noexcept {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(p) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }

  void place(const void* p) noexcept {
    size_t i = home(p);
    while (slots_[i] != nullptr) {
      if (slots_[i] == p) return;
      i = (i + 1) & mask_;
    }
    slots_[i] = p;
    ++count_;
  }

  void grow() {
    const size_t old_capacity = capacity();
    const size_t new_capacity = old_capacity ? old_capacity * 2 : 16;
    auto fresh = std::make_unique<const void*[]>(new_capacity);  // zeroed; may throw, nothing changed yet
    std::unique_ptr<const void*[]> old = std::move(slots_);
    slots_ = std::move(fresh);
    mask_ = new_capacity - 1;
    shift_ = 64;
    for (size_t c = new_capacity; c > 1; c >>= 1) --shift_;
    count_ = 0;
    for (size_t i = 0; i < old_capacity; ++i)
      if (old[i]) place(old[i]);
  }

  std::unique_ptr<const void*[]> slots_;
  size_t mask_ = 0;
  unsigned shift_ = 64;
  size_t count_ = 0;
};

}  // namespace keldra::addon
