// The engine's values in their two forms.
//
// `ArenaValue` is the evaluator's value: a 24-byte record that borrows its
// strings, arrays, objects and tensors (from an arena, the input text, an
// `OwnedValue` or static data) and owns nothing. `OwnedValue` holds the same
// kinds in heap memory that it owns, for literals and results that must
// outlive an arena; tensors in it are shared.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "value/arena.h"
#include "value/datetime.h"
#include "value/stack_limit.h"
#include "value/tensor.h"

namespace keldra {

// The nine kinds, in this order in both forms.
enum class ValueKind : uint8_t { Null, Bool, Number, String, Array, Object, DateTime, Duration, Tensor };

inline constexpr size_t kValueKindCount = 9;

// The type name of a kind: "null", "boolean", "number", "string", "array",
// "object", "datetime", "duration", "tensor".
std::string_view value_kind_name(ValueKind k) noexcept;

// An integer (signed 64-bit) or a float (IEEE double) that keeps the marker it
// was made with: no conversion turns 3.0 into 3 or 3 into 3.0.
struct Number {
  uint64_t marker;  // 0: integer, 1: float
  uint64_t bits;    // the integer's two's complement, or the double's bits

  static constexpr Number of_int(int64_t i) noexcept { return {0, static_cast<uint64_t>(i)}; }
  static constexpr Number of_float(double f) noexcept { return {1, std::bit_cast<uint64_t>(f)}; }

  constexpr bool is_int() const noexcept { return marker == 0; }
  constexpr bool is_float() const noexcept { return marker != 0; }
  // The integer; only for integers.
  constexpr int64_t int_value() const noexcept { return static_cast<int64_t>(bits); }
  // The float; only for floats.
  constexpr double float_value() const noexcept { return std::bit_cast<double>(bits); }
  // Either kind as a double (integers rounded to nearest).
  constexpr double to_f64() const noexcept {
    return is_int() ? static_cast<double>(int_value()) : float_value();
  }
};
static_assert(sizeof(Number) == 16 && std::is_trivially_copyable_v<Number>);

struct ObjectEntry;
class ArenaValue;

// How a wide object's key index is built (value/key_index.h).
enum class KeyIndexing : uint8_t {
  Lazy,   // by the lookups that need it, in the object's arena
  Eager,  // as the object is made
};

namespace value_rep {
struct Str {
  const char* ptr;
  uint64_t len;
};
struct Arr {
  const ArenaValue* ptr;
  uint64_t len;
};
struct Obj {
  const ObjectEntry* ptr;
  uint64_t len;
};
// The date-time's fields after its kind word (offset, date, secs, nanos).
struct DtTail {
  int32_t offset;
  int32_t date;
  uint32_t secs;
  uint32_t nanos;
};
struct Dur {
  int64_t secs;
  int32_t nanos;
};
}  // namespace value_rep

// The evaluator's value: a kind tag at offset 0, a date-time's five 32-bit
// fields inline right after it (offsets 4 to 23), and for every other kind a
// 16-byte payload at offset 8. Copied by value; owns nothing.
class ArenaValue {
 public:
  constexpr ArenaValue() noexcept : tag_(0), aux_(0), words_{0, 0} {}

