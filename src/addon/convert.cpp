#include "addon/convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "addon/classes.h"
#include "addon/fast_calls.h"
#include "addon/handle_batch.h"
#include "addon/native_box.h"
#include "bind/thread_arena.h"
#include "rules/error/stack_error.h"
#include "value/emit.h"
#include "value/cut_text.h"
#include "value/json_bridge.h"
#include "value/stack_limit.h"
#include "value/utf8.h"
#include "value/written_size.h"

namespace keldra::addon {
namespace {

// "<prefix> `key`", the key cut as messages quote a text.
std::string with_field(const char* prefix, std::string_view k) {
  std::string out(prefix);
  out += " `";
  append_cut_text(out, k);
  out += '`';
  return out;
}

Unexpected<RuntimeError> refused(Refusal why) {
  switch (why) {
    case Refusal::Undefined: return fail(napi_invalid_arg, "undefined cannot be represented as a JSON value");
    case Refusal::Symbol: return fail(napi_invalid_arg, "JavaScript symbols cannot be represented as a JSON value");
    case Refusal::Function: return fail(napi_invalid_arg, "JavaScript functions cannot be represented as a JSON value");
    case Refusal::External:
      return fail(napi_invalid_arg, "external JavaScript objects cannot be represented as a JSON value");
    case Refusal::NaN: return fail(napi_invalid_arg, "the JavaScript number NaN cannot be converted to a JSON number");
    case Refusal::Infinity:
      return fail(napi_invalid_arg, "the JavaScript number Infinity cannot be converted to a JSON number");
    case Refusal::NegativeInfinity:
      return fail(napi_invalid_arg, "the JavaScript number -Infinity cannot be converted to a JSON number");
    case Refusal::TooDeep: return fail(napi_invalid_arg, "Exceeded maximum JSON nesting depth");
    case Refusal::TooMany: return fail(napi_invalid_arg, "Exceeded maximum JSON value count");
    // As napi_get_value_double fails for a length that is not a number.
    case Refusal::LengthNotANumber: return fail(napi_number_expected, "Failed to get Array length");
    case Refusal::BadLength: return fail(napi_invalid_arg, "Failed to get Array length");
    case Refusal::EngineObject:
    case Refusal::RuleObject:
    case Refusal::SessionObject:
    case Refusal::DataHandleObject: {
      static constexpr const char* kNames[] = {"an `Engine`", "a `Rule`", "a `Session`", "a `DataHandle`"};
      return fail(napi_invalid_arg, std::string(kNames[static_cast<int>(why) - static_cast<int>(Refusal::EngineObject)]) +
                                        " object cannot be represented as a JSON value (data held in a `DataHandle` is "
                                        "evaluated with `evaluateData`)");
    }
    case Refusal::Unknown: break;
  }
  return fail(napi_invalid_arg, "the unknown JavaScript value cannot be represented as a JSON value");
}

// What the conversion reads of an object that napi_is_array does not call
// an array: the refusal of an object of the module's classes, of any copy
// that shares the marks (addon/registry.h), else its names as member_names
// gives them; one call of the `dataKeysOf` helper, which reads the mark
// first, where the module's scripts gave it.
struct DataMembers {
  int refusal = 0;
  std::optional<PropertyNames> names;
};
JsResult<DataMembers> data_members(napi_env env, napi_value object);

Unexpected<RuntimeError> count_exceeded() { return refused(Refusal::TooMany); }
Unexpected<RuntimeError> stack_exhausted() { return fail(napi_invalid_arg, std::string(kDataTooDeepForStack)); }

struct Limits {
  uint32_t count = kMaxJsonValues;

  JsResult<void> take_value() {
    if (count == 0) return count_exceeded();
    --count;
    return {};
  }
  static JsResult<void> enter(uint32_t depth) {
    if (depth == 0) return refused(Refusal::TooDeep);
    if (stack_below(thread_stack_limit())) [[unlikely]]
      return stack_exhausted();
    return {};
  }
};

// A finite JavaScript number as the JSON number it converts to.
JsonNumber number_of_finite(double d) {
  if (d == std::trunc(d)) {
    if (d >= 0 && d <= 4294967295.0) return JsonNumber::from_u64(static_cast<uint64_t>(d));
    if (d >= -2147483648.0 && d < 0) return JsonNumber::from_i64(static_cast<int64_t>(d));
  }
  return JsonNumber::from_double(d);
}

JsResult<JsonNumber> number_of(double d) {
  if (std::isnan(d)) return refused(Refusal::NaN);
  if (!std::isfinite(d)) return refused(d > 0 ? Refusal::Infinity : Refusal::NegativeInfinity);
  return number_of_finite(d);
}

// A number in an arena, as its JsonValue imports.
ArenaValue arena_number(JsonNumber n, Arena& arena) { return json_value_to_arena(JsonValue(n), arena); }

// ---- JavaScript -> JSON ----

// Sorts object entries by key in byte order and drops all but the last of
// equal keys, returning the count kept. Own property keys are unique in
// JavaScript, but lone surrogates all read as U+FFFD, so two keys can meet
// here; the later one wins, as it would in a JSON value. Insertion sort for
// the common small objects (stable, no allocation), a stable sort otherwise.
// Byte order of two keys; most differ in their first byte.
bool key_less(std::string_view a, std::string_view b) noexcept {
  if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  return a < b;
}

template <class Entry, class KeyOf>
size_t sort_keep_last(Entry* first, size_t n, KeyOf key_of) {
  auto less = [&](const Entry& a, const Entry& b) { return key_less(key_of(a), key_of(b)); };
  if (n <= 16) {
    for (size_t i = 1; i < n; ++i) {
      Entry moving = std::move(first[i]);
      size_t j = i;
      if (less(moving, first[0])) {
        std::move_backward(first, first + i, first + i + 1);
        j = 0;
      } else {
        for (; less(moving, first[j - 1]); --j) first[j] = std::move(first[j - 1]);
      }
      first[j] = std::move(moving);
    }
  } else {
    std::stable_sort(first, first + n, less);
  }
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    if (r + 1 < n && key_of(first[r + 1]) == key_of(first[r])) continue;
    if (w != r) first[w] = std::move(first[r]);
    ++w;
  }
  return w;
}

// What the walk builds a value in ordinary memory with (a JsonValue, or a
// rule's OwnedValue): strings copied, members collected and sorted by key at
// the end, as a JsonValue holds them. `Form`
// makes the values.
template <class Form>
class HeapOut {
 public:
  using Value = typename Form::Value;
  using Key = std::string;
  struct Array {
    std::vector<Value> items;
  };
  struct Object {
    std::vector<typename Form::Entry> entries;
  };

  explicit HeapOut(napi_env env) noexcept : env_(env) {}

  static Value null() { return Form::null(); }
  static Value boolean(bool b) { return Form::boolean(b); }
  static Value number(JsonNumber n) { return Form::number(n); }
  JsResult<Value> string(napi_value v) {
    KELDRA_JS_ASSIGN(std::string s, string_from_js(env_, v));
    return Form::string(std::move(s));
  }
  JsResult<Key> key(napi_value v) { return string_from_js(env_, v); }

  static Array array(uint32_t length) {
    Array a;
    a.items.reserve(reserved_elements(length));
    return a;
  }
  static void push(Array& a, Value&& v) { a.items.push_back(std::move(v)); }
  static Value finish(Array&& a) { return Form::array(std::move(a.items)); }

  static Object object(uint32_t room) {
    Object o;
    o.entries.reserve(room);
    return o;
  }
  static bool add(Object& o, Key&& k, Value&& v) {
    o.entries.push_back({std::move(k), std::move(v)});
    return true;
  }
  static Value finish(Object&& o) {
    o.entries.resize(sort_keep_last(o.entries.data(), o.entries.size(), [](const auto& e) -> std::string_view { return e.key; }));
    return Form::object(std::move(o.entries));
  }

