#include "bind/thread_arena.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

namespace keldra {
namespace {

enum class SlotState : unsigned char { Uninit, Alive, Destroyed };

// Trivially destructible, so it stays readable while the thread's other
// thread_local objects are being destroyed, and one thread-local look-up
// reaches all of it.
struct Slot {
  SlotState state = SlotState::Uninit;
  long borrow = 0;          // -1 only while an arena is moved in or out
  Arena* cached = nullptr;  // owned
};
thread_local Slot t_slot;

// Made on a thread's first use of its slot: releases the cached arena when
// the thread ends.
struct SlotReaper {
  ~SlotReaper() {
    delete t_slot.cached;
    t_slot.cached = nullptr;
    t_slot.state = SlotState::Destroyed;
  }
};

Slot& slot() {
  Slot& s = t_slot;
  if (s.state != SlotState::Alive) [[unlikely]] {
    if (s.state == SlotState::Destroyed) throw std::logic_error("thread arena used during thread teardown");
    thread_local SlotReaper reaper;
    (void)&reaper;
    s.state = SlotState::Alive;
  }
  return s;
}

}  // namespace

ThreadArena::ThreadArena() : ThreadArena(HolderDrops{}) { uncaught_ = std::uncaught_exceptions(); }

ThreadArena::ThreadArena(HolderDrops) : arena_(nullptr), uncaught_(kHolderDrops) {
  Slot& s = slot();
  slot_ = &s;
  if (s.borrow != 0) throw std::logic_error("thread arena slot is busy");
  s.borrow = -1;
  arena_ = s.cached;
  s.cached = nullptr;
  s.borrow = 0;
  if (!arena_) arena_ = new Arena();
}

void ThreadArena::drop() noexcept {
  delete arena_;
  arena_ = nullptr;
}

ThreadArena::~ThreadArena() {
  std::unique_ptr<Arena> arena(arena_);
  if (!arena) return;  // dropped
  // Unwinding: released with this lease.
  if (uncaught_ != kHolderDrops && std::uncaught_exceptions() > uncaught_) return;
  arena->rewind();
  if (arena->allocated_bytes() > kKeepLimit) return;  // released with this lease
  // The slot this lease began with: the thread's, still alive.
  Slot& s = *static_cast<Slot*>(slot_);
  if (s.state != SlotState::Alive || s.borrow != 0) return;
  s.borrow = -1;
  // A nested evaluation may have stored its arena meanwhile; ours replaces it.
  delete s.cached;
  s.cached = arena.release();
  s.borrow = 0;
}

bool ThreadArena::cached() noexcept {
  const Slot& s = t_slot;
  return s.state == SlotState::Alive && s.cached != nullptr;
}

size_t ThreadArena::cached_bytes() noexcept {
  const Slot& s = t_slot;
  return s.state == SlotState::Alive && s.cached ? s.cached->allocated_bytes() : 0;
}

}  // namespace keldra
