#include "addon/fast_calls.h"

#include <string>
#include <string_view>
#include <vector>

#include "addon/native_box.h"

namespace keldra::addon {
namespace {

// The module's JavaScript (module_script: kHead, the methods, kTail), run
// once per environment. Its arguments: the three classes, the hidden native
// functions by name, the shared tape, and the realm's own builtins it uses
// (checked to be native before) with the shared tape's length. It calls no other builtin and reads no global while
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
//   | shaped object 9, shape, then a value or absent 8 for each of its keys
//   | shaping object 10, shape, n, n key lengths, then as shaped
// A shape is a list of keys the native side keeps in one of kShapes slots
// (`shape`), so that an object with the same keys as one met before sends
// none of them, nor needs them sorted again. An object of at most kShapeKeys
// keys whose slot holds its very keys (compared one by one) is sent shaped,
// its members in the order of the keys, `undefined` ones as absent; another
// one defines its keys in its slot (shaping), unless that slot was defined
// earlier in the same walk, and then goes as an object. A definition
// clears its slot's mark in `shapeAcks`, which the native side sets to 1
// when it reads the definition: a slot is used only once the native side
// has read its definition, or in the very walk that defines it (read in
// order), so a walk refused or never read leaves no slot that the two
// sides see differently. Walks nested in another use no shapes: the walk
// around them has not been read yet.
// Slot 0 holds the slots used, slot 1 the length of the text, slot 2 the
// number of strings in the text's list (0 for one string), slot 3 is unused.
// Every string and key joins the text, and its slot on the tape holds its
// length in UTF-16 code units: the native side reads the whole text in one
// call instead of a copy per character. A walk nested in another (a getter
// that evaluates) uses a tape of its own. The walk's form (`dataForm`) goes
// to the last id slot: 1 a tape of its own, 0 the shared one, -code a
// refusal; 4 marks data given as JSON text.
constexpr std::string_view kHead = R"js((function (classes, fast, sharedTape, idSlots, builtins) {
'use strict';
const { Rule, Session, DataHandle } = classes;
const { keys, isArray, apply, defineProperty, F64, Array: KeepList } = builtins;
const { isExternal, isArrayObject } = fast;

// ---- ids in private fields ----
// Three classes written out rather than made by one function: closures of
// one function share what V8 learns about the objects they see, and the
// reads of the ids would then meet all three classes at every call.
class Stamp { constructor(o) { return o; } }
class RuleId extends Stamp {
  #id;
  constructor(o, id) { super(o); this.#id = id; }
  static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
}
class SessionId extends Stamp {
  #id;
  constructor(o, id) { super(o); this.#id = id; }
  static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
}
class HandleId extends Stamp {
  #id;
  constructor(o, id) { super(o); this.#id = id; }
  static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
}
const ruleId = RuleId.of, sessionId = SessionId.of, handleId = HandleId.of;

// ---- the value walk ----
const kMaxDepth = 128, kMaxValues = 1000000, kTextLimit = 1 << 28;
const NULL = 0, FALSE = 1, TRUE = 2, NUMBER = 3, STRING = 4, BIGINT = 5, ARRAY = 6, OBJECT = 7, ABSENT = 8,
  SHAPED = 9, SHAPING = 10;
// The shape slots and the most keys of a shape are the native side's
// (FastState); kShapes is a power of two.
const { shapeSlots: kShapes, shapeKeyLimit: kShapeKeys } = builtins;
// Slots of tape a round of the walk may write: a shaping object's header and keys.
const kShapeUnits = 512, kRoom = kShapeKeys + 4;
const UNDEFINED = 1, SYMBOL = 2, FUNCTION = 3, EXTERNAL = 4, NAN = 5, INFINITE = 6, NEGATIVE_INFINITE = 7,
  TOO_DEEP = 8, TOO_MANY = 9, LENGTH_NOT_A_NUMBER = 10, BAD_LENGTH = 11, UNKNOWN = 12;
// Lengths of typed arrays are kept here: their getter is the prototype's, which code may replace.
const { sharedSlots, slice, shapeAcks } = builtins;
// By slot: the key list last defined there and the walk that defined it.
const shapeKeys = new KeepList(kShapes), shapeWalks = new KeepList(kShapes);
for (let i = 0; i < kShapes; i++) {
  shapeKeys[i] = null;
  shapeWalks[i] = 0;
}
let walks = 0;  // never repeats (a double once past the small integers)
const FORM = 3, TEXT_FORM = 4;
let busy = false;
let usedTape;  // the tape of the last walk: undefined for the shared one
let dataForm = 0;          // of the last walk
// The containers of the walk that enclose the innermost open one: each
// container, its keys (null for an array), the next index, the length, the
// tape slot of its member count (-1 for a shaped object) and the members
// written. Shared by walks that are not nested.
const frames = { v: [], k: [], i: [], n: [], at: [], m: [] };

// The text of `root` (a string, or a list of strings) with the buffers in
// `usedTape` and the form in `dataForm`. One loop, no
// recursion, the innermost container's state in locals. Exceptions of
// getters and traps pass on.
function encode(root) {
  const nested = busy;
  let tape = nested ? new F64(64) : sharedTape, slots = nested ? 64 : sharedSlots, at = 4;
  let text = '', parts = null, left = kMaxValues, depth = 0;
  const f = nested ? { v: [], k: [], i: [], n: [], at: [], m: [] } : frames;
  // The innermost open container: depth > 0.
  let container = null, names = null, index = 0, length = 0, countAt = 0, members = 0;
  const walk = nested ? -1 : ++walks;
  busy = true;
  try {
    // Each round writes one item: a key (its length, then its characters)
    // or a value (its kind, then what it holds), then finds the next.
    let v = root, code = 0, key = null, absent = false;
    walk: for (;;) {
      if (at + kRoom > slots) {
        const next = new F64(slots * 2);
        for (let j = 0; j < at; j++) next[j] = tape[j];
        tape = next;
        slots *= 2;
      }
      let s = null;
      const isKey = key !== null;
      if (isKey) {
        s = key;
        key = null;
      } else if (absent) {
        absent = false;
        tape[at++] = ABSENT;
      } else if (left === 0) {
        code = TOO_MANY;
        break;
      } else {
        left--;
        if (typeof v === 'string') {
          tape[at++] = STRING;
          s = v;
        } else if (typeof v === 'number') {
          if (v - v !== 0) {
            code = v !== v ? NAN : v > 0 ? INFINITE : NEGATIVE_INFINITE;
            break;
          }
          tape[at++] = NUMBER;
          tape[at++] = v;
        } else if (typeof v === 'boolean') {
          tape[at++] = v ? TRUE : FALSE;
        } else if (typeof v === 'object') {
          if (v === null) {
            tape[at++] = NULL;
          } else if (depth === kMaxDepth) {
            code = isExternal(v) ? EXTERNAL : TOO_DEEP;
            break;
          } else {
            let n = 0, list = null, shape = -1;
            if (isArray(v)) {
              n = v.length;
              if (typeof n !== 'number') {
                code = LENGTH_NOT_A_NUMBER;
                break;
              }
              if (!(n >= 0 && n <= 4294967295 && n % 1 === 0)) {
                code = BAD_LENGTH;
                break;
              }
              tape[at++] = ARRAY;
              tape[at++] = n;
            } else {
              list = keys(v);
              n = list.length;
              if (n === 0 && isExternal(v)) {
                code = EXTERNAL;
                break;
              }
              if (walk >= 0 && n !== 0 && n <= kShapeKeys) {
                const slot = (n * 7 + list[0].length * 3 + list[n - 1].length * 5 + depth * 11) & (kShapes - 1);
                const known = shapeKeys[slot];
                let same = known !== null && known.length === n &&
                  (shapeAcks[slot] === 1 || shapeWalks[slot] === walk);
                for (let j = 0; same && j < n; j++) same = known[j] === list[j];
                if (same) {
                  tape[at++] = SHAPED;
                  tape[at++] = slot;
                  shape = slot;
                } else if (shapeWalks[slot] !== walk) {
                  let units = 0;
                  for (let j = 0; j < n; j++) units += list[j].length;
                  if (units <= kShapeUnits) {
                    if (text.length + units > kTextLimit) {
                      if (parts === null) parts = [];
                      parts[parts.length] = text;
                      text = '';
                    }
                    shapeKeys[slot] = list;
                    shapeWalks[slot] = walk;
                    shapeAcks[slot] = 0;  // until the native side reads this definition
                    tape[at++] = SHAPING;
                    tape[at++] = slot;
                    tape[at++] = n;
                    for (let j = 0; j < n; j++) {
                      const k = list[j];
                      text += k;
                      tape[at++] = k.length;
                    }
                    shape = slot;
                  }
                }
              }
              if (shape < 0) {
                tape[at++] = OBJECT;
                at++;  // the member count, once known
              }
            }
            if (depth > 0) {
              const d = depth - 1;
              f.v[d] = container;
              f.k[d] = names;
              f.i[d] = index;
              f.n[d] = length;
              f.at[d] = countAt;
              f.m[d] = members;
            }
            container = v;
            names = list;
            index = 0;
            length = n;
            countAt = shape < 0 ? at - 1 : -1;
            members = 0;
            depth++;
          }
        } else if (typeof v === 'undefined') {
          code = UNDEFINED;
          break;
        } else if (typeof v === 'bigint') {
          tape[at++] = BIGINT;
          s = '' + v;
        } else if (typeof v === 'symbol') {
          code = SYMBOL;
          break;
        } else if (typeof v === 'function') {
          code = FUNCTION;
          break;
        } else {
          code = UNKNOWN;
          break;
        }
      }
      if (s !== null) {
        // Every string joins the text, which the native side reads at once;
        // the tape holds its length in UTF-16 code units.
        const n = s.length;
        if (text.length + n > kTextLimit) {
          if (parts === null) parts = [];
          parts[parts.length] = text;
          text = '';
        }
        text += s;
        tape[at++] = n;
      }
      if (isKey) continue;
      // The next value: of the innermost open container, closing those done.
      while (depth > 0) {
        if (names === null) {
          if (index < length) {
            v = container[index++];
            continue walk;
          }
        } else {
          while (index < length) {
            const k = names[index++];
            // The root's first members are each read at a place of their
            // own: while the root's keys stay the same from call to call,
            // each place meets one key and its load stays monomorphic.
            // Deeper members share one place.
            const e = depth !== 1 ? container[k] : index === 1 ? container[k] : index === 2 ? container[k]
              : index === 3 ? container[k] : index === 4 ? container[k] : index === 5 ? container[k]
              : index === 6 ? container[k] : index === 7 ? container[k] : index === 8 ? container[k] : container[k];
            if (countAt < 0) {
              // Shaped: each key has its place, an undefined member too.
              absent = e === undefined;
              v = e;
              continue walk;
            }
            if (e === undefined) continue;
            members++;
            key = k;
            v = e;
            continue walk;
          }
          if (countAt >= 0) tape[countAt] = members;
        }
        depth--;
        if (depth > 0) {
          const d = depth - 1;
          container = f.v[d];
          names = f.k[d];
          index = f.i[d];
          length = f.n[d];
          countAt = f.at[d];
          members = f.m[d];
          f.v[d] = undefined;
          f.k[d] = undefined;
        }
      }
      break;
    }
    if (code !== 0) {
      dataForm = -code;
      return undefined;
    }
    tape[0] = at;
    tape[1] = text.length;
    tape[2] = parts === null ? 0 : parts.length + 1;
    tape[3] = 0;
    usedTape = tape === sharedTape ? undefined : tape;
    dataForm = usedTape === undefined ? 0 : 1;
    if (parts === null) return text;
    parts[parts.length] = text;
    return parts;
  } finally {
    for (let d = 0; d < depth - 1; d++) {
      f.v[d] = undefined;
      f.k[d] = undefined;
    }
    busy = nested;
  }
}

)js";

// The methods, each written into the script by the shapes below: one
// function literal per method, never closures of one shared function, since
// those share what V8 learns at their call sites. A user calls several
// methods of one shape, and the call of the native function inside would
// then meet all their targets, stay generic and never inline.
// Each takes the native method's road when an object is not one of this
// module's (or not of the class expected), which then reports the failure.
// The ids go to `idSlots` (`this` first, then the class-typed arguments)
// right before the call: a walk may run code that calls again. The native
// side reads only the arguments before the objects, which are passed to
// keep them alive for the call.
// Each shape is `(slow, call) => function (...)`: given the native method
// and its hidden function, it makes the method. The native road gets the
// parameters in a list of their own rather than `arguments`: the native
// methods read no argument past them (a missing one reads as undefined
// either way), and a function that names `arguments` makes that object on
// every call until the optimising compiler takes it, fast road or not.
constexpr std::string_view kOnRuleData = R"js((slow, call) => function (data, budget) {
  const r = ruleId(this);
  if (r < 0) return apply(slow, this, [data, budget]);
  if (typeof data === 'string') {
    idSlots[0] = r;
    idSlots[FORM] = TEXT_FORM;
    return call(data, undefined, budget, this);
  }
  const p = encode(data);
  idSlots[0] = r;
  idSlots[FORM] = dataForm;
  return call(p, usedTape, budget, this);
})js";
constexpr std::string_view kOnRuleHandle = R"js((slow, call) => function (handle) {
  const d = handleId(handle), r = ruleId(this);
  if ((d | r) < 0) return apply(slow, this, [handle]);
  idSlots[0] = r;
  idSlots[1] = d;
  return call(this, handle);
})js";
constexpr std::string_view kOnSessionData = R"js((slow, call) => function (rule, data) {
  const r = ruleId(rule), s = sessionId(this);
  if ((r | s) < 0) return apply(slow, this, [rule, data]);
  if (typeof data === 'string') {
    idSlots[0] = s;
    idSlots[1] = r;
    idSlots[FORM] = TEXT_FORM;
    return call(data, undefined, this, rule);
  }
  const p = encode(data);
  idSlots[0] = s;
  idSlots[1] = r;
  idSlots[FORM] = dataForm;
  return call(p, usedTape, this, rule);
})js";
constexpr std::string_view kOnSessionHandle = R"js((slow, call) => function (rule, handle) {
  const r = ruleId(rule), d = handleId(handle), s = sessionId(this);
  if ((r | d | s) < 0) return apply(slow, this, [rule, handle]);
  idSlots[0] = s;
  idSlots[1] = r;
  idSlots[2] = d;
  return call(this, rule, handle);
})js";
// The handles' ids up to the first element that has none; the native side
// goes on from that element (passed along, so it is read once) as the
// native method would. Only arrays that Node-API calls arrays qualify: the
// native method refuses any other value before it reads an element.
constexpr std::string_view kOnSessionBatch = R"js((slow, call) => function (rule, handles) {
  const r = ruleId(rule), s = sessionId(this);
  if ((r | s) < 0 || !isArrayObject(handles)) return apply(slow, this, [rule, handles]);
  const n = handles.length;
  const nested = busy;
  // Room grows with the elements read, not with the length, which is the caller's word.
  let ids = nested ? new F64(64) : sharedTape, room = nested ? 64 : sharedSlots;
  // Made at the room of the tape at most, so that it does not grow item by item.
  const keep = new KeepList(n < room ? n : room);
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
  idSlots[0] = s;
  idSlots[1] = r;
  return call(ids === sharedTape ? undefined : ids, n, i, h, handles, this, rule, keep);
})js";

