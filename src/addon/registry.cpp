#include "addon/registry.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "addon/classes.h"
#include "addon/convert.h"
#include "addon/fast_calls.h"
#include "addon/native_box.h"

namespace keldra::addon {
namespace {

struct ClassEntry {
  const ClassInfo* info;
  std::vector<MemberDecl> members;
};

struct FunctionEntry {
  const char* js_name;
  const char* native_name;
  napi_callback cb;
};

// Filled by static initialisers while the module file loads; read-only afterwards.
struct Registry {
  std::vector<ClassEntry> classes;
  std::vector<FunctionEntry> functions;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The marks' map, reader and writer (MarkPart).
constexpr uint32_t kMarkParts = 3;

// Per-environment state: the constructors defined in that environment and
// the JavaScript helpers (realm_helper).
struct EnvData {
  struct Ctor {
    const ClassInfo* info;
    napi_ref ref;
  };
  std::vector<Ctor> ctors;
  napi_ref helpers[kHelperCount] = {};
  napi_ref hidden_key = nullptr;
  napi_ref exports = nullptr;
  FastState fast;
  bool scripts_installed = false;  // installScripts was called
  // This copy's function for the other copies (adopted), the other copies'
  // ones, whether this copy is listed among them (it found the first copy,
  // or is the first, `hub`), and the marks of the module's objects
  // (registry.h): the map and its reader and writer.
  napi_ref adopt = nullptr;
  std::vector<napi_ref> peers;
  bool listed = false;
  bool hub = false;
  napi_ref marks[kMarkParts] = {};
};

void finalize_env_data(napi_env env, void* data, void*) noexcept {
  auto* d = static_cast<EnvData*>(data);
  for (auto& c : d->ctors) napi_delete_reference(env, c.ref);
  for (napi_ref h : d->helpers)
    if (h) napi_delete_reference(env, h);
  for (napi_ref p : d->peers) napi_delete_reference(env, p);
  for (napi_ref r : {d->hidden_key, d->exports, d->adopt, d->marks[0], d->marks[1], d->marks[2]})
    if (r) napi_delete_reference(env, r);
  release_fast_state(env, d->fast);
  delete d;
}

EnvData* env_data(napi_env env) noexcept {
  EnvData* data = nullptr;
  if (napi_get_instance_data(env, reinterpret_cast<void**>(&data)) != napi_ok) return nullptr;
  return data;
}

}  // namespace

napi_value native_member(napi_env env, napi_value object, const char* name, std::string_view native_text) noexcept {
  napi_value fn = nullptr;
  napi_value text = nullptr;
  napi_valuetype type = napi_undefined;
  char buf[64];
  size_t len = 0;
  const bool ok = napi_get_named_property(env, object, name, &fn) == napi_ok &&
                  napi_typeof(env, fn, &type) == napi_ok && type == napi_function &&
                  napi_coerce_to_string(env, fn, &text) == napi_ok &&
                  napi_get_value_string_utf8(env, text, buf, sizeof buf, &len) == napi_ok &&
                  std::string_view(buf, len) == native_text;
  return ok ? fn : nullptr;
}

napi_value native_builtin(napi_env env, const char* holder, const char* name, std::string_view native_text) noexcept {
  napi_value global = nullptr;
  napi_value object = nullptr;
  if (napi_get_global(env, &global) != napi_ok || napi_get_named_property(env, global, holder, &object) != napi_ok)
    return nullptr;
  return native_member(env, object, name, native_text);
}

namespace {

// The realm's JSON.parse, when it is its own; the other helpers come with
// the module's scripts (install_scripts). Any failure only leaves a helper
// out (its callers then fall back to plain Node-API calls); nothing stays
// pending.
void keep_json_parse(napi_env env, EnvData& data) noexcept {
  napi_value parse = native_builtin(env, "JSON", "parse", "function parse() { [native code] }");
  napi_ref& ref = data.helpers[static_cast<size_t>(Helper::JsonParse)];
  if (parse && napi_create_reference(env, parse, 1, &ref) != napi_ok) ref = nullptr;
  clear_pending_exception(env);
}

thread_local bool g_constructing = false;

struct ConstructingFlag {
  ConstructingFlag() noexcept { g_constructing = true; }
  ~ConstructingFlag() { g_constructing = false; }
};

std::string quoted(const char* prefix, const char* name, const char* suffix = "") {
  return std::string(prefix) + "`" + name + "`" + suffix;
}

// Instance members go on the prototype with napi_define_properties rather than
// through napi_define_class: class-defined methods carry a receiver signature,
// and V8 would reject a foreign `this` with "Illegal invocation" before the
// call reaches the trampoline, which reports it by name and type tag. Static
// members are defined apart (define_statics).
JsResult<napi_value> define_class(napi_env env, napi_value exports, EnvData& data, const ClassEntry& entry) {
  const char* name = entry.info->js_name;
  napi_callback ctor = &default_constructor;
  std::vector<napi_property_descriptor> instance;
  for (const MemberDecl& m : entry.members) {
    if (m.is_constructor) {
      ctor = m.method;
      continue;
    }
    if (m.attributes & napi_static) continue;
    napi_property_descriptor d{};
    d.utf8name = m.name;
    d.attributes = m.attributes;
    if (m.getter) {
      d.getter = m.getter;
      d.attributes = static_cast<napi_property_attributes>(m.attributes & ~napi_writable);
    } else {
      KELDRA_NAPI(napi_create_function(env, m.name, NAPI_AUTO_LENGTH, m.method, nullptr, &d.value),
                  quoted("Failed to define method ", m.name));
    }
    instance.push_back(d);
  }
  napi_value cls = nullptr;
  KELDRA_NAPI(napi_define_class(env, name, NAPI_AUTO_LENGTH, ctor, nullptr, 0, nullptr, &cls),
              quoted("Failed to define class ", name));
  napi_value proto = nullptr;
  KELDRA_NAPI(napi_get_named_property(env, cls, "prototype", &proto), quoted("Failed to define class ", name));
  KELDRA_NAPI(napi_define_properties(env, proto, instance.size(), instance.data()),
              quoted("Failed to define class ", name));
  napi_ref ref = nullptr;
  KELDRA_NAPI(napi_create_reference(env, cls, 1, &ref), quoted("Failed to keep constructor of class ", name));
  data.ctors.push_back({entry.info, ref});
  KELDRA_NAPI(define_named(env, exports, name, cls), "Register module export failed");
  return cls;
}

// The static members: non-writable and non-enumerable, as napi_define_class
// makes them, and configurable until the module's scripts have had the
// chance to define their own (lock_statics).
JsResult<void> define_statics(napi_env env, napi_value cls, const ClassEntry& entry) {
  for (const MemberDecl& m : entry.members) {
    if (m.is_constructor || !(m.attributes & napi_static)) continue;
    napi_property_descriptor d{};
    d.utf8name = m.name;
    d.attributes = napi_configurable;
    d.method = m.method;
    KELDRA_NAPI(napi_define_properties(env, cls, 1, &d), quoted("Failed to define class ", entry.info->js_name));
  }
  return {};
}

// The static members, native or the scripts', made non-configurable.
JsResult<void> lock_statics(napi_env env, const EnvData& data) {
  for (const EnvData::Ctor& c : data.ctors) {
    napi_value cls = nullptr;
    KELDRA_NAPI(napi_get_reference_value(env, c.ref, &cls), "Failed to get a class's constructor");
    for (const ClassEntry& entry : registry().classes) {
      if (entry.info != c.info) continue;
      for (const MemberDecl& m : entry.members) {
        if (m.is_constructor || !(m.attributes & napi_static)) continue;
        napi_property_descriptor d{};
        d.utf8name = m.name;
        d.attributes = napi_default;
        KELDRA_NAPI(napi_get_named_property(env, cls, m.name, &d.value), "Failed to get a static member");
        KELDRA_NAPI(napi_define_properties(env, cls, 1, &d), quoted("Failed to define class ", entry.info->js_name));
      }
    }
  }
  return {};
}

// `installScripts(scripts, module)` (addon/fast_calls.h); then the statics are locked.
napi_value install_scripts_in(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value args[2] = {};
  napi_value undefined = nullptr;
  EnvData* data = env_data(env);
  if (napi_get_cb_info(env, info, &argc, args, nullptr, nullptr) != napi_ok || !data ||
      napi_get_undefined(env, &undefined) != napi_ok)
    return nullptr;
  const napi_value scripts = args[0];
  const napi_value module = argc >= 2 ? args[1] : undefined;
  if (data->scripts_installed) return undefined;
  data->scripts_installed = true;
  napi_value branded[kBrandCount] = {};
  napi_value exports = nullptr;
  for (const EnvData::Ctor& c : data->ctors)
    if (c.info->brand >= 0 && napi_get_reference_value(env, c.ref, &branded[c.info->brand]) != napi_ok) return nullptr;
  if (napi_get_reference_value(env, data->exports, &exports) != napi_ok) return nullptr;
  if (std::all_of(std::begin(branded), std::end(branded), [](napi_value v) { return v != nullptr; }) && exports)
    install_scripts(env, scripts, module, branded, exports, data->fast, data->helpers);
  if (auto locked = lock_statics(env, *data); !locked) throw_runtime_error(env, locked.error());
  return undefined;
}

napi_value install_scripts_entry(napi_env env, napi_callback_info info) {
  try {
    return install_scripts_in(env, info);
  } catch (...) {
    throw_error_with_code(env, "GenericFailure", "InternalError: out of memory");
    return nullptr;
  }
}

// ---- copies of the module in one environment ----

bool is_wrapped(napi_env env, napi_value object) noexcept {
  void* native = nullptr;
  return napi_unwrap(env, object, &native) == napi_ok;
}

// Wraps and tags `object` with `box`; false, with `object` left as it was,
// when either fails (another module may have tagged it).
bool wrap_adopted(napi_env env, napi_value object, NativeBox& box) noexcept {
  if (napi_wrap(env, object, &box, nullptr, nullptr, nullptr) != napi_ok) return false;
  if (napi_type_tag_object(env, object, &box.cls->tag) == napi_ok) return true;
  void* ignored = nullptr;
  napi_remove_wrap(env, object, &ignored);
  return false;
}

bool same_value(napi_env env, napi_ref ref, napi_value value) noexcept {
  napi_value held = nullptr;
  bool same = false;
  return ref && napi_get_reference_value(env, ref, &held) == napi_ok && held &&
         napi_strict_equals(env, held, value, &same) == napi_ok && same;
}

// Keeps `fn`, another copy's function, unless it is known already; true
// when it was new.
bool keep_peer(napi_env env, EnvData& data, napi_value fn) noexcept {
  if (same_value(env, data.adopt, fn)) return false;
  for (napi_ref p : data.peers)
    if (same_value(env, p, fn)) return false;
  napi_ref ref = nullptr;
  if (napi_create_reference(env, fn, 1, &ref) != napi_ok) return false;
  try {
    data.peers.push_back(ref);
  } catch (...) {
    napi_delete_reference(env, ref);
    return false;
  }
  return true;
}

bool is_peer(napi_env env, napi_value value) noexcept {
  napi_valuetype type = napi_undefined;
  bool peer = false;
  return napi_typeof(env, value, &type) == napi_ok && type == napi_function &&
         napi_check_object_type_tag(env, value, &class_tags::kPeer, &peer) == napi_ok && peer;
}

napi_value value_of(napi_env env, napi_ref ref) noexcept {
  napi_value v = nullptr;
  return ref && napi_get_reference_value(env, ref, &v) == napi_ok ? v : nullptr;
}

// What the first copy answers a copy that joins: the marks' map, reader
// and writer (undefined where this copy has none), then the function of
// every other copy that joined before. Its elements are defined, one after
// another, so it has no hole either: neither a store nor a read of it
// reaches an accessor of Array.prototype.
napi_value hub_answer(napi_env env, EnvData& data, napi_value newcomer) noexcept {
  napi_value answer = nullptr;
  napi_value undefined = nullptr;
  if (napi_create_array(env, &answer) != napi_ok || napi_get_undefined(env, &undefined) != napi_ok) return nullptr;
  for (uint32_t i = 0; i < kMarkParts; ++i) {
    const napi_value part = value_of(env, data.marks[i]);
    if (define_index(env, answer, i, part ? part : undefined) != napi_ok) return nullptr;
  }
  uint32_t at = kMarkParts;
  for (napi_ref p : data.peers) {
    const napi_value peer = value_of(env, p);
    bool same = false;
    if (!peer || napi_strict_equals(env, peer, newcomer, &same) != napi_ok || same) continue;
    // The earlier copy learns of the new one, and the new one of it.
    napi_value ignored = nullptr;
    if (napi_call_function(env, undefined, peer, 1, &newcomer, &ignored) != napi_ok) clear_pending_exception(env);
    if (define_index(env, answer, at++, peer) != napi_ok) return nullptr;
  }
  return answer;
}

// `adopt(value)`, what the other copies call: keeps another copy's function
// given to it (the first copy also answers it, hub_answer), or wraps and
// tags an object of this copy made by its script. Anything else, a
// function that only looks like a copy's among it, is ignored.
napi_value adopt_entry(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  napi_valuetype type = napi_undefined;
  EnvData* data = env_data(env);
  if (!data || napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1 ||
      napi_typeof(env, arg, &type) != napi_ok)
    return nullptr;
  // A failure of the script (no stack left) stays pending for the caller.
  if (is_peer(env, arg)) {
    if (keep_peer(env, *data, arg) && data->hub) return hub_answer(env, *data, arg);
  } else if (type == napi_object && !is_wrapped(env, arg)) {
    (void)box_by_id_of(env, arg);
  }
  return nullptr;
}

// Keeps the marks' map, reader and writer when they are an object and two
// functions.
bool keep_marks(napi_env env, EnvData& data, const napi_value (&parts)[kMarkParts]) noexcept {
  static constexpr napi_valuetype kTypes[kMarkParts] = {napi_object, napi_function, napi_function};
  for (size_t i = 0; i < kMarkParts; ++i) {
    napi_valuetype type = napi_undefined;
    if (!parts[i] || napi_typeof(env, parts[i], &type) != napi_ok || type != kTypes[i]) return false;
  }
  for (size_t i = 0; i < kMarkParts; ++i) {
    if (napi_create_reference(env, parts[i], 1, &data.marks[i]) == napi_ok) continue;
    for (napi_ref& r : data.marks) {
      if (r) napi_delete_reference(env, r);
      r = nullptr;
    }
    return false;
  }
  return true;
}

// The marks, made by the first copy: a WeakMap of the realm's own, and its
// `get` and `set` bound to Function.prototype.call, taken when the first
// copy loads (later copies use these), so that code that replaces the
// builtins afterwards changes nothing. Left out when one is not the realm's own.
void make_marks(napi_env env, EnvData& data) noexcept {
  napi_value parts[kMarkParts] = {};
  const napi_value weak_map = native_builtin(env, "globalThis", "WeakMap", "function WeakMap() { [native code] }");
  napi_value global = nullptr;
  napi_value prototype = nullptr;
  napi_value function = nullptr;
  napi_value function_prototype = nullptr;
  napi_value call = nullptr;
  napi_value bind = nullptr;
  if (!weak_map || napi_new_instance(env, weak_map, 0, nullptr, &parts[0]) != napi_ok ||
      napi_get_named_property(env, weak_map, "prototype", &prototype) != napi_ok || napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "Function", &function) != napi_ok ||
      napi_get_named_property(env, function, "prototype", &function_prototype) != napi_ok ||
      !(call = native_member(env, function_prototype, "call", "function call() { [native code] }")) ||
      !(bind = native_member(env, function_prototype, "bind", "function bind() { [native code] }"))) {
    clear_pending_exception(env);
    return;
  }
  static constexpr const char* kMethods[] = {"get", "set"};
  static constexpr const char* kTexts[] = {"function get() { [native code] }", "function set() { [native code] }"};
  for (size_t i = 0; i < std::size(kMethods); ++i) {
    napi_value method = native_member(env, prototype, kMethods[i], kTexts[i]);
    if (!method || napi_call_function(env, call, bind, 1, &method, &parts[i + 1]) != napi_ok) {
      clear_pending_exception(env);
      return;
    }
  }
  (void)keep_marks(env, data, parts);
}

// The first copy's function: the value of an own symbol-keyed property of
// the global object that carries the peers' tag, whatever the symbol (the
// first copy takes another when user code holds the registered one).
napi_value find_hub(napi_env env, napi_value global) noexcept {
  napi_value keys = nullptr;
  uint32_t n = 0;
  if (napi_get_all_property_names(env, global, napi_key_own_only, napi_key_skip_strings, napi_key_keep_numbers, &keys) !=
          napi_ok ||
      napi_get_array_length(env, keys, &n) != napi_ok)
    return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    napi_value key = nullptr;
    napi_value value = nullptr;
    if (napi_get_element(env, keys, i, &key) != napi_ok || napi_get_property(env, global, key, &value) != napi_ok) {
      clear_pending_exception(env);
      continue;
    }
    if (is_peer(env, value)) return value;
  }
  return nullptr;
}

// Makes this copy the first: its function goes on the global object, under
// Symbol.for("keldra.peers") or, when user code holds that property (or
// replaced Symbol.for), under a new symbol of that description, as a
// property that can be neither written nor deleted, so that nothing user
// code does afterwards keeps a later copy from finding it.
bool become_hub(napi_env env, napi_value global, napi_value fn) noexcept {
  napi_value name = nullptr;
  if (napi_create_string_utf8(env, "keldra.peers", NAPI_AUTO_LENGTH, &name) != napi_ok) return false;
  napi_property_descriptor entry{};
  entry.value = fn;
  entry.attributes = napi_default;  // neither writable, enumerable nor configurable
  napi_value symbol = nullptr;
  const napi_value symbol_for = native_builtin(env, "Symbol", "for", "function for() { [native code] }");
  if (symbol_for && napi_call_function(env, global, symbol_for, 1, &name, &entry.name) == napi_ok &&
      napi_define_properties(env, global, 1, &entry) == napi_ok)
    return true;
  clear_pending_exception(env);
  if (napi_create_symbol(env, name, &symbol) != napi_ok) return false;
  entry.name = symbol;
  return napi_define_properties(env, global, 1, &entry) == napi_ok;
}

// Finds the copies of the module loaded before this one in its environment
// through the first of them, or becomes the first, and takes or makes the
// mark of the module's objects. Any failure leaves this copy unlisted, and
// its objects made natively; it still marks them.
void join_peers(napi_env env, EnvData& data) noexcept {
  napi_value fn = nullptr;
  napi_value global = nullptr;
  if (napi_create_function(env, "adopt", NAPI_AUTO_LENGTH, &adopt_entry, nullptr, &fn) != napi_ok ||
      napi_type_tag_object(env, fn, &class_tags::kPeer) != napi_ok ||
      napi_create_reference(env, fn, 1, &data.adopt) != napi_ok || napi_get_global(env, &global) != napi_ok) {
    clear_pending_exception(env);
    make_marks(env, data);
    return;
  }
  if (const napi_value hub = find_hub(env, global)) {
    napi_value answer = nullptr;
    bool is_array = false;
    uint32_t n = 0;
    (void)keep_peer(env, data, hub);
    data.listed = napi_call_function(env, global, hub, 1, &fn, &answer) == napi_ok;
    if (data.listed && napi_is_array(env, answer, &is_array) == napi_ok && is_array &&
        napi_get_array_length(env, answer, &n) == napi_ok && n >= kMarkParts) {
      napi_value parts[kMarkParts] = {};
      bool read = true;
      for (uint32_t i = 0; i < kMarkParts; ++i) read = read && napi_get_element(env, answer, i, &parts[i]) == napi_ok;
      if (read) (void)keep_marks(env, data, parts);
      for (uint32_t i = kMarkParts; i < n; ++i) {
        napi_value peer = nullptr;
        if (napi_get_element(env, answer, i, &peer) == napi_ok && is_peer(env, peer)) (void)keep_peer(env, data, peer);
      }
    }
  } else {
    make_marks(env, data);
    data.hub = data.listed = become_hub(env, global, fn);
  }
  clear_pending_exception(env);
  if (!data.marks[0]) make_marks(env, data);
}

JsResult<void> define_all(napi_env env, napi_value exports) {
  auto owned = std::make_unique<EnvData>();
  EnvData& data = *owned;
  KELDRA_NAPI(napi_set_instance_data(env, owned.get(), &finalize_env_data, nullptr),
              "Failed to store the module's per-environment data");
  owned.release();
  keep_json_parse(env, data);
  KELDRA_NAPI(napi_create_reference(env, exports, 1, &data.exports), "Create reference failed");
  napi_value key = nullptr;
  napi_value description = nullptr;
  KELDRA_NAPI(napi_create_string_utf8(env, "keldra", NAPI_AUTO_LENGTH, &description), "Failed to create a symbol");
  KELDRA_NAPI(napi_create_symbol(env, description, &key), "Failed to create a symbol");
  KELDRA_NAPI(napi_create_reference(env, key, 1, &data.hidden_key), "Create reference failed");
  for (const ClassEntry& c : registry().classes) {
    KELDRA_JS_ASSIGN(napi_value cls, define_class(env, exports, data, c));
    KELDRA_JS_TRY(define_statics(env, cls, c));
  }
  for (const FunctionEntry& f : registry().functions) {
    napi_value fn = nullptr;
    KELDRA_NAPI(napi_create_function(env, f.js_name, NAPI_AUTO_LENGTH, f.cb, nullptr, &fn),
                quoted("Failed to register function ", f.native_name));
    KELDRA_NAPI(define_named(env, exports, f.js_name, fn), "Register module export failed");
  }
  // Not enumerable, and removed by index.js once it has called it.
  napi_property_descriptor install{};
  install.utf8name = "installScripts";
  install.method = &install_scripts_entry;
  install.attributes = napi_configurable;
  KELDRA_NAPI(napi_define_properties(env, exports, 1, &install), "Register module export failed");
  join_peers(env, data);
  return {};
}

}  // namespace

