// Runs a call on a thread of its own whose stack has a chosen size, for the
// tests of what a small stack must not crash.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

#include "value/stack_limit.h"

namespace keldra::testing_stack {

// A stack that leaves the walks some room above the margin, far less than a
// deep rule needs.
inline constexpr size_t kSmallStack = kStackMargin + (size_t{48} << 10);

// Runs `f` on a new thread with a stack of `bytes` and waits for it.
inline void run_on_stack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attr, [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&f));
  pthread_attr_destroy(&attr);
  ASSERT_EQ(created, 0);
  pthread_join(thread, nullptr);
}

}  // namespace keldra::testing_stack
