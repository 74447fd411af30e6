#include "addon/native_box.h"

namespace keldra::addon {
namespace {

// Trivially destructible, so it stays readable while the thread's other
// thread_local objects are being destroyed.
thread_local bool t_gone = false;

struct Boxes {
  IdTable table;
  ~Boxes() { t_gone = true; }
};

Boxes* boxes() noexcept {
  thread_local Boxes b;
  return t_gone ? nullptr : &b;
}

}  // namespace

void list_box(NativeBox& box) noexcept {
  if (Boxes* b = boxes()) box.id = b->table.add(&box);
}

void unlist_box(NativeBox& box) noexcept {
  Boxes* b = boxes();
  if (b && box.id != IdTable::kNone && b->table.find(box.id) == &box) b->table.remove(box.id);
  box.id = IdTable::kNone;
}

const IdTable* this_thread_boxes() noexcept {
  Boxes* b = boxes();
  return b ? &b->table : nullptr;
}

NativeBox* box_of_id(uint32_t id) noexcept {
  Boxes* b = boxes();
  return b ? static_cast<NativeBox*>(b->table.find(id)) : nullptr;
}

}  // namespace keldra::addon
