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
// methods.
//
// The module's invariant: after load, no code of the module calls a
// builtin, iterator or accessor that user code can replace; and no object
// of the module's (tables, hidden functions, marks, the peers' answer,
// operator lists, errors' fields) is stored where a prototype's accessor
// can see it. The scripts use only what they took at install: no spread,
// `for…of`, destructuring or default derived constructor over arrays
// after load (`Bare` and the classes that define errors' fields have
// constructors of their own), and sizes from what the walk made, not from
// a typed array's `length`; they keep their lists in typed arrays or in
// arrays whose prototype is an empty object of their own with none
// (lib/walk.js, `Bare`), fill a list they hand out before it gets its
// prototype, and give an error its fields as class fields, which are
// defined, not assigned (lib/helpers.js). The native side stores by
// definition only (define_named and define_index, addon/runtime.h, or
// napi_define_properties), everywhere in src/addon: an error's `code` too,
// which napi_create_error would assign; and the lists it hands over have
// no holes. So code that replaces a builtin after the load changes
// nothing, and an accessor put on a prototype (`Array.prototype[0]`,
// `Object.prototype.errorType`), before the load or after, sees nothing of
// the module's.
//
// The buffers shared across calls, per environment, and who may write each
// when (the numbers that cross in them: addon/protocol.h), by the scripts'
// names and, in brackets, the native side's. This is the one table of them;
// lib/walk.js points here.
//
//   buffer            written by, when                              read by, when
//   ----------------  --------------------------------------------  --------------------------------------------
//   shared tape       a walk neither nested in another walk nor     read_tape (addon/convert.cpp), first thing
//   `sharedTape`      aside (lib/walk.js), from its start to its    in the native call of the walk's method: no
//   (`tape`)          end; the getters it runs make nested walks,   JavaScript runs between the walk's end and
//                     on tapes of their own                         that read, but for `apply` (next row)
//   the same, for     `apply` (lib/methods.js, `ruleValue`): the    the hidden function of `apply`, the rule's
//   `apply`           rule's walk, on it or on a tape it grew, and  tape first. The data's getters run between
//                     then the data's walk aside (next row)         the rule's walk and that read, which is
//                                                                   safe: `busy` stays set through the data's
//                                                                   walk, so every walk they start is nested (a
//                                                                   tape and frames of its own, no shape, no
//                                                                   spare tape), and a method they call writes
//                                                                   `ids` and has them read before `apply`
//                                                                   writes its own
//   aside tape and    the walk aside (`asideArgument`: `apply`'s    read_tape, as the shared tape is, in the same
//   frames            data), the one walk in flight that takes      call
//   `asideTape`,      them
//   `asideFrames`
//   spare tape        the last walk neither nested nor aside that   the next such walk, which takes it: the call
//   `spare`           outgrew the shared tape, at its end           of the walk that left it has read it by then
//   frames `frames`   the walks neither nested nor aside; a nested  the same walk
//                     walk takes frames of its own (`nestedFrames`,
//                     kept by level)
//   slots' keys       the walks that use shapes (neither nested nor the same walks, before they name a slot
//   `shapeKeys`,      aside), as they define and name slots
//   `shapeWalks`
//   ids `idSlots`     a method (lib/methods.js), after its walks,   the hidden function, first thing
//   (`ids`)           right before its native call
//   batch ids         the script of `evaluateBatch` or              FastFrom<RefList> (addon/session.cpp), first
//   `batchIds`        `evaluateMany` while it reads its list,       thing, before it reads an element (which
//   (`batch_ids`)     unless the batch runs while another reads     may run JavaScript)
//                     its own (then on ids of its own)
//   batch ends        settled_by_script (addon/session.cpp), when   `settle` (lib/methods.js), at once; it runs
//   `batchEnds`       nothing of the batch is left but the call of  no code but its own: its list has no
//   (`batch_ends`)    `settle`                                      prototype to reach until it is full
//   staged shapes     TapeReader, the definitions of one read       the same read
//   (`staged`)
//   shape slots       TapeReader, when it accepts a tape whole      TapeReader
//   (`shapes`)        (below): the definitions staged
//   shape acks        the walk sets a slot's UNACKNOWLEDGED when it the walk, before it names a slot
//   `shapeAcks`       sends a definition; TapeReader sets it
//   (`shape_acks`)    ACKNOWLEDGED when it commits that definition
//
// Walks and batches nested in one of these spans take buffers of their
// own, so each buffer has one writer at a time, and what it holds is read
// before anything else can write it.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "addon/id_table.h"
#include "addon/protocol.h"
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
// same read, so a walk that broke the rule fails as an internal error
// instead of reading wrong keys. The reader commits nothing until the whole
// tape has read as one value: the definitions it meets are kept aside
// (`FastState::staged`), used by the rest of that read, and become the
// slots' keys, with their acknowledgements, only once the tape is accepted.
// A tape refused, however it was made, is as if never read: every slot and
// every acknowledgement stays as it was, and the walk, whose definition
// stays unacknowledged, sends it again before it names the slot. At most
// one walk that uses the slots is written and not yet read: walks nested in
// another use none, and so does the walk of `apply`'s data, written after
// its rule's and before either tape is read.
struct WalkShape {
  static constexpr size_t kMaxKeys = protocol::kShapeKeys;
  std::string bytes;
  std::array<uint32_t, kMaxKeys> ends;
  std::array<uint8_t, kMaxKeys> rank;
  uint32_t count = 0;  // 0 until defined
  bool unique = false;
  // Its keys copied into the arena of read `copied`, for the values of that read.
  const char* copy = nullptr;
  uint64_t copied = 0;
};

