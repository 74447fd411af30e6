#include "bind/thread_arena.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace keldra {
namespace {

enum class SlotState : unsigned char { Uninit, Alive, Destroyed };

// Trivially destructible, so it stays readable while the thread's other
// thread_local objects are being destroyed.
thread_local SlotState t_state = SlotState::Uninit;

struct Slot {
  long borrow = 0;  // -1 only while an arena is moved in or out
  std::optional<Arena> cached;
  ~Slot() {
    cached.reset();
    t_state = SlotState::Destroyed;
  }
};

Slot& slot() {
  thread_local Slot s;
  if (t_state == SlotState::Destroyed) throw std::logic_error("thread arena used during thread teardown");
  t_state = SlotState::Alive;
  return s;
}

}  // namespace

ThreadArena::ThreadArena() : uncaught_(std::uncaught_exceptions()) {
  Slot& s = slot();
  slot_ = &s;
  if (s.borrow != 0) throw std::logic_error("thread arena slot is busy");
  s.borrow = -1;
  if (s.cached) {
    arena_ = std::move(*s.cached);
    s.cached.reset();
  }
  s.borrow = 0;
}

ThreadArena::~ThreadArena() {
  if (std::uncaught_exceptions() > uncaught_) return;  // unwinding: released with this lease
  arena_.rewind();
  if (arena_.allocated_bytes() > kKeepLimit) return;  // released with this lease
  if (t_state != SlotState::Alive) return;
  // The slot this lease began with: the thread's, still alive.
  Slot& s = *static_cast<Slot*>(slot_);
  if (s.borrow != 0) return;
  s.borrow = -1;
  // A nested evaluation may have stored its arena meanwhile; ours replaces it.
  s.cached.reset();
  s.cached.emplace(std::move(arena_));
  s.borrow = 0;
}

bool ThreadArena::cached() noexcept {
  if (t_state != SlotState::Alive) return false;
  return slot().cached.has_value();
}

size_t ThreadArena::cached_bytes() noexcept {
  if (t_state != SlotState::Alive) return 0;
  Slot& s = slot();
  return s.cached ? s.cached->allocated_bytes() : 0;
}

}  // namespace keldra
