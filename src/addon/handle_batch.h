// Handles made while walking a large value are released in batches, so a
// conversion of a million values does not keep a million handles alive.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "addon/runtime.h"

namespace keldra::addon {

// A walk counts the handles it makes (about three per element) since the
// innermost batch scope was opened, in one counter shared by all its levels;
// a container opens a scope of its own only once that count passes the batch
// size, so small values, the usual case, open none. Scopes still nest: a
// container's scope is closed before its parent steps again.
constexpr uint32_t kHandleBatch = 1024;
constexpr uint32_t kHandlesPerElement = 3;

// One container's step before an element, for a walk that keeps its
// containers' scopes itself: `scope` is the container's (null while it has
// none); the walk closes it when the container is done.
inline JsResult<void> handle_batch_step(napi_env env, uint32_t& made, napi_handle_scope& scope) {
  if (made < kHandleBatch) {
    made += kHandlesPerElement;
    return {};
  }
  if (scope) napi_close_handle_scope(env, scope);
  scope = nullptr;
  KELDRA_NAPI(napi_open_handle_scope(env, &scope), "Failed to open a handle scope");
  made = kHandlesPerElement;
  return {};
}

class HandleBatch {
 public:
  HandleBatch(napi_env env, uint32_t& made) noexcept : env_(env), made_(made) {}
  ~HandleBatch() {
    if (scope_) napi_close_handle_scope(env_, scope_);
  }
  HandleBatch(const HandleBatch&) = delete;
  HandleBatch& operator=(const HandleBatch&) = delete;
  // Call before each element.
  JsResult<void> step() { return handle_batch_step(env_, made_, scope_); }

 private:
  napi_env env_;
  uint32_t& made_;
  napi_handle_scope scope_ = nullptr;
};

}  // namespace keldra::addon
