#include "addon/convert.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "addon/handle_batch.h"
#include "value/json_bridge.h"
#include "value/stack_limit.h"

namespace keldra::addon {
namespace {

std::string with_field(const char* prefix, std::string_view k) { return std::string(prefix) + " `" + std::string(k) + "`"; }

Unexpected<RuntimeError> count_exceeded() { return fail(napi_invalid_arg, "Exceeded maximum JSON value count"); }

struct Limits {
  uint32_t count = kMaxJsonValues;

  JsResult<void> take_value() {
    if (count == 0) return count_exceeded();
    --count;
    return {};
  }
  static JsResult<void> enter(uint32_t depth) {
    if (depth == 0) return fail(napi_invalid_arg, "Exceeded maximum JSON nesting depth");
    if (stack_below(thread_stack_limit())) [[unlikely]]
      return fail(napi_invalid_arg, std::string(kDataTooDeepForStack));
    return {};
  }
};

// ---- JavaScript -> JSON ----

// Sorts object entries by key in byte order and drops all but the last of
// equal keys, returning the count kept. Own property keys are unique in
// JavaScript, but lone surrogates all read as U+FFFD, so two keys can meet
// here; the later one wins, as it would in a JSON value. Insertion sort for
// the common small objects (stable, no allocation), a stable sort otherwise.
template <class Entry, class KeyOf>
size_t sort_keep_last(Entry* first, size_t n, KeyOf key_of) {
  auto less = [&](const Entry& a, const Entry& b) { return key_of(a) < key_of(b); };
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
  Value number(JsonNumber n) { return json_value_to_arena(JsonValue(n), arena_); }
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
    return ArenaValue::object(o.entries, n);
  }

 private:
  napi_env env_;
  Arena& arena_;
};

// The walk over a JavaScript value: types, refusals, limits, the order of
// reads and every message; `Out` only builds.
template <class Out>
class ToJson {
 public:
  using Value = typename Out::Value;

  ToJson(napi_env env, Out out) noexcept : env_(env), out_(std::move(out)) {}

  JsResult<Value> convert(napi_value v, uint32_t depth) {
    napi_valuetype t = napi_undefined;
    KELDRA_NAPI(napi_typeof(env_, v, &t), "Failed to get the type of a value");
    return convert_typed(v, t, depth);
  }

  JsResult<Value> convert_typed(napi_value v, napi_valuetype t, uint32_t depth) {
    KELDRA_JS_TRY(limits_.take_value());
    switch (t) {
      case napi_undefined:
        return fail(napi_invalid_arg, "undefined cannot be represented as a JSON value");
      case napi_null:
        return out_.null();
      case napi_boolean: {
        bool b = false;
        KELDRA_NAPI(napi_get_value_bool(env_, v, &b), "Failed to read a boolean");
        return out_.boolean(b);
      }
      case napi_number: {
        double d = 0;
        KELDRA_NAPI(napi_get_value_double(env_, v, &d), "Failed to read a number");
        KELDRA_JS_ASSIGN(const JsonNumber n, number(d));
        return out_.number(n);
      }
      case napi_string:
        return out_.string(v);
      case napi_symbol:
        return fail(napi_invalid_arg, "JavaScript symbols cannot be represented as a JSON value");
      case napi_object:
        return object(v, depth);
      case napi_function:
        return fail(napi_invalid_arg, "JavaScript functions cannot be represented as a JSON value");
      case napi_external:
        return fail(napi_invalid_arg, "external JavaScript objects cannot be represented as a JSON value");
      case napi_bigint:
        return bigint(v);
    }
    return fail(napi_invalid_arg, "the unknown JavaScript value cannot be represented as a JSON value");
  }

