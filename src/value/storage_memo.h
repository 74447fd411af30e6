// What one walk over a value found about its parts, kept by their storage.
//
// Values share their parts (an array may hold one array many times), so a
// walk that keeps what it found about a part meets it again at the cost of a
// lookup. A part is named by its storage (the address of a container's
// elements or entries, or of a string's bytes), its count and a tag the walk
// chooses (the kind, or the depth it was met at). The table lives for one
// walk: the values it names must not change or go while it is in use, which
// holds for a value in an arena for as long as the arena is not rewound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra {

template <class T>
class StorageMemo {
 public:
  const T* find(const void* ptr, uint64_t len, uint64_t tag) const noexcept {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(ptr, len, tag);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.ptr == nullptr) return nullptr;
      if (s.ptr == ptr && s.len == len && s.tag == tag) return &s.value;
    }
  }
  // `ptr` is not null, and the part is not in the table yet.
  void insert(const void* ptr, uint64_t len, uint64_t tag, const T& value) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    put(Slot{ptr, len, tag, value});
  }

 private:
  struct Slot {
    const void* ptr = nullptr;  // null: unused
    uint64_t len = 0;
    uint64_t tag = 0;
    T value{};
  };
  size_t mask() const noexcept { return slots_.size() - 1; }
  size_t slot_of(const void* ptr, uint64_t len, uint64_t tag) const noexcept {
    const uint64_t h = (reinterpret_cast<uintptr_t>(ptr) ^ (len << 40) ^ (tag << 20)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask();
  }
  void put(const Slot& slot) {
    size_t i = slot_of(slot.ptr, slot.len, slot.tag);
    while (slots_[i].ptr != nullptr) i = (i + 1) & mask();
    slots_[i] = slot;
    ++used_;
  }
  // Doubles the table (64 slots at first).
  void grow() {
    std::vector<Slot> old(slots_.size() < 64 ? 64 : slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old)
      if (s.ptr != nullptr) put(s);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// What one walk found about pairs of parts, kept by their two storages (the
// address and count of each): the order of two long keys, which a walk over
// many objects made with the same keys would otherwise compare once per
// object. The same rule as above: the table lives for one walk, over values
// that do not change or go while it is in use. The walk that owns it is the
// only one that writes and reads it; a pair is inserted once, after the walk
// compared it, and never changed.
template <class T>
class StoragePairMemo {
 public:
  const T* find(const void* a, uint64_t a_len, const void* b, uint64_t b_len) const noexcept {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(a, a_len, b, b_len);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.a == nullptr) return nullptr;
      if (s.a == a && s.a_len == a_len && s.b == b && s.b_len == b_len) return &s.value;
    }
  }
  // `a` is not null, and the pair is not in the table yet.
  void insert(const void* a, uint64_t a_len, const void* b, uint64_t b_len, const T& value) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    put(Slot{a, a_len, b, b_len, value});
  }

 private:
  struct Slot {
    const void* a = nullptr;  // null: unused
    uint64_t a_len = 0;
    const void* b = nullptr;
    uint64_t b_len = 0;
    T value{};
  };
  size_t mask() const noexcept { return slots_.size() - 1; }
  size_t slot_of(const void* a, uint64_t a_len, const void* b, uint64_t b_len) const noexcept {
    uint64_t h = (reinterpret_cast<uintptr_t>(a) ^ (a_len << 40)) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ reinterpret_cast<uintptr_t>(b) ^ (b_len << 24)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h >> 32) & mask();
  }
  void put(const Slot& slot) {
    size_t i = slot_of(slot.a, slot.a_len, slot.b, slot.b_len);
    while (slots_[i].a != nullptr) i = (i + 1) & mask();
    slots_[i] = slot;
    ++used_;
  }
  // Doubles the table (64 slots at first).
  void grow() {
    std::vector<Slot> old(slots_.size() < 64 ? 64 : slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old)
      if (s.a != nullptr) put(s);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace keldra
