#include "addon/convert.h"

#include <cmath>
#include <string>
#include <vector>

namespace keldra::addon {
namespace {

// Handles of a long container are released in batches, so a conversion of a
// million values does not keep a million handles alive.
constexpr uint32_t kHandleBatch = 1024;

class HandleBatch {
 public:
  explicit HandleBatch(napi_env env) noexcept : env_(env) {}
  ~HandleBatch() { close(); }
  HandleBatch(const HandleBatch&) = delete;
  HandleBatch& operator=(const HandleBatch&) = delete;
  // Call before element i.
  JsResult<void> step(uint32_t i) {
    if (i % kHandleBatch != 0) return {};
    close();
    KELDRA_NAPI(napi_open_handle_scope(env_, &scope_), "Failed to open a handle scope");
    return {};
  }

 private:
  void close() noexcept {
    if (scope_) napi_close_handle_scope(env_, scope_);
    scope_ = nullptr;
  }
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

std::string with_index(const char* prefix, uint64_t i) { return std::string(prefix) + " `" + std::to_string(i) + "`"; }
std::string with_field(const char* prefix, std::string_view k) { return std::string(prefix) + " `" + std::string(k) + "`"; }

struct Limits {
  uint32_t count = kMaxJsonValues;

  JsResult<void> take_value() {
    if (count == 0) return fail(napi_invalid_arg, "Exceeded maximum JSON value count");
    --count;
    return {};
  }
  static JsResult<void> enter(uint32_t depth) {
    if (depth == 0) return fail(napi_invalid_arg, "Exceeded maximum JSON nesting depth");
    return {};
  }
};

// ---- JavaScript -> JSON ----

class ToJson {
 public:
  explicit ToJson(napi_env env) noexcept : env_(env) {}

  JsResult<JsonValue> convert(napi_value v, uint32_t depth) {
    napi_valuetype t = napi_undefined;
    KELDRA_NAPI(napi_typeof(env_, v, &t), "Failed to get the type of a value");
    return convert_typed(v, t, depth);
  }

