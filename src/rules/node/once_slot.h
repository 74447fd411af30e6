// A slot that is filled at most once and then read without locks from any
// thread. `T` need only be complete where the slot is read or filled, not
// where its owner is destroyed.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace keldra {

class OnceSlotBase {
 protected:
  struct Box {
    virtual ~Box() = default;
  };

  OnceSlotBase() noexcept = default;
  // Moving is for owners that are still being built, before any sharing.
  OnceSlotBase(OnceSlotBase&& other) noexcept : box_(other.box_.exchange(nullptr)) {}
  OnceSlotBase& operator=(OnceSlotBase&& other) noexcept {
    if (this != &other) delete box_.exchange(other.box_.exchange(nullptr));
    return *this;
  }
  ~OnceSlotBase() { delete box_.load(std::memory_order_acquire); }

  std::atomic<Box*> box_{nullptr};
};

template <class T>
class OnceSlot : private OnceSlotBase {
 public:
  OnceSlot() noexcept = default;
  OnceSlot(OnceSlot&&) noexcept = default;
  OnceSlot& operator=(OnceSlot&&) noexcept = default;

  // The value, or null while the slot is empty.
  const T* get() const noexcept {
    Box* b = box_.load(std::memory_order_acquire);
    return b ? &static_cast<TypedBox*>(b)->value : nullptr;
  }

  // Fills the slot unless it is filled already and returns the value it
  // holds. When two threads fill at once, one value wins and the other is
  // dropped; both callers get the winner.
  const T& fill(T value) {
    auto fresh = std::make_unique<TypedBox>(std::move(value));
    Box* expected = nullptr;
    if (box_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire))
      return fresh.release()->value;
    return static_cast<TypedBox*>(expected)->value;
  }

  // The value, made by `make()` on first use.
  template <class F>
  const T& get_or_fill(F&& make) {
    if (const T* v = get()) return *v;
    return fill(std::forward<F>(make)());
  }

 private:
  struct TypedBox final : Box {
    explicit TypedBox(T v) : value(std::move(v)) {}
    T value;
  };
};

}  // namespace keldra
