// The calling thread's evaluation arena for evaluations outside a Session.
// One arena per thread is kept between calls, so a steady stream of
// evaluations reuses one chunk instead of allocating afresh. After every call
// the arena is rewound to its newest chunk; when that chunk holds more than
// 4 MiB the arena is released instead, bounding what an idle thread keeps.
// A lease left by an exception (an internal fault, allocation failure)
// releases its arena too, so the thread's next evaluation starts afresh.
#pragma once

#include <cstddef>

#include "value/arena.h"

namespace keldra {

class ThreadArena {
 public:
  // Usable bytes of the kept chunk above which the arena is dropped.
  static constexpr size_t kKeepLimit = 4194304;

  // Takes this thread's arena out of its slot for one evaluation (a new, empty
  // arena when the slot holds none, e.g. for an evaluation nested in another).
  // The arena goes back when the lease ends normally.
  ThreadArena();
  // A lease whose holder calls `drop` when a fault leaves its scope, so that
  // its end need not ask whether an exception is unwinding the stack.
  struct HolderDrops {};
  explicit ThreadArena(HolderDrops);
  ~ThreadArena();
  ThreadArena(const ThreadArena&) = delete;
  ThreadArena& operator=(const ThreadArena&) = delete;

  Arena& arena() noexcept { return *arena_; }

  // Releases the arena now, as a lease left by a fault does; nothing goes
  // back to the slot.
  void drop() noexcept;

  // What the slot of the calling thread holds between calls: whether it has
  // an arena, and that arena's allocated bytes (for tests and benchmarks).
  static bool cached() noexcept;
  static size_t cached_bytes() noexcept;

 private:
  // Owned by the lease while it lasts: arenas move in and out of the slot
  // as pointers, so a lease costs no arena moves.
  Arena* arena_;
  void* slot_;    // the thread's slot
  int uncaught_;  // exceptions in flight when the lease began; kHolderDrops for a HolderDrops lease
  static constexpr int kHolderDrops = -1;
};

}  // namespace keldra
