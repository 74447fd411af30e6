#include "addon/borrow.h"

#include <mutex>
#include <vector>

namespace keldra::addon {
namespace {

struct Entry {
  void* native;
  bool exclusive;
  uint32_t shared;
};

// Few objects are borrowed at once, so a flat list scanned under the lock is
// enough; its capacity is kept, so the common case allocates nothing.
struct Registry {
  std::mutex lock;
  std::vector<Entry> entries;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: Worker threads may outlive static teardown
  return *r;
}

constexpr const char* kConflict = "The same native value cannot be borrowed mutably while another borrow is active";

bool acquire(void* native, BorrowKind kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (Entry& e : r.entries) {
    if (e.native != native) continue;
    if (e.exclusive || kind == BorrowKind::Exclusive) return false;
    ++e.shared;
    return true;
  }
  r.entries.push_back({native, kind == BorrowKind::Exclusive, kind == BorrowKind::Shared ? 1u : 0u});
  return true;
}

void release(void* native, BorrowKind kind) noexcept {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  for (size_t i = 0; i < r.entries.size(); ++i) {
    Entry& e = r.entries[i];
    if (e.native != native) continue;
    if (kind == BorrowKind::Shared && e.shared > 1) {
      --e.shared;
      return;
    }
    e = r.entries.back();
    r.entries.pop_back();
    return;
  }
}

}  // namespace

JsResult<void> BorrowScope::take(void* native, napi_value object, BorrowKind kind, bool root) {
  if (!native) return fail(napi_invalid_arg, "Cannot borrow a null native value");
  napi_ref ref = nullptr;
  if (root) {
    if (!object) return fail(napi_invalid_arg, "Cannot root a null JavaScript value for a native borrow");
    KELDRA_NAPI(napi_create_reference(env_, object, 1, &ref), "Failed to root JavaScript value for a native borrow");
  }
  if (!acquire(native, kind)) {
    if (ref) napi_delete_reference(env_, ref);
    return fail(napi_invalid_arg, kConflict);
  }
  const Held h{native, kind, ref};
  if (count_ < kInline) {
    inline_[count_++] = h;
  } else {
    try {
      more_.push_back(h);
    } catch (...) {
      release(native, kind);
      if (ref) napi_delete_reference(env_, ref);
      throw;
    }
  }
  return {};
}

void BorrowScope::release_all() noexcept {
  auto drop = [this](const Held& h) {
    release(h.native, h.kind);
    if (h.root) napi_delete_reference(env_, h.root);
  };
  while (!more_.empty()) {
    drop(more_.back());
    more_.pop_back();
  }
  while (count_ > 0) drop(inline_[--count_]);
}

}  // namespace keldra::addon
