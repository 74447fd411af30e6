// Calls that reach native records without Node-API lookups.
//
// Reading the native record behind an object through Node-API (napi_unwrap,
// napi_check_object_type_tag) costs tens of nanoseconds per object, more
// than many evaluations. So every `Rule`, `Session` and `DataHandle` made by
// this module also carries its box's id (addon/native_box.h) in a private
// field of a class known only to the module's own JavaScript (lib/), and
// the hot methods are small JavaScript functions (lib/methods.js): when
// `this` and every class-typed argument carry such an id, they pass the ids
// to a hidden native function, which finds the boxes in one array read;
// otherwise (an object of another copy of the module, a wrong value) they
// call the native method, which recovers and checks every object as before
// and reports every failure. The JavaScript functions also convert data
// arguments in one walk (lib/walk.js) that hands the native side a tape of
// numbers and one string (addon/convert.h).
//
// A private field cannot be read, copied or forged outside the class that
// declares it, so an id can only come from an object this module made, and
// the objects are passed along to keep them alive for the call.
//
// The scripts are the package's own files, which index.js hands to the
// module's `installScripts` once per environment (install_scripts). They
// use no builtin but the realm's own ones handed to them here, checked to
// be native; when those the methods need are not (replaced before the
// module loaded), no method is installed and every call takes the native
// methods. Code that replaces a builtin after the load changes nothing.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "addon/id_table.h"
#include "addon/registry.h"
#include "addon/runtime.h"

namespace keldra::addon {

// The keys that a walk (lib/walk.js) defined in one of the shape slots,
// which later walks may name instead of sending them again: the keys' UTF-8
// one after another, where each ends, the place of each in byte order, and
// whether no two are equal.
//
// The invariant: during one read of a tape, a slot's keys do not change,
// and a slot named holds the very keys the walk compared. The two sides
// keep it so: a slot's keys change only by a definition on a tape; the
// walk defines a slot only when it has not used it (defined or named it)
// in the same walk, and names one only when it has defined it earlier in
// the same walk or when the reader has acknowledged (`FastState::shape_acks`)
// the definition the walk last sent for it; the reader refuses a tape that
// names a slot with no definition or defines a slot it has used in the
// same read (`used`), so a walk that broke the rule fails as an internal
// error instead of reading wrong keys. At most one walk that uses the slots
// is written and not yet read: walks nested in another use none, and so
// does the walk of `apply`'s data, written after its rule's and before
// either tape is read.
struct WalkShape {
  static constexpr size_t kMaxKeys = 32;
  std::string bytes;
  std::array<uint32_t, kMaxKeys> ends;
  std::array<uint8_t, kMaxKeys> rank;
  uint32_t count = 0;  // 0 until defined
  bool unique = false;
  uint64_t used = 0;  // the last read that defined or named it
  // Its keys copied into the arena of read `copied`, for the values of that read.
  const char* copy = nullptr;
  uint64_t copied = 0;
};

// Per-environment state of the fast calls; `data` of every hidden function.
struct FastState {
  static constexpr size_t kTapeSlots = 1024;
  // The ids of a call (`this` first), the form of its data and the method's
  // number in its group.
  static constexpr size_t kIdSlots = 5;
  static constexpr size_t kMethodSlot = 4;
  // The walk's shape slots and the most keys of a shape (handed to its script).
  static constexpr size_t kShapeSlots = 64;
  static constexpr size_t kShapeKeys = WalkShape::kMaxKeys;
  // The environment's thread's boxes (addon/native_box.h): an environment
  // runs on one thread.
  const IdTable* boxes = nullptr;
  double* tape = nullptr;  // the shared tape's slots (kTapeSlots), written by the JavaScript walk
  // The ids of a call, written by the JavaScript just before it calls; read
  // at once, before anything can run JavaScript again.
  const int32_t* ids = nullptr;
  napi_ref tape_ref = nullptr;
  napi_ref ids_ref = nullptr;
  std::array<WalkShape, kShapeSlots> shapes;
  uint64_t reads = 0;  // tapes read so far, which numbers each read
  // By slot, 1 once the reader has read the definition the walk last sent
  // (the walk clears it when it sends one); kShapeSlots, shared with the script.
  int32_t* shape_acks = nullptr;
  napi_ref acks_ref = nullptr;
  napi_ref stamps[kBrandCount] = {};  // gives an object its id, by ClassInfo::brand
  // settle(text, ends, n, rejected, list): a batch's settled objects, into
  // `list`, from one string of the fulfilled results' texts, their ends in
  // UTF-16 units (undefined: in the shared tape; -1 for a rejected item, -2
  // and -3 for the texts true and false) and the rejected objects.
  napi_ref settle = nullptr;
};

// The environment's state, or null before registration.
const FastState* fast_state(napi_env env) noexcept;

// A group of methods of one shape (lib/methods.js: `ruleData`, `ruleHandle`,
// `sessionData`, `sessionHandle`, `sessionBatch`, `handleValue`, `engineRule`,
// `engineSession`, `ruleValue`, and `handleText` for `new DataHandle`) and
// the one hidden native function they all call, which runs the `i`th entry
// for the method numbered `i` in the call's ids. Registered by the sources that
// define the methods, with fast_group_of.
struct FastMethod {
  const char* name;
  napi_callback cb;
};
struct RegisterFastGroup {
  RegisterFastGroup(const char* shape, const FastMethod* methods, size_t count, napi_callback call);
};

namespace detail {
// A call of a group's method whose number names none: a fault of the module's script.
napi_value no_such_method(napi_env env) noexcept;
}  // namespace detail

template <const auto& Methods>
napi_value fast_group_call(napi_env env, napi_callback_info info) noexcept {
  // The environment's state, which is the function's data too: one call
  // lighter than reading the call's data, which the method reads again.
  const FastState* state = fast_state(env);
  if (!state || !state->ids) return detail::no_such_method(env);
  const int32_t which = state->ids[FastState::kMethodSlot];
  if (which < 0 || static_cast<size_t>(which) >= std::size(Methods)) return detail::no_such_method(env);
  return Methods[which].cb(env, info);
}
template <const auto& Methods>
RegisterFastGroup fast_group_of(const char* shape) {
  return RegisterFastGroup(shape, Methods, std::size(Methods), &fast_group_call<Methods>);
}

// The work of `installScripts(scripts, module)` (addon/registry.cpp), which
// index.js calls once per environment with the package's lib/install.js and
// the module's object (whose `apply` the script replaces): runs it with the
// classes (by brand), the hidden functions and the realm's checked
// builtins, and keeps the stamps, `settle` and `idOf` of the methods it
// installs and the helpers it makes (realm_helper, into `helpers`). With
// the methods the script makes the `DataHandle` constructor that makes its
// objects itself (addon/registry.h), which replaces the native class in
// `exports`. Nothing stays pending; a failure leaves the native methods for
// objects without ids.
void install_scripts(napi_env env, napi_value scripts, napi_value module, const napi_value (&classes)[kBrandCount],
                     napi_value exports, FastState& state, napi_ref (&helpers)[kHelperCount]) noexcept;

// Gives `instance`, just wrapped and tagged, its box's id. A failure only
// leaves the instance to the native methods.
void stamp_instance(napi_env env, const FastState& state, const ClassInfo& info, napi_value instance,
                    uint32_t id) noexcept;

// Releases the state's references.
void release_fast_state(napi_env env, FastState& state) noexcept;

}  // namespace keldra::addon