  static constexpr ArenaValue null() noexcept { return ArenaValue(); }
  static constexpr ArenaValue boolean(bool b) noexcept { return ArenaValue(ValueKind::Bool, b ? 1u : 0u); }
  static constexpr ArenaValue number(Number n) noexcept { return ArenaValue(n); }
  static constexpr ArenaValue integer(int64_t i) noexcept { return ArenaValue(Number::of_int(i)); }
  static constexpr ArenaValue float64(double f) noexcept { return ArenaValue(Number::of_float(f)); }
  // An empty string may carry any non-null pointer.
  static constexpr ArenaValue string(const char* ptr, size_t len) noexcept {
    return ArenaValue(value_rep::Str{ptr, len});
  }
  static constexpr ArenaValue string(std::string_view s) noexcept { return string(s.data(), s.size()); }
  static constexpr ArenaValue array(const ArenaValue* items, size_t n) noexcept {
    return ArenaValue(value_rep::Arr{items, n});
  }
  static constexpr ArenaValue object(const ObjectEntry* entries, size_t n) noexcept {
    return ArenaValue(value_rep::Obj{entries, n});
  }
  // An object whose entries have a key index header in front of them
  // (value/key_index.h).
  static constexpr ArenaValue key_indexed_object(const ObjectEntry* entries, size_t n) noexcept {
    ArenaValue v(value_rep::Obj{entries, n});
    v.aux_ = kKeyIndexedObject;
    return v;
  }
  // An object whose keys are unique and in ascending byte order (as a host
  // value's arrive): a binary search that misses a key proves it absent.
  static constexpr ArenaValue sorted_object(const ObjectEntry* entries, size_t n) noexcept {
    ArenaValue v(value_rep::Obj{entries, n});
    v.aux_ = kSortedObject;
    return v;
  }
  static constexpr ArenaValue datetime(const DateTimeValue& dt) noexcept { return ArenaValue(dt); }
  static constexpr ArenaValue duration(const Duration& d) noexcept {
    return ArenaValue(value_rep::Dur{d.secs, d.nanos});
  }
  static constexpr ArenaValue tensor(const TensorView* view) noexcept { return ArenaValue(view); }

  constexpr ValueKind kind() const noexcept { return static_cast<ValueKind>(tag_); }
  constexpr bool is_null() const noexcept { return kind() == ValueKind::Null; }
  constexpr bool is_bool() const noexcept { return kind() == ValueKind::Bool; }
  constexpr bool is_number() const noexcept { return kind() == ValueKind::Number; }
  constexpr bool is_string() const noexcept { return kind() == ValueKind::String; }
  constexpr bool is_array() const noexcept { return kind() == ValueKind::Array; }
  constexpr bool is_object() const noexcept { return kind() == ValueKind::Object; }
  constexpr bool is_datetime() const noexcept { return kind() == ValueKind::DateTime; }
  constexpr bool is_duration() const noexcept { return kind() == ValueKind::Duration; }
  constexpr bool is_tensor() const noexcept { return kind() == ValueKind::Tensor; }

  // Accessors; each only for its kind.
  constexpr bool as_bool() const noexcept { return words_[0] != 0; }
  constexpr Number as_number() const noexcept { return num_; }
  constexpr std::string_view as_string() const noexcept {
    return {str_.ptr, static_cast<size_t>(str_.len)};
  }
  constexpr const char* string_data() const noexcept { return str_.ptr; }
  constexpr size_t string_size() const noexcept { return static_cast<size_t>(str_.len); }
  std::span<const ArenaValue> as_array() const noexcept { return {arr_.ptr, static_cast<size_t>(arr_.len)}; }
  constexpr const ArenaValue* array_data() const noexcept { return arr_.ptr; }
  constexpr size_t array_size() const noexcept { return static_cast<size_t>(arr_.len); }
  inline std::span<const ObjectEntry> as_object() const noexcept;
  constexpr const ObjectEntry* object_data() const noexcept { return obj_.ptr; }
  constexpr size_t object_size() const noexcept { return static_cast<size_t>(obj_.len); }
  // Whether an object's entries have a key index header, and whether its
  // keys are unique and sorted (objects only).
  constexpr bool object_has_key_index() const noexcept { return aux_ == kKeyIndexedObject; }
  constexpr bool object_keys_sorted() const noexcept { return aux_ == kSortedObject; }
  constexpr DateTimeValue as_datetime() const noexcept {
    return DateTimeValue{aux_, dt_.offset, dt_.date, dt_.secs, dt_.nanos};
  }
  constexpr Duration as_duration() const noexcept { return Duration{dur_.secs, dur_.nanos}; }
  constexpr const TensorView& as_tensor() const noexcept { return *tensor_; }
  constexpr const TensorView* tensor_view() const noexcept { return tensor_; }

