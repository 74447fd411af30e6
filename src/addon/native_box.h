// The box that `napi_wrap` attaches to every instance of the module's
// classes: the native record, its class and its borrow state.
//
// Every box made on a thread is listed in that thread's set of live boxes
// from the moment its instance carries the class's type tag until it is
// finalised. A pointer unwrapped from an object is trusted only when it is in
// that set (one lookup, no Node-API call); anything else, such as an object
// of another copy of this module loaded from a second path, goes through the
// type-tag check as before. JavaScript objects never leave the thread of
// their environment, so neither do their boxes.
#pragma once

#include <cstdint>

#include "addon/registry.h"

namespace keldra::addon {

struct NativeBox {
  const ClassInfo* cls;
  void* record;
  void (*release)(void*) noexcept;  // deletes `record`
  uint32_t shared = 0;     // shared borrows held
  bool exclusive = false;  // an exclusive borrow is held
};

// `p` as a box when it is a live box of this thread, else null. Never
// dereferences `p` to decide.
NativeBox* find_live_box(const void* p) noexcept;

// Lists `box` as live on this thread. Failure to list (no memory) is not an
// error: the box is then recovered through its type tag.
void list_live_box(NativeBox* box) noexcept;

// Takes `box` off this thread's list; a box not listed is ignored.
void unlist_live_box(NativeBox* box) noexcept;

}  // namespace keldra::addon
