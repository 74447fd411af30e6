#include "addon/fast_calls.h"

#include <string_view>
#include <vector>

#include "addon/native_box.h"

namespace keldra::addon {
namespace {

// The module's JavaScript, run once per environment. Its arguments: the
// three classes, the hidden native functions by name, the shared tape, and
// the realm's own builtins it uses (checked to be native before) with the
// shared tape's length. It calls no other builtin and reads no global while
// it runs (no iterators, no constructors looked up by name), so code that
// replaces them later changes nothing here.
//
// The value walk does what the native conversion (addon/convert.h) does, in
// the same order and with the same refusals: the same reads (getters and
// Proxy traps run once each, in the same order), the same limits, and a
// refusal code where the native conversion names its failure. It writes the
// value to the tape in depth-first order:
//   null 0 | false 1 | true 2 | number 3, x | string 4, length | BigInt 5, length of its decimal text
//   | array 6, n, items | object 7, n, then n times: key length, value
// and every string, key and BigInt text to one string (or a list of strings
// when it grows past kTextLimit). Slot 0 holds the slots used, slot 1 the
// text's length. A walk nested in another (a getter that evaluates) uses a
// tape of its own.
constexpr std::string_view kSource = R"js((function (classes, fast, sharedTape, builtins) {
'use strict';
const { Rule, Session, DataHandle } = classes;
const { keys, isArray, apply, defineProperty, F64 } = builtins;
const { isExternal, isArrayObject } = fast;

// ---- ids in private fields ----
class Stamp { constructor(o) { return o; } }
const brand = () => class extends Stamp {
  #id;
  constructor(o, id) { super(o); this.#id = id; }
  static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
};
const RuleId = brand(), SessionId = brand(), HandleId = brand();
const ruleId = RuleId.of, sessionId = SessionId.of, handleId = HandleId.of;

// ---- the value walk ----
const kMaxDepth = 128, kMaxValues = 1000000, kTextLimit = 1 << 28;
const NULL = 0, FALSE = 1, TRUE = 2, NUMBER = 3, STRING = 4, BIGINT = 5, ARRAY = 6, OBJECT = 7;
const UNDEFINED = 1, SYMBOL = 2, FUNCTION = 3, EXTERNAL = 4, NAN = 5, INFINITE = 6, NEGATIVE_INFINITE = 7,
  TOO_DEEP = 8, TOO_MANY = 9, LENGTH_NOT_A_NUMBER = 10, BAD_LENGTH = 11, UNKNOWN = 12;
// Lengths of typed arrays are kept here: their getter is the prototype's, which code may replace.
const sharedSlots = builtins.sharedSlots;
let tape = sharedTape, slots = sharedSlots, at = 0, text = '', parts = null, left = 0, busy = false;
let usedTape;  // the tape of the last walk: undefined for the shared one

function room(n) {
  if (at + n <= slots) return;
  let size = slots * 2;
  while (size < at + n) size *= 2;
  const next = new F64(size);
  for (let i = 0; i < at; i++) next[i] = tape[i];
  tape = next;
  slots = size;
}
function append(s) {
  if (text.length + s.length > kTextLimit) {
    if (parts === null) parts = [];
    parts[parts.length] = text;
    text = '';
  }
  text += s;
}
function string(kind, s) {
  room(2);
  tape[at++] = kind;
  tape[at++] = s.length;
  append(s);
  return 0;
}
function value(v, depth) {
  if (left === 0) return TOO_MANY;
  left--;
  switch (typeof v) {
    case 'string': return string(STRING, v);
    case 'number':
      if (v - v !== 0) return v !== v ? NAN : v > 0 ? INFINITE : NEGATIVE_INFINITE;
      room(2);
      tape[at++] = NUMBER;
      tape[at++] = v;
      return 0;
    case 'boolean':
      room(1);
      tape[at++] = v ? TRUE : FALSE;
      return 0;
    case 'object':
      if (v !== null) return container(v, depth);
      room(1);
      tape[at++] = NULL;
      return 0;
    case 'undefined': return UNDEFINED;
    case 'bigint': return string(BIGINT, '' + v);
    case 'symbol': return SYMBOL;
    case 'function': return FUNCTION;
  }
  return UNKNOWN;
}
// An external value is an object without keys here; only the native side tells it apart.
function container(v, depth) {
  if (depth === 0) return isExternal(v) ? EXTERNAL : TOO_DEEP;
  if (isArray(v)) {
    const n = v.length;
    if (typeof n !== 'number') return LENGTH_NOT_A_NUMBER;
    if (!(n >= 0 && n <= 4294967295 && n % 1 === 0)) return BAD_LENGTH;
    room(2);
    tape[at++] = ARRAY;
    tape[at++] = n;
    for (let i = 0; i < n; i++) {
      const e = value(v[i], depth - 1);
      if (e !== 0) return e;
    }
    return 0;
  }
  const names = keys(v);
  const n = names.length;
  if (n === 0 && isExternal(v)) return EXTERNAL;
  room(2);
  tape[at++] = OBJECT;
  const count = at++;
  let m = 0;
  for (let i = 0; i < n; i++) {
    const k = names[i];
    const e = v[k];
    if (e === undefined) continue;
    room(1);
    tape[at++] = k.length;
    append(k);
    const r = value(e, depth - 1);
    if (r !== 0) return r;
    m++;
  }
  tape[count] = m;
  return 0;
}
// The text of `v` (a string, or a list of strings) with the tape in
// `usedTape`, or the refusal code. Exceptions of getters and traps pass on.
function encode(v) {
  const outerTape = tape, outerSlots = slots, outerAt = at, outerText = text, outerParts = parts;
  const outerLeft = left, nested = busy;
  tape = nested ? new F64(64) : sharedTape;
  slots = nested ? 64 : sharedSlots;
  at = 2;
  text = '';
  parts = null;
  left = kMaxValues;
  busy = true;
  try {
    const e = value(v, kMaxDepth);
    if (e !== 0) return e;
    tape[0] = at;
    tape[1] = text.length;
    usedTape = tape === sharedTape ? undefined : tape;
    if (parts === null) return text;
    parts[parts.length] = text;
    return parts;
  } finally {
    tape = outerTape;
    slots = outerSlots;
    at = outerAt;
    text = outerText;
    parts = outerParts;
    left = outerLeft;
    busy = nested;
  }
}

// ---- the methods ----
// Each takes the native method's road when an object is not one of this
// module's (or not of the class expected), which then reports the failure.
const onRuleData = (slow, call) => function (data, budget) {
  const r = ruleId(this);
  if (r < 0) return apply(slow, this, arguments);
  if (typeof data === 'string') return call(r, data, null, budget, this);
  const p = encode(data);
  return call(r, p, usedTape, budget, this);
};
const onRuleHandle = (slow, call) => function (handle) {
  const d = handleId(handle), r = ruleId(this);
  if ((d | r) < 0) return apply(slow, this, arguments);
  return call(r, d, this, handle);
};
const onSessionData = (slow, call) => function (rule, data) {
  const r = ruleId(rule), s = sessionId(this);
  if ((r | s) < 0) return apply(slow, this, arguments);
  if (typeof data === 'string') return call(s, r, data, null, this, rule);
  const p = encode(data);
  return call(s, r, p, usedTape, this, rule);
};
const onSessionHandle = (slow, call) => function (rule, handle) {
  const r = ruleId(rule), d = handleId(handle), s = sessionId(this);
  if ((r | d | s) < 0) return apply(slow, this, arguments);
  return call(s, r, d, this, rule, handle);
};
// The handles' ids up to the first element that has none; the native side
// goes on from that element (passed along, so it is read once) as the
// native method would. Only arrays that Node-API calls arrays qualify: the
// native method refuses any other value before it reads an element.
const onSessionBatch = (slow, call) => function (rule, handles) {
  const r = ruleId(rule), s = sessionId(this);
  if ((r | s) < 0 || !isArrayObject(handles)) return apply(slow, this, arguments);
  const n = handles.length;
  const nested = busy;
  // Room grows with the elements read, not with the length, which is the caller's word.
  let ids = nested ? new F64(64) : sharedTape, room = nested ? 64 : sharedSlots;
  const keep = [];
  busy = true;
  let i = 0, h;
  try {
    for (; i < n; i++) {
      h = handles[i];
      const d = handleId(h);
      if (d < 0) break;
      if (i === room) {
        const next = new F64(room * 2);
        for (let j = 0; j < i; j++) next[j] = ids[j];
        ids = next;
        room *= 2;
      }
      ids[i] = d;
      keep[i] = h;
    }
  } finally {
    busy = nested;
  }
  return call(s, r, ids === sharedTape ? undefined : ids, n, i, h, handles, this, rule, keep);
};
const fromValue = function (value) {
  const p = encode(value);
  return fast.dataHandleFromValue(p, usedTape);
};

const install = (target, name, fn, attributes) => {
  defineProperty(fn, 'name', { value: name });
  defineProperty(fn, 'length', { value: 0 });
  defineProperty(target, name, { value: fn, ...attributes });
};
const member = { writable: true, enumerable: true, configurable: true };
const ofRule = Rule.prototype, ofSession = Session.prototype;
const methods = [
  [ofRule, 'evaluate', onRuleData, fast.ruleEvaluate],
  [ofRule, 'evaluateStr', onRuleData, fast.ruleEvaluateStr],
  [ofRule, 'evaluateMetered', onRuleData, fast.ruleEvaluateMetered],
  [ofRule, 'evaluateData', onRuleHandle, fast.ruleEvaluateData],
  [ofRule, 'evaluateDataStr', onRuleHandle, fast.ruleEvaluateDataStr],
  [ofSession, 'evaluate', onSessionData, fast.sessionEvaluate],
  [ofSession, 'evaluateStr', onSessionData, fast.sessionEvaluateStr],
  [ofSession, 'evaluateData', onSessionHandle, fast.sessionEvaluateData],
  [ofSession, 'evaluateDataStr', onSessionHandle, fast.sessionEvaluateDataStr],
  [ofSession, 'evaluateInt', onSessionHandle, fast.sessionEvaluateInt],
  [ofSession, 'evaluateFloat', onSessionHandle, fast.sessionEvaluateFloat],
  [ofSession, 'evaluateNumber', onSessionHandle, fast.sessionEvaluateNumber],
  [ofSession, 'evaluateBool', onSessionHandle, fast.sessionEvaluateBool],
  [ofSession, 'evaluateTruthy', onSessionHandle, fast.sessionEvaluateTruthy],
  [ofSession, 'evaluateBatch', onSessionBatch, fast.sessionEvaluateBatch],
];
for (let i = 0; i < methods.length; i++) {
  const m = methods[i];
  if (typeof m[3] !== 'function' || typeof m[0][m[1]] !== 'function') return null;
}
for (let i = 0; i < methods.length; i++) {
  const m = methods[i];
  install(m[0], m[1], m[2](m[0][m[1]], m[3]), member);
}
install(DataHandle, 'fromValue', fromValue, { writable: false, enumerable: false, configurable: false });
return [(o, id) => { new RuleId(o, id); }, (o, id) => { new SessionId(o, id); }, (o, id) => { new HandleId(o, id); }];
}))js";

