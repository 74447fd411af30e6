/*
 * Defines the shared static values and the deep conversions between owned values and arena values.
 * The public functions unwrap the caller's watch and start a recursion that hands the same watch
 * down to every nested value. When the watch reports the stack exhausted, the container about to
 * be entered becomes null and the conversion carries on around it, so the result alone does not
 * show that something was dropped.
 */
#include "value/value.h"

#include "value/key_index.h"

namespace keldra {

namespace {

// Indexed by the numeric value of ValueKind, so the order here must follow the enum; a swapped
// pair would misname both kinds here and in type_names below.
constexpr std::string_view kTypeNames[kValueKindCount] = {
    "null", "boolean", "number", "string", "array", "object", "datetime", "duration", "tensor",
};

}  // namespace

// The kind is used as an index without a range check, so it must be a real enumerator.
std::string_view value_kind_name(ValueKind k) noexcept { return kTypeNames[static_cast<size_t>(k)]; }

namespace value_statics {

namespace {
constexpr ObjectEntry kNanEntry{"type", ArenaValue::string("NaN")};
}  // namespace

// constinit forces these values to be built at compile time, so code that runs during static
// initialization can already point at them.
constinit const ArenaValue null_value = ArenaValue::null();
constinit const ArenaValue true_value = ArenaValue::boolean(true);
constinit const ArenaValue false_value = ArenaValue::boolean(false);
// The index is the value: slot 7 holds the integer 7. Raising kSmallIntegerMax means extending
// this list too.
constinit const ArenaValue small_integers[kSmallIntegerMax + 1] = {
    ArenaValue::integer(0), ArenaValue::integer(1), ArenaValue::integer(2), ArenaValue::integer(3),
    ArenaValue::integer(4), ArenaValue::integer(5), ArenaValue::integer(6), ArenaValue::integer(7),
    ArenaValue::integer(8), ArenaValue::integer(9), ArenaValue::integer(10), ArenaValue::integer(11),
    ArenaValue::integer(12), ArenaValue::integer(13), ArenaValue::integer(14), ArenaValue::integer(15),
    ArenaValue::integer(16), ArenaValue::integer(17), ArenaValue::integer(18), ArenaValue::integer(19),
    ArenaValue::integer(20), ArenaValue::integer(21), ArenaValue::integer(22), ArenaValue::integer(23),
    ArenaValue::integer(24), ArenaValue::integer(25), ArenaValue::integer(26), ArenaValue::integer(27),
    ArenaValue::integer(28), ArenaValue::integer(29), ArenaValue::integer(30), ArenaValue::integer(31),
    ArenaValue::integer(32),
};
// Empty containers point at some aligned static record; it is never read.
constinit const ArenaValue empty_string = ArenaValue::string("", 0);
constinit const ArenaValue empty_array = ArenaValue::array(&null_value, 0);
constinit const ArenaValue empty_object = ArenaValue::object(&kNanEntry, 0);
// The object {"type": "NaN"}. It shares its entry with empty_object, and only the count of 1 or 0
// tells them apart.
constinit const ArenaValue nan_object = ArenaValue::object(&kNanEntry, 1);
// Same order as kTypeNames, whose literals these strings borrow.
constinit const ArenaValue type_names[kValueKindCount] = {
    ArenaValue::string(kTypeNames[0]), ArenaValue::string(kTypeNames[1]), ArenaValue::string(kTypeNames[2]),
    ArenaValue::string(kTypeNames[3]), ArenaValue::string(kTypeNames[4]), ArenaValue::string(kTypeNames[5]),
    ArenaValue::string(kTypeNames[6]), ArenaValue::string(kTypeNames[7]), ArenaValue::string(kTypeNames[8]),
};

}  // namespace value_statics

namespace {

// owned_to_arena (Copy = false: strings, keys and tensor bytes borrowed) and
// owned_to_arena_copied (Copy = true: everything copied into the arena).
template <bool Copy>
ArenaValue to_arena(const OwnedValue& v, Arena& arena, StackWatch& watch, KeyIndexing indexing) {
  switch (v.kind()) {
    case ValueKind::Null:
      return ArenaValue::null();
    case ValueKind::Bool:
      return ArenaValue::boolean(v.as_bool());
    case ValueKind::Number:
      return ArenaValue::number(v.as_number());
    case ValueKind::String: {
      const std::string& s = v.as_string();
      return ArenaValue::string(Copy ? arena.copy_text(s) : std::string_view(s));
    }
    case ValueKind::Array: {
      // Arrays and objects are the kinds that recurse, so they test the stack before allocating or
      // descending; scalars need no test.
      if (watch.exhausted()) return ArenaValue::null();
      const OwnedArray& items = v.as_array();
      // All slots are allocated before the first element is converted, which keeps the elements
      // contiguous while nested values take their own memory from the same arena.
      ArenaValue* slots = arena.alloc_array<ArenaValue>(items.size());
      for (size_t i = 0; i < items.size(); ++i) slots[i] = to_arena<Copy>(items[i], arena, watch, indexing);
      return ArenaValue::array(slots, items.size());
    }
    case ValueKind::Object: {
      if (watch.exhausted()) return ArenaValue::null();
      const OwnedObject& entries = v.as_object();
      // The same `indexing` goes to the allocation, to nested objects and to object_of_entries, so
      // one mode holds for the whole tree. object_of_entries comes last because it needs the
      // finished run.
      ObjectEntry* run = alloc_object_entries(arena, entries.size(), indexing);
      for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& key = entries[i].key;
        run[i] = ObjectEntry(Copy ? arena.copy_text(key) : std::string_view(key),
                             to_arena<Copy>(entries[i].value, arena, watch, indexing));
      }
      return object_of_entries(arena, run, entries.size(), indexing);
    }
    case ValueKind::DateTime:
      return ArenaValue::datetime(v.as_datetime());
    case ValueKind::Duration:
      return ArenaValue::duration(v.as_duration());
    case ValueKind::Tensor: {
      const OwnedTensor& t = *v.as_tensor();
      // The view record itself is made in the arena in both modes; Copy decides only whether the
      // tensor's bytes are copied too.
      return ArenaValue::tensor(arena.make<TensorView>(Copy ? tensor_copy_to_arena(t, arena) : tensor_borrow(t)));
    }
  }
  // Reached only by a kind outside the cases above.
  return ArenaValue::null();
}

}  // namespace

