/*
 * Converts JsonValue trees to and from the engine's arena and owned values, and streams arena
 * values straight into a JsonSerializer. The value conversions start recursive walkers: to_arena
 * and to_owned lead in, to_json leads out for both value types, and serialize_arena writes without
 * building a tree. They ask a StackWatch before visiting a container's children; once it is
 * exhausted that container becomes null and the walk carries on, so the watch alone tells a cut
 * result from a complete one.
 */
#include "value/json_bridge.h"

#include <cmath>
#include <span>
#include <type_traits>
#include <vector>

#include "value/base64.h"
#include "value/datetime.h"
#include "value/value_access.h"
#include "value/written_size.h"

namespace keldra {
namespace {

Number number_from_json(const JsonNumber& n) {
  switch (n.form()) {
    case JsonNumber::Form::Float: return Number::of_float(n.as_double());
    case JsonNumber::Form::Negative: return Number::of_int(n.as_i64());
    case JsonNumber::Form::Unsigned: break;
  }
  // 2^63-1 is the largest value kept as an integer. 9223372036854775808 becomes the float 2^63
  // exactly, while 18446744073709551615 rounds up to 2^64, so large integers can lose their low
  // digits.
  uint64_t u = n.as_u64();
  if (u <= static_cast<uint64_t>(INT64_MAX)) return Number::of_int(static_cast<int64_t>(u));
  return Number::of_float(static_cast<double>(u));
}

template <bool Copy>
ArenaValue to_arena(const JsonValue& v, Arena& arena, StackWatch& watch) {
  // Without Copy the view points at the JsonValue's own bytes, so s has to be a string inside the
  // tree; a temporary passed here would leave a dangling view.
  auto text = [&arena](const std::string& s) { return Copy ? arena.copy_text(s) : std::string_view(s); };
  switch (v.kind()) {
    case JsonValue::Kind::Null: return ArenaValue::null();
    case JsonValue::Kind::Bool: return ArenaValue::boolean(v.as_bool());
    case JsonValue::Kind::Number: return ArenaValue::number(number_from_json(v.as_number()));
    case JsonValue::Kind::String: return ArenaValue::string(text(v.as_string()));
    case JsonValue::Kind::Array: {
      const JsonArray& a = v.as_array();
      // Tested before the watch, so an empty array survives at the stack limit and takes no arena
      // space.
      if (a.empty()) return *static_empty_array();
      if (watch.exhausted()) return ArenaValue::null();
      // The slots are taken before the children, which then allocate from the same arena while
      // this run is being filled; the run must therefore stay where it is.
      ArenaValue* run = arena.alloc_array<ArenaValue>(a.size());
      for (size_t i = 0; i < a.size(); ++i) run[i] = to_arena<Copy>(a[i], arena, watch);
      return ArenaValue::array(run, a.size());
    }
    case JsonValue::Kind::Object: {
      const JsonObject& o = v.as_object();
      if (o.empty()) return *static_empty_object();
      if (watch.exhausted()) return ArenaValue::null();
      ObjectEntry* run = arena.alloc_array<ObjectEntry>(o.size());
      for (size_t i = 0; i < o.size(); ++i)
        run[i] = ObjectEntry(text(o[i].key), to_arena<Copy>(o[i].value, arena, watch));
      // Nothing is sorted here: run keeps the order of o, so the result is right only while a
      // JsonObject iterates in ascending key order.
      return ArenaValue::sorted_object(run, o.size());
    }
  }
  return ArenaValue::null();
}

std::string base64_text(const TensorView& t) {
  std::string out;
  // Padded base64 takes 4 characters per started group of 3 bytes: 4 bytes give (4 + 2) / 3 = 2
  // groups, so 8 characters, and 0 bytes give 0.
  out.reserve(static_cast<size_t>((t.byte_len + 2) / 3 * 4));
  StringSink sink(out);
  (void)base64_encode_fmt(t.bytes(), sink);
  return out;
}

JsonValue number_to_json(Number n) {
  if (n.is_int()) return JsonValue(n.int_value());
  return JsonValue(n.float_value());  // NaN and infinities become null
}

// What a conversion of an arena value keeps for objects it meets again: the
// order of their kept entries, and the kept entries of the objects being
// converted, innermost last. An owned value holds no shared parts.
struct Conversion {
  KeptEntries kept;
  // Used as a stack of entry indices: an object out of key order appends a slice, reads it, then
  // cuts it off again.
  std::vector<uint32_t> order;
};

template <bool Tagged, class V>
JsonValue to_json(const V& v, StackWatch& watch, Conversion& c) {
  switch (v.kind()) {
    case ValueKind::Null: return JsonValue();
    case ValueKind::Bool: return JsonValue(v.as_bool());
    case ValueKind::Number: return number_to_json(v.as_number());
    case ValueKind::String: return JsonValue(std::string(detail::string_of(v)));
    case ValueKind::Array: {
      if (watch.exhausted()) return JsonValue();
      JsonArray a;
      a.reserve(v.as_array().size());
      for (const auto& e : v.as_array()) a.push_back(to_json<Tagged>(e, watch, c));
      return JsonValue(std::move(a));
    }
    case ValueKind::Object: {
      if (watch.exhausted()) return JsonValue();
      std::vector<JsonMember> members;
      if constexpr (std::is_same_v<V, ArenaValue>) {
        // Only the entries kept are converted: an object may hold a key many
        // times, each holding a large value.
        const ObjectEntry* entries = v.object_data();
        const size_t n = v.object_size();
        auto add = [&](const ObjectEntry& e) {
          members.push_back(JsonMember{std::string(e.key()), to_json<Tagged>(e.value, watch, c)});
        };
        // Strictly ascending keys are sorted and free of repeats, so the entries can be used as
        // they stand, without c.kept.
        if (keys_strictly_ascending(entries, n)) {
          members.reserve(n);
          for (size_t i = 0; i < n; ++i) add(entries[i]);
        } else {
          // With keys b, a, b the slice receives 1, 2 (a, then the later b). If an enclosing
          // object already holds 3 indices, from is 3 and to is 5.
          const size_t from = c.order.size();
          c.kept.append_to(entries, n, c.order);  // an object met again: the order it had
          const size_t to = c.order.size();
          members.reserve(to - from);
          // Index c.order afresh on each round: add recurses, and a nested object may grow the
          // vector and move its storage. The nested slice starts at to or above and is gone when
          // add returns, so this slice stays intact.
          for (size_t i = from; i < to; ++i) add(entries[c.order[i]]);
          c.order.resize(from);
        }
        return JsonValue(JsonObject::from_sorted_members(std::move(members)));
      } else {
        members.reserve(v.as_object().size());
        for (const auto& e : v.as_object())
          members.push_back(
              JsonMember{std::string(detail::entry_key(e)), to_json<Tagged>(detail::entry_value(e), watch, c)});
        // Owned entries are not tested for order, so they cannot take the sorted variant; repeated
        // keys are all converted first.
        return JsonValue(JsonObject::from_members(std::move(members)));
      }
    }
    case ValueKind::DateTime: {
      std::string text = datetime_to_string(v.as_datetime());
      return Tagged ? json_object_with_string("datetime", std::move(text)) : JsonValue(std::move(text));
    }
    case ValueKind::Duration: {
      std::string text = duration_to_string(v.as_duration());
      return Tagged ? json_object_with_string("timestamp", std::move(text)) : JsonValue(std::move(text));
    }
    case ValueKind::Tensor: return tensor_to_json_value(detail::tensor_of(v));
  }
  return JsonValue();
}

}  // namespace

ArenaValue json_value_to_arena(const JsonValue& v, Arena& arena, WatchArg watch) {
  return to_arena<false>(v, arena, *watch);
}
ArenaValue json_value_to_arena_copied(const JsonValue& v, Arena& arena, WatchArg watch) {
  return to_arena<true>(v, arena, *watch);
}

namespace {

// Unlike to_arena, this asks the watch before looking at the size, so at the stack limit even an
// empty container becomes null.
OwnedValue to_owned(const JsonValue& v, StackWatch& watch) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return OwnedValue::null();
    case JsonValue::Kind::Bool: return OwnedValue::boolean(v.as_bool());
    case JsonValue::Kind::Number: return OwnedValue::number(number_from_json(v.as_number()));
    case JsonValue::Kind::String: return OwnedValue::string(v.as_string());
    case JsonValue::Kind::Array: {
      if (watch.exhausted()) return OwnedValue::null();
      OwnedArray a;
      a.reserve(v.as_array().size());
      for (const JsonValue& e : v.as_array()) a.push_back(to_owned(e, watch));
      return OwnedValue::array(std::move(a));
    }
    case JsonValue::Kind::Object: {
      if (watch.exhausted()) return OwnedValue::null();
      OwnedObject o;
      o.reserve(v.as_object().size());
      for (const JsonMember& m : v.as_object()) o.push_back(OwnedEntry{m.key, to_owned(m.value, watch)});
      return OwnedValue::object(std::move(o));
    }
  }
  return OwnedValue::null();
}

}  // namespace

