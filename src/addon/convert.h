// JavaScript values <-> JsonValue. Both directions allow 128 nested levels of
// arrays and objects and 1000000 values in all (containers, elements and
// members alike), fresh for each top-level conversion.
//
// Into JSON: a value that Array.isArray calls an array converts as one (a
// Proxy of an array too: its `length` and items are read through its traps);
// other objects contribute their own enumerable string-keyed properties
// (as JSON.stringify reads them; an inherited property never becomes data),
// properties holding `undefined` are left out, and `undefined`, symbols,
// functions, externals and objects of this module's classes are refused. Integral numbers in 0..2^32-1 and
// -2^31..-1 become integers, other finite numbers floats; BigInts of one
// 64-bit word become integers, wider ones their decimal text.
//
// Out of JSON: integers beyond +-(2^53-1) become BigInts; objects list their
// keys in the JsonValue's (sorted) order; members and elements are own data
// properties, as JSON.parse makes them. A container of a few values or more
// without BigInts is made by the realm's JSON.parse from its text, which is
// one call instead of several per member.
#pragma once

#include <node_api.h>

#include <optional>

#include "addon/call.h"
#include "addon/protocol.h"
#include "addon/runtime.h"
#include "bind/rule_input.h"
#include "rules/eval/entries.h"
#include "value/arena.h"
#include "value/json_value.h"
#include "value/value.h"