RegisterClass::RegisterClass(const ClassInfo& info, std::initializer_list<MemberDecl> members) {
  registry().classes.push_back({&info, std::vector<MemberDecl>(members)});
}

RegisterFunction::RegisterFunction(const char* js_name, const char* native_name, napi_callback cb) {
  registry().functions.push_back({js_name, native_name, cb});
}

napi_value register_module(napi_env env, napi_value exports) {
  try {
    auto r = define_all(env, exports);
    if (r) return exports;
    throw_runtime_error(env, r.error());
  } catch (...) {
    throw_error_with_code(env, "GenericFailure", "Register module export failed");
  }
  return nullptr;
}

bool constructing_from_native() noexcept { return g_constructing; }

napi_value realm_helper(napi_env env, Helper which) noexcept {
  EnvData* data = env_data(env);
  napi_value fn = nullptr;
  if (!data) return nullptr;
  const napi_ref ref = data->helpers[static_cast<size_t>(which)];
  if (!ref || napi_get_reference_value(env, ref, &fn) != napi_ok) return nullptr;
  return fn;
}

const FastState* fast_state(napi_env env) noexcept {
  EnvData* data = env_data(env);
  return data ? &data->fast : nullptr;
}

JsResult<NativeBox*> box_by_id_of(napi_env env, napi_value object) {
  const napi_value fn = realm_helper(env, Helper::IdOf);
  napi_value undefined = nullptr;
  napi_value id = nullptr;
  if (!fn) return nullptr;
  KELDRA_NAPI(napi_get_undefined(env, &undefined), "Failed to create napi undefined value");
  KELDRA_NAPI(napi_call_function(env, undefined, fn, 1, &object, &id), "Failed to read an object's id");
  int32_t n = -1;
  KELDRA_NAPI(napi_get_value_int32(env, id, &n), "Failed to read an object's id");
  NativeBox* const box = n >= 0 ? box_of_id(static_cast<uint32_t>(n)) : nullptr;
  if (box && !is_wrapped(env, object)) (void)wrap_adopted(env, object, *box);
  return box;
}

