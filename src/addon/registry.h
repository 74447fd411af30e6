// Class and function registration. Each addon source file declares its class
// or module functions with a static `RegisterClass` / `RegisterFunction`;
// `register_module` (called once per Node environment: the main thread and
// every Worker) defines them on `exports`. The constructors are kept per
// environment in its instance data, so native code can create instances.
#pragma once

#include <node_api.h>

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "addon/protocol.h"
#include "addon/runtime.h"

namespace keldra::addon {

struct NativeBox;

// The number of classes whose instances carry an id for the fast calls
// (addon/fast_calls.h).
inline constexpr int kBrandCount = protocol::kBrands;

// The fixed identity of a JavaScript class: its name, the native type path
// used in instance-creation messages, the 128-bit tag every instance carries
// (addon/classes.h), and which of the fast calls' private fields holds an
// instance's id (-1: none).
struct ClassInfo {
  const char* js_name;
  const char* type_path;
  const napi_type_tag& tag;
  int brand = -1;
};

inline constexpr napi_property_attributes kInstanceMember =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);

struct MemberDecl {
  const char* name = nullptr;
  napi_callback method = nullptr;
  napi_callback getter = nullptr;
  napi_property_attributes attributes = kInstanceMember;
  bool is_constructor = false;
};

inline MemberDecl method(const char* name, napi_callback cb) { return {name, cb, nullptr, kInstanceMember, false}; }
inline MemberDecl static_method(const char* name, napi_callback cb) { return {name, cb, nullptr, napi_static, false}; }
inline MemberDecl getter(const char* name, napi_callback cb) { return {name, nullptr, cb, kInstanceMember, false}; }
inline MemberDecl constructor(napi_callback cb) { return {"constructor", cb, nullptr, napi_default, true}; }

struct RegisterClass {
  // Members in the order given to `napi_define_class`; without a member made by
  // `constructor`, `new` from JavaScript throws.
  RegisterClass(const ClassInfo& info, std::initializer_list<MemberDecl> members);
};

struct RegisterFunction {
  // `native_name` names the function in registration-failure messages.
  RegisterFunction(const char* js_name, const char* native_name, napi_callback cb);
};

// The registration entry's work: defines every registered class and function on `exports`.
napi_value register_module(napi_env env, napi_value exports);

// True while native code is creating an instance on this thread; a constructor
// then returns `this` unchanged.
bool constructing_from_native() noexcept;

// JavaScript functions kept per environment that do in one call what takes
// many Node-API calls: the realm's JSON.parse as it was when the module
// loaded (only if it was the engine's own), the helpers `keysOf`,
// `dataKeysOf`, `metered`, `errorFields` and `settleable` (lib/helpers.js,
// which come with the module's scripts: addon/fast_calls.h), and `idOf`, the
// id an object carries for the fast calls (lib/methods.js; -1 for none).
// Null when one is not available.
enum class Helper : uint8_t { JsonParse, KeysOf, DataKeysOf, Metered, ErrorFields, Settleable, IdOf };
inline constexpr size_t kHelperCount = 7;
napi_value realm_helper(napi_env env, Helper which) noexcept;

// Calls a helper that runs no code but its own: its result, or null when it
// is not available, an exception was already pending, or the call failed
// (nothing is left pending by it then).
napi_value call_helper(napi_env env, Helper which, size_t argc, const napi_value* argv) noexcept;

// Calls a helper that runs the caller's JavaScript (a Proxy trap, a setter):
// its result; null when it is not available or the call failed otherwise
// than by an exception, or when the exception was the exhausted stack, which
// is cleared (the caller then falls back to plain Node-API calls, which run
// no JavaScript of their own); any other exception is the code's own and stays
// pending, failing with `failure`.
JsResult<napi_value> call_helper_passing(napi_env env, Helper which, size_t argc, const napi_value* argv,
                                         const char* failure);

// The realm's `holder.name` when it is the engine's own function (its text is
// `native_text`), else null: a replacement installed before the module loaded
// is not trusted to behave exactly like it.
napi_value native_builtin(napi_env env, const char* holder, const char* name, std::string_view native_text) noexcept;
// The same for `object.name`, a member of a value at hand (a prototype).
napi_value native_member(napi_env env, napi_value object, const char* name, std::string_view native_text) noexcept;

// The key of hidden properties (JsOperatorHolder): a symbol made once per
// environment; null when it could not be made.
napi_value hidden_key(napi_env env) noexcept;

// The constructor of classes that JavaScript may not `new`.
napi_value default_constructor(napi_env env, napi_callback_info info);