 private:
  constexpr ArenaValue(ValueKind k, uint64_t w0) noexcept
      : tag_(static_cast<uint32_t>(k)), aux_(0), words_{w0, 0} {}
  constexpr explicit ArenaValue(Number n) noexcept
      : tag_(static_cast<uint32_t>(ValueKind::Number)), aux_(0), num_(n) {}
  constexpr explicit ArenaValue(value_rep::Str s) noexcept
      : tag_(static_cast<uint32_t>(ValueKind::String)), aux_(0), str_(s) {}
  constexpr explicit ArenaValue(value_rep::Arr a) noexcept
      : tag_(static_cast<uint32_t>(ValueKind::Array)), aux_(0), arr_(a) {}
  constexpr explicit ArenaValue(value_rep::Obj o) noexcept
      : tag_(static_cast<uint32_t>(ValueKind::Object)), aux_(0), obj_(o) {}
  constexpr explicit ArenaValue(const DateTimeValue& dt) noexcept
      : tag_(static_cast<uint32_t>(ValueKind::DateTime)),
        aux_(dt.kind),
        dt_{dt.kind == 0 ? 0 : dt.offset, dt.date, dt.secs, dt.nanos} {}
  constexpr explicit ArenaValue(value_rep::Dur d) noexcept
      : tag_(static_cast<uint32_t>(ValueKind::Duration)), aux_(0), dur_(d) {}
  constexpr explicit ArenaValue(const TensorView* t) noexcept
      : tag_(static_cast<uint32_t>(ValueKind::Tensor)), aux_(0), tensor_(t) {}

  static constexpr uint32_t kKeyIndexedObject = 1;
  static constexpr uint32_t kSortedObject = 2;

  uint32_t tag_;  // the ValueKind
  uint32_t aux_;  // a date-time's kind word; an object's kKeyIndexedObject, kSortedObject or 0; else 0
  union {
    uint64_t words_[2];
    Number num_;
    value_rep::Str str_;
    value_rep::Arr arr_;
    value_rep::Obj obj_;
    value_rep::DtTail dt_;
    value_rep::Dur dur_;
    const TensorView* tensor_;
  };
};
static_assert(sizeof(ArenaValue) == 24 && alignof(ArenaValue) == 8);
static_assert(std::is_trivially_copyable_v<ArenaValue> && std::is_trivially_destructible_v<ArenaValue>);

// One entry of an arena object: borrowed key text and the value. Objects keep
// their entries in order, duplicate keys included.
struct ObjectEntry {
  const char* key_ptr;
  uint64_t key_len;
  ArenaValue value;

