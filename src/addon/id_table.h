// Small integer ids for pointers: an id is handed out when a pointer is
// added and taken back when it is removed, and ids are reused. Finding a
// pointer by its id is one array read. Header-only and free of Node-API, so
// the engine's tests can check it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra::addon {

class IdTable {
 public:
  // No id: the table is full or could not grow.
  static constexpr uint32_t kNone = 0xffffffffu;
  // Ids stay below 2^31, so JavaScript holds them as small integers.
  static constexpr uint32_t kLimit = 0x7fffffffu;

  // An id for `p` (not null), or kNone when the table cannot grow.
  uint32_t add(void* p) noexcept {
    if (!p) return kNone;
    if (!free_.empty()) {
      const uint32_t id = free_.back();
      free_.pop_back();
      slots_[id] = p;
      return id;
    }
    if (slots_.size() >= kLimit) return kNone;
    try {
      slots_.push_back(p);
    } catch (...) {
      return kNone;
    }
    try {
      // Room for every id to come back, so `remove` never allocates.
      if (free_.capacity() < slots_.size()) free_.reserve(slots_.capacity());
    } catch (...) {
      slots_.pop_back();
      return kNone;
    }
    return static_cast<uint32_t>(slots_.size() - 1);
  }

  // Takes `id` back; an id that is not in use is ignored.
  void remove(uint32_t id) noexcept {
    if (id >= slots_.size() || slots_[id] == nullptr) return;
    slots_[id] = nullptr;
    free_.push_back(id);
  }

  // The pointer of `id`, or null when the id is not in use.
  void* find(uint32_t id) const noexcept { return id < slots_.size() ? slots_[id] : nullptr; }

  size_t size() const noexcept { return slots_.size() - free_.size(); }

 private:
  std::vector<void*> slots_;
  std::vector<uint32_t> free_;
};

}  // namespace keldra::addon