 private:
  napi_env env_;
};

struct JsonForm {
  using Value = JsonValue;
  using Entry = JsonMember;
  static Value null() { return JsonValue(nullptr); }
  static Value boolean(bool b) { return JsonValue(b); }
  static Value number(JsonNumber n) { return JsonValue(n); }
  static Value string(std::string s) { return JsonValue(std::move(s)); }
  static Value array(JsonArray items) { return JsonValue(std::move(items)); }
  // Sorted and unique already: all from_members has to do is take them.
  static Value object(std::vector<JsonMember> members) { return JsonValue(JsonObject::from_members(std::move(members))); }
};

// A rule's owned form: what json_value_to_owned makes of the JsonValue,
// without the JsonValue.
struct OwnedForm {
  using Value = OwnedValue;
  using Entry = OwnedEntry;
  static Value null() { return OwnedValue::null(); }
  static Value boolean(bool b) { return OwnedValue::boolean(b); }
  static Value number(JsonNumber n) { return json_value_to_owned(JsonValue(n)); }
  static Value string(std::string s) { return OwnedValue::string(std::move(s)); }
  static Value array(OwnedArray items) { return OwnedValue::array(std::move(items)); }
  static Value object(OwnedObject entries) { return OwnedValue::object(std::move(entries)); }
};

using JsonOut = HeapOut<JsonForm>;
using OwnedOut = HeapOut<OwnedForm>;

// What the walk builds an ArenaValue with, straight into an arena: the value
// JsonOut's result would import as (json_value_to_arena), without the
// JsonValue in between. Strings and keys are copied into the arena.
class ArenaOut {
 public:
  using Value = ArenaValue;
  using Key = std::string_view;
  struct Array {
    ArenaVec<ArenaValue> items;
    uint32_t length;
  };
  struct Object {
    ObjectEntry* entries;
    uint32_t room;
    uint32_t size;
  };

  ArenaOut(napi_env env, Arena& arena) noexcept : env_(env), arena_(arena) {}

  static Value null() { return ArenaValue::null(); }
  static Value boolean(bool b) { return ArenaValue::boolean(b); }
  Value number(JsonNumber n) { return arena_number(n, arena_); }
  JsResult<Value> string(napi_value v) {
    KELDRA_JS_ASSIGN(const std::string_view s, string_into_arena(env_, v, arena_));
    return ArenaValue::string(s);
  }
  JsResult<Key> key(napi_value v) { return string_into_arena(env_, v, arena_); }

  // Room for the first items (reserved_elements); a longer array grows,
  // doubling up to its length, which the walk never pushes past.
  Array array(uint32_t length) { return {ArenaVec<ArenaValue>(arena_, reserved_elements(length)), length}; }
  static void push(Array& a, Value&& v) {
    if (a.items.size() == a.items.capacity()) a.items.reserve(std::min<uint64_t>(a.length, a.items.capacity() * 2));
    a.items.push_back(v);
  }
  static Value finish(Array&& a) {
    return a.items.empty() ? *static_empty_array() : ArenaValue::array(a.items.data(), a.items.size());
  }

  Object object(uint32_t room) { return {room ? arena_.alloc_array<ObjectEntry>(room) : nullptr, room, 0}; }
  static bool add(Object& o, Key&& k, Value&& v) {
    if (o.size == o.room) return false;
    o.entries[o.size++] = ObjectEntry(k, v);
    return true;
  }
  // Keys in ascending byte order and unique, as a JsonValue holds them.
  static Value finish(Object&& o) {
    if (o.size == 0) return *static_empty_object();
    const size_t n = sort_keep_last(o.entries, o.size, [](const ObjectEntry& e) { return e.key(); });
    return ArenaValue::sorted_object(o.entries, n);
  }

 private:
  napi_env env_;
  Arena& arena_;
};

// The walk over a JavaScript value: types, refusals, limits, the order of
// reads and every message; `Out` only builds. The containers being read are
// kept in a list on the heap, not in native frames: every Node-API call is
// made at the depth the walk was entered at, whatever the value's nesting.
// (V8 does not survive being entered from below its own stack limit, where
// a recursion beside a nearly exhausted JavaScript stack would take it.)
template <class Out>
class ToJson {
 public:
  using Value = typename Out::Value;

  ToJson(napi_env env, Out out) noexcept : env_(env), out_(std::move(out)) {}
  ~ToJson() {
    while (!open_.empty()) close_top();
  }
  ToJson(const ToJson&) = delete;
  ToJson& operator=(const ToJson&) = delete;

  JsResult<Value> convert(napi_value v, uint32_t depth) {
    napi_valuetype t = napi_undefined;
    KELDRA_NAPI(napi_typeof(env_, v, &t), "Failed to get the type of a value");
    return convert_typed(v, t, depth);
  }

  JsResult<Value> convert_typed(napi_value v, napi_valuetype t, uint32_t depth) {
    KELDRA_JS_ASSIGN(std::optional<Value> first, begin(v, t, depth));
    if (first) return std::move(*first);
    for (;;) {
      Open& top = open_.back();
      std::optional<Value> made;
      if (top.next < top.length) {
        KELDRA_JS_ASSIGN(made, next_of(top));
      } else {
        made = finish(top);
        close_top();
        if (open_.empty()) return std::move(*made);
      }
      if (made) KELDRA_JS_TRY(put(std::move(*made)));
    }
  }

 private:
  // A container being read: its items (names null) or its members, the
  // next to read, the depth left to its children, the batch scope it opened
  // and, for an object, the key of the member being read.
  struct Open {
    napi_value value;
    napi_value names;
    uint32_t length;
    uint32_t next;
    uint32_t depth;
    napi_handle_scope scope;
    std::optional<typename Out::Array> items;
    std::optional<typename Out::Object> members;
    typename Out::Key key{};
  };

  // A scalar's value, or none with its container opened.
  JsResult<std::optional<Value>> begin(napi_value v, napi_valuetype t, uint32_t depth) {
    KELDRA_JS_TRY(limits_.take_value());
    switch (t) {
      case napi_undefined:
        return refused(Refusal::Undefined);
      case napi_null:
        return std::optional<Value>(out_.null());
      case napi_boolean: {
        bool b = false;
        KELDRA_NAPI(napi_get_value_bool(env_, v, &b), "Failed to read a boolean");
        return std::optional<Value>(out_.boolean(b));
      }
      case napi_number: {
        double d = 0;
        KELDRA_NAPI(napi_get_value_double(env_, v, &d), "Failed to read a number");
        KELDRA_JS_ASSIGN(const JsonNumber n, number_of(d));
        return std::optional<Value>(out_.number(n));
      }
      case napi_string: {
        KELDRA_JS_ASSIGN(Value s, out_.string(v));
        return std::optional<Value>(std::move(s));
      }
      case napi_symbol:
        return refused(Refusal::Symbol);
      case napi_object:
        KELDRA_JS_TRY(open(v, depth));
        return std::optional<Value>();
      case napi_function:
        return refused(Refusal::Function);
      case napi_external:
        return refused(Refusal::External);
      case napi_bigint: {
        KELDRA_JS_ASSIGN(Value n, bigint(v));
        return std::optional<Value>(std::move(n));
      }
    }
    return refused(Refusal::Unknown);
  }

  JsResult<Value> bigint(napi_value v) {
    int sign = 0;
    size_t words = 0;
    KELDRA_NAPI(napi_get_value_bigint_words(env_, v, nullptr, &words, nullptr), "Failed to read a BigInt");
    if (words == 0) return out_.number(JsonNumber::from_u64(0));  // V8 gives 0n no words
    if (words == 1) {
      uint64_t w = 0;
      KELDRA_NAPI(napi_get_value_bigint_words(env_, v, &sign, &words, &w), "Failed to read a BigInt");
      if (sign == 0) return out_.number(JsonNumber::from_u64(w));
      if (w <= (uint64_t{1} << 63)) return out_.number(JsonNumber::from_i64(static_cast<int64_t>(0 - w)));
    }
    napi_value text = nullptr;
    KELDRA_NAPI(napi_coerce_to_string(env_, v, &text), "Failed to coerce to string");
    return out_.string(text);
  }

