#include "addon/fast_calls.h"

#include <string>
#include <string_view>
#include <vector>

#include "addon/classes.h"
#include "addon/convert.h"
#include "addon/js_error.h"
#include "addon/native_box.h"

namespace keldra::addon {
namespace {

struct FastGroup {
  const char* shape;
  const FastMethod* methods;
  size_t count;
  napi_callback call;
};

std::vector<FastGroup>& fast_groups() {
  static std::vector<FastGroup> groups;
  return groups;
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
// `isArrayObject(v)`: napi_is_array, false for a Proxy of an array.
constexpr auto is_array_object = &one_value_test<&napi_is_array>;

// `keyless(v)` for an object without keys that the script has not found to
// be one of this copy's: 0 for one that converts to {}, else the refusal
// code of the native conversion (an external, an object of this module's
// classes); undefined when a Node-API call fails.
napi_value keyless(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  napi_value out = nullptr;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1) return nullptr;
  const JsResult<int> code = keyless_refusal(env, arg, false);
  if (!code || napi_create_int32(env, *code, &out) != napi_ok) return nullptr;
  return out;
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
         define_named(env, target, name, fn) == napi_ok;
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

// The protocol's table (addon/protocol.h) as an object of its names.
napi_value protocol_object(napi_env env) noexcept {
  napi_value table = nullptr;
  if (napi_create_object(env, &table) != napi_ok) return nullptr;
  for (const ProtocolEntry& e : kProtocol) {
    napi_value v = nullptr;
    if (napi_create_int32(env, e.value, &v) != napi_ok || define_named(env, table, e.name, v) != napi_ok)
      return nullptr;
  }
  return table;
}

// The buffers shared with the scripts (addon/fast_calls.h), by their names there.
struct SharedArrays {
  napi_value tape, acks, batch_ids, batch_ends;
};

// The builtins the scripts may use, each only when it is the realm's own
// (`[native code]`), as captured now: `keys`, `isArray` and `Promise` for
// the helpers, and `fast`, only when every builtin the walk and the methods
// use is the realm's own, with those, the protocol's table and the shared
// buffers. A name left out is there as undefined, so that no read of the
// scripts goes on to Object.prototype.
bool realm_builtins(napi_env env, napi_value realm, const SharedArrays& shared) noexcept {
  napi_value undefined = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok) return false;
  for (const char* name : {"keys", "isArray", "Promise", "marks", "markGet", "fast"})
    if (define_named(env, realm, name, undefined) != napi_ok) return false;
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
      {"Reflect", "setPrototypeOf", "setPrototypeOf", "function setPrototypeOf() { [native code] }"},
      {"globalThis", "Float64Array", "F64", "function Float64Array() { [native code] }"},
      {"globalThis", "Array", "Array", "function Array() { [native code] }"},
  };
  napi_value fast = nullptr;
  if (napi_create_object(env, &fast) != napi_ok) return false;
  bool all = true;
  for (const Builtin& b : kBuiltins) {
    napi_value fn = native_builtin(env, b.holder, b.name, b.native_text);
    if (!fn) {
      all = false;
      continue;
    }
    if (define_named(env, fast, b.as, fn) != napi_ok) return false;
    if (b.as == std::string_view("keys") || b.as == std::string_view("isArray")) {
      if (define_named(env, realm, b.as, fn) != napi_ok) return false;
    }
  }
  if (napi_value promise = native_builtin(env, "globalThis", "Promise", "function Promise() { [native code] }"))
    if (define_named(env, realm, "Promise", promise) != napi_ok) return false;
  // The marks of the module's objects, for the helpers (addon/registry.h).
  const napi_value marks = mark_part(env, MarkPart::Map);
  const napi_value mark_get = mark_part(env, MarkPart::Get);
  if (marks && mark_get &&
      (define_named(env, realm, "marks", marks) != napi_ok || define_named(env, realm, "markGet", mark_get) != napi_ok))
    return false;
  // slice(s, from, to) and charCodeAt(s, i): the methods of String.prototype
  // bound to Function.prototype.call.
  napi_value string_prototype = prototype_of(env, "String");
  napi_value function_prototype = prototype_of(env, "Function");
  napi_value call = nullptr;
  napi_value bind = nullptr;
  napi_value method = nullptr;
  napi_value slice = nullptr;
  napi_value char_code_at = nullptr;
  if (!string_prototype || !function_prototype ||
      !(call = native_member(env, function_prototype, "call", "function call() { [native code] }")) ||
      !(bind = native_member(env, function_prototype, "bind", "function bind() { [native code] }")) ||
      !(method = native_member(env, string_prototype, "slice", "function slice() { [native code] }")) ||
      napi_call_function(env, call, bind, 1, &method, &slice) != napi_ok ||
      !(method = native_member(env, string_prototype, "charCodeAt", "function charCodeAt() { [native code] }")) ||
      napi_call_function(env, call, bind, 1, &method, &char_code_at) != napi_ok)
    all = false;
  if (!all) return true;  // the helpers only
  static_assert((FastState::kShapeSlots & (FastState::kShapeSlots - 1)) == 0, "the walk picks a slot by a mask");
  napi_value protocol = protocol_object(env);
  return protocol && define_named(env, fast, "slice", slice) == napi_ok &&
         define_named(env, fast, "charCodeAt", char_code_at) == napi_ok &&
         define_named(env, fast, "protocol", protocol) == napi_ok &&
         define_named(env, fast, "sharedTape", shared.tape) == napi_ok &&
         define_named(env, fast, "shapeAcks", shared.acks) == napi_ok &&
         define_named(env, fast, "batchIds", shared.batch_ids) == napi_ok &&
         define_named(env, fast, "batchEnds", shared.batch_ends) == napi_ok &&
         define_named(env, realm, "fast", fast) == napi_ok;
}

// The hidden functions, by group: `groups`, a list of {shape, call, names};
// and the marks of the module's objects (addon/registry.h), `marks`,
// `markGet` and `markSet`, undefined when there are none. Every store a
// definition (define_named), the lists' elements one after another: no
// accessor of a prototype sees a hidden function or a mark.
bool natives_of(napi_env env, napi_value natives, FastState& state) noexcept {
  napi_value undefined = nullptr;
  if (napi_get_undefined(env, &undefined) != napi_ok || !set_function(env, natives, "keyless", keyless, nullptr) ||
      !set_function(env, natives, "isArrayObject", is_array_object, nullptr))
    return false;
  static constexpr const char* kMarkNames[] = {"marks", "markGet", "markSet"};
  for (size_t i = 0; i < std::size(kMarkNames); ++i) {
    const napi_value part = mark_part(env, static_cast<MarkPart>(i));
    if (define_named(env, natives, kMarkNames[i], part ? part : undefined) != napi_ok) return false;
  }
  const std::vector<FastGroup>& groups = fast_groups();
  napi_value list = nullptr;
  if (napi_create_array(env, &list) != napi_ok) return false;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    const FastGroup& group = groups[g];
    napi_value entry = nullptr;
    napi_value shape = nullptr;
    napi_value names = nullptr;
    if (napi_create_object(env, &entry) != napi_ok ||
        napi_create_string_utf8(env, group.shape, NAPI_AUTO_LENGTH, &shape) != napi_ok ||
        define_named(env, entry, "shape", shape) != napi_ok || !set_function(env, entry, "call", group.call, &state) ||
        napi_create_array(env, &names) != napi_ok || define_named(env, entry, "names", names) != napi_ok ||
        define_index(env, list, g, entry) != napi_ok)
      return false;
    for (uint32_t i = 0; i < group.count; ++i) {
      napi_value name = nullptr;
      if (napi_create_string_utf8(env, group.methods[i].name, NAPI_AUTO_LENGTH, &name) != napi_ok ||
          define_index(env, names, i, name) != napi_ok)
        return false;
    }
  }
  return define_named(env, natives, "groups", list) == napi_ok;
}