JsResult<bool> adopted(napi_env env, napi_value object, bool ask_own) {
  napi_valuetype type = napi_undefined;
  EnvData* data = env_data(env);
  const bool ask_peers = data && !data->peers.empty();
  if (!ask_own && !ask_peers) return false;
  KELDRA_NAPI(napi_typeof(env, object, &type), "Failed to get the type of a value");
  if (type != napi_object || is_wrapped(env, object)) return false;
  if (ask_own) {
    KELDRA_JS_ASSIGN(const NativeBox* own, box_by_id_of(env, object));
    if (own) return is_wrapped(env, object);
  }
  if (!ask_peers) return false;
  napi_value undefined = nullptr;
  KELDRA_NAPI(napi_get_undefined(env, &undefined), "Failed to create napi undefined value");
  for (napi_ref p : data->peers) {
    napi_value peer = nullptr;
    napi_value ignored = nullptr;
    if (napi_get_reference_value(env, p, &peer) != napi_ok || !peer) continue;
    KELDRA_NAPI(napi_call_function(env, undefined, peer, 1, &object, &ignored), "Failed to call a function");
    if (is_wrapped(env, object)) return true;
  }
  return false;
}

napi_value mark_part(napi_env env, MarkPart part) noexcept {
  EnvData* data = env_data(env);
  return data ? value_of(env, data->marks[static_cast<size_t>(part)]) : nullptr;
}

