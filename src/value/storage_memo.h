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

namespace storage_memo_detail {

// An open-addressing table from keys to values that only grows: `Key` has
// `empty()` (the key of an unused slot, its first address null), `==` and
// `hash()`.
template <class Key, class T>
class Table {
 public:
  const T* find(const Key& key) const noexcept {
    if (slots_.empty()) return nullptr;
    for (size_t i = slot_of(key);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.key.empty()) return nullptr;
      if (s.key == key) return &s.value;
    }
  }
  // `key` is not empty, and not in the table yet.
  void insert(const Key& key, const T& value) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    put(Slot{key, value});
  }

 private:
  struct Slot {
    Key key{};
    T value{};
  };
  size_t mask() const noexcept { return slots_.size() - 1; }
  size_t slot_of(const Key& key) const noexcept { return static_cast<size_t>(key.hash() >> 32) & mask(); }
  void put(const Slot& slot) {
    size_t i = slot_of(slot.key);
    while (!slots_[i].key.empty()) i = (i + 1) & mask();
    slots_[i] = slot;
    ++used_;
  }
  // Doubles the table (64 slots at first).
  void grow() {
    std::vector<Slot> old(slots_.size() < 64 ? 64 : slots_.size() * 2);
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old)
      if (!s.key.empty()) put(s);
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// A part: its storage, count and tag.
struct Part {
  const void* ptr = nullptr;
  uint64_t len = 0;
  uint64_t tag = 0;
  bool empty() const noexcept { return ptr == nullptr; }
  bool operator==(const Part&) const noexcept = default;
  uint64_t hash() const noexcept {
    return (reinterpret_cast<uintptr_t>(ptr) ^ (len << 40) ^ (tag << 20)) * 0x9E3779B97F4A7C15ull;
  }
};

// Two parts' storages and counts, in order.
struct PartPair {
  const void* a = nullptr;
  uint64_t a_len = 0;
  const void* b = nullptr;
  uint64_t b_len = 0;
  bool empty() const noexcept { return a == nullptr; }
  bool operator==(const PartPair&) const noexcept = default;
  uint64_t hash() const noexcept {
    const uint64_t h = (reinterpret_cast<uintptr_t>(a) ^ (a_len << 40)) * 0x9E3779B97F4A7C15ull;
    return (h ^ (h >> 29) ^ reinterpret_cast<uintptr_t>(b) ^ (b_len << 24)) * 0xBF58476D1CE4E5B9ull;
  }
};

}  // namespace storage_memo_detail

template <class T>
class StorageMemo {
 public:
  const T* find(const void* ptr, uint64_t len, uint64_t tag) const noexcept { return table_.find({ptr, len, tag}); }
  // `ptr` is not null, and the part is not in the table yet.
  void insert(const void* ptr, uint64_t len, uint64_t tag, const T& value) { table_.insert({ptr, len, tag}, value); }

 private:
  storage_memo_detail::Table<storage_memo_detail::Part, T> table_;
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
    return table_.find({a, a_len, b, b_len});
  }
  // `a` is not null, and the pair is not in the table yet.
  void insert(const void* a, uint64_t a_len, const void* b, uint64_t b_len, const T& value) {
    table_.insert({a, a_len, b, b_len}, value);
  }

 private:
  storage_memo_detail::Table<storage_memo_detail::PartPair, T> table_;
};

}  // namespace keldra