// The result points into the strings, keys and tensor bytes of `v`, so `v` must stay alive and
// unchanged as long as the result is used.
ArenaValue owned_to_arena(const OwnedValue& v, Arena& arena, WatchArg watch) {
  return to_arena<false>(v, arena, *watch, KeyIndexing::Lazy);
}

ArenaValue owned_to_arena_copied(const OwnedValue& v, Arena& arena, WatchArg watch, KeyIndexing indexing) {
  return to_arena<true>(v, arena, *watch, indexing);
}

// Nulls, booleans and empty strings, arrays and objects come back as shared statics and take no
// arena cell. An empty string gives static_empty_string(), while "a" gets a new cell whose text is
// still borrowed from `v`.
const ArenaValue* owned_to_arena_ref(const OwnedValue& v, Arena& arena, WatchArg watch) {
  switch (v.kind()) {
    case ValueKind::Null:
      return static_null();
    case ValueKind::Bool:
      return static_bool(v.as_bool());
    case ValueKind::String:
      if (v.as_string().empty()) return static_empty_string();
      break;
    case ValueKind::Array:
      if (v.as_array().empty()) return static_empty_array();
      break;
    case ValueKind::Object:
      if (v.as_object().empty()) return static_empty_object();
      break;
    default:
      break;
  }
  // A non-empty container that finds the stack exhausted arrives here as a null value, so callers
  // should test the kind and not compare the pointer with static_null().
  return arena_cell(arena, to_arena<false>(v, arena, *watch, KeyIndexing::Lazy));
}

namespace {

// The reverse of to_arena, with strings and keys copied into their own std::string. Entries are
// appended in the order the object yields them, with no check for repeated keys.
OwnedValue to_owned(const ArenaValue& v, StackWatch& watch) {
  switch (v.kind()) {
    case ValueKind::Null:
      return OwnedValue::null();
    case ValueKind::Bool:
      return OwnedValue::boolean(v.as_bool());
    case ValueKind::Number:
      return OwnedValue::number(v.as_number());
    case ValueKind::String:
      return OwnedValue::string(std::string(v.as_string()));
    case ValueKind::Array: {
      // Tested before the reserve, so a container that is too deep costs no allocation.
      if (watch.exhausted()) return OwnedValue::null();
      OwnedArray items;
      items.reserve(v.array_size());
      for (const ArenaValue& item : v.as_array()) items.push_back(to_owned(item, watch));
      return OwnedValue::array(std::move(items));
    }
    case ValueKind::Object: {
      if (watch.exhausted()) return OwnedValue::null();
      OwnedObject entries;
      entries.reserve(v.object_size());
      for (const ObjectEntry& e : v.as_object())
        entries.push_back({std::string(e.key()), to_owned(e.value, watch)});
      return OwnedValue::object(std::move(entries));
    }
    case ValueKind::DateTime:
      return OwnedValue::datetime(v.as_datetime());
    case ValueKind::Duration:
      return OwnedValue::duration(v.as_duration());
    case ValueKind::Tensor:
      return OwnedValue::tensor(tensor_view_to_owned(v.as_tensor()));
  }
  return OwnedValue::null();
}

}  // namespace

OwnedValue arena_to_owned(const ArenaValue& v, WatchArg watch) { return to_owned(v, *watch); }

// The copy constructor already is the clone: strings, elements and entries are
// copied at their exact sizes, and the shared tensor pointer adds a reference.
OwnedValue owned_value_clone(const OwnedValue& v) { return v; }

}  // namespace keldra