 private:
  JsResult<JsonValue> convert_typed(napi_value v, napi_valuetype t, uint32_t depth) {
    KELDRA_JS_TRY(limits_.take_value());
    switch (t) {
      case napi_undefined:
        return fail(napi_invalid_arg, "undefined cannot be represented as a JSON value");
      case napi_null:
        return JsonValue(nullptr);
      case napi_boolean: {
        bool b = false;
        KELDRA_NAPI(napi_get_value_bool(env_, v, &b), "Failed to read a boolean");
        return JsonValue(b);
      }
      case napi_number: {
        double d = 0;
        KELDRA_NAPI(napi_get_value_double(env_, v, &d), "Failed to read a number");
        return number(d);
      }
      case napi_string: {
        KELDRA_JS_ASSIGN(std::string s, string_from_js(env_, v));
        return JsonValue(std::move(s));
      }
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

  static JsResult<JsonValue> number(double d) {
    if (!std::isfinite(d))
      return fail(napi_invalid_arg, "the JavaScript number " + std::string(std::isnan(d) ? "NaN" : d > 0 ? "Infinity" : "-Infinity") +
                                        " cannot be converted to a JSON number");
    if (d == std::trunc(d)) {
      if (d >= 0 && d <= 4294967295.0) return JsonValue(JsonNumber::from_u64(static_cast<uint64_t>(d)));
      if (d >= -2147483648.0 && d < 0) return JsonValue(JsonNumber::from_i64(static_cast<int64_t>(d)));
    }
    return JsonValue(JsonNumber::from_double(d));
  }

  JsResult<JsonValue> bigint(napi_value v) {
    int sign = 0;
    size_t words = 0;
    KELDRA_NAPI(napi_get_value_bigint_words(env_, v, nullptr, &words, nullptr), "Failed to read a BigInt");
    if (words == 0) return JsonValue(JsonNumber::from_u64(0));  // V8 gives 0n no words
    if (words == 1) {
      uint64_t w = 0;
      KELDRA_NAPI(napi_get_value_bigint_words(env_, v, &sign, &words, &w), "Failed to read a BigInt");
      if (sign == 0) return JsonValue(JsonNumber::from_u64(w));
      if (w <= (uint64_t{1} << 63)) return JsonValue(JsonNumber::from_i64(static_cast<int64_t>(0 - w)));
    }
    napi_value text = nullptr;
    KELDRA_NAPI(napi_coerce_to_string(env_, v, &text), "Failed to coerce to string");
    KELDRA_JS_ASSIGN(std::string s, string_from_js(env_, text));
    return JsonValue(std::move(s));
  }

  JsResult<JsonValue> object(napi_value v, uint32_t depth) {
    bool is_array = false;
    KELDRA_NAPI(napi_is_array(env_, v, &is_array), "Failed to detect whether given js is an array");
    KELDRA_JS_TRY(Limits::enter(depth));
    return is_array ? array(v, depth - 1) : members(v, depth - 1);
  }

  JsResult<JsonValue> array(napi_value v, uint32_t depth) {
    uint32_t len = 0;
    KELDRA_NAPI(napi_get_array_length(env_, v, &len), "Failed to get Array length");
    JsonArray items;
    items.reserve(std::min<uint32_t>(len, limits_.count));
    HandleBatch batch(env_);
    for (uint32_t i = 0; i < len; ++i) {
      KELDRA_JS_TRY(batch.step(i));
      napi_value e = nullptr;
      KELDRA_NAPI(napi_get_element(env_, v, i, &e), with_index("Failed to get element with index", i));
      KELDRA_JS_ASSIGN(JsonValue item, convert(e, depth));
      items.push_back(std::move(item));
    }
    return JsonValue(std::move(items));
  }

  JsResult<JsonValue> members(napi_value v, uint32_t depth) {
    KELDRA_JS_ASSIGN(const PropertyNames keys, own_property_names(env_, v));
    const napi_value names = keys.names;
    const uint32_t len = keys.length;
    std::vector<JsonMember> out;
    out.reserve(std::min<uint32_t>(len, limits_.count));
    HandleBatch batch(env_);
    for (uint32_t i = 0; i < len; ++i) {
      KELDRA_JS_TRY(batch.step(i));
      napi_value key = nullptr;
      KELDRA_NAPI(napi_get_element(env_, names, i, &key), "Failed to get property names of given object");
      KELDRA_JS_ASSIGN(std::string k, string_from_js(env_, key));
      napi_value e = nullptr;
      KELDRA_NAPI(napi_get_property(env_, v, key, &e), with_field("Failed to get property with field", k));
      napi_valuetype t = napi_undefined;
      KELDRA_NAPI(napi_typeof(env_, e, &t), "Failed to get the type of a value");
      if (t == napi_undefined) continue;
      KELDRA_JS_ASSIGN(JsonValue item, convert_typed(e, t, depth));
      out.push_back(JsonMember{std::move(k), std::move(item)});
    }
    return JsonValue(JsonObject::from_members(std::move(out)));
  }

  napi_env env_;
  Limits limits_;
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
    HandleBatch batch(env_);
    for (uint32_t i = 0; i < items.size(); ++i) {
      KELDRA_JS_TRY(batch.step(i));
      KELDRA_JS_ASSIGN(napi_value e, convert(items[i], depth));
      KELDRA_NAPI(napi_set_element(env_, out, i, e), with_index("Failed to set element with index", i));
    }
    return out;
  }

  JsResult<napi_value> object(const JsonObject& members, uint32_t depth) {
    napi_value out = nullptr;
    KELDRA_NAPI(napi_create_object(env_, &out), "Failed to create napi Object");
    HandleBatch batch(env_);
    uint32_t i = 0;
    for (const JsonMember& m : members) {
      KELDRA_JS_TRY(batch.step(i++));
      napi_value key = nullptr;
      KELDRA_NAPI(napi_create_string_utf8(env_, m.key.data(), m.key.size(), &key),
                  with_field("Failed to create property key with", m.key));
      KELDRA_JS_ASSIGN(napi_value e, convert(m.value, depth));
      if (m.key == "__proto__") {
        // Assigning would run the prototype setter and make the value the
        // object's prototype; data becomes an own property, as JSON.parse does.
        napi_property_descriptor d{};
        d.name = key;
        d.value = e;
        d.attributes = kInstanceMember;
        KELDRA_NAPI(napi_define_properties(env_, out, 1, &d), with_field("Failed to set property with field", m.key));
      } else {
        KELDRA_NAPI(napi_set_property(env_, out, key, e), with_field("Failed to set property with field", m.key));
      }
    }
    return out;
  }

  napi_env env_;
  Limits limits_;
};

}  // namespace

JsResult<PropertyNames> own_property_names(napi_env env, napi_value object) {
  PropertyNames out{nullptr, 0};
  KELDRA_NAPI(napi_get_all_property_names(env, object, napi_key_own_only,
                                          static_cast<napi_key_filter>(napi_key_enumerable | napi_key_skip_symbols),
                                          napi_key_numbers_to_strings, &out.names),
              "Failed to get property names of given object");
  KELDRA_NAPI(napi_get_array_length(env, out.names, &out.length), "Failed to get property names of given object");
  return out;
}

JsResult<JsonValue> js_to_json(napi_env env, napi_value value) { return ToJson(env).convert(value, kMaxJsonDepth); }

JsResult<napi_value> json_to_js(napi_env env, const JsonValue& value) { return FromJson(env).convert(value, kMaxJsonDepth); }

}  // namespace keldra::addon
