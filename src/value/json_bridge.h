// Values across the JsonValue boundary.
//
// Into the engine: JSON numbers map to integers (unsigned ones above 2^63-1
// to the nearest float) or floats; objects keep the JsonValue's sorted order.
// An object such as {"datetime": "..."} stays an object.
//
// Out of the engine (plain form): NaN and infinities become null; objects are
// rebuilt with sorted unique keys, the last of repeated keys winning;
// date-times become their UTC text ("2024-01-01T00:00:00Z"), durations
// their "{d}d:{h}h:{m}m:{s}s" text, tensors the tensor object. The tagged
// form writes date-times as {"datetime": text} and durations as
// {"timestamp": text}, at any depth.
#pragma once

#include <string>
#include <string_view>

#include "value/arena.h"
#include "value/json_value.h"
#include "value/stack_limit.h"
#include "value/tensor.h"
#include "value/value.h"

namespace keldra {

// Each conversion walks the value. When the thread's stack is too small for
// the value's nesting it marks the watch (stack_limit.h) and the result holds
// null in place of the levels it could not reach.

// Borrows the JsonValue's string and key bytes: it must outlive the result.
ArenaValue json_value_to_arena(const JsonValue& v, Arena& arena, WatchArg watch = {});
// Copies every byte into the arena.
ArenaValue json_value_to_arena_copied(const JsonValue& v, Arena& arena, WatchArg watch = {});
OwnedValue json_value_to_owned(const JsonValue& v, WatchArg watch = {});

JsonValue arena_to_json_value(const ArenaValue& v, WatchArg watch = {});
JsonValue owned_to_json_value(const OwnedValue& v, WatchArg watch = {});
JsonValue arena_to_json_value_tagged(const ArenaValue& v, WatchArg watch = {});
JsonValue owned_to_json_value_tagged(const OwnedValue& v, WatchArg watch = {});

// {"tensor": {"data": base64, "dtype": name, "shape": [dims]}} (sorted keys).
JsonValue tensor_to_json_value(const TensorView& t);
// The one-member object {key: value}.
JsonValue json_object_with_string(std::string_view key, std::string value);

// Presents `v` to a serialiser: objects in stored order with their duplicate
// keys, date-times and durations as their texts, a tensor as a map
// {"tensor": {"dtype", "shape", "data"}} in that order. Returns the
// serialiser's failure, and false when the thread's stack is too small for
// the value's nesting (the levels it could not reach are written as null).
bool arena_value_serialize(const ArenaValue& v, JsonSerializer& s);

}  // namespace keldra