OwnedValue json_value_to_owned(const JsonValue& v, WatchArg watch) { return to_owned(v, *watch); }

JsonValue arena_to_json_value(const ArenaValue& v, WatchArg watch) {
  Conversion c;
  return to_json<false>(v, *watch, c);
}
JsonValue owned_to_json_value(const OwnedValue& v, WatchArg watch) {
  Conversion c;
  return to_json<false>(v, *watch, c);
}
JsonValue arena_to_json_value_tagged(const ArenaValue& v, WatchArg watch) {
  Conversion c;
  return to_json<true>(v, *watch, c);
}
JsonValue owned_to_json_value_tagged(const OwnedValue& v, WatchArg watch) {
  Conversion c;
  return to_json<true>(v, *watch, c);
}

JsonValue tensor_to_json_value(const TensorView& t) {
  JsonArray shape;
  shape.reserve(static_cast<size_t>(t.rank));
  for (uint64_t d : t.dims()) shape.emplace_back(d);
  JsonObject inner;
  // Set in ascending key order, whereas serialize_arena writes dtype, shape, data; a change to the
  // members has to be made in both places.
  inner.set("data", JsonValue(base64_text(t)));
  inner.set("dtype", JsonValue(dtype_name(t.dtype)));
  inner.set("shape", JsonValue(std::move(shape)));
  JsonObject outer;
  outer.set("tensor", JsonValue(std::move(inner)));
  return JsonValue(std::move(outer));
}

