// Calls that reach native records without Node-API lookups.
//
// Reading the native record behind an object through Node-API (napi_unwrap,
// napi_check_object_type_tag) costs tens of nanoseconds per object, more
// than many evaluations. So every `Rule`, `Session` and `DataHandle` made by
// this module also carries its box's id (addon/native_box.h) in a private
// field of a class known only to the module's own JavaScript, and the hot
// methods are small JavaScript functions: when `this` and every class-typed
// argument carry such an id, they pass the ids to a hidden native function,
// which finds the boxes in one array read; otherwise (an object of another
// copy of the module, a wrong value) they call the native method, which
// recovers and checks every object as before and reports every failure. The
// JavaScript functions also convert data arguments in one walk that hands
// the native side a tape of numbers and one string (addon/convert.h).
//
// A private field cannot be read, copied or forged outside the class that
// declares it, so an id can only come from an object this module made, and
// the objects are passed along to keep them alive for the call. When the
// realm's builtins that the functions use are not its own (replaced before
// the module loaded), nothing is installed and every call takes the native
// methods.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "addon/id_table.h"
#include "addon/registry.h"
#include "addon/runtime.h"

namespace keldra::addon {

// A list of keys that the walk sent once and names by its slot since
// (addon/fast_calls.cpp): the keys' UTF-8 one after another, where each one
// ends, and the place of each in byte order when no two are equal.
struct WalkShape {
  std::string bytes;
  std::vector<uint32_t> ends;
  std::vector<uint32_t> rank;
  bool unique = false;
};

// Per-environment state of the fast calls; `data` of every hidden function.
struct FastState {
  static constexpr size_t kTapeSlots = 1024;
  static constexpr size_t kIdSlots = 4;
  // The walk's shape slots and the most keys of a shape (handed to its script).
  static constexpr size_t kShapeSlots = 64;
  static constexpr size_t kShapeKeys = 32;
  // The environment's thread's boxes (addon/native_box.h): an environment
  // runs on one thread.
  const IdTable* boxes = nullptr;
  double* tape = nullptr;  // the shared tape's slots (kTapeSlots), written by the JavaScript walk
  // The ids of a call, `this` first, written by the JavaScript just before
  // it calls; read at once, before anything can run JavaScript again.
  const int32_t* ids = nullptr;
  napi_ref tape_ref = nullptr;
  napi_ref ids_ref = nullptr;
  std::array<WalkShape, kShapeSlots> shapes;
  // By slot, 1 once the definition last sent has been read (the walk
  // clears it when it sends one); kShapeSlots, shared with the script.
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

// A hidden native function that the module's JavaScript calls by `name`.
struct RegisterFastCall {
  RegisterFastCall(const char* name, napi_callback cb);
};

// Defines the JavaScript methods on the classes' prototypes (and statics on
// the constructors), replacing the native methods of the same names. Does
// nothing when the realm's builtins are not its own or the script fails;
// nothing stays pending.
void install_fast_calls(napi_env env, napi_value rule, napi_value session, napi_value data_handle,
                        FastState& state) noexcept;

// Gives `instance`, just wrapped and tagged, its box's id. A failure only
// leaves the instance to the native methods.
void stamp_instance(napi_env env, const FastState& state, const ClassInfo& info, napi_value instance,
                    uint32_t id) noexcept;

// Releases the state's references.
void release_fast_state(napi_env env, FastState& state) noexcept;

}  // namespace keldra::addon