// How the objects of the classes with fast calls are made and known.
//
// Made by native code (`into_js`, `wrap_this`), an object is wrapped, tagged
// and given its id (napi_wrap, napi_type_tag_object and a call of its
// stamp, addon/fast_calls.h), as every object of the `Engine` is. Made by
// the module's JavaScript (`attach_to`), which is how `new DataHandle`,
// `DataHandle.fromValue` and the `Engine`'s `compile*` and `session` make
// them once the scripts are installed, an object gets its box with a
// finaliser alone, and the script writes the id it is given into the
// object's private field: wrapping and tagging took two thirds of the
// making of a small object. Such an object is wrapped and tagged when it
// first meets a native method (`adopted`), which reads objects by
// napi_unwrap, and so is the same from then on as one made natively.
//
// Either way the finaliser releases the box once the object is collected,
// so a box lives exactly as long as its object, and an id is never found
// for an object that is gone.

// Copies of the module in one environment (a copy of its file, another
// build) meet each other's objects only through their native methods.
// Each copy has a function of its own marked by a tag (addon/classes.h).
// The first copy to register puts its function on the global object under
// the registered symbol "keldra.peers" (under a new symbol of that
// description when user code holds that one), as a property that can be
// neither written nor deleted; each later copy finds it there by its tag,
// whatever else user code has put on the global object or done to the
// property, gives it its own function, and is answered with the functions
// of the copies that joined before it, which the first copy tells of the
// new one. So every copy knows every other, and nothing user code does
// after the first load parts them. When a copy meets an object that no
// napi_wrap holds and that is not its own, it asks the others to wrap and
// tag it if it is theirs, and then reads it by its tag as before: read in
// place when the build is the same, refused when it is not. A copy that
// cannot find or become the first (a global object that takes no new
// property) makes every object natively.
//
// The marks: every object of the module's classes, of every copy that
// joined the first, is a key of one WeakMap, whose value is the refusal
// code of its class as data (Engine 13, Rule 14, Session 15, DataHandle 16:
// the same in every build). The first copy makes the map, with the realm's
// own `get` and `set` bound to Function.prototype.call, and hands all three
// to the others; native code marks what it makes, the module's script what
// it makes. So the walk and the native conversion refuse any copy's object
// given as data by one look-up, whatever its keys or prototype, and run no
// code of the caller's for it (a Proxy's traps are not asked). A look-up
// costs less than a private field's brand check, which V8 does not make
// fast for an object without the field (bench/README.md, the marks'
// alternatives: a private field would make the making cheaper and every
// object the walk meets dearer).

// The map, and its reader `get(map, o)` (the code, undefined for an object
// without a mark) and writer `set(map, o, code)`; null when this copy has none.
enum class MarkPart : uint8_t { Map, Get, Set };
napi_value mark_part(napi_env env, MarkPart part) noexcept;

// The mark's code of `object` (an object), 0 for none; -1 when this copy
// has no marks.
JsResult<int> marked_code(napi_env env, napi_value object);

// Both run no JavaScript but the module's own, which may still find no
// stack left: its exception (V8's RangeError) then stays pending, and they
// fail as any JavaScript function called there would.

// Makes `object` wrapped and tagged if it is an object of this copy made by
// its script (unless `ask_own` is false, when the caller's script has
// answered already), or if another copy makes it so; true when it was.
JsResult<bool> adopted(napi_env env, napi_value object, bool ask_own = true);

// The box of `object` when it is one of this copy's made by its script
// (the id its private field holds), wrapping and tagging it on the way;
// null otherwise.
JsResult<NativeBox*> box_by_id_of(napi_env env, napi_value object);

namespace detail {
// Both box `native` with its class; on failure the record is released with `release`.
JsResult<napi_value> new_instance(napi_env env, const ClassInfo& info, void* native, void (*release)(void*) noexcept);
JsResult<void> wrap_instance(napi_env env, napi_value instance, const ClassInfo& info, void* native,
                             void (*release)(void*) noexcept);
JsResult<int32_t> attach_instance(napi_env env, napi_value shell, const ClassInfo& info, void* native,
                                  void (*release)(void*) noexcept);

template <class T>
void release_native(void* p) noexcept {
  delete static_cast<T*>(p);
}
}  // namespace detail

// Turns a new native record into a JavaScript instance of its class
// (`T::kClass` is its ClassInfo). The record is released on failure.
template <class T>
JsResult<napi_value> into_js(napi_env env, std::unique_ptr<T> native) {
  return detail::new_instance(env, T::kClass, native.release(), &detail::release_native<T>);
}

// Attaches a new native record to `self`, the object a constructor is
// building, and tags it. The record is released on failure.
template <class T>
JsResult<napi_value> wrap_this(napi_env env, napi_value self, std::unique_ptr<T> native) {
  KELDRA_JS_TRY(detail::wrap_instance(env, self, T::kClass, native.release(), &detail::release_native<T>));
  return self;
}

// Attaches a new native record to `shell`, a new object of its class made
// by the module's JavaScript, which writes the id returned into the
// object's private field; -1 when the object could not be given one (it
// is then wrapped and tagged, as native code makes them). The record is
// released on failure.
template <class T>
JsResult<int32_t> attach_to(napi_env env, napi_value shell, std::unique_ptr<T> native) {
  return detail::attach_instance(env, shell, T::kClass, native.release(), &detail::release_native<T>);
}

}  // namespace keldra::addon