struct MethodShape {
  const char* holder;  // `ofRule` or `ofSession`
  const char* name;
  std::string_view shape;
  const char* native;  // the hidden function's name
};
constexpr MethodShape kMethods[] = {
    {"ofRule", "evaluate", kOnRuleData, "ruleEvaluate"},
    {"ofRule", "evaluateStr", kOnRuleData, "ruleEvaluateStr"},
    {"ofRule", "evaluateMetered", kOnRuleData, "ruleEvaluateMetered"},
    {"ofRule", "evaluateData", kOnRuleHandle, "ruleEvaluateData"},
    {"ofRule", "evaluateDataStr", kOnRuleHandle, "ruleEvaluateDataStr"},
    {"ofSession", "evaluate", kOnSessionData, "sessionEvaluate"},
    {"ofSession", "evaluateStr", kOnSessionData, "sessionEvaluateStr"},
    {"ofSession", "evaluateData", kOnSessionHandle, "sessionEvaluateData"},
    {"ofSession", "evaluateDataStr", kOnSessionHandle, "sessionEvaluateDataStr"},
    {"ofSession", "evaluateInt", kOnSessionHandle, "sessionEvaluateInt"},
    {"ofSession", "evaluateFloat", kOnSessionHandle, "sessionEvaluateFloat"},
    {"ofSession", "evaluateNumber", kOnSessionHandle, "sessionEvaluateNumber"},
    {"ofSession", "evaluateBool", kOnSessionHandle, "sessionEvaluateBool"},
    {"ofSession", "evaluateTruthy", kOnSessionHandle, "sessionEvaluateTruthy"},
    {"ofSession", "evaluateBatch", kOnSessionBatch, "sessionEvaluateBatch"},
};

