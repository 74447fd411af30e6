// Uniform read access to ArenaValue and OwnedValue, so that one walker
// (writer, equality, bridge) serves both forms. Internal to the value layer.
#pragma once

#include <string_view>

#include "value/tensor.h"
#include "value/value.h"

namespace keldra::detail {

inline std::string_view string_of(const ArenaValue& v) { return v.as_string(); }
inline std::string_view string_of(const OwnedValue& v) { return v.as_string(); }

inline std::string_view entry_key(const ObjectEntry& e) { return e.key(); }
inline std::string_view entry_key(const OwnedEntry& e) { return e.key; }
inline const ArenaValue& entry_value(const ObjectEntry& e) { return e.value; }
inline const OwnedValue& entry_value(const OwnedEntry& e) { return e.value; }

inline TensorView tensor_of(const ArenaValue& v) { return v.as_tensor(); }
inline TensorView tensor_of(const OwnedValue& v) { return tensor_borrow(*v.as_tensor()); }

}  // namespace keldra::detail