struct FastCallEntry {
  const char* name;
  napi_callback cb;
};

std::vector<FastCallEntry>& fast_calls() {
  static std::vector<FastCallEntry> entries;
  return entries;
}

// `isExternal(v)`: whether napi_typeof calls `v` external, which JavaScript
// cannot tell from an object without keys.
napi_value is_external(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  napi_value out = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1 ||
      napi_typeof(env, arg, &type) != napi_ok || napi_get_boolean(env, type == napi_external, &out) != napi_ok)
    return nullptr;
  return out;
}

// `isArrayObject(v)`: napi_is_array, false for a Proxy of an array.
napi_value is_array_object(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  napi_value out = nullptr;
  bool is_array = false;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1 ||
      napi_is_array(env, arg, &is_array) != napi_ok || napi_get_boolean(env, is_array, &out) != napi_ok)
    return nullptr;
  return out;
}

bool set_function(napi_env env, napi_value target, const char* name, napi_callback cb, void* data) noexcept {
  napi_value fn = nullptr;
  return napi_create_function(env, name, NAPI_AUTO_LENGTH, cb, data, &fn) == napi_ok &&
         napi_set_named_property(env, target, name, fn) == napi_ok;
}

// The builtins the script uses, each the realm's own; false when one is not.
bool builtins_of_realm(napi_env env, napi_value builtins) noexcept {
  struct Builtin {
    const char* holder;
    const char* name;
    const char* as;
    const char* native_text;
  };
  static constexpr Builtin kBuiltins[] = {
      {"Object", "keys", "keys", "function keys() { [native code] }"},
      {"Array", "isArray", "isArray", "function isArray() { [native code] }"},
      {"Reflect", "apply", "apply", "function apply() { [native code] }"},
      {"Object", "defineProperty", "defineProperty", "function defineProperty() { [native code] }"},
      {"globalThis", "Float64Array", "F64", "function Float64Array() { [native code] }"},
  };
  for (const Builtin& b : kBuiltins) {
    napi_value fn = native_builtin(env, b.holder, b.name, b.native_text);
    if (!fn || napi_set_named_property(env, builtins, b.as, fn) != napi_ok) return false;
  }
  napi_value slots = nullptr;
  return napi_create_uint32(env, FastState::kTapeSlots, &slots) == napi_ok &&
         napi_set_named_property(env, builtins, "sharedSlots", slots) == napi_ok;
}

