// The `DataHandle` class: data converted once into an arena of its own and
// read in place by any number of evaluations, which never allocate in it.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <memory>

#include "addon/classes.h"
#include "rules/parsed_data.h"
#include "value/value.h"

namespace keldra::addon {

// The native record behind a `DataHandle` object: the sole owner of its data.
// The arena's bytes are reported to V8 as external memory while the handle lives.
class DataHandle {
 public:
  static constexpr const ClassInfo& kClass = kDataHandleClass;

  DataHandle(napi_env env, std::unique_ptr<ParsedData> data) noexcept;
  ~DataHandle();
  DataHandle(const DataHandle&) = delete;
  DataHandle& operator=(const DataHandle&) = delete;

  const ArenaValue& root() const noexcept { return data_->value; }
  // The arena's capacity (the sum of its chunks' usable sizes); fixed once made.
  size_t allocated_bytes() const noexcept { return data_->arena.allocated_bytes(); }

 private:
  napi_env env_;
  std::unique_ptr<ParsedData> data_;
  int64_t reported_ = 0;
};

}  // namespace keldra::addon