JsResult<int> marked_code(napi_env env, napi_value object) {
  const napi_value marks = mark_part(env, MarkPart::Map);
  const napi_value get = mark_part(env, MarkPart::Get);
  if (!marks || !get) return -1;
  napi_value undefined = nullptr;
  napi_value code = nullptr;
  napi_valuetype type = napi_undefined;
  int32_t n = 0;
  const napi_value args[2] = {marks, object};
  KELDRA_NAPI(napi_get_undefined(env, &undefined), "Failed to create napi undefined value");
  KELDRA_NAPI(napi_call_function(env, undefined, get, 2, args, &code), "Failed to read an object's mark");
  KELDRA_NAPI(napi_typeof(env, code, &type), "Failed to read an object's mark");
  if (type != napi_number) return 0;
  KELDRA_NAPI(napi_get_value_int32(env, code, &n), "Failed to read an object's mark");
  return n;
}

napi_value hidden_key(napi_env env) noexcept {
  EnvData* data = env_data(env);
  napi_value key = nullptr;
  if (!data || !data->hidden_key || napi_get_reference_value(env, data->hidden_key, &key) != napi_ok) return nullptr;
  return key;
}

napi_value call_helper(napi_env env, Helper which, size_t argc, const napi_value* argv) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || pending) return nullptr;
  napi_value fn = realm_helper(env, which);
  napi_value undefined = nullptr;
  napi_value out = nullptr;
  if (!fn || napi_get_undefined(env, &undefined) != napi_ok) return nullptr;
  if (napi_call_function(env, undefined, fn, argc, argv, &out) == napi_ok) return out;
  clear_pending_exception(env);
  return nullptr;
}