bool install(napi_env env, napi_value rule, napi_value session, napi_value data_handle, FastState& state) noexcept {
  napi_value classes = nullptr;
  napi_value fast = nullptr;
  napi_value builtins = nullptr;
  if (napi_create_object(env, &classes) != napi_ok || napi_create_object(env, &fast) != napi_ok ||
      napi_create_object(env, &builtins) != napi_ok || !builtins_of_realm(env, builtins) ||
      napi_set_named_property(env, classes, "Rule", rule) != napi_ok ||
      napi_set_named_property(env, classes, "Session", session) != napi_ok ||
      napi_set_named_property(env, classes, "DataHandle", data_handle) != napi_ok)
    return false;
  if (!set_function(env, fast, "isExternal", &is_external, nullptr) ||
      !set_function(env, fast, "isArrayObject", &is_array_object, nullptr))
    return false;
  for (const FastCallEntry& e : fast_calls())
    if (!set_function(env, fast, e.name, e.cb, &state)) return false;

  void* slots = nullptr;
  napi_value buffer = nullptr;
  napi_value tape = nullptr;
  if (napi_create_arraybuffer(env, FastState::kTapeSlots * sizeof(double), &slots, &buffer) != napi_ok ||
      napi_create_typedarray(env, napi_float64_array, FastState::kTapeSlots, buffer, 0, &tape) != napi_ok ||
      napi_create_reference(env, tape, 1, &state.tape_ref) != napi_ok)
    return false;
  state.tape = static_cast<double*>(slots);

  napi_value script = nullptr;
  napi_value make = nullptr;
  napi_value undefined = nullptr;
  napi_value stamps = nullptr;
  const napi_value args[4] = {classes, fast, tape, builtins};
  if (napi_create_string_utf8(env, kSource.data(), kSource.size(), &script) != napi_ok ||
      napi_run_script(env, script, &make) != napi_ok || napi_get_undefined(env, &undefined) != napi_ok ||
      napi_call_function(env, undefined, make, 4, args, &stamps) != napi_ok)
    return false;
  for (uint32_t i = 0; i < kBrandCount; ++i) {
    napi_value stamp = nullptr;
    if (napi_get_element(env, stamps, i, &stamp) != napi_ok ||
        napi_create_reference(env, stamp, 1, &state.stamps[i]) != napi_ok)
      return false;
  }
  return true;
}

}  // namespace