// `object[name]` in a reference when it is a function; false when a
// Node-API call fails, true with no reference when it is not a function.
bool keep_function(napi_env env, napi_value object, const char* name, napi_ref* ref) noexcept {
  napi_value fn = nullptr;
  napi_valuetype type = napi_undefined;
  if (napi_get_named_property(env, object, name, &fn) != napi_ok || napi_typeof(env, fn, &type) != napi_ok) return false;
  return type != napi_function || napi_create_reference(env, fn, 1, ref) == napi_ok;
}

bool install(napi_env env, napi_value scripts, napi_value module, const napi_value (&branded)[kBrandCount],
             napi_value exports, FastState& state, napi_ref (&helpers)[kHelperCount]) noexcept {
  napi_value classes = nullptr;
  napi_value natives = nullptr;
  napi_value realm = nullptr;
  if (napi_create_object(env, &classes) != napi_ok || napi_create_object(env, &natives) != napi_ok ||
      napi_create_object(env, &realm) != napi_ok || define_named(env, classes, "module", module) != napi_ok ||
      !natives_of(env, natives, state))
    return false;
  for (const ClassInfo* info : {&kRuleClass, &kSessionClass, &kDataHandleClass, &kEngineClass})
    if (define_named(env, classes, info->js_name, branded[info->brand]) != napi_ok) return false;
  void* slots = nullptr;
  napi_value tape =
      shared_array(env, napi_float64_array, FastState::kTapeSlots, sizeof(double), &slots, &state.tape_ref);
  if (!tape) return false;
  state.tape = static_cast<double*>(slots);
  state.boxes = this_thread_boxes();
  void* id_memory = nullptr;
  napi_value ids =
      shared_array(env, napi_int32_array, FastState::kIdSlots, sizeof(int32_t), &id_memory, &state.ids_ref);
  if (!ids) return false;
  state.ids = static_cast<const int32_t*>(id_memory);
  void* ack_memory = nullptr;
  napi_value acks =
      shared_array(env, napi_int32_array, FastState::kShapeSlots, sizeof(int32_t), &ack_memory, &state.acks_ref);
  if (!acks) return false;
  state.shape_acks = static_cast<int32_t*>(ack_memory);
  void* batch_ids = nullptr;
  void* batch_ends = nullptr;
  const SharedArrays shared{
      tape, acks,
      shared_array(env, napi_float64_array, FastState::kTapeSlots, sizeof(double), &batch_ids, &state.batch_ids_ref),
      shared_array(env, napi_float64_array, FastState::kTapeSlots, sizeof(double), &batch_ends, &state.batch_ends_ref)};
  if (!shared.batch_ids || !shared.batch_ends) return false;
  state.batch_ids = static_cast<const double*>(batch_ids);
  state.batch_ends = static_cast<double*>(batch_ends);
  if (!realm_builtins(env, realm, shared)) return false;

  napi_value undefined = nullptr;
  napi_value made = nullptr;
  napi_value made_helpers = nullptr;
  napi_value methods = nullptr;
  napi_valuetype type = napi_undefined;
  namespace install_call = protocol::calls::install;
  napi_value args[install_call::kArguments] = {};
  args[install_call::classes] = classes;
  args[install_call::natives] = natives;
  args[install_call::realm] = realm;
  args[install_call::idSlots] = ids;
  if (napi_typeof(env, scripts, &type) != napi_ok || type != napi_function || napi_get_undefined(env, &undefined) != napi_ok ||
      napi_call_function(env, undefined, scripts, install_call::kArguments, args, &made) != napi_ok ||
      napi_get_named_property(env, made, "helpers", &made_helpers) != napi_ok ||
      napi_get_named_property(env, made, "methods", &methods) != napi_ok)
    return false;
  static constexpr const char* kHelperNames[kHelperCount] = {nullptr,   "keysOf",      "dataKeysOf",
                                                             "metered", "errorFields", "settleable"};
  for (size_t i = 0; i < kHelperCount; ++i)
    if (kHelperNames[i] && !keep_function(env, made_helpers, kHelperNames[i], &helpers[i])) return false;
  if (napi_typeof(env, methods, &type) != napi_ok) return false;
  if (type != napi_object) return true;  // no methods: the native ones stay
  // Each of these is kept when the script gives it; a class without a stamp
  // has no fast calls, and without `idOf` every object is made natively.
  napi_value stamps = nullptr;
  if (napi_get_named_property(env, methods, "stamps", &stamps) != napi_ok) return false;
  for (uint32_t i = 0; i < kBrandCount; ++i) {
    napi_value stamp = nullptr;
    if (napi_get_element(env, stamps, i, &stamp) != napi_ok || napi_typeof(env, stamp, &type) != napi_ok ||
        (type == napi_function && napi_create_reference(env, stamp, 1, &state.stamps[i]) != napi_ok))
      return false;
  }
  if (!keep_function(env, methods, "settle", &state.settle) ||
      !keep_function(env, methods, "idOf", &helpers[static_cast<size_t>(Helper::IdOf)]))
    return false;
  // The constructor replaces the class last.
  napi_value data_handle = nullptr;
  if (napi_get_named_property(env, methods, "DataHandle", &data_handle) != napi_ok ||
      napi_typeof(env, data_handle, &type) != napi_ok)
    return false;
  return type != napi_function || define_named(env, exports, "DataHandle", data_handle) == napi_ok;
}

