#include "value/stack_limit.h"

#include <pthread.h>

namespace keldra::stack_detail {

constinit thread_local ThreadStack t_stack;

namespace {

// The bounds of the calling thread's stack: the main thread's from its
// stack mapping and RLIMIT_STACK, every other thread's from the attributes
// it was created with. Size 0 when they cannot be found.
ThreadStack find_bounds() noexcept {
  ThreadStack out;
  out.looked = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return out;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr != nullptr) {
    out.low = reinterpret_cast<uintptr_t>(addr);
    out.size = size;
  }
  pthread_attr_destroy(&attr);
  return out;
}

}  // namespace

uintptr_t stack_limit_slow() noexcept {
  if (!t_stack.looked) t_stack = find_bounds();
  const ThreadStack& t = t_stack;
  if (stack_position() - t.low < t.size) return t.low + kStackMargin;
  return 0;
}

}  // namespace keldra::stack_detail
