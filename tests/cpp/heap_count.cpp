/*
 * Replaces the global allocation operators with malloc and free versions that keep running totals
 * for each thread.
 */
#include "heap_count.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KELDRA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Nested in its own #if because a compiler without __has_feature could not parse the call.
#define KELDRA_TEST_SANITIZED 1
#endif
#endif

namespace {
// Freeing subtracts nothing, so a caller compares readings taken before and after.
thread_local uint64_t t_allocations = 0;
thread_local uint64_t t_bytes = 0;
}  // namespace

#ifndef KELDRA_TEST_SANITIZED

void* operator new(std::size_t n) {
  ++t_allocations;
  t_bytes += n;
  // malloc(0) may return null, which would look like a failure.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif

namespace keldra::heaptest {

bool heap_counting_available() {
#ifdef KELDRA_TEST_SANITIZED
  return false;
#else
  return true;
#endif
}

uint64_t heap_allocations_on_this_thread() { return t_allocations; }

uint64_t heap_bytes_on_this_thread() { return t_bytes; }

}  // namespace keldra::heaptest