  constexpr ObjectEntry() noexcept : key_ptr(""), key_len(0), value() {}
  constexpr ObjectEntry(std::string_view k, ArenaValue v) noexcept : key_ptr(k.data()), key_len(k.size()), value(v) {}
  constexpr std::string_view key() const noexcept { return {key_ptr, static_cast<size_t>(key_len)}; }
};
static_assert(sizeof(ObjectEntry) == 40 && std::is_trivially_copyable_v<ObjectEntry>);

inline std::span<const ObjectEntry> ArenaValue::as_object() const noexcept {
  return {obj_.ptr, static_cast<size_t>(obj_.len)};
}

// ---- static values: read-only, handed out by address instead of allocating ----

inline constexpr int64_t kSmallIntegerMax = 32;

namespace value_statics {
extern const ArenaValue null_value;
extern const ArenaValue true_value;
extern const ArenaValue false_value;
extern const ArenaValue small_integers[kSmallIntegerMax + 1];
extern const ArenaValue empty_string;
extern const ArenaValue empty_array;
extern const ArenaValue empty_object;
extern const ArenaValue nan_object;
extern const ArenaValue type_names[kValueKindCount];
}  // namespace value_statics

inline const ArenaValue* static_null() noexcept { return &value_statics::null_value; }
inline const ArenaValue* static_true() noexcept { return &value_statics::true_value; }
inline const ArenaValue* static_false() noexcept { return &value_statics::false_value; }
inline const ArenaValue* static_bool(bool b) noexcept { return b ? static_true() : static_false(); }
// The 33 integers 0..32, indexed by value.
inline const ArenaValue* static_small_integers() noexcept { return value_statics::small_integers; }
inline const ArenaValue* static_empty_string() noexcept { return &value_statics::empty_string; }
inline const ArenaValue* static_empty_array() noexcept { return &value_statics::empty_array; }
inline const ArenaValue* static_empty_object() noexcept { return &value_statics::empty_object; }
// The object {"type": "NaN"} that NaN failures carry.
inline const ArenaValue* static_nan_object() noexcept { return &value_statics::nan_object; }
// The type-name string of a kind ("null", "boolean", ...).
inline const ArenaValue* static_type_name(ValueKind k) noexcept {
  return &value_statics::type_names[static_cast<size_t>(k)];
}
// The static string "null".
inline const ArenaValue* static_null_text() noexcept { return static_type_name(ValueKind::Null); }

// A cell holding `v` in the arena.
inline ArenaValue* arena_cell(Arena& arena, const ArenaValue& v) { return arena.make<ArenaValue>(v); }
// The integer `i`: a static value for 0..32, else a new arena cell.
inline const ArenaValue* arena_integer(Arena& arena, int64_t i) {
  if (i >= 0 && i <= kSmallIntegerMax) return &value_statics::small_integers[i];
  return arena_cell(arena, ArenaValue::integer(i));
}

// ---- owned form ----

class OwnedValue;
struct OwnedEntry;
using OwnedArray = std::vector<OwnedValue>;
using OwnedObject = std::vector<OwnedEntry>;
using SharedTensor = std::shared_ptr<const OwnedTensor>;

// A value that owns its strings, elements and entries; a tensor is shared
// (atomic reference count) between copies. Copying is a deep copy except for
// tensors.
class OwnedValue {
 public:
  // The alternatives in kind order: index() is the kind number.
  using Rep = std::variant<std::monostate, bool, Number, std::string, OwnedArray, OwnedObject, DateTimeValue,
                           Duration, SharedTensor>;

  OwnedValue() noexcept = default;

  // Factories, defined below once OwnedEntry is complete.
  static OwnedValue null() noexcept;
  static OwnedValue boolean(bool b) noexcept;
  static OwnedValue number(Number n) noexcept;
  static OwnedValue integer(int64_t i) noexcept;
  static OwnedValue float64(double f) noexcept;
  static OwnedValue string(std::string s) noexcept;
  static OwnedValue array(OwnedArray items) noexcept;
  static OwnedValue object(OwnedObject entries) noexcept;
  static OwnedValue datetime(DateTimeValue dt) noexcept;
  static OwnedValue duration(Duration d) noexcept;
  static OwnedValue tensor(SharedTensor t) noexcept;
  static OwnedValue tensor(OwnedTensor t);

  ValueKind kind() const noexcept { return static_cast<ValueKind>(rep_.index()); }
  bool is_null() const noexcept { return kind() == ValueKind::Null; }
  bool is_bool() const noexcept { return kind() == ValueKind::Bool; }
  bool is_number() const noexcept { return kind() == ValueKind::Number; }
  bool is_string() const noexcept { return kind() == ValueKind::String; }
  bool is_array() const noexcept { return kind() == ValueKind::Array; }
  bool is_object() const noexcept { return kind() == ValueKind::Object; }
  bool is_datetime() const noexcept { return kind() == ValueKind::DateTime; }
  bool is_duration() const noexcept { return kind() == ValueKind::Duration; }
  bool is_tensor() const noexcept { return kind() == ValueKind::Tensor; }

  // Accessors; each only for its kind.
  bool as_bool() const noexcept { return *std::get_if<1>(&rep_); }
  Number as_number() const noexcept { return *std::get_if<2>(&rep_); }
  const std::string& as_string() const noexcept { return *std::get_if<3>(&rep_); }
  std::string& as_string() noexcept { return *std::get_if<3>(&rep_); }
  const OwnedArray& as_array() const noexcept { return *std::get_if<4>(&rep_); }
  OwnedArray& as_array() noexcept { return *std::get_if<4>(&rep_); }
  const OwnedObject& as_object() const noexcept { return *std::get_if<5>(&rep_); }
  OwnedObject& as_object() noexcept { return *std::get_if<5>(&rep_); }
  DateTimeValue as_datetime() const noexcept { return *std::get_if<6>(&rep_); }
  Duration as_duration() const noexcept { return *std::get_if<7>(&rep_); }
  const SharedTensor& as_tensor() const noexcept { return *std::get_if<8>(&rep_); }

