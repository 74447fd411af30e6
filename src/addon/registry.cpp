#include "addon/registry.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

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
  FastState fast;
  bool scripts_installed = false;  // installScripts was called
};

void finalize_env_data(napi_env env, void* data, void*) noexcept {
  auto* d = static_cast<EnvData*>(data);
  for (auto& c : d->ctors) napi_delete_reference(env, c.ref);
  for (napi_ref h : d->helpers)
    if (h) napi_delete_reference(env, h);
  if (d->hidden_key) napi_delete_reference(env, d->hidden_key);
  release_fast_state(env, d->fast);
  delete d;
}

EnvData* env_data(napi_env env) noexcept {
  EnvData* data = nullptr;
  if (napi_get_instance_data(env, reinterpret_cast<void**>(&data)) != napi_ok) return nullptr;
  return data;
}

}  // namespace

napi_value native_builtin(napi_env env, const char* holder, const char* name, std::string_view native_text) noexcept {
  napi_value global = nullptr;
  napi_value object = nullptr;
  napi_value fn = nullptr;
  napi_value text = nullptr;
  napi_valuetype type = napi_undefined;
  char buf[64];
  size_t len = 0;
  const bool ok = napi_get_global(env, &global) == napi_ok &&
                  napi_get_named_property(env, global, holder, &object) == napi_ok &&
                  napi_get_named_property(env, object, name, &fn) == napi_ok &&
                  napi_typeof(env, fn, &type) == napi_ok && type == napi_function &&
                  napi_coerce_to_string(env, fn, &text) == napi_ok &&
                  napi_get_value_string_utf8(env, text, buf, sizeof buf, &len) == napi_ok &&
                  std::string_view(buf, len) == native_text;
  return ok ? fn : nullptr;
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
  KELDRA_NAPI(napi_set_named_property(env, exports, name, cls), "Register module export failed");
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
  for (const EnvData::Ctor& c : data->ctors)
    if (c.info->brand >= 0 && napi_get_reference_value(env, c.ref, &branded[c.info->brand]) != napi_ok) return nullptr;
  if (branded[0] && branded[1] && branded[2])
    install_scripts(env, scripts, module, branded[0], branded[1], branded[2], data->fast, data->helpers);
  if (auto locked = lock_statics(env, *data); !locked) throw_runtime_error(env, locked.error());
  return undefined;
}

napi_value install_scripts_entry(napi_env env, napi_callback_info info) {
  try {
    return install_scripts_in(env, info);
  } catch (...) {
    napi_throw_error(env, "GenericFailure", "InternalError: out of memory");
    return nullptr;
  }
}

JsResult<void> define_all(napi_env env, napi_value exports) {
  auto owned = std::make_unique<EnvData>();
  EnvData& data = *owned;
  KELDRA_NAPI(napi_set_instance_data(env, owned.get(), &finalize_env_data, nullptr),
              "Failed to store the module's per-environment data");
  owned.release();
  keep_json_parse(env, data);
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
    KELDRA_NAPI(napi_set_named_property(env, exports, f.js_name, fn), "Register module export failed");
  }
  // Not enumerable, and removed by index.js once it has called it.
  napi_property_descriptor install{};
  install.utf8name = "installScripts";
  install.method = &install_scripts_entry;
  install.attributes = napi_configurable;
  KELDRA_NAPI(napi_define_properties(env, exports, 1, &install), "Register module export failed");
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
    napi_throw_error(env, "GenericFailure", "Register module export failed");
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
    napi_throw_error(env, status_name(s), "Failed to initialize napi function call.");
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

JsResult<void> wrap_box(napi_env env, napi_value instance, const ClassInfo& info,
                        std::unique_ptr<NativeBox, void (*)(NativeBox*)> box) {
  if (napi_status s = napi_wrap(env, instance, box.get(), &finalize_box, nullptr, nullptr); s != napi_ok)
    return fail(s, quoted("Failed to wrap native object of class ", info.type_path));
  // The JavaScript object owns the box now.
  NativeBox* const owned = box.release();
  KELDRA_NAPI(napi_type_tag_object(env, instance, &info.tag), "Failed to tag object with class identity");
  list_box(*owned);
  if (EnvData* data = env_data(env)) stamp_instance(env, data->fast, info, instance, owned->id);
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

}  // namespace detail
}  // namespace keldra::addon