  JsResult<void> open(napi_value v, uint32_t depth) {
    bool is_array = false;
    KELDRA_NAPI(napi_is_array(env_, v, &is_array), "Failed to detect whether given js is an array");
    KELDRA_JS_TRY(Limits::enter(depth));
    uint32_t len = 0;
    if (is_array) {
      KELDRA_NAPI(napi_get_array_length(env_, v, &len), "Failed to get Array length");
      return open_array(v, len, depth - 1);
    }
    // An object of this module, of any copy, is no data, whatever its keys or prototype.
    KELDRA_JS_ASSIGN(const DataMembers members, data_members(env_, v));
    if (members.refusal != 0) return refused(static_cast<Refusal>(members.refusal));
    const std::optional<PropertyNames>& keys = members.names;
    if (keys) {
      if (keys->length == 0) {
        KELDRA_JS_ASSIGN(const int refusal, keyless_refusal(env_, v));
        if (refusal != 0) return refused(static_cast<Refusal>(refusal));
      }
      open_.push_back(Open{v, keys->names, keys->length, 0, depth - 1, nullptr, std::nullopt,
                           out_.object(std::min<uint32_t>(keys->length, limits_.count)), {}});
      return {};
    }
    KELDRA_JS_ASSIGN(len, proxied_length(v));
    return open_array(v, len, depth - 1);
  }

  JsResult<void> open_array(napi_value v, uint32_t len, uint32_t depth) {
    open_.push_back(Open{v, nullptr, len, 0, depth, nullptr, out_.array(len), std::nullopt, {}});
    return {};
  }

  // The `length` of a Proxy of an array, read as any property is (its trap
  // may answer anything): a whole number of at most 2^32 - 1.
  JsResult<uint32_t> proxied_length(napi_value v) {
    napi_value length = nullptr;
    KELDRA_NAPI(napi_get_named_property(env_, v, "length", &length), "Failed to get Array length");
    double d = 0;
    if (napi_get_value_double(env_, length, &d) != napi_ok) return refused(Refusal::LengthNotANumber);
    if (!(d >= 0 && d <= 4294967295.0 && d == std::trunc(d))) return refused(Refusal::BadLength);
    return static_cast<uint32_t>(d);
  }

  void close_top() noexcept {
    if (open_.back().scope) napi_close_handle_scope(env_, open_.back().scope);
    open_.pop_back();
  }

  // Reads the next child of `o`: its value when it is a scalar, none when
  // it opened a container or was skipped (a member whose value is undefined).
  // Items are read as properties: through the traps of a Proxy.
  JsResult<std::optional<Value>> next_of(Open& o) {
    // The scopes of the open containers nest: each is closed before its
    // parent reads its next child.
    KELDRA_JS_TRY(handle_batch_step(env_, handles_, o.scope));
    const uint32_t i = o.next++;
    const uint32_t depth = o.depth;
    napi_value e = nullptr;
    if (!o.names) {
      KELDRA_NAPI(napi_get_element(env_, o.value, i, &e), with_index("Failed to get element with index", i));
      return convert_child(e, depth);
    }
    napi_value key = nullptr;
    KELDRA_NAPI(napi_get_element(env_, o.names, i, &key), "Failed to get property names of given object");
    KELDRA_JS_ASSIGN(o.key, out_.key(key));
    KELDRA_NAPI(napi_get_property(env_, o.value, key, &e), with_field("Failed to get property with field", o.key));
    napi_valuetype t = napi_undefined;
    KELDRA_NAPI(napi_typeof(env_, e, &t), "Failed to get the type of a value");
    if (t == napi_undefined) return std::optional<Value>();
    return begin(e, t, depth);  // `o` may move now
  }

  JsResult<std::optional<Value>> convert_child(napi_value e, uint32_t depth) {
    napi_valuetype t = napi_undefined;
    KELDRA_NAPI(napi_typeof(env_, e, &t), "Failed to get the type of a value");
    return begin(e, t, depth);
  }

  // A child's value into the container that read it.
  JsResult<void> put(Value&& v) {
    Open& o = open_.back();
    if (o.items) {
      out_.push(*o.items, std::move(v));
      return {};
    }
    if (!out_.add(*o.members, std::move(o.key), std::move(v))) return count_exceeded();
    return {};
  }

  Value finish(Open& o) { return o.items ? out_.finish(std::move(*o.items)) : out_.finish(std::move(*o.members)); }

  napi_env env_;
  Out out_;
  Limits limits_;
  uint32_t handles_ = 0;
  std::vector<Open> open_;
};

// ---- the value tape of the module's JavaScript walk ----

// UTF-16 text as UTF-8, as V8 writes it for napi_get_value_string_utf8: a
// surrogate pair as one 4-byte sequence, an unpaired surrogate as U+FFFD.
bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

size_t utf8_size(std::u16string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (is_high_surrogate(c) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
      n += 4;
      ++i;
    } else {
      n += 3;
    }
  }
  return n;
}