// Per-environment state of the fast calls; `data` of every hidden function.
struct FastState {
  static constexpr size_t kTapeSlots = protocol::kTapeSlots;
  static constexpr size_t kIdSlots = protocol::kIdSlots;
  static constexpr size_t kMethodSlot = protocol::kMethodSlot;
  static constexpr size_t kShapeSlots = protocol::kShapeSlots;
  static constexpr size_t kShapeKeys = protocol::kShapeKeys;
  // The environment's thread's boxes (addon/native_box.h): an environment
  // runs on one thread.
  const IdTable* boxes = nullptr;
  // The buffers shared with the scripts (the table above), kept alive by
  // their references: the shared tape and the batch buffers of kTapeSlots
  // each, the ids of a call, and by slot the acknowledgements.
  double* tape = nullptr;
  const int32_t* ids = nullptr;
  const double* batch_ids = nullptr;
  double* batch_ends = nullptr;
  int32_t* shape_acks = nullptr;
  napi_ref tape_ref = nullptr;
  napi_ref ids_ref = nullptr;
  napi_ref batch_ids_ref = nullptr;
  napi_ref batch_ends_ref = nullptr;
  napi_ref acks_ref = nullptr;
  std::array<WalkShape, kShapeSlots> shapes;
  // The definitions of the read in progress, by slot, until it is accepted.
  std::array<WalkShape, kShapeSlots> staged;
  uint64_t reads = 0;                 // tapes read so far, which numbers each read
  napi_ref stamps[kBrandCount] = {};  // gives an object its id, by ClassInfo::brand
  // settle(text, ends, n, rejected): a batch's settled objects, in a new
  // array, from one string of the fulfilled results' texts, their ends in
  // UTF-16 units (undefined: in `batch_ends`; addon/protocol.h for the
  // rejected items and the texts true and false) and the rejected objects.
  napi_ref settle = nullptr;
};

// The environment's state, or null before registration.
const FastState* fast_state(napi_env env) noexcept;

// A group of methods of one shape (lib/methods.js: `ruleData`, `ruleHandle`,
// `sessionData`, `sessionHandle`, `sessionBatch`, `sessionMany`,
// `handleValue`, `engineRule`, `engineSession`, `ruleValue`, and
// `handleText` for `new DataHandle`) and the one hidden native function they
// all call, which runs the `i`th entry for the method numbered `i` in the
// call's ids. Registered by the sources that define the methods, with
// fast_group_of.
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
