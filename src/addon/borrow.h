// Borrows of native objects for the length of one call. A shared borrow
// succeeds unless the object is borrowed exclusively; an exclusive borrow only
// when it is not borrowed at all. This is what keeps a `Session` from being
// used by a call nested inside one of its own evaluations. The registry is
// process-wide (Workers share the process) and guarded by one lock.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <vector>

#include "addon/runtime.h"

namespace keldra::addon {

enum class BorrowKind : uint8_t { Shared, Exclusive };

// The borrows of one call, released in reverse order when it ends.
class BorrowScope {
 public:
  explicit BorrowScope(napi_env env) noexcept : env_(env) {}
  BorrowScope(const BorrowScope&) = delete;
  BorrowScope& operator=(const BorrowScope&) = delete;
  ~BorrowScope() { release_all(); }

  // `object` is the JavaScript object behind `native`; with `root` set it is
  // held by a persistent reference while the borrow lasts.
  JsResult<void> take(void* native, napi_value object, BorrowKind kind, bool root = false);
  void release_all() noexcept;

 private:
  struct Held {
    void* native;
    BorrowKind kind;
    napi_ref root;
  };
  static constexpr int kInline = 4;
  napi_env env_;
  Held inline_[kInline]{};
  int count_ = 0;
  std::vector<Held> more_;  // borrows past the inline ones (arrays of rules or handles)
};

}  // namespace keldra::addon
