// The identity of an engine, recorded by what it compiles.
#pragma once

#include <cstdint>

namespace keldra {

// Serials count from 1 in each loaded copy of this code, and a process may
// load several (a module file loaded from two paths), whose objects may meet.
// So an id also names the copy that made it: two ids are equal only when both
// the serial and the copy are.
struct EngineId {
  uint64_t serial = 0;
  const void* copy = nullptr;  // the address of the making copy's counter

  friend bool operator==(const EngineId&, const EngineId&) = default;
};

}  // namespace keldra