void write_utf8(std::u16string_view s, char* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (is_high_surrogate(static_cast<char16_t>(c)) && i + 1 < s.size() && is_low_surrogate(s[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(s[++i]) - 0xDC00);
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// `s` as bytes in `arena` when all its units are ASCII, else null (and the
// room given back).
const char* ascii_into_arena(std::u16string_view s, Arena& arena) {
  const size_t n = s.size();
  if (n == 0) return nullptr;
  char* p = static_cast<char*>(arena.alloc(n, 1));
  char16_t seen = 0;
  for (size_t i = 0; i < n; ++i) {
    seen |= s[i];
    p[i] = static_cast<char>(s[i]);
  }
  if (seen < 0x80) return p;
  arena.try_release_last(p, n);
  return nullptr;
}

// Most strings are ASCII and copied in one pass; another gives its room
// back and is written at its real size.
std::string_view utf8_into_arena(std::u16string_view s, Arena& arena) {
  if (const char* p = ascii_into_arena(s, arena)) return {p, s.size()};
  const size_t bytes = utf8_size(s);
  char* q = static_cast<char*>(arena.alloc(bytes, 1));
  write_utf8(s, q);
  return {q, bytes};
}

// number_of_finite's number as the ArenaValue its JsonValue imports as.
ArenaValue arena_number_of_finite(double d) {
  if (d >= -2147483648.0 && d <= 4294967295.0 && static_cast<double>(static_cast<int64_t>(d)) == d)
    return ArenaValue::integer(static_cast<int64_t>(d));
  return ArenaValue::float64(d);
}

// Whether `d` is a whole number from `low` to `high` (both within +-2^53):
// the tape's counts and lengths, tested without a call to trunc.
constexpr bool whole_in(double d, double low, double high) noexcept {
  return d >= low && d <= high && static_cast<double>(static_cast<int64_t>(d)) == d;
}

// A BigInt's decimal text as ToJson::bigint takes the BigInt: an integer
// when it has one 64-bit word (signed: a magnitude of at most 2^63), else
// the text itself.
std::optional<JsonNumber> bigint_number(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t magnitude = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (UINT64_MAX - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return JsonNumber::from_u64(magnitude);
  if (magnitude > (uint64_t{1} << 63)) return std::nullopt;
  if (magnitude == 0) return JsonNumber::from_u64(0);
  return JsonNumber::from_i64(static_cast<int64_t>(0 - magnitude));
}

// A tape the reader refuses: the module's script and its reader disagree,
// which no value given can make happen.
Unexpected<RuntimeError> malformed_tape(napi_env env) {
  return Unexpected<RuntimeError>{throw_internal_error(env, "the value walk's tape does not read as one value")};
}

using protocol::kTextForm;
constexpr size_t kTapeHeader = protocol::kHeaderSlots;

// The walk's strings one after another, as the native side read them: as
// bytes when all are ASCII (each string then a slice of them at the offsets
// of its code units), else as UTF-16, each converted on its own.
struct TapeText {
  const char* ascii = nullptr;
  const char16_t* wide = nullptr;
  size_t units = 0;
};

// Reads the tape into the ArenaValue that ToJson<ArenaOut> makes of the
// value walked (the tape's layout: lib/walk.js). The tape comes from the
// module's own JavaScript, and is trusted no further than the shapes'
// invariant (addon/fast_calls.h) needs: a tape that does not read as one
// value is refused (`accept` false), never read past its end, and so is one
// that names a slot with no definition or defines a slot this read has
// used. A container where the thread's stack has no room stops the reading
// too, with `stack_hit` true. The definitions read are kept aside until
// the tape is accepted: a refused tape changes no slot.
class TapeReader {
 public:
  // `state` keeps the shapes, which definitions on an accepted tape
  // replace; this read is numbered anew.
  TapeReader(const double* slots, size_t used, TapeText text, FastState& state, Arena& arena) noexcept
      : at_(slots), end_(slots + used), text_(text), state_(state), read_(++state.reads), arena_(arena) {}

  ArenaValue value(uint32_t depth) {
    ArenaValue v;
    read(v, depth);
    return v;
  }

  // Whether the tape read whole as one value; then, and only then, its
  // definitions become their slots' keys, acknowledged to the walk.
  bool accept() noexcept {
    if (!(ok_ && at_ == end_ && taken_ == text_.units)) return false;
    for (uint64_t m = defined_; m != 0; m &= m - 1) {
      const auto slot = static_cast<size_t>(std::countr_zero(m));
      std::swap(state_.shapes[slot], state_.staged[slot]);
      if (state_.shape_acks) state_.shape_acks[slot] = protocol::kAcknowledged;
    }
    return true;
  }
  bool stack_hit() const noexcept { return watch_.hit(); }

 private:
  ArenaValue broken() noexcept {
    ok_ = false;
    at_ = end_;  // reads nothing more
    return ArenaValue::null();
  }
  // The next slot; past the end, the end (-1, no kind) and `ok_` false.
  double slot() noexcept {
    if (at_ == end_) {
      ok_ = false;
      return -1;
    }
    return *at_++;
  }
  // A count of at most `per` slots each in what is left of the tape.
  size_t count(size_t per) noexcept {
    const double d = slot();
    const auto room = static_cast<double>(end_ - at_);
    if (!(whole_in(d, 0, room) && d * static_cast<double>(per) <= room)) {
      broken();
      return 0;
    }
    return static_cast<size_t>(d);
  }
  // The next string, whose length in code units is the next slot, as UTF-8.
  [[gnu::always_inline]] std::string_view string() {
    const double d = slot();
    const size_t left = text_.units - taken_;
    if (!whole_in(d, 0, static_cast<double>(left))) {
      broken();
      return {};
    }
    const auto n = static_cast<size_t>(d);
    const size_t from = taken_;
    taken_ += n;
    if (text_.ascii) [[likely]]
      return {text_.ascii + from, n};
    return wide_string(from, n);
  }
  [[gnu::noinline]] std::string_view wide_string(size_t from, size_t n) {
    return utf8_into_arena(std::u16string_view(text_.wide + from, n), arena_);
  }

  // Writes the next value into `out`, where it stays: members go straight
  // into their container's run, not through a returned temporary whose copy
  // would wait on its fresh stores. Inlined where it is read: scalars then
  // cost no call, containers one call each.
  [[gnu::always_inline]] void read(ArenaValue& out, uint32_t depth) {
    using namespace protocol;
    const double k = slot();
    // Kinds are small: a slot read as one is an int below this, else none.
    constexpr int kKindLimit = 32;
    const int kind = k >= 0 && k < kKindLimit ? static_cast<int>(k) : -1;
    static_assert(kShort + kShortUnits < kKindLimit);
    switch (kind) {
      case kNull: out = ArenaValue::null(); return;
      case kFalse: out = ArenaValue::boolean(false); return;
      case kTrue: out = ArenaValue::boolean(true); return;
      case kNumber: {
        const double d = slot();
        out = std::isfinite(d) ? arena_number_of_finite(d) : broken();
        return;
      }
      case kString: out = ArenaValue::string(string()); return;
      case kBigInt: {
        // A BigInt's text is ASCII, the same in either form of the text.
        const std::string_view s = string();
        if (const std::optional<JsonNumber> n = bigint_number(s))
          out = arena_number(*n, arena_);
        else
          out = ArenaValue::string(s);
        return;
      }
      case kArray: out = array(depth); return;
      case kObject: out = object(depth); return;
      case kShaped: out = shaped(depth); return;
      case kShaping: out = shaping(depth); return;
      default:
        if (kind >= kShort && kind <= kShort + kShortUnits) {
          out = ArenaValue::string(short_string(kind - kShort));
          return;
        }
    }
    out = broken();
  }

  // A string of `n` ASCII code units, the next slot's protocol::kShortBits
  // bits each (the first highest), into the arena.
  [[gnu::always_inline]] std::string_view short_string(int n) {
    using protocol::kShortBits;
    const double d = slot();
    if (!whole_in(d, 0, static_cast<double>((uint64_t{1} << (kShortBits * n)) - 1))) {
      broken();
      return {};
    }
    if (n == 0) return std::string_view("", 0);
    auto w = static_cast<uint64_t>(d);
    constexpr uint64_t kUnit = (uint64_t{1} << kShortBits) - 1;
    char* p = static_cast<char*>(arena_.alloc(static_cast<size_t>(n), 1));
    for (int i = n; i-- > 0; w >>= kShortBits) p[i] = static_cast<char>(w & kUnit);
    return {p, static_cast<size_t>(n)};
  }

  // A member's value into `out`; false when the next slot marks it absent.
  [[gnu::always_inline]] bool member(ArenaValue& out, uint32_t depth) {
    if (at_ != end_ && *at_ == protocol::kAbsent) {
      ++at_;
      return false;
    }
    read(out, depth);
    return true;
  }

  // A shape slot's number, or -1.
  int shape_slot() noexcept {
    static_assert(FastState::kShapeSlots <= 64, "the slots a read used are marked in 64 bits");
    const double d = slot();
    return whole_in(d, 0, FastState::kShapeSlots - 1) ? static_cast<int>(d) : -1;
  }

  // An object of a shape defined before, in this read or an earlier one.
  [[gnu::noinline]] ArenaValue shaped(uint32_t depth) {
    const int slot = shape_slot();
    if (slot < 0) return broken();
    const uint64_t bit = uint64_t{1} << slot;
    WalkShape& shape = defined_ & bit ? state_.staged[slot] : state_.shapes[slot];
    if (shape.count == 0 || depth == 0 || watch_.exhausted()) return broken();
    used_ |= bit;
    return members(shape, depth);
  }

  // A definition of a shape: its slot and keys, in a slot this read has not
  // used, kept aside for the rest of the read; then the object as a shaped
  // one.
  [[gnu::noinline]] ArenaValue shaping(uint32_t depth) {
    const int slot = shape_slot();
    const size_t n = count(1);
    const uint64_t bit = slot < 0 ? 0 : uint64_t{1} << slot;
    if (slot < 0 || used_ & bit || n == 0 || n > FastState::kShapeKeys || depth == 0 || watch_.exhausted())
      return broken();
    WalkShape& shape = state_.staged[slot];
    shape.count = 0;
    shape.bytes.clear();
    for (size_t i = 0; i < n; ++i) {
      shape.bytes.append(string());
      shape.ends[i] = static_cast<uint32_t>(shape.bytes.size());
    }
    if (!ok_) return broken();
    // Each key's place in byte order, by an insertion sort of their indices
    // (stable, and without the buffer std::stable_sort would allocate).
    static_assert(FastState::kShapeKeys <= 32, "absent members are marked in 32 bits");
    uint8_t order[FastState::kShapeKeys];
    for (uint8_t i = 0; i < n; ++i) {
      uint8_t j = i;
      for (; j > 0 && key_less(key_of(shape, i), key_of(shape, order[j - 1])); --j) order[j] = order[j - 1];
      order[j] = i;
    }
    shape.unique = true;
    for (uint8_t r = 0; r < n; ++r) {
      shape.rank[order[r]] = r;
      if (r > 0 && key_of(shape, order[r]) == key_of(shape, order[r - 1])) shape.unique = false;
    }
    shape.count = static_cast<uint32_t>(n);
    shape.copied = 0;
    defined_ |= bit;
    used_ |= bit;
    return members(shape, depth);
  }

  static std::string_view key_of(const WalkShape& shape, uint32_t i) noexcept {
    const uint32_t from = i == 0 ? 0 : shape.ends[i - 1];
    return std::string_view(shape.bytes).substr(from, shape.ends[i] - from);
  }

  // The members of a shaped object, a value or absent for each key. Its
  // keys are copied into the arena once per read: a later read may define
  // the slot anew while this value is still read.
  ArenaValue members(WalkShape& shape, uint32_t depth) {
    const size_t n = shape.count;
    if (shape.copied != read_) {
      char* copy = static_cast<char*>(arena_.alloc(shape.bytes.size(), 1));
      std::memcpy(copy, shape.bytes.data(), shape.bytes.size());
      shape.copy = copy;
      shape.copied = read_;
    }
    const char* keys = shape.copy;
    ObjectEntry* entries = arena_.alloc_array<ObjectEntry>(n);
    size_t kept = 0;
    if (shape.unique) {
      // Straight to their places in key order; absent ones are closed up after.
      uint32_t absent = 0;  // by place
      for (size_t i = 0; i < n; ++i) {
        const uint32_t r = shape.rank[i];
        ObjectEntry& e = entries[r];
        const uint32_t from = i == 0 ? 0 : shape.ends[i - 1];
        e.key_ptr = keys + from;
        e.key_len = shape.ends[i] - from;
        if (!member(e.value, depth - 1)) absent |= uint32_t{1} << r;
      }
      if (absent == 0) return ArenaValue::sorted_object(entries, n);
      for (size_t r = 0; r < n; ++r)
        if (!(absent >> r & 1)) entries[kept++] = entries[r];
    } else {
      for (size_t i = 0; i < n; ++i) {
        ObjectEntry& e = entries[kept];
        const uint32_t from = i == 0 ? 0 : shape.ends[i - 1];
        e.key_ptr = keys + from;
        e.key_len = shape.ends[i] - from;
        if (member(e.value, depth - 1)) ++kept;
      }
      kept = sort_keep_last(entries, kept, [](const ObjectEntry& e) { return e.key(); });
    }
    if (kept == 0) return *static_empty_object();
    return ArenaValue::sorted_object(entries, kept);
  }

  [[gnu::noinline]] ArenaValue array(uint32_t depth) {
    const size_t n = count(1);
    if (depth == 0 || watch_.exhausted()) return broken();
    if (n == 0) return *static_empty_array();
    ArenaValue* items = arena_.alloc_array<ArenaValue>(n);
    for (size_t i = 0; i < n; ++i) read(items[i], depth - 1);
    return ArenaValue::array(items, n);
  }

  [[gnu::noinline]] ArenaValue object(uint32_t depth) {
    const size_t n = count(2);
    if (depth == 0 || watch_.exhausted()) return broken();
    if (n == 0) return *static_empty_object();
    ObjectEntry* entries = arena_.alloc_array<ObjectEntry>(n);
    for (size_t i = 0; i < n; ++i) {
      ObjectEntry& e = entries[i];
      const std::string_view k = string();
      e.key_ptr = k.data();
      e.key_len = k.size();
      read(e.value, depth - 1);
    }
    const size_t kept = sort_keep_last(entries, n, [](const ObjectEntry& e) { return e.key(); });
    return ArenaValue::sorted_object(entries, kept);
  }

  const double* at_;
  const double* end_;
  TapeText text_;
  size_t taken_ = 0;  // code units of the text read
  FastState& state_;
  const uint64_t read_;
  Arena& arena_;
  StackWatch watch_;
  // By slot: the ones this read defined (kept aside in `state_.staged`), and
  // the ones it defined or named.
  uint64_t defined_ = 0;
  uint64_t used_ = 0;
  bool ok_ = true;
};

// Whether `n` bytes are all ASCII.
bool all_ascii(const char* p, size_t n) noexcept {
  unsigned char seen = 0;
  for (size_t i = 0; i < n; ++i) seen |= static_cast<unsigned char>(p[i]);
  return seen < 0x80;
}

// Texts of at most this many code units are read as UTF-16 into the
// reader's own buffer (`small`) and narrowed into the arena when all are
// ASCII; longer ones as UTF-8 first, which for ASCII text (the commonest)
// are the very bytes, in one copy and without the UTF-16 buffer in the
// arena.
constexpr size_t kSmallText = 256;

// The walk's text (one string, or a list of strings) of `units` code units
// in `arena`, or a UTF-16 text in `small` while it is read (read as UTF-16,
// which V8 copies from either form of its strings without decoding).
JsResult<TapeText> tape_text(napi_env env, napi_value payload, size_t units, bool listed, Arena& arena,
                             char16_t (&small)[kSmallText + 1]) {
  constexpr const char* kFailed = "Failed to read a string";
  uint32_t count = 1;
  if (listed) KELDRA_NAPI(napi_get_array_length(env, payload, &count), kFailed);
  auto piece = [&](uint32_t i) -> JsResult<napi_value> {
    napi_value part = payload;
    if (listed) KELDRA_NAPI(napi_get_element(env, payload, i, &part), kFailed);
    return part;
  };
  size_t got = 0;
  if (units > kSmallText) {
    // Room for `units` bytes: ASCII text fills it exactly, each string its
    // own length; other text is cut short or holds a byte of 0x80 or more.
    char* bytes = static_cast<char*>(arena.alloc(units + 1, 1));
    bool whole = true;
    for (uint32_t i = 0; i < count && whole; ++i) {
      KELDRA_JS_ASSIGN(const napi_value part, piece(i));
      size_t length = 0;
      if (listed) KELDRA_NAPI(napi_get_value_string_utf16(env, part, nullptr, 0, &length), kFailed);
      size_t n = 0;
      KELDRA_NAPI(napi_get_value_string_utf8(env, part, bytes + got, units + 1 - got, &n), kFailed);
      whole = !listed || n == length;
      got += n;
    }
    if (whole && got == units && all_ascii(bytes, units)) return TapeText{bytes, nullptr, units};
    static_cast<void>(arena.try_release_last(bytes, units + 1));  // the newest block: given back
    got = 0;
  }
  char16_t* buf = units > kSmallText ? arena.alloc_array<char16_t>(units + 1) : small;
  for (uint32_t i = 0; i < count; ++i) {
    KELDRA_JS_ASSIGN(const napi_value part, piece(i));
    size_t n = 0;
    KELDRA_NAPI(napi_get_value_string_utf16(env, part, buf + got, units + 1 - got, &n), kFailed);
    got += n;
  }
  if (got != units) return malformed_tape(env);
  const std::u16string_view wide(buf, units);
  if (const char* ascii = ascii_into_arena(wide, arena)) return TapeText{ascii, nullptr, units};
  return TapeText{nullptr, buf, units};
}

// ---- JSON -> JavaScript ----

class FromJson {
 public:
  explicit FromJson(napi_env env) noexcept : env_(env) {}

  JsResult<napi_value> convert(const JsonValue& v, uint32_t depth) {
    KELDRA_JS_TRY(limits_.take_value());
    napi_value out = nullptr;
    switch (v.kind()) {
      case JsonValue::Kind::Null:
        KELDRA_NAPI(napi_get_null(env_, &out), "Failed to create napi null value");
        return out;
      case JsonValue::Kind::Bool:
        KELDRA_NAPI(napi_get_boolean(env_, v.as_bool(), &out), "Failed to create napi boolean value");
        return out;
      case JsonValue::Kind::Number:
        return number(v.as_number());
      case JsonValue::Kind::String: {
        const std::string& s = v.as_string();
        KELDRA_NAPI(napi_create_string_utf8(env_, s.data(), s.size(), &out), "Failed to create napi string value");
        return out;
      }
      case JsonValue::Kind::Array:
        KELDRA_JS_TRY(Limits::enter(depth));
        return array(v.as_array(), depth - 1);
      case JsonValue::Kind::Object:
        KELDRA_JS_TRY(Limits::enter(depth));
        return object(v.as_object(), depth - 1);
    }
    return fail(napi_generic_failure, "unknown JSON value kind");
  }

 private:
  static constexpr uint64_t kMaxSafe = 9007199254740991ULL;

  JsResult<napi_value> number(const JsonNumber& n) {
    napi_value out = nullptr;
    if (n.is_float()) {
      KELDRA_NAPI(napi_create_double(env_, n.as_double(), &out), "Failed to create napi number value");
      return out;
    }
    int sign = 0;
    uint64_t magnitude = 0;
    if (n.is_unsigned()) {
      magnitude = n.as_u64();
    } else {
      sign = 1;
      magnitude = 0 - static_cast<uint64_t>(n.as_i64());
    }
    if (magnitude <= kMaxSafe) {
      const int64_t i = sign ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
      KELDRA_NAPI(napi_create_int64(env_, i, &out), "Failed to create napi number value");
      return out;
    }
    KELDRA_NAPI(napi_create_bigint_words(env_, sign, 1, &magnitude, &out), "Failed to create napi BigInt value");
    return out;
  }

  JsResult<napi_value> array(const JsonArray& items, uint32_t depth) {
    napi_value out = nullptr;
    KELDRA_NAPI(napi_create_array_with_length(env_, items.size(), &out), "Failed to create napi Array");
    HandleBatch batch(env_, handles_);
    for (uint32_t i = 0; i < items.size(); ++i) {
      KELDRA_JS_TRY(batch.step());
      KELDRA_JS_ASSIGN(napi_value e, convert(items[i], depth));
      KELDRA_JS_TRY(define_element(env_, out, i, e));
    }
    return out;
  }

  JsResult<napi_value> object(const JsonObject& members, uint32_t depth) {
    napi_value out = nullptr;
    KELDRA_NAPI(napi_create_object(env_, &out), "Failed to create napi Object");
    HandleBatch batch(env_, handles_);
    for (const JsonMember& m : members) {
      KELDRA_JS_TRY(batch.step());
      napi_value key = nullptr;
      KELDRA_NAPI(napi_create_string_utf8(env_, m.key.data(), m.key.size(), &key),
                  with_field("Failed to create property key with", m.key));
      KELDRA_JS_ASSIGN(napi_value e, convert(m.value, depth));
      // Defined, not assigned: an assignment would run a setter that
      // Object.prototype has for the key (the one of "__proto__" would make
      // the value the object's prototype) instead of storing the data. Data
      // becomes an own property, as JSON.parse makes it.
      napi_property_descriptor d{};
      d.name = key;
      d.value = e;
      d.attributes = kInstanceMember;
      KELDRA_NAPI(napi_define_properties(env_, out, 1, &d), with_field("Failed to set property with field", m.key));
    }
    return out;
  }

  napi_env env_;
  Limits limits_;
  uint32_t handles_ = 0;
};

}  // namespace

namespace {

constexpr const char* kNamesFailed = "Failed to get property names of given object";

JsResult<PropertyNames> names_listed(napi_env env, napi_value names) {
  PropertyNames out{names, 0};
  KELDRA_NAPI(napi_get_array_length(env, names, &out.length), kNamesFailed);
  return out;
}

JsResult<PropertyNames> names_by_node_api(napi_env env, napi_value object) {
  napi_value names = nullptr;
  KELDRA_NAPI(napi_get_all_property_names(env, object, napi_key_own_only,
                                          static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                          napi_key_numbers_to_strings, &names),
              kNamesFailed);
  return names_listed(env, names);
}

// What a helper that lists an object's names answered (`listed`, null when
// there is no helper or it failed otherwise than by an exception), read as
// member_names answers.
JsResult<std::optional<PropertyNames>> names_of_listed(napi_env env, napi_value object, napi_value listed) {
  PropertyNames names{listed, 0};
  bool is_array = false;
  if (listed && napi_get_array_length(env, listed, &names.length) == napi_ok)
    return std::optional<PropertyNames>{names};
  if (listed) KELDRA_NAPI(napi_get_value_bool(env, listed, &is_array), kNamesFailed);
  if (is_array) return std::optional<PropertyNames>{};
  KELDRA_JS_ASSIGN(names, names_by_node_api(env, object));
  return std::optional<PropertyNames>{names};
}

}  // namespace

JsResult<std::optional<PropertyNames>> member_names(napi_env env, napi_value object) {
  // Object.keys lists exactly these names (the same traps of a Proxy, in the
  // same order) on the engine's fast path, which the Node-API call misses.
  // An exception is the object's own (a trap threw, the Proxy is revoked)
  // and goes on unchanged, unless the call found the stack exhausted, which
  // the Node-API call, running no JavaScript of its own, does not meet; any
  // other failure leaves the Node-API call to try as well.
  // The helper answers with the names, or with whether the object is an array.
  KELDRA_JS_ASSIGN(const napi_value listed, call_helper_passing(env, Helper::KeysOf, 1, &object, kNamesFailed));
  return names_of_listed(env, object, listed);
}

namespace {

JsResult<DataMembers> data_members(napi_env env, napi_value object) {
  KELDRA_JS_ASSIGN(const napi_value listed, call_helper_passing(env, Helper::DataKeysOf, 1, &object, kNamesFailed));
  if (listed) {
    napi_valuetype type = napi_undefined;
    int32_t code = 0;
    KELDRA_NAPI(napi_typeof(env, listed, &type), kNamesFailed);
    if (type == napi_number) {
      KELDRA_NAPI(napi_get_value_int32(env, listed, &code), kNamesFailed);
      return DataMembers{code, std::nullopt};
    }
    KELDRA_JS_ASSIGN(std::optional<PropertyNames> names, names_of_listed(env, object, listed));
    return DataMembers{0, names};
  }
  // Without the helper (or with no stack left for it): the mark apart.
  KELDRA_JS_ASSIGN(const int code, module_object_refusal(env, object));
  if (code != 0) return DataMembers{code, std::nullopt};
  KELDRA_JS_ASSIGN(std::optional<PropertyNames> names, member_names(env, object));
  return DataMembers{0, names};
}

}  // namespace

JsResult<PropertyNames> own_property_names(napi_env env, napi_value object) {
  KELDRA_JS_ASSIGN(const std::optional<PropertyNames> names, member_names(env, object));
  if (names) return *names;
  return names_by_node_api(env, object);
}

JsResult<JsonValue> js_to_json(napi_env env, napi_value value) {
  return ToJson<JsonOut>(env, JsonOut(env)).convert(value, kMaxJsonDepth);
}

JsResult<ArenaValue> js_to_arena(napi_env env, napi_value value, napi_valuetype type, Arena& arena) {
  return ToJson<ArenaOut>(env, ArenaOut(env, arena)).convert_typed(value, type, kMaxJsonDepth);
}

namespace {
// The classes by index: the refusal of an object of the class of index i
// given as data is Refusal::EngineObject + i (addon/protocol.h).
constexpr const ClassInfo* kClasses[] = {&kEngineClass, &kRuleClass, &kSessionClass, &kDataHandleClass};
constexpr size_t index_of(Refusal r) { return static_cast<size_t>(r) - static_cast<size_t>(Refusal::EngineObject); }
static_assert(kClasses[index_of(Refusal::EngineObject)] == &kEngineClass &&
              kClasses[index_of(Refusal::RuleObject)] == &kRuleClass &&
              kClasses[index_of(Refusal::SessionObject)] == &kSessionClass &&
              kClasses[index_of(Refusal::DataHandleObject)] == &kDataHandleClass &&
              std::size(kClasses) == index_of(Refusal::DataHandleObject) + 1);
}  // namespace

int refusal_of_class(const ClassInfo& cls) noexcept {
  const auto i = std::find(std::begin(kClasses), std::end(kClasses), &cls) - std::begin(kClasses);
  return static_cast<int>(Refusal::EngineObject) + static_cast<int>(i);
}

JsResult<int> module_object_refusal(napi_env env, napi_value object) {
  KELDRA_JS_ASSIGN(const int code, marked_code(env, object));
  if (code < 0) return keyless_refusal(env, object);
  return code;
}

JsResult<int> keyless_refusal(napi_env env, napi_value object, bool ask_own) {
  napi_valuetype type = napi_undefined;
  KELDRA_NAPI(napi_typeof(env, object, &type), "Failed to get the type of a value");
  if (type == napi_external) return static_cast<int>(Refusal::External);
  // By its tag, else by its id (an object made by the module's script), or
  // by the tag another copy gives it.
  for (int round = 0; round < 2; ++round) {
    for (const ClassInfo* cls : kClasses) {
      bool tagged = false;
      KELDRA_NAPI(napi_check_object_type_tag(env, object, &cls->tag, &tagged), "Failed to check an object's type tag");
      if (tagged) return refusal_of_class(*cls);
    }
    if (round != 0) break;
    if (ask_own) {
      KELDRA_JS_ASSIGN(const NativeBox* own, box_by_id_of(env, object));
      if (own) return refusal_of_class(*own->cls);
    }
    KELDRA_JS_ASSIGN(const bool theirs, adopted(env, object, false));
    if (!theirs) break;
  }
  return 0;
}

JsResult<RuleInput> FromJs<RuleInput>::convert(Call& c, napi_value v) {
  napi_valuetype t = napi_undefined;
  KELDRA_NAPI(napi_typeof(c.env, v, &t), "Failed to get the type of a value");
  if (t == napi_string) {
    KELDRA_JS_ASSIGN(std::string text, string_from_js(c.env, v));
    return RuleInput{true, std::move(text), OwnedValue()};
  }
  // A BigInt too wide for a 64-bit integer converts to its decimal text,
  // which is the rule: a string literal, as it is anywhere inside a rule.
  KELDRA_JS_ASSIGN(OwnedValue value, ToJson<OwnedOut>(c.env, OwnedOut(c.env)).convert_typed(v, t, kMaxJsonDepth));
  return RuleInput{false, std::string(), std::move(value)};
}

namespace {

// A data argument in `arena` as the evaluation takes it. A BigInt too wide
// for a 64-bit integer has converted to its decimal text, which is the
// datum, as it is anywhere inside data: only a string given is JSON text.
JsData data_in(const ArenaValue& value, Arena& arena) {
  return JsData{Datum::from_arena(*arena_cell(arena, value)), &arena};
}

JsResult<JsData> text_data(napi_env env, napi_value text, Arena& arena) {
  KELDRA_JS_ASSIGN(const std::string_view t, string_into_arena(env, text, arena));
  return JsData{Datum::from_text(t), &arena};
}

}  // namespace

JsResult<JsData> FromJs<JsData>::convert(Call& c, napi_value v) {
  napi_valuetype t = napi_undefined;
  KELDRA_NAPI(napi_typeof(c.env, v, &t), "Failed to get the type of a value");
  Arena& arena = c.thread_arena();
  if (t == napi_string) return text_data(c.env, v, arena);
  KELDRA_JS_ASSIGN(const ArenaValue value, js_to_arena(c.env, v, t, arena));
  return data_in(value, arena);
}

namespace {

// A typed array's elements of `type`, or null.
template <class T>
JsResult<const T*> typed_elements(napi_env env, napi_value array, napi_typedarray_type type, size_t& size) {
  napi_typedarray_type kind = napi_int8_array;
  void* data = nullptr;
  napi_value buffer = nullptr;
  size_t offset = 0;
  KELDRA_NAPI(napi_get_typedarray_info(env, array, &kind, &size, &data, &buffer, &offset), "Failed to read a value tape");
  if (kind != type) return malformed_tape(env);
  return static_cast<const T*>(data);
}

}  // namespace

namespace {

// Arena memory from which a large read is served in one chunk: room for
// every value as an object member and for the text as bytes. Read piece by
// piece, a large value would leave the arena a chain of chunks that double,
// whose newest may outgrow what a thread keeps between calls; one chunk of
// the value's size is kept, and serves the next call of that size alone.
constexpr size_t kReserveFrom = size_t{64} << 10;
void reserve_for(Arena& arena, double values, double units) {
  const double bytes = values * sizeof(ObjectEntry) + units;
  if (bytes < static_cast<double>(kReserveFrom)) return;
  const auto n = static_cast<size_t>(bytes);
  static_cast<void>(arena.try_release_last(arena.alloc(n, alignof(ObjectEntry)), n));
}

JsResult<ArenaValue> read_tape(napi_env env, FastState* state, int32_t form, napi_value payload, napi_value tape,
                               Arena& arena, bool reserve) {
  if (form < 0) {
    if (form < -kLastRefusal) return malformed_tape(env);
    return refused(static_cast<Refusal>(-form));
  }
  using namespace protocol;
  if ((form != kSharedTapeForm && form != kOwnTapeForm) || !state || !state->tape) return malformed_tape(env);
  const double* slots = state->tape;
  size_t size = FastState::kTapeSlots;
  if (form == kOwnTapeForm) {
    KELDRA_JS_ASSIGN(slots, typed_elements<double>(env, tape, napi_float64_array, size));
  }
  auto count = [](double d, size_t limit) { return whole_in(d, 0, static_cast<double>(limit)); };
  if (size < kTapeHeader || !count(slots[kHeadUsed], size) || slots[kHeadUsed] < kTapeHeader ||
      !count(slots[kHeadUnits], UINT32_MAX) || !count(slots[kHeadParts], UINT32_MAX) ||
      !count(slots[kHeadValues], kMaxJsonValues))
    return malformed_tape(env);
  const auto used = static_cast<size_t>(slots[kHeadUsed]);
  if (reserve) reserve_for(arena, slots[kHeadValues], slots[kHeadUnits]);
  TapeText text;
  char16_t small[kSmallText + 1];
  if (slots[kHeadUnits] > 0) {
    KELDRA_JS_ASSIGN(
        text, tape_text(env, payload, static_cast<size_t>(slots[kHeadUnits]), slots[kHeadParts] != 0, arena, small));
  }
  TapeReader reader(slots + kTapeHeader, used - kTapeHeader, text, *state, arena);
  const ArenaValue value = reader.value(kMaxJsonDepth);
  if (reader.stack_hit()) return stack_exhausted();
  if (!reader.accept()) return malformed_tape(env);
  return value;
}

}  // namespace

JsResult<ArenaValue> tape_to_arena(napi_env env, FastState* state, int32_t form, napi_value payload, napi_value tape,
                                   Arena& arena) {
  return read_tape(env, state, form, payload, tape, arena, false);
}

JsResult<JsData> FastFrom<JsData>::convert(Call& c, const napi_value*& at) {
  const napi_value* args = at;
  at += kSlots;
  return fast_data(c.env, static_cast<FastState*>(c.data), c.ids[kDataFormSlot], args[0], args[1], c.thread_arena());
}

JsResult<JsData> fast_data(napi_env env, FastState* state, int32_t form, napi_value payload, napi_value tape,
                           Arena& arena) {
  if (form == kTextForm) return text_data(env, payload, arena);
  KELDRA_JS_ASSIGN(const ArenaValue value, read_tape(env, state, form, payload, tape, arena, true));
  return data_in(value, arena);
}

namespace {

// A rule argument of a fast call in its two slots at `args`, of the form `form`.
JsResult<WalkedRule> walked_rule(Call& c, int32_t form, const napi_value* args) {
  if (form == kTextForm) {
    KELDRA_JS_ASSIGN(std::string text, string_from_js(c.env, args[0]));
    return WalkedRule{true, std::move(text), ArenaValue()};
  }
  // A BigInt too wide for a 64-bit integer is its decimal text, a string
  // literal (FromJs<RuleInput>).
  KELDRA_JS_ASSIGN(const ArenaValue value,
                   tape_to_arena(c.env, static_cast<FastState*>(c.data), form, args[0], args[1], c.thread_arena()));
  return WalkedRule{false, std::string(), value};
}

}  // namespace

JsResult<WalkedRule> FastFrom<WalkedRule>::convert(Call& c, const napi_value*& at) {
  const napi_value* args = at;
  at += kSlots;
  return walked_rule(c, c.ids[kRuleFormSlot], args);
}

JsResult<MethodRule> FastFrom<MethodRule>::convert(Call& c, const napi_value*& at) {
  const napi_value* args = at;
  at += kSlots;
  KELDRA_JS_ASSIGN(WalkedRule rule, walked_rule(c, c.ids[kDataFormSlot], args));
  return MethodRule{std::move(rule)};
}

JsResult<RuleInput> rule_input_of(WalkedRule rule) {
  if (rule.is_text) return RuleInput{true, std::move(rule.text), OwnedValue()};
  StackWatch watch;
  OwnedValue value = arena_to_owned(rule.value, watch);
  if (watch.hit()) return stack_exhausted();
  return RuleInput{false, std::string(), std::move(value)};
}

JsResult<ArenaArg> FromJs<ArenaArg>::convert(Call& c, napi_value v) {
  napi_valuetype t = napi_undefined;
  KELDRA_NAPI(napi_typeof(c.env, v, &t), "Failed to get the type of a value");
  KELDRA_JS_ASSIGN(const ArenaValue value, js_to_arena(c.env, v, t, c.thread_arena()));
  return ArenaArg{value};
}

JsResult<ArenaArg> FastFrom<ArenaArg>::convert(Call& c, const napi_value*& at) {
  const napi_value* args = at;
  at += kSlots;
  KELDRA_JS_ASSIGN(const ArenaValue value, tape_to_arena(c.env, static_cast<FastState*>(c.data), c.ids[kDataFormSlot],
                                                         args[0], args[1], c.thread_arena()));
  return ArenaArg{value};
}

namespace {

constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;

// Whether `v` converts within the limits and without a BigInt: then JSON.parse
// of its text builds the very value that FromJson builds member by member
// (own data properties in key order, the same numbers and strings). Strings
// and keys of more than `bytes` bytes in all take FromJson instead, which
// makes each string once rather than the whole text and then its strings.
bool parses_back(const JsonValue& v, uint32_t depth, uint32_t& count, uint64_t& bytes) {
  if (count == 0) return false;
  --count;
  auto take = [&bytes](size_t n) {
    if (n > bytes) return false;
    bytes -= n;
    return true;
  };
  switch (v.kind()) {
    case JsonValue::Kind::Number: {
      const JsonNumber& n = v.as_number();
      if (n.is_float()) return true;
      return n.is_unsigned() ? n.as_u64() <= kMaxSafeInteger : n.as_i64() >= -static_cast<int64_t>(kMaxSafeInteger);
    }
    case JsonValue::Kind::String:
      return take(v.as_string().size());
    case JsonValue::Kind::Array:
      if (depth == 0 || stack_below(thread_stack_limit())) return false;
      for (const JsonValue& e : v.as_array())
        if (!parses_back(e, depth - 1, count, bytes)) return false;
      return true;
    case JsonValue::Kind::Object:
      if (depth == 0 || stack_below(thread_stack_limit())) return false;
      for (const JsonMember& m : v.as_object())
        if (!take(m.key.size()) || !parses_back(m.value, depth - 1, count, bytes)) return false;
      return true;
    default:
      return true;
  }
}

// JSON text parsed by the environment's JSON.parse (realm_helper); null
// when it is not available, an exception is pending or parsing fails, with
// nothing left pending by it.
napi_value parse_json_text(napi_env env, std::string_view text) noexcept {
  if (!realm_helper(env, Helper::JsonParse)) return nullptr;
  napi_value source = nullptr;
  if (napi_create_string_utf8(env, text.data(), text.size(), &source) != napi_ok) return nullptr;
  return call_helper(env, Helper::JsonParse, 1, &source);
}

// Whether the JavaScript value of a result keeps within the conversion's
// limits (values, nesting, and the bytes of the strings it makes), measured
// before anything of it is made.
JsResult<void> convertible(napi_env env, const ArenaValue& v) {
  switch (check_written_size(v, WrittenForm::Converted, {kMaxResultTextBytes, kMaxJsonValues, kMaxJsonDepth})) {
    case SizeVerdict::Within: return {};
    case SizeVerdict::TooDeep: return refused(Refusal::TooDeep);
    case SizeVerdict::TooMany: return count_exceeded();
    case SizeVerdict::TooLong: return Unexpected<RuntimeError>{error_to_js(env, result_too_long_error(), nullptr)};
    case SizeVerdict::StackExhausted: break;
  }
  return Unexpected<RuntimeError>{error_to_js(env, data_too_deep_for_stack_error(), nullptr)};
}

}  // namespace

JsResult<napi_value> result_to_js(napi_env env, const ArenaValue& v) {
  napi_value out = nullptr;
  switch (v.kind()) {
    case ValueKind::Null:
      KELDRA_NAPI(napi_get_null(env, &out), "Failed to create napi null value");
      return out;
    case ValueKind::Bool:
      KELDRA_NAPI(napi_get_boolean(env, v.as_bool(), &out), "Failed to create napi boolean value");
      return out;
    case ValueKind::Number: {
      const Number n = v.as_number();
      if (!n.is_int()) {
        const double d = n.float_value();
        if (!std::isfinite(d)) break;  // null, as its JsonValue is
        KELDRA_NAPI(napi_create_double(env, d, &out), "Failed to create napi number value");
        return out;
      }
      const int64_t i = n.int_value();
      if (i >= -static_cast<int64_t>(kMaxSafeInteger) && i <= static_cast<int64_t>(kMaxSafeInteger)) {
        KELDRA_NAPI(napi_create_int64(env, i, &out), "Failed to create napi number value");
        return out;
      }
      break;
    }
    case ValueKind::String: {
      const std::string_view s = v.as_string();
      if (s.size() > kMaxResultTextBytes) return Unexpected<RuntimeError>{error_to_js(env, result_too_long_error(), nullptr)};
      KELDRA_NAPI(napi_create_string_utf8(env, s.data(), s.size(), &out), "Failed to create napi string value");
      return out;
    }
    default:
      break;
  }
  KELDRA_JS_TRY(convertible(env, v));
  StackWatch watch;
  const JsonValue json = arena_to_json_value(v, watch);
  if (watch.hit()) return Unexpected<RuntimeError>{error_to_js(env, data_too_deep_for_stack_error(), nullptr)};
  return json_to_js(env, json);
}

JsResult<napi_value> result_text_to_js(napi_env env, const ArenaValue& value) {
  // Filled and made into a string with no JavaScript run in between, so an
  // evaluation nested in this one (a custom operator's) cannot meet it half
  // written. A long text gives its memory back.
  thread_local std::string text;
  text.clear();
  if (Result<void> written = append_result_json_text(value, text); !written)
    return Unexpected<RuntimeError>{error_to_js(env, written.error(), nullptr)};
  auto out = string_to_js(env, text);
  if (text.capacity() > ThreadArena::kKeepLimit) std::string().swap(text);
  return out;
}

JsResult<napi_value> json_to_js(napi_env env, const JsonValue& value) {
  // A container of a few values or more leaves through JSON.parse: one call
  // instead of a few per member, which pays once it saves about three.
  constexpr uint32_t kParseFrom = 4;
  constexpr uint64_t kParseBytes = uint64_t{1} << 24;
  if (value.is_array() || value.is_object()) {
    uint32_t count = kMaxJsonValues;
    uint64_t bytes = kParseBytes;
    if (parses_back(value, kMaxJsonDepth, count, bytes) && kMaxJsonValues - count >= kParseFrom) {
      if (napi_value parsed = parse_json_text(env, json_value_text(value))) return parsed;
    }
  }
  return FromJson(env).convert(value, kMaxJsonDepth);
}

}  // namespace keldra::addon