JsonValue json_object_with_string(std::string_view key, std::string value) {
  JsonObject o;
  o.set(std::string(key), JsonValue(std::move(value)));
  return JsonValue(std::move(o));
}

namespace {

bool serialize_arena(const ArenaValue& v, JsonSerializer& s, StackWatch& watch) {
  switch (v.kind()) {
    case ValueKind::Null: return s.null();
    case ValueKind::Bool: return s.boolean(v.as_bool());
    case ValueKind::Number: {
      Number n = v.as_number();
      return n.is_int() ? s.int64(n.int_value()) : s.float64(n.float_value());
    }
    case ValueKind::String: return s.string(v.as_string());
    case ValueKind::Array: {
      // Writing null counts as success here, so the output stays well formed and the shortfall
      // shows up in watch.hit() instead.
      if (watch.exhausted()) return s.null();
      if (!s.begin_array(v.array_size())) return false;
      for (const ArenaValue& e : v.as_array())
        if (!serialize_arena(e, s, watch)) return false;
      return s.end_array();
    }
    case ValueKind::Object: {
      if (watch.exhausted()) return s.null();
      if (!s.begin_object(v.object_size())) return false;
      for (const ObjectEntry& e : v.as_object())
        if (!s.key(e.key()) || !serialize_arena(e.value, s, watch)) return false;
      return s.end_object();
    }
    case ValueKind::DateTime: return s.string(datetime_to_string(v.as_datetime()));
    case ValueKind::Duration: return s.string(duration_to_string(v.as_duration()));
    case ValueKind::Tensor: {
      const TensorView& t = v.as_tensor();
      // The announced sizes have to match what follows: one outer member, three inner ones, and
      // rank dimensions for the shape.
      if (!s.begin_object(1) || !s.key("tensor") || !s.begin_object(3)) return false;
      if (!s.key("dtype") || !s.string(dtype_name(t.dtype))) return false;
      if (!s.key("shape") || !s.begin_array(static_cast<size_t>(t.rank))) return false;
      for (uint64_t d : t.dims())
        if (!s.uint64(d)) return false;
      if (!s.end_array() || !s.key("data") || !s.string(base64_text(t))) return false;
      return s.end_object() && s.end_object();
    }
  }
  return false;
}

}  // namespace

bool arena_value_serialize(const ArenaValue& v, JsonSerializer& s) {
  StackWatch watch;
  // The walk has to finish before hit() is read, because a level cut for lack of stack still
  // returns the serialiser's success.
  return serialize_arena(v, s, watch) && !watch.hit();
}

}  // namespace keldra
