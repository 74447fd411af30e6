// The box that `napi_wrap` attaches to every instance of the module's
// classes: the native record, its class and its borrow state.
//
// Every box made on a thread has an id in that thread's table from the
// moment its instance carries the class's type tag until it is finalised.
// The instance also holds the id in a private field (addon/fast_calls.h),
// so a call made through the module's JavaScript finds the box by its id
// with no Node-API call. JavaScript objects never leave the thread of their
// environment, so neither do their boxes or ids.
#pragma once

#include <cstdint>

#include "addon/id_table.h"
#include "addon/registry.h"

namespace keldra::addon {

struct NativeBox {
  const ClassInfo* cls;
  void* record;
  void (*release)(void*) noexcept;  // deletes `record`
  uint32_t id = IdTable::kNone;     // in this thread's table, once listed
  uint32_t shared = 0;              // shared borrows held
  bool exclusive = false;           // an exclusive borrow is held
};

// Gives `box` an id on this thread; without one (no memory) the box stays
// unlisted and its instance is only reached through Node-API.
void list_box(NativeBox& box) noexcept;

// Takes the box's id back; an unlisted box is ignored.
void unlist_box(NativeBox& box) noexcept;

// The box listed under `id` on this thread, or null.
NativeBox* box_of_id(uint32_t id) noexcept;

// This thread's table of boxes (its lifetime is the thread's), for callers
// that look ids up often and keep the table at hand; null while the thread
// ends.
const IdTable* this_thread_boxes() noexcept;

}  // namespace keldra::addon
