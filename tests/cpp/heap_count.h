// Heap allocations made by the calling thread, counted by the test program's
// global operator new. Sanitizer builds keep their own operator new (it
// checks every allocation), so there the count is not kept and tests that
// rely on it skip.
#pragma once

#include <cstdint>

namespace keldra::heaptest {

// Whether this build counts allocations.
bool heap_counting_available();

// Allocations through operator new on this thread so far.
uint64_t heap_allocations_on_this_thread();
// The bytes they asked for, in all.
uint64_t heap_bytes_on_this_thread();

}  // namespace keldra::heaptest