constexpr std::string_view kTail = R"js(const fromValue = function (value) {
  const p = encode(value);
  idSlots[FORM] = dataForm;
  return fast.dataHandleFromValue(p, usedTape);
};

const install = (target, name, fn, attributes) => {
  defineProperty(fn, 'name', { value: name });
  defineProperty(fn, 'length', { value: 0 });
  defineProperty(target, name, { value: fn, ...attributes });
};
const member = { writable: true, enumerable: true, configurable: true };
for (let i = 0; i < methods.length; i++) {
  const m = methods[i];
  if (typeof m[3] !== 'function' || typeof m[0][m[1]] !== 'function') return null;
}
for (let i = 0; i < methods.length; i++) {
  const m = methods[i];
  install(m[0], m[1], m[2](m[0][m[1]], m[3]), member);
}
install(DataHandle, 'fromValue', fromValue, { writable: false, enumerable: false, configurable: false });
// The end -1 marks a rejected item, -2 and -3 the texts true and false.
const settle = (text, ends, n, rejected, list) => {
  const at = ends === undefined ? sharedTape : ends;
  let from = 0, r = 0;
  for (let i = 0; i < n; i++) {
    const to = at[i];
    if (to >= 0) {
      list[i] = { status: 'fulfilled', value: slice(text, from, to) };
      from = to;
    } else if (to === -1) {
      list[i] = rejected[r++];
    } else if (to === -2) {
      list[i] = { status: 'fulfilled', value: 'true' };
      from += 4;
    } else {
      list[i] = { status: 'fulfilled', value: 'false' };
      from += 5;
    }
  }
  return list;
};
return [(o, id) => { new RuleId(o, id); }, (o, id) => { new SessionId(o, id); }, (o, id) => { new HandleId(o, id); },
  settle];
}))js";

