// JavaScript values <-> JsonValue. Both directions allow 128 nested levels of
// arrays and objects and 1000000 values in all (containers, elements and
// members alike), fresh for each top-level conversion.
//
// Into JSON: objects contribute their own enumerable string-keyed properties
// (as JSON.stringify reads them; an inherited property never becomes data),
// properties holding `undefined` are left out, and `undefined`, symbols,
// functions and externals are refused. Integral numbers in 0..2^32-1 and
// -2^31..-1 become integers, other finite numbers floats; BigInts of one
// 64-bit word become integers, wider ones their decimal text.
//
// Out of JSON: integers beyond +-(2^53-1) become BigInts; objects list their
// keys in the JsonValue's (sorted) order.
#pragma once

#include <node_api.h>

#include "addon/call.h"
#include "addon/runtime.h"
#include "value/json_value.h"

namespace keldra::addon {

inline constexpr uint32_t kMaxJsonDepth = 128;
inline constexpr uint32_t kMaxJsonValues = 1000000;

JsResult<JsonValue> js_to_json(napi_env env, napi_value value);

// The own enumerable string-keyed property names of `object` (integer keys
// as strings), in the object's key order.
struct PropertyNames {
  napi_value names;  // a JavaScript array of strings
  uint32_t length;
};
JsResult<PropertyNames> own_property_names(napi_env env, napi_value object);
JsResult<napi_value> json_to_js(napi_env env, const JsonValue& value);

template <>
struct FromJs<JsonValue> {
  static constexpr const char* kName = "JsonValue";
  static JsResult<JsonValue> convert(Call& c, napi_value v) { return js_to_json(c.env, v); }
};

template <>
struct ToJs<JsonValue> {
  static JsResult<napi_value> convert(napi_env env, const JsonValue& v) { return json_to_js(env, v); }
};

}  // namespace keldra::addon