void release_refs(napi_env env, FastState& state) noexcept {
  for (napi_ref& s : state.stamps) {
    if (s) napi_delete_reference(env, s);
    s = nullptr;
  }
  if (state.settle) napi_delete_reference(env, state.settle);
  state.settle = nullptr;
}

}  // namespace

RegisterFastGroup::RegisterFastGroup(const char* shape, const FastMethod* methods, size_t count, napi_callback call) {
  fast_groups().push_back({shape, methods, count, call});
}

namespace detail {
napi_value no_such_method(napi_env env) noexcept {
  throw_internal_error(env, "the module's script called a hidden function it does not have");
  return nullptr;
}
}  // namespace detail

void install_scripts(napi_env env, napi_value scripts, napi_value module, const napi_value (&classes)[kBrandCount],
                     napi_value exports, FastState& state, napi_ref (&helpers)[kHelperCount]) noexcept {
  // The script defines the methods only once it has checked every one, so a
  // failure before that leaves the native methods in place; afterwards only
  // references can fail, and the methods then take the native road for
  // objects without ids. A helper kept stays: each stands alone.
  if (!install(env, scripts, module, classes, exports, state, helpers)) release_refs(env, state);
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
  namespace stamp_call = protocol::calls::stamp;
  napi_value args[stamp_call::kArguments] = {};
  args[stamp_call::object] = instance;
  args[stamp_call::id] = js_id;
  if (napi_call_function(env, undefined, stamp, stamp_call::kArguments, args, &ignored) != napi_ok)
    clear_pending_exception(env);
}

void release_fast_state(napi_env env, FastState& state) noexcept {
  release_refs(env, state);
  for (napi_ref* ref :
       {&state.tape_ref, &state.ids_ref, &state.acks_ref, &state.batch_ids_ref, &state.batch_ends_ref}) {
    if (*ref) napi_delete_reference(env, *ref);
    *ref = nullptr;
  }
  state.tape = nullptr;
  state.ids = nullptr;
  state.shape_acks = nullptr;
  state.batch_ids = nullptr;
  state.batch_ends = nullptr;
}

}  // namespace keldra::addon