  const Rep& rep() const noexcept { return rep_; }

 private:
  explicit OwnedValue(Rep r) noexcept;
  Rep rep_;
};

// One entry of an owned object; order and duplicate keys are kept.
struct OwnedEntry {
  std::string key;
  OwnedValue value;
};

inline OwnedValue::OwnedValue(Rep r) noexcept : rep_(std::move(r)) {}
inline OwnedValue OwnedValue::null() noexcept { return OwnedValue(); }
inline OwnedValue OwnedValue::boolean(bool b) noexcept { return OwnedValue(Rep(std::in_place_index<1>, b)); }
inline OwnedValue OwnedValue::number(Number n) noexcept { return OwnedValue(Rep(std::in_place_index<2>, n)); }
inline OwnedValue OwnedValue::integer(int64_t i) noexcept { return number(Number::of_int(i)); }
inline OwnedValue OwnedValue::float64(double f) noexcept { return number(Number::of_float(f)); }
inline OwnedValue OwnedValue::string(std::string s) noexcept {
  return OwnedValue(Rep(std::in_place_index<3>, std::move(s)));
}
inline OwnedValue OwnedValue::array(OwnedArray items) noexcept {
  return OwnedValue(Rep(std::in_place_index<4>, std::move(items)));
}
inline OwnedValue OwnedValue::object(OwnedObject entries) noexcept {
  return OwnedValue(Rep(std::in_place_index<5>, std::move(entries)));
}
inline OwnedValue OwnedValue::datetime(DateTimeValue dt) noexcept {
  if (dt.kind == 0) dt.offset = 0;
  return OwnedValue(Rep(std::in_place_index<6>, dt));
}
inline OwnedValue OwnedValue::duration(Duration d) noexcept { return OwnedValue(Rep(std::in_place_index<7>, d)); }
inline OwnedValue OwnedValue::tensor(SharedTensor t) noexcept {
  return OwnedValue(Rep(std::in_place_index<8>, std::move(t)));
}
inline OwnedValue OwnedValue::tensor(OwnedTensor t) { return tensor(std::make_shared<const OwnedTensor>(std::move(t))); }

// ---- conversions between the forms ----
//
// Each conversion walks the value. When the thread's stack is too small for
// the value's nesting it marks the watch (stack_limit.h) and the result holds
// null in place of the levels it could not reach.

// An arena value that borrows the owned value's strings, keys and tensor bytes
// (the owned value must outlive it); one arena run per array or object. The
// arena is one evaluation's: wide objects are indexed lazily there
// (value/key_index.h).
ArenaValue owned_to_arena(const OwnedValue& v, Arena& arena, WatchArg watch = {});
// As owned_to_arena, but everything is copied into the arena: the result
// stays valid after the owned value is dropped. Wide objects are indexed as
// `indexing` says: `Eager` for memory that several threads may read at once.
ArenaValue owned_to_arena_copied(const OwnedValue& v, Arena& arena, WatchArg watch = {},
                                 KeyIndexing indexing = KeyIndexing::Lazy);
// A static value for null, booleans and empty strings, arrays and objects;
// otherwise a new arena cell holding owned_to_arena of the value.
const ArenaValue* owned_to_arena_ref(const OwnedValue& v, Arena& arena, WatchArg watch = {});
// A deep copy that borrows nothing (tensors copied into new owned tensors).
OwnedValue arena_to_owned(const ArenaValue& v, WatchArg watch = {});
// A deep copy whose tensors are shared with the source.
OwnedValue owned_value_clone(const OwnedValue& v);

}  // namespace keldra