// The script: the head, `methods` (each row: holder, name, the factory of
// its function, the hidden function), then the tail that installs them.
std::string module_script() {
  std::string text(kHead);
  text += "const ofRule = Rule.prototype, ofSession = Session.prototype;\nconst methods = [\n";
  for (const MethodShape& m : kMethods) {
    text += "  [";
    text += m.holder;
    text += ", '";
    text += m.name;
    text += "', ";
    text += m.shape;
    text += ", fast.";
    text += m.native;
    text += "],\n";
  }
  text += "];\n";
  text += kTail;
  return text;
}


struct FastCallEntry {
  const char* name;
  napi_callback cb;
};

std::vector<FastCallEntry>& fast_calls() {
  static std::vector<FastCallEntry> entries;
  return entries;
}

// A function of one value answering `test(env, value, answer)`; undefined
// when a Node-API call fails.
template <napi_status (*Test)(napi_env, napi_value, bool*)>
napi_value one_value_test(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  napi_value out = nullptr;
  bool answer = false;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1 ||
      Test(env, arg, &answer) != napi_ok || napi_get_boolean(env, answer, &out) != napi_ok)
    return nullptr;
  return out;
}

// `isExternal(v)`: whether napi_typeof calls `v` external, which JavaScript
// cannot tell from an object without keys.
napi_status typeof_external(napi_env env, napi_value value, bool* answer) {
  napi_valuetype type = napi_undefined;
  const napi_status s = napi_typeof(env, value, &type);
  *answer = type == napi_external;
  return s;
}
// `isArrayObject(v)`: napi_is_array, false for a Proxy of an array.
constexpr auto is_external = &one_value_test<&typeof_external>;
constexpr auto is_array_object = &one_value_test<&napi_is_array>;

