/*
 * Handles the less common borrows, those that need a root, a fifth slot or an error, and undoes a
 * scope's borrows at its end.
 */
#include "addon/borrow.h"

namespace keldra::addon {
namespace {

constexpr const char* kConflict = "The same native value cannot be borrowed mutably while another borrow is active";

void release(NativeBox& box, BorrowKind kind) noexcept {
  if (kind == BorrowKind::Exclusive)
    box.exclusive = false;
  else if (box.shared != 0)
    --box.shared;
}

}  // namespace

Unexpected<RuntimeError> borrow_conflict() { return fail(napi_invalid_arg, kConflict); }

// A refused `acquire` in `take` changes no flags, so a conflict found there is simply met again
// here and reported.
JsResult<void> BorrowScope::take_slow(NativeBox* box, napi_value object, BorrowKind kind, bool root) {
  if (!box) return fail(napi_invalid_arg, "Cannot borrow a null native value");
  napi_ref ref = nullptr;
  if (root) {
    if (!object) return fail(napi_invalid_arg, "Cannot root a null JavaScript value for a native borrow");
    // Made before the borrow, so a failure here leaves the box's flags untouched.
    KELDRA_NAPI(napi_create_reference(env_, object, 1, &ref), "Failed to root JavaScript value for a native borrow");
  }
  if (!acquire(*box, kind)) {
    if (ref) napi_delete_reference(env_, ref);
    return borrow_conflict();
  }
  const Held h{box, kind, ref};
  if (count_ < kInline) {
    inline_[count_++] = h;
  } else {
    try {
      more_.push_back(h);
    } catch (...) {
      // The borrow is not recorded yet, so `release_slow` would never undo it.
      release(*box, kind);
      if (ref) napi_delete_reference(env_, ref);
      throw;
    }
  }
  return {};
}

void BorrowScope::release_slow() noexcept {
  auto drop = [this](const Held& h) {
    release(*h.box, h.kind);
    if (h.root) napi_delete_reference(env_, h.root);
  };
  // `more_` fills only once `inline_` is full, so it empties first: six borrows go 6, 5, then 4 to
  // 1.
  while (!more_.empty()) {
    drop(more_.back());
    more_.pop_back();
  }
  while (count_ > 0) drop(inline_[--count_]);
}

}  // namespace keldra::addon