 private:
  static JsResult<JsonNumber> number(double d) {
    if (!std::isfinite(d))
      return fail(napi_invalid_arg, "the JavaScript number " + std::string(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity") +
                                        " cannot be converted to a JSON number");
    if (d == std::trunc(d)) {
      if (d >= 0 && d <= 4294967295.0) return JsonNumber::from_u64(static_cast<uint64_t>(d));
      if (d >= -2147483648.0 && d < 0) return JsonNumber::from_i64(static_cast<int64_t>(d));
    }
    return JsonNumber::from_double(d);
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

  JsResult<Value> object(napi_value v, uint32_t depth) {
    bool is_array = false;
    KELDRA_NAPI(napi_is_array(env_, v, &is_array), "Failed to detect whether given js is an array");
    KELDRA_JS_TRY(Limits::enter(depth));
    uint32_t len = 0;
    if (is_array) {
      KELDRA_NAPI(napi_get_array_length(env_, v, &len), "Failed to get Array length");
      return array(v, len, depth - 1);
    }
    KELDRA_JS_ASSIGN(const std::optional<PropertyNames> keys, member_names(env_, v));
    if (keys) return members(v, *keys, depth - 1);
    KELDRA_JS_ASSIGN(len, proxied_length(v));
    return array(v, len, depth - 1);
  }

  // The `length` of a Proxy of an array, read as any property is (its trap
  // may answer anything): a whole number of at most 2^32 - 1.
  JsResult<uint32_t> proxied_length(napi_value v) {
    napi_value length = nullptr;
    KELDRA_NAPI(napi_get_named_property(env_, v, "length", &length), "Failed to get Array length");
    double d = 0;
    KELDRA_NAPI(napi_get_value_double(env_, length, &d), "Failed to get Array length");
    if (!(d >= 0 && d <= 4294967295.0 && d == std::trunc(d)))
      return fail(napi_invalid_arg, "Failed to get Array length");
    return static_cast<uint32_t>(d);
  }

  // Items are read as properties: through the traps of a Proxy.
  JsResult<Value> array(napi_value v, uint32_t len, uint32_t depth) {
    auto items = out_.array(len);
    HandleBatch batch(env_, handles_);
    for (uint32_t i = 0; i < len; ++i) {
      KELDRA_JS_TRY(batch.step());
      napi_value e = nullptr;
      KELDRA_NAPI(napi_get_element(env_, v, i, &e), with_index("Failed to get element with index", i));
      KELDRA_JS_ASSIGN(Value item, convert(e, depth));
      out_.push(items, std::move(item));
    }
    return out_.finish(std::move(items));
  }

  JsResult<Value> members(napi_value v, const PropertyNames& keys, uint32_t depth) {
    const napi_value names = keys.names;
    const uint32_t len = keys.length;
    auto out = out_.object(std::min<uint32_t>(len, limits_.count));
    HandleBatch batch(env_, handles_);
    for (uint32_t i = 0; i < len; ++i) {
      KELDRA_JS_TRY(batch.step());
      napi_value key = nullptr;
      KELDRA_NAPI(napi_get_element(env_, names, i, &key), "Failed to get property names of given object");
      KELDRA_JS_ASSIGN(typename Out::Key k, out_.key(key));
      napi_value e = nullptr;
      KELDRA_NAPI(napi_get_property(env_, v, key, &e), with_field("Failed to get property with field", k));
      napi_valuetype t = napi_undefined;
      KELDRA_NAPI(napi_typeof(env_, e, &t), "Failed to get the type of a value");
      if (t == napi_undefined) continue;
      KELDRA_JS_ASSIGN(Value item, convert_typed(e, t, depth));
      if (!out_.add(out, std::move(k), std::move(item))) return count_exceeded();
    }
    return out_.finish(std::move(out));
  }

  napi_env env_;
  Out out_;
  Limits limits_;
  uint32_t handles_ = 0;
};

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
      KELDRA_NAPI(napi_set_element(env_, out, i, e), with_index("Failed to set element with index", i));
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
  PropertyNames names{listed, 0};
  bool is_array = false;
  if (listed && napi_get_array_length(env, listed, &names.length) == napi_ok)
    return std::optional<PropertyNames>{names};
  if (listed) KELDRA_NAPI(napi_get_value_bool(env, listed, &is_array), kNamesFailed);
  if (is_array) return std::optional<PropertyNames>{};
  KELDRA_JS_ASSIGN(names, names_by_node_api(env, object));
  return std::optional<PropertyNames>{names};
}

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

JsResult<RuleInput> FromJs<RuleInput>::convert(Call& c, napi_value v) {
  napi_valuetype t = napi_undefined;
  KELDRA_NAPI(napi_typeof(c.env, v, &t), "Failed to get the type of a value");
  if (t == napi_string) {
    KELDRA_JS_ASSIGN(std::string text, string_from_js(c.env, v));
    return RuleInput{true, std::move(text), OwnedValue()};
  }
  KELDRA_JS_ASSIGN(OwnedValue value, ToJson<OwnedOut>(c.env, OwnedOut(c.env)).convert_typed(v, t, kMaxJsonDepth));
  // A BigInt too wide for a 64-bit integer converts to its decimal text,
  // which is read as JSON text like a string rule.
  if (value.is_string()) return RuleInput{true, std::move(value.as_string()), OwnedValue()};
  return RuleInput{false, std::string(), std::move(value)};
}

JsResult<JsData> FromJs<JsData>::convert(Call& c, napi_value v) {
  napi_valuetype t = napi_undefined;
  KELDRA_NAPI(napi_typeof(c.env, v, &t), "Failed to get the type of a value");
  Arena& arena = c.thread_arena();
  if (t == napi_string) {
    KELDRA_JS_ASSIGN(const std::string_view text, string_into_arena(c.env, v, arena));
    return JsData{Datum::from_text(text), &arena};
  }
  KELDRA_JS_ASSIGN(const ArenaValue value, js_to_arena(c.env, v, t, arena));
  // A BigInt too wide for a 64-bit integer converts to its decimal text: a
  // string datum, which is read as JSON text like any other.
  if (value.is_string()) return JsData{Datum::from_text(value.as_string()), &arena};
  return JsData{Datum::from_arena(*arena_cell(arena, value)), &arena};
}

namespace {

constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;

// Whether `v` converts within the limits and without a BigInt: then JSON.parse
// of its text builds the very value that FromJson builds member by member
// (own data properties in key order, the same numbers and strings).
bool parses_back(const JsonValue& v, uint32_t depth, uint32_t& count) {
  if (count == 0) return false;
  --count;
  switch (v.kind()) {
    case JsonValue::Kind::Number: {
      const JsonNumber& n = v.as_number();
      if (n.is_float()) return true;
      return n.is_unsigned() ? n.as_u64() <= kMaxSafeInteger : n.as_i64() >= -static_cast<int64_t>(kMaxSafeInteger);
    }
    case JsonValue::Kind::Array:
      if (depth == 0 || stack_below(thread_stack_limit())) return false;
      for (const JsonValue& e : v.as_array())
        if (!parses_back(e, depth - 1, count)) return false;
      return true;
    case JsonValue::Kind::Object:
      if (depth == 0 || stack_below(thread_stack_limit())) return false;
      for (const JsonMember& m : v.as_object())
        if (!parses_back(m.value, depth - 1, count)) return false;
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

}  // namespace

JsResult<napi_value> json_to_js(napi_env env, const JsonValue& value) {
  // A container of a few values or more leaves through JSON.parse: one call
  // instead of a few per member, which pays once it saves about three.
  constexpr uint32_t kParseFrom = 4;
  if (value.is_array() || value.is_object()) {
    uint32_t count = kMaxJsonValues;
    if (parses_back(value, kMaxJsonDepth, count) && kMaxJsonValues - count >= kParseFrom) {
      if (napi_value parsed = parse_json_text(env, json_value_text(value))) return parsed;
    }
  }
  return FromJson(env).convert(value, kMaxJsonDepth);
}

}  // namespace keldra::addon