RegisterFastCall::RegisterFastCall(const char* name, napi_callback cb) { fast_calls().push_back({name, cb}); }

void install_fast_calls(napi_env env, napi_value rule, napi_value session, napi_value data_handle,
                        FastState& state) noexcept {
  // The script defines the methods only once it has checked every one, so a
  // failure before that leaves the native methods in place; afterwards only
  // references can fail, and the methods then take the native road for
  // objects without ids.
  if (!install(env, rule, session, data_handle, state)) {
    for (napi_ref& s : state.stamps) {
      if (s) napi_delete_reference(env, s);
      s = nullptr;
    }
  }
  clear_pending_exception(env);
}

void stamp_instance(napi_env env, const FastState& state, const ClassInfo& info, napi_value instance,
                    uint32_t id) noexcept {
  if (info.brand < 0 || id == IdTable::kNone) return;
  const napi_ref ref = state.stamps[info.brand];
  napi_value stamp = nullptr;
  napi_value undefined = nullptr;
  napi_value js_id = nullptr;
  napi_value ignored = nullptr;
  if (!ref || napi_get_reference_value(env, ref, &stamp) != napi_ok || !stamp ||
      napi_get_undefined(env, &undefined) != napi_ok || napi_create_uint32(env, id, &js_id) != napi_ok)
    return;
  const napi_value args[2] = {instance, js_id};
  if (napi_call_function(env, undefined, stamp, 2, args, &ignored) != napi_ok) clear_pending_exception(env);
}

void release_fast_state(napi_env env, FastState& state) noexcept {
  for (napi_ref& s : state.stamps) {
    if (s) napi_delete_reference(env, s);
    s = nullptr;
  }
  if (state.tape_ref) napi_delete_reference(env, state.tape_ref);
  state.tape_ref = nullptr;
  state.tape = nullptr;
}

}  // namespace keldra::addon
