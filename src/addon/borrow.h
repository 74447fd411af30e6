// Borrows of native objects for the length of one call. A shared borrow
// succeeds unless the object is borrowed exclusively; an exclusive borrow only
// when it is not borrowed at all. This is what keeps a `Session` from being
// used by a call nested inside one of its own evaluations. The borrow state
// lives in the object's box; an object is only ever used on the thread of its
// environment, so it needs no lock.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <vector>

#include "addon/native_box.h"
#include "addon/runtime.h"

namespace keldra::addon {

// `None` for the immutable classes (`Engine`, `Rule`, `DataHandle`): only a
// `Session` changes while it is used, so only its calls borrow.
enum class BorrowKind : uint8_t { None, Shared, Exclusive };

// The borrows of one call, released in reverse order when it ends.
class BorrowScope {
 public:
  explicit BorrowScope(napi_env env) noexcept : env_(env) {}
  BorrowScope(const BorrowScope&) = delete;
  BorrowScope& operator=(const BorrowScope&) = delete;
  ~BorrowScope() { release_all(); }

  // `object` is the JavaScript object behind `box`; with `root` set it is
  // held by a persistent reference while the borrow lasts.
  JsResult<void> take(NativeBox* box, napi_value object, BorrowKind kind, bool root = false) {
    if (box && !root && count_ < kInline && acquire(*box, kind)) {
      inline_[count_++] = Held{box, kind, nullptr};
      return {};
    }
    return take_slow(box, object, kind, root);
  }
  void release_all() noexcept {
    if (count_ == 0) return;
    release_slow();
  }

 private:
  static bool acquire(NativeBox& box, BorrowKind kind) noexcept {
    if (box.exclusive) return false;
    if (kind == BorrowKind::Exclusive) {
      if (box.shared != 0) return false;
      box.exclusive = true;
    } else {
      ++box.shared;
    }
    return true;
  }
  JsResult<void> take_slow(NativeBox* box, napi_value object, BorrowKind kind, bool root);
  void release_slow() noexcept;

  struct Held {
    NativeBox* box;
    BorrowKind kind;
    napi_ref root;
  };
  static constexpr int kInline = 4;
  napi_env env_;
  Held inline_[kInline];
  int count_ = 0;
  std::vector<Held> more_;  // borrows past the inline ones
};

// The failure of a borrow that conflicts with one held.
Unexpected<RuntimeError> borrow_conflict();

// An exclusive borrow of one box for a scope, without a BorrowScope: false
// when the box is borrowed already; with no box it borrows nothing.
class ExclusiveUse {
 public:
  explicit ExclusiveUse(NativeBox* box) noexcept {
    if (!box) return;
    if (box->exclusive || box->shared != 0) {
      ok_ = false;
      return;
    }
    box->exclusive = true;
    box_ = box;
  }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;
  ~ExclusiveUse() { release(); }
  explicit operator bool() const noexcept { return ok_; }
  void release() noexcept {
    if (box_) box_->exclusive = false;
    box_ = nullptr;
  }

 private:
  NativeBox* box_ = nullptr;
  bool ok_ = true;
};

}  // namespace keldra::addon