namespace keldra::addon {

inline constexpr uint32_t kMaxJsonDepth = protocol::kMaxDepth;
inline constexpr uint32_t kMaxJsonValues = protocol::kMaxValues;

JsResult<JsonValue> js_to_json(napi_env env, napi_value value);

// The same conversion straight into `arena`, of a value whose `napi_typeof`
// is `type`: the ArenaValue that js_to_json's result imports as (sorted keys,
// the same numbers), with every string and key copied into the arena.
JsResult<ArenaValue> js_to_arena(napi_env env, napi_value value, napi_valuetype type, Arena& arena);

// Why an object without own enumerable keys is not converted, by the walk's
// refusal codes (lib/walk.js): 0 when it converts to {}; an external, or an
// object of one of this module's classes, which holds no data of its own
// (refused, although it has no keys, so that a handle given in place of its
// data is not read as {}). `ask_own` false: the module's script has found
// it to carry no mark, and so to be none of this copy's objects
// (addon/registry.h).
JsResult<int> keyless_refusal(napi_env env, napi_value object, bool ask_own = true);

// Why an object (not an array) is not converted whatever its keys: the
// refusal code of its class when it is an object of this module's classes,
// of any copy that shares the marks (addon/registry.h), else 0; without
// marks, keyless_refusal's answer.
JsResult<int> module_object_refusal(napi_env env, napi_value object);

// The refusal code of an object of `cls` given as data, which its mark holds.
int refusal_of_class(const ClassInfo& cls) noexcept;

// The own enumerable string-keyed property names of `object` (integer keys
// as strings), in the object's key order: the realm's Object.keys, else the
// Node-API listing of the same names.
struct PropertyNames {
  napi_value names;  // a JavaScript array of strings
  uint32_t length;
};
JsResult<PropertyNames> own_property_names(napi_env env, napi_value object);
// The same for an object that napi_is_array does not call an array, in the
// same call (the helper keysOf): none when Array.isArray does (a Proxy of an
// array).
JsResult<std::optional<PropertyNames>> member_names(napi_env env, napi_value object);
JsResult<napi_value> json_to_js(napi_env env, const JsonValue& value);
// An evaluation's result as the JavaScript value that json_to_js makes of its
// JsonValue (arena_to_json_value); a scalar without the JsonValue between.
JsResult<napi_value> result_to_js(napi_env env, const ArenaValue& value);
// The result as a JavaScript string of its compact JSON text, written into a
// buffer the thread keeps (no heap allocation per call); a value nested too
// deep for the thread's stack throws.
JsResult<napi_value> result_text_to_js(napi_env env, const ArenaValue& value);

template <>
struct FromJs<JsonValue> {
  static constexpr const char* kName = "JsonValue";
  static JsResult<JsonValue> convert(Call& c, napi_value v) { return js_to_json(c.env, v); }
};

// The data argument of an evaluation in the calling thread's arena: a string
// is JSON text, read when the rule runs; any other value is converted
// straight into the arena (js_to_arena). Both live in the call's lease of the
// thread arena, where the evaluation then runs.
struct JsData {
  Datum datum;
  Arena* arena;
};

template <>
struct FromJs<JsData> {
  static JsResult<JsData> convert(Call& c, napi_value v);
};

// The same in a fast call (addon/fast_calls.h): two slots, the walk's text
// (or the data itself when it is a string) and its tape (undefined for the
// shared one); the form is in the call's ids.
template <>
struct FastFrom<JsData> {
  static constexpr size_t kSlots = 2;
  static JsResult<JsData> convert(Call& c, const napi_value*& at);
};

// Where a fast call's ids carry the form of its data argument.
inline constexpr size_t kDataFormSlot = protocol::kFormSlot;

// The same conversion from its parts: the environment's fast state, the form
// the ids carry, the two slots, and the arena that receives the data.
JsResult<JsData> fast_data(napi_env env, FastState* state, int32_t form, napi_value payload, napi_value tape,
                           Arena& arena);

// A fast call of a method over one data argument and then class-typed
// arguments, whose body makes the JavaScript value itself: `napi_value
// body(napi_env, Self&, const JsData&, A...)`, null once it has thrown. No
// Call between the evaluation and the value: the ids are read first, where
// the JavaScript wrote them; the data (the call's two arguments) goes into a
// lease of the thread arena that lasts for the body; `this` is borrowed
// once the data is read, as the general call does, so a refused value is
// reported before a borrow conflict. A fault in the body is reported by the
// catcher `K` (one in reading the data as the general call reports it), and
// leaves the lease's arena released.
// The data argument's two slots come first in both groups that take this
// road (addon/protocol.h).
namespace data_call = protocol::calls::ruleData;
namespace session_data_call = protocol::calls::sessionData;
static_assert(data_call::walked == 0 && data_call::tape == 1 && FastFrom<JsData>::kSlots == data_call::tape + 1 &&
              protocol::calls::position(session_data_call::walked) == protocol::calls::position(data_call::walked) &&
              protocol::calls::position(session_data_call::tape) == protocol::calls::position(data_call::tape));

template <auto Body, Catcher K, BorrowKind B, class Self, class... A>
napi_value data_method(napi_env env, napi_callback_info info,
                       napi_value (*)(napi_env, Self&, const JsData&, A...)) noexcept {
  try {
    size_t argc = FastFrom<JsData>::kSlots;
    napi_value slots[FastFrom<JsData>::kSlots] = {};
    void* data = nullptr;
    if (napi_get_cb_info(env, info, &argc, slots, nullptr, &data) != napi_ok || !data)
      return thrown(env, fail(napi_generic_failure, detail::kCallSetUpFailed).error);
    auto* state = static_cast<FastState*>(data);
    NativeBox* box = nullptr;
    std::tuple<detail::Stored<A>...> args;
    if (!detail::records_of_ids<Self, A...>(env, state, box, args)) return nullptr;
    const int32_t form = state->ids[kDataFormSlot];
    ThreadArena lease{ThreadArena::HolderDrops{}};
    try {
      auto value = fast_data(env, state, form, slots[data_call::walked], slots[data_call::tape], lease.arena());
      if (!value) return thrown(env, value.error());
      static_assert(B != BorrowKind::Shared, "a shared borrow of `this` takes the general fast call");
      ExclusiveUse use(B == BorrowKind::Exclusive ? box : nullptr);
      if (!use) return thrown(env, borrow_conflict().error);
      Self& self = *static_cast<Self*>(box->record);
      try {
        return std::apply([&](auto&... a) { return Body(env, self, *value, a...); }, args);
      } catch (...) {
        lease.drop();
        return thrown(env, detail::fault_to_error(env, K));
      }
    } catch (...) {
      lease.drop();
      throw;
    }
  } catch (...) {
    return detail::on_fault(env);
  }
}
template <auto Body, BorrowKind B = BorrowKind::None, Catcher K = Catcher::Internal>
napi_value data_fast_method(napi_env env, napi_callback_info info) {
  return data_method<Body, K, B>(env, info, Body);
}

// Any JavaScript value converted straight into the call's lease of the
// thread arena (js_to_arena), a string as a string.
struct ArenaArg {
  ArenaValue value;
};
template <>
struct FromJs<ArenaArg> {
  static JsResult<ArenaArg> convert(Call& c, napi_value v);
};
template <>
struct FastFrom<ArenaArg> {
  static constexpr size_t kSlots = 2;
  static JsResult<ArenaArg> convert(Call& c, const napi_value*& at);
};

// The value a fast call's walk handed over as `payload` and `tape` (as for
// FastFrom<JsData>, never as data text), in `arena`: the very ArenaValue that
// js_to_arena makes of the value walked, or the same refusal; `state` is the
// environment's fast state and `form` the one the call's ids carry.
JsResult<ArenaValue> tape_to_arena(napi_env env, FastState* state, int32_t form, napi_value payload, napi_value tape,
                                   Arena& arena);

// A rule argument: a string is the rule's JSON text, read when it is
// compiled; any other value is converted straight into the rule's owned form
// (what json_value_to_owned makes of js_to_json's result).
template <>
struct FromJs<RuleInput> {
  static JsResult<RuleInput> convert(Call& c, napi_value v);
};

// A rule argument of a fast call (the module function `apply`), in two slots
// as for FastFrom<JsData> with its form where the call's first id would be:
// JSON text (a string, as FromJs<RuleInput> takes it), or the value walked
// (a BigInt too wide for an integer its decimal text), read into the call's lease of the thread
// arena: the very value whose owned form FromJs<RuleInput> makes, or the
// same refusal.
struct WalkedRule {
  bool is_text = false;
  std::string text;  // when is_text
  ArenaValue value;  // otherwise
};
inline constexpr size_t kRuleFormSlot = protocol::kId0;
template <>
struct FastFrom<WalkedRule> {
  static constexpr size_t kSlots = 2;
  static JsResult<WalkedRule> convert(Call& c, const napi_value*& at);
};

// The same for a method's rule argument (`Engine.compile` and its
// siblings), whose form is where a data argument's would be: the first id
// is `this`.
struct MethodRule : WalkedRule {};
template <>
struct FastFrom<MethodRule> {
  static constexpr size_t kSlots = 2;
  static JsResult<MethodRule> convert(Call& c, const napi_value*& at);
};

// A walked rule as FromJs<RuleInput> makes it: the text, or the value's
// owned form, with the same failure when the thread's stack is too small
// for the value's nesting.
JsResult<RuleInput> rule_input_of(WalkedRule rule);

template <>
struct ToJs<JsonValue> {
  static JsResult<napi_value> convert(napi_env env, const JsonValue& v) { return json_to_js(env, v); }
};

}  // namespace keldra::addon