// `holder.name` when it is the engine's own function (its text is `native_text`), else null.
napi_value native_method(napi_env env, napi_value holder, const char* name, std::string_view native_text) noexcept {
  napi_value fn = nullptr;
  napi_value text = nullptr;
  napi_valuetype type = napi_undefined;
  char buf[64];
  size_t len = 0;
  const bool ok = napi_get_named_property(env, holder, name, &fn) == napi_ok && napi_typeof(env, fn, &type) == napi_ok &&
                  type == napi_function && napi_coerce_to_string(env, fn, &text) == napi_ok &&
                  napi_get_value_string_utf8(env, text, buf, sizeof buf, &len) == napi_ok &&
                  std::string_view(buf, len) == native_text;
  return ok ? fn : nullptr;
}

// The realm's `name.prototype`, or null.
napi_value prototype_of(napi_env env, const char* name) noexcept {
  napi_value global = nullptr;
  napi_value ctor = nullptr;
  napi_value proto = nullptr;
  if (napi_get_global(env, &global) != napi_ok || napi_get_named_property(env, global, name, &ctor) != napi_ok ||
      napi_get_named_property(env, ctor, "prototype", &proto) != napi_ok)
    return nullptr;
  return proto;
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
      {"globalThis", "Array", "Array", "function Array() { [native code] }"},
  };
  for (const Builtin& b : kBuiltins) {
    napi_value fn = native_builtin(env, b.holder, b.name, b.native_text);
    if (!fn || napi_set_named_property(env, builtins, b.as, fn) != napi_ok) return false;
  }
  // slice(s, from, to): the method of String.prototype bound to
  // Function.prototype.call.
  napi_value string_prototype = prototype_of(env, "String");
  napi_value function_prototype = prototype_of(env, "Function");
  napi_value call = nullptr;
  napi_value bind = nullptr;
  if (!string_prototype || !function_prototype ||
      !(call = native_method(env, function_prototype, "call", "function call() { [native code] }")) ||
      !(bind = native_method(env, function_prototype, "bind", "function bind() { [native code] }")))
    return false;
  for (const char* name : {"slice"}) {
    const std::string text = std::string("function ") + name + "() { [native code] }";
    napi_value method = native_method(env, string_prototype, name, text);
    napi_value bound = nullptr;
    if (!method || napi_call_function(env, call, bind, 1, &method, &bound) != napi_ok ||
        napi_set_named_property(env, builtins, name, bound) != napi_ok)
      return false;
  }
  static_assert((FastState::kShapeSlots & (FastState::kShapeSlots - 1)) == 0, "the walk picks a slot by a mask");
  const struct {
    const char* as;
    size_t n;
  } kSizes[] = {{"sharedSlots", FastState::kTapeSlots},
                {"shapeSlots", FastState::kShapeSlots},
                {"shapeKeyLimit", FastState::kShapeKeys}};
  for (const auto& size : kSizes) {
    napi_value n = nullptr;
    if (napi_create_uint32(env, static_cast<uint32_t>(size.n), &n) != napi_ok ||
        napi_set_named_property(env, builtins, size.as, n) != napi_ok)
      return false;
  }
  return true;
}

