#include "addon/native_box.h"

#include "addon/pointer_set.h"

namespace keldra::addon {
namespace {

// Trivially destructible, so it stays readable while the thread's other
// thread_local objects are being destroyed.
thread_local bool t_gone = false;

struct LiveBoxes {
  PointerSet set;
  ~LiveBoxes() { t_gone = true; }
};

LiveBoxes* live_boxes() noexcept {
  thread_local LiveBoxes boxes;
  return t_gone ? nullptr : &boxes;
}

}  // namespace

NativeBox* find_live_box(const void* p) noexcept {
  LiveBoxes* boxes = live_boxes();
  if (!boxes || !boxes->set.contains(p)) return nullptr;
  return static_cast<NativeBox*>(const_cast<void*>(p));
}

void list_live_box(NativeBox* box) noexcept {
  LiveBoxes* boxes = live_boxes();
  if (!boxes) return;
  try {
    boxes->set.insert(box);
  } catch (...) {
  }
}

void unlist_live_box(NativeBox* box) noexcept {
  if (LiveBoxes* boxes = live_boxes()) boxes->set.erase(box);
}

}  // namespace keldra::addon