JsResult<napi_value> call_helper_passing(napi_env env, Helper which, size_t argc, const napi_value* argv,
                                         const char* failure) {
  napi_value out = nullptr;
  const napi_value fn = realm_helper(env, which);
  if (!fn) return out;
  napi_value undefined = nullptr;
  KELDRA_NAPI(napi_get_undefined(env, &undefined), failure);
  const napi_status s = napi_call_function(env, undefined, fn, argc, argv, &out);
  if (s == napi_ok) return out;
  if (s == napi_pending_exception && !take_stack_overflow(env)) return fail(s, failure);
  return nullptr;
}

napi_value default_constructor(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  size_t argc = 0;
  if (const napi_status s = napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr); s != napi_ok) {
    throw_error_with_code(env, status_name(s), "Failed to initialize napi function call.");
    return nullptr;
  }
  if (g_constructing) return self;
  napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
  return nullptr;
}

namespace detail {
namespace {

void finalize_box(napi_env, void* data, void*) noexcept {
  auto* box = static_cast<NativeBox*>(data);
  unlist_box(*box);
  box->release(box->record);
  delete box;
}

// The record in a new box; on failure to allocate the box the record is released.
std::unique_ptr<NativeBox, void (*)(NativeBox*)> make_box(const ClassInfo& info, void* native,
                                                          void (*release)(void*) noexcept) {
  auto discard = [](NativeBox* box) {
    box->release(box->record);
    delete box;
  };
  NativeBox* box = nullptr;
  try {
    box = new NativeBox{&info, native, release};
  } catch (...) {
    release(native);
    throw;
  }
  return {box, discard};
}

// Gives `instance` the mark of its class (the script's stamp, where there
// is one, marks it alike). A failure only leaves it unmarked.
void mark_instance(napi_env env, napi_value instance, const ClassInfo& info) noexcept {
  const napi_value marks = mark_part(env, MarkPart::Map);
  const napi_value set = mark_part(env, MarkPart::Set);
  napi_value args[3] = {marks, instance, nullptr};
  napi_value undefined = nullptr;
  napi_value ignored = nullptr;
  if (marks && set && napi_create_int32(env, refusal_of_class(info), &args[2]) == napi_ok &&
      napi_get_undefined(env, &undefined) == napi_ok && napi_call_function(env, undefined, set, 3, args, &ignored) != napi_ok)
    clear_pending_exception(env);
}

// Wraps the box into `instance` with its finaliser, tags it and lists its
// id; with `stamp`, also gives the id to the object's private field (the
// caller's script does it otherwise).
JsResult<void> wrap_box(napi_env env, napi_value instance, const ClassInfo& info,
                        std::unique_ptr<NativeBox, void (*)(NativeBox*)> box, bool stamp = true) {
  if (napi_status s = napi_wrap(env, instance, box.get(), &finalize_box, nullptr, nullptr); s != napi_ok)
    return fail(s, quoted("Failed to wrap native object of class ", info.type_path));
  // The JavaScript object owns the box now.
  NativeBox* const owned = box.release();
  KELDRA_NAPI(napi_type_tag_object(env, instance, &info.tag), "Failed to tag object with class identity");
  if (owned->id == IdTable::kNone) list_box(*owned);
  if (EnvData* data = env_data(env); data && stamp) stamp_instance(env, data->fast, info, instance, owned->id);
  mark_instance(env, instance, info);
  return {};
}

}  // namespace

JsResult<napi_value> new_instance(napi_env env, const ClassInfo& info, void* native, void (*release)(void*) noexcept) {
  auto box = make_box(info, native, release);
  const napi_ref* ref = nullptr;
  if (EnvData* data = env_data(env)) {
    for (const auto& c : data->ctors)
      if (std::strcmp(c.info->js_name, info.js_name) == 0) ref = &c.ref;
  }
  if (!ref) return fail(napi_invalid_arg, quoted("Failed to get constructor of class ", info.js_name, " in `ToNapiValue`"));
  napi_value ctor = nullptr;
  KELDRA_NAPI(napi_get_reference_value(env, *ref, &ctor), quoted("Failed to get constructor reference of class ", info.type_path));
  if (!ctor) return fail(napi_generic_failure, quoted("Failed to get constructor reference of class ", info.type_path));
  napi_value instance = nullptr;
  {
    ConstructingFlag flag;
    KELDRA_NAPI(napi_new_instance(env, ctor, 0, nullptr, &instance), quoted("Failed to construct class ", info.type_path));
  }
  KELDRA_JS_TRY(wrap_box(env, instance, info, std::move(box)));
  return instance;
}

JsResult<void> wrap_instance(napi_env env, napi_value instance, const ClassInfo& info, void* native,
                             void (*release)(void*) noexcept) {
  return wrap_box(env, instance, info, make_box(info, native, release));
}

JsResult<int32_t> attach_instance(napi_env env, napi_value shell, const ClassInfo& info, void* native,
                                  void (*release)(void*) noexcept) {
  auto box = make_box(info, native, release);
  // Only an object that can be adopted may go unwrapped: this copy is
  // listed among the copies and its script can tell an object's id.
  const EnvData* data = env_data(env);
  if (data && data->listed && data->helpers[static_cast<size_t>(Helper::IdOf)]) list_box(*box);
  if (box->id == IdTable::kNone) {
    // Made as native code makes objects, the id (if any) still for the script.
    const NativeBox* const made = box.get();
    KELDRA_JS_TRY(wrap_box(env, shell, info, std::move(box), false));
    return made->id == IdTable::kNone ? -1 : static_cast<int32_t>(made->id);
  }
  if (napi_status s = napi_add_finalizer(env, shell, box.get(), &finalize_box, nullptr, nullptr); s != napi_ok) {
    unlist_box(*box);
    return fail(s, quoted("Failed to wrap native object of class ", info.type_path));
  }
  return static_cast<int32_t>(box.release()->id);
}

}  // namespace detail
}  // namespace keldra::addon