// A typed array of `count` elements of `size` bytes over new memory (at
// `*memory`), kept alive by `*ref`; null when a Node-API call fails.
napi_value shared_array(napi_env env, napi_typedarray_type type, size_t count, size_t size, void** memory,
                        napi_ref* ref) {
  napi_value buffer = nullptr;
  napi_value array = nullptr;
  if (napi_create_arraybuffer(env, count * size, memory, &buffer) != napi_ok ||
      napi_create_typedarray(env, type, count, buffer, 0, &array) != napi_ok ||
      napi_create_reference(env, array, 1, ref) != napi_ok)
    return nullptr;
  return array;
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
  if (!set_function(env, fast, "isExternal", is_external, nullptr) ||
      !set_function(env, fast, "isArrayObject", is_array_object, nullptr))
    return false;
  for (const FastCallEntry& e : fast_calls())
    if (!set_function(env, fast, e.name, e.cb, &state)) return false;

  void* slots = nullptr;
  napi_value tape =
      shared_array(env, napi_float64_array, FastState::kTapeSlots, sizeof(double), &slots, &state.tape_ref);
  if (!tape) return false;
  state.tape = static_cast<double*>(slots);
  state.boxes = this_thread_boxes();

  void* ack_memory = nullptr;
  napi_value acks =
      shared_array(env, napi_int32_array, FastState::kShapeSlots, sizeof(int32_t), &ack_memory, &state.acks_ref);
  if (!acks || napi_set_named_property(env, builtins, "shapeAcks", acks) != napi_ok) return false;
  state.shape_acks = static_cast<int32_t*>(ack_memory);

  void* id_memory = nullptr;
  napi_value ids =
      shared_array(env, napi_int32_array, FastState::kIdSlots, sizeof(int32_t), &id_memory, &state.ids_ref);
  if (!ids) return false;
  state.ids = static_cast<const int32_t*>(id_memory);

  napi_value script = nullptr;
  napi_value make = nullptr;
  napi_value undefined = nullptr;
  napi_value stamps = nullptr;
  const napi_value args[5] = {classes, fast, tape, ids, builtins};
  std::string source;
  try {
    source = module_script();
  } catch (...) {
    return false;  // no memory: the native methods stay
  }
  if (napi_create_string_utf8(env, source.data(), source.size(), &script) != napi_ok ||
      napi_run_script(env, script, &make) != napi_ok || napi_get_undefined(env, &undefined) != napi_ok ||
      napi_call_function(env, undefined, make, 5, args, &stamps) != napi_ok)
    return false;
  for (uint32_t i = 0; i < kBrandCount; ++i) {
    napi_value stamp = nullptr;
    if (napi_get_element(env, stamps, i, &stamp) != napi_ok ||
        napi_create_reference(env, stamp, 1, &state.stamps[i]) != napi_ok)
      return false;
  }
  napi_value settle = nullptr;
  return napi_get_element(env, stamps, kBrandCount, &settle) == napi_ok &&
         napi_create_reference(env, settle, 1, &state.settle) == napi_ok;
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
    if (state.settle) napi_delete_reference(env, state.settle);
    state.settle = nullptr;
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
  if (state.settle) napi_delete_reference(env, state.settle);
  state.settle = nullptr;
  if (state.tape_ref) napi_delete_reference(env, state.tape_ref);
  if (state.ids_ref) napi_delete_reference(env, state.ids_ref);
  if (state.acks_ref) napi_delete_reference(env, state.acks_ref);
  state.acks_ref = nullptr;
  state.shape_acks = nullptr;
  state.tape_ref = nullptr;
  state.ids_ref = nullptr;
  state.tape = nullptr;
  state.ids = nullptr;
}

}  // namespace keldra::addon
