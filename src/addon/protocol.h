// The protocol between the module's scripts (lib/walk.js, lib/methods.js)
// and the native side: every number that crosses the boundary with a
// meaning of its own, and the order of each hidden call's arguments. This
// table is its only source: the native side uses the constants below, and
// the scripts take theirs from `realm.fast.protocol`, an object made from
// the same table when the scripts are installed (addon/fast_calls.cpp),
// under the names in quotes. lib/protocol.d.ts, which tools/gen_protocol.js
// writes from this file, types that object and the hidden calls, so that
// `tsc -p lib` refuses a name that is not here and a call whose arguments
// are not in this order; tests/js/protocol.test.js checks that it is up to
// date and that neither side writes a number of the table by hand. Who
// writes which shared buffer, and when: addon/fast_calls.h.
//
// One call, end to end: `rule.evaluate({ country: 'FR', age: 30 })`.
//  1. lib/methods.js, group `ruleData`: the rule's id, read from its private
//     field, and the data walked (lib/walk.js, `encode`). The walk writes the
//     shared tape from slot HEADER_SLOTS on: SHAPING, the shape slot its keys
//     hash to (50), 2 keys, their lengths 7 and 3 (the keys join the walk's
//     text, "countryage"), then the members in the keys' order: SHORT + 2
//     and "FR" packed in one number (70 * 2^SHORT_BITS + 82), NUMBER and
//     30. Last the
//     header: 13 slots used, 10 units of text, 0 parts (one string), 3
//     values. The walk sets `shapeAcks[50]` to UNACKNOWLEDGED: the reader
//     has not read this definition yet.
//  2. The method writes idSlots: ID0 the rule's id, FORM SHARED_TAPE_FORM,
//     METHOD 0 (`evaluate`, the first of its group), and calls the group's
//     hidden function with its arguments in the order of ruleData below:
//     the text, `undefined` for the tape, the budget and the rule.
//  3. fast_group_call (addon/fast_calls.h) picks the method by METHOD;
//     data_method (addon/convert.h) finds the rule by ID0 and reads the
//     form; read_tape (addon/convert.cpp) reads the header and the text,
//     and TapeReader the value, keeping slot 50's definition aside until
//     the whole tape has read as one value; then it commits it and sets
//     `shapeAcks[50]` to ACKNOWLEDGED. No JavaScript has run since the walk
//     ended. The
//     rule runs over the value, and its result goes back as a JavaScript
//     value (result_to_js).
//  4. The next call with the keys { country, age } at the root names the
//     slot: SHAPED, 50, then the members alone.
// A refusal found by the walk (a function, say) goes instead as the form
// -FUNCTION, with no tape read; the native side throws its message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keldra::addon {

// clang-format off

// ---- the tape: what a walk writes and TapeReader reads ----

// The kinds of values, each in the slot before its content:
//   X(C++ name, name in the scripts, number)
#define KELDRA_TAPE_KINDS(X)                                                                                  \
  X(kNull,    "NULL",     0)                                                                                  \
  X(kFalse,   "FALSE",    1)                                                                                  \
  X(kTrue,    "TRUE",     2)                                                                                  \
  X(kNumber,  "NUMBER",   3)  /* then the number */                                                           \
  X(kString,  "STRING",   4)  /* then its length in UTF-16 units; the string joins the text */                \
  X(kBigInt,  "BIGINT",   5)  /* then the length of its decimal text, which joins the text */                 \
  X(kArray,   "ARRAY",    6)  /* then n, then the n items */                                                  \
  X(kObject,  "OBJECT",   7)  /* then n, then n times the key's length (the key joins the text) and value */  \
  X(kAbsent,  "ABSENT",   8)  /* a shaped object's member that is undefined */                                \
  X(kShaped,  "SHAPED",   9)  /* then a shape slot, then a value or ABSENT for each of its keys */            \
  X(kShaping, "SHAPING", 10)  /* then a slot, n, the n keys' lengths (the keys join the text); as SHAPED */   \
  X(kShort,   "SHORT",   16)  /* + n, n <= SHORT_UNITS: then the n units packed in one number (below) */

// Short texts: a string of at most SHORT_UNITS units, all below
// 2^SHORT_BITS (ASCII), goes on the tape itself as SHORT + its length and
// one number, its units SHORT_BITS bits each, the first highest.
#define KELDRA_SHORT_TEXTS(X)                                                     \
  X(kShortUnits, "SHORT_UNITS", 7)  /* the longest string of kind SHORT */        \
  X(kShortBits,  "SHORT_BITS",  7)  /* the bits of a unit: the packed number's radix is 2^SHORT_BITS */

// The tape's header, its first slots, written last.
#define KELDRA_TAPE_HEADER(X)                                                                  \
  X(kHeadUsed,    "HEAD_USED",    0)  /* the slots used, the header's too */                   \
  X(kHeadUnits,   "HEAD_UNITS",   1)  /* the text's length in UTF-16 units */                  \
  X(kHeadParts,   "HEAD_PARTS",   2)  /* 0: one string; else the strings in the text's list */ \
  X(kHeadValues,  "HEAD_VALUES",  3)  /* the values written */                                 \
  X(kHeaderSlots, "HEADER_SLOTS", 4)

// ---- a call's ids: the Int32Array `idSlots` ----

// Where a method writes what its hidden function reads first.
#define KELDRA_ID_SLOTS(X)                                                                     \
  X(kId0,        "ID0",      0)  /* the id of `this` (for `apply`, the rule's form instead) */ \
  X(kId1,        "ID1",      1)  /* the ids of the class-typed arguments, in order */          \
  X(kId2,        "ID2",      2)                                                                \
  X(kFormSlot,   "FORM",     3)  /* the form of the data argument */                           \
  X(kMethodSlot, "METHOD",   4)  /* the method's number in its group */                        \
  X(kIdSlots,    "ID_SLOTS", 5)

// The form of a walked argument; a negative form is minus a refusal's code.
#define KELDRA_DATA_FORMS(X)                                                          \
  X(kSharedTapeForm, "SHARED_TAPE_FORM", 0)  /* in the shared tape */                 \
  X(kOwnTapeForm,    "OWN_TAPE_FORM",    1)  /* in a tape of its own, passed along */ \
  X(kTextForm,       "TEXT_FORM",        4)  /* a string: JSON text, not walked */

// ---- refusals: why a value is not converted ----

// By code: the walk and the native conversion name the same failures by
// them, and `keyless` and the marks of the module's objects answer with
// them. The last four: an object of one of this module's classes, which
// holds no data of its own, ENGINE_OBJECT plus the class's index in the
// order Engine, Rule, Session, DataHandle (addon/convert.cpp asserts that
// its list of the classes is in this order).
#define KELDRA_REFUSALS(X)                                     \
  X(Undefined,        "UNDEFINED",            1)               \
  X(Symbol,           "SYMBOL",               2)               \
  X(Function,         "FUNCTION",             3)               \
  X(External,         "EXTERNAL",             4)               \
  X(NaN,              "NAN",                  5)               \
  X(Infinity,         "INFINITE",             6)               \
  X(NegativeInfinity, "NEGATIVE_INFINITE",    7)               \
  X(TooDeep,          "TOO_DEEP",             8)               \
  X(TooMany,          "TOO_MANY",             9)               \
  X(LengthNotANumber, "LENGTH_NOT_A_NUMBER", 10)               \
  X(BadLength,        "BAD_LENGTH",          11)               \
  X(Unknown,          "UNKNOWN",             12)               \
  X(EngineObject,     "ENGINE_OBJECT",       13)               \
  X(RuleObject,       "RULE_OBJECT",         EngineObject + 1) \
  X(SessionObject,    "SESSION_OBJECT",      EngineObject + 2) \
  X(DataHandleObject, "DATA_HANDLE_OBJECT",  EngineObject + 3)

// ---- batches: the ends `settle` reads ----

// An item's end in the batch's text in UTF-16 units, or one of these.
#define KELDRA_SETTLED_ENDS(X)                                                         \
  X(kRejectedEnd, "REJECTED",    -1)  /* the next of the rejected objects */           \
  X(kTrueEnd,     "TRUE_TEXT",   -2)  /* the text true, which takes TRUE_UNITS units */ \
  X(kFalseEnd,    "FALSE_TEXT",  -3)  /* the text false, FALSE_UNITS units */          \
  X(kTrueUnits,   "TRUE_UNITS",   4)                                                   \
  X(kFalseUnits,  "FALSE_UNITS",  5)

// ---- shape slots: `shapeAcks`, by slot ----

#define KELDRA_SHAPE_ACKS(X)                                                                        \
  X(kUnacknowledged, "UNACKNOWLEDGED", 0)  /* the walk sent a definition the reader has not taken */ \
  X(kAcknowledged,   "ACKNOWLEDGED",   1)  /* the reader accepted the tape with the last one sent */

// ---- the module's classes: their brands ----

// A class's brand is the place of its stamp in the list of stamps that
// lib/methods.js returns, which gives an object of the class its id
// (ClassInfo::brand, addon/classes.h).
#define KELDRA_BRANDS(X)                                 \
  X(kRuleBrand,       "RULE_BRAND",        0)            \
  X(kSessionBrand,    "SESSION_BRAND",     1)            \
  X(kDataHandleBrand, "DATA_HANDLE_BRAND", 2)            \
  X(kEngineBrand,     "ENGINE_BRAND",      3)            \
  X(kBrands,          "BRANDS",            4)  /* the stamps */

// ---- sizes ----

// ROOM: the most slots the walk writes for one value before it looks at the
// room left again, a shaping object's kind, slot, count and keys' lengths,
// and one more.
#define KELDRA_PROTOCOL_SIZES(X)                                                                              \
  X(kTapeSlots,  "TAPE_SLOTS",  1024)            /* the shared tape, and each of the two batch buffers */        \
  X(kShapeSlots, "SHAPE_SLOTS", 64)              /* shape slots, a power of two: the walk picks one by a mask */ \
  X(kShapeKeys,  "SHAPE_KEYS",  32)              /* the most keys of a shape */                                  \
  X(kRoom,       "ROOM",        kShapeKeys + 4)                                                                  \
  X(kMaxDepth,   "MAX_DEPTH",   128)             /* the nesting of arrays and objects a conversion takes */      \
  X(kMaxValues,  "MAX_VALUES",  1000000)         /* the values a conversion takes */

// ---- the hidden calls: each group's arguments, in order ----

// X(group, its arguments): every method of the group (lib/methods.js) calls
// the group's hidden function (addon/fast_calls.h) with these. The native
// side reads the arguments up to the last one it needs; those after it are
// the call's objects, passed only to keep them alive for the call.
//   walked, tape   a walked argument (lib/walk.js): its text, a string or
//                  its list of parts (or, for data given as a string, the
//                  string itself), and its tape, undefined for the shared one
//   self           `this`; rule, handle, other: the call's class-typed
//                  arguments, whose ids are in idSlots
//   made           the object the native side gives its record to; the
//                  call answers its id
//   ids, count, stop, stopped, list
//                  a batch's list (FastFrom<RefList>, addon/session.cpp):
//                  the ids read from its first `stop` elements (undefined
//                  for the batch ids), its length, `stop`, the element at
//                  `stop`, which had no id, and the list; kept: the elements
//                  whose ids were read
//   text           the argument of `new DataHandle(text)`, as given
#define KELDRA_HIDDEN_CALLS(X)                                          \
  X(ruleData,      walked, tape, budget, self)                          \
  X(ruleHandle,    self, handle)                                        \
  X(sessionData,   walked, tape, self, rule)                            \
  X(sessionHandle, self, rule, handle)                                  \
  X(sessionBatch,  ids, count, stop, stopped, list, self, other, kept)  \
  X(sessionMany,   ids, count, stop, stopped, list, self, other, kept)  \
  X(handleValue,   walked, tape, made)                                  \
  X(handleText,    text, made)                                          \
  X(engineRule,    walked, tape, made, self)                            \
  X(engineSession, made, self)                                          \
  X(ruleValue,     ruleWalked, ruleTape, walked, tape)

// ---- the scripts' functions that the native side calls: their arguments ----

// X(function, its arguments), in order: lib/install.js's function, and
// what it gives back, the methods' (lib/methods.js: a class's stamp, by
// brand) and the helpers (lib/helpers.js, addon/registry.h).
#define KELDRA_SCRIPT_CALLS(X)                                                  \
  X(install,     classes, natives, realm, idSlots)                              \
  X(settle,      text, ends, count, rejected)                                   \
  X(stamp,       object, id)                                                    \
  X(idOf,        object)                                                        \
  X(keysOf,      object)                                                        \
  X(dataKeysOf,  object)                                                        \
  X(metered,     result, ops)                                                   \
  X(errorFields, error, code, name, errorType, op, nodeIds, path, budget, spent) \
  X(settleable,  rule)

// Every table of numbers, for the constants and for the scripts' object.
#define KELDRA_PROTOCOL_NUMBERS(X)                                                       \
  KELDRA_TAPE_KINDS(X) KELDRA_SHORT_TEXTS(X) KELDRA_TAPE_HEADER(X) KELDRA_ID_SLOTS(X)    \
  KELDRA_DATA_FORMS(X) KELDRA_SETTLED_ENDS(X) KELDRA_SHAPE_ACKS(X) KELDRA_BRANDS(X)      \
  KELDRA_PROTOCOL_SIZES(X)

// clang-format on

namespace protocol {
#define KELDRA_PROTOCOL_CONSTANT(name, js, value) inline constexpr int32_t name = value;
KELDRA_PROTOCOL_NUMBERS(KELDRA_PROTOCOL_CONSTANT)
#undef KELDRA_PROTOCOL_CONSTANT

// A packed short text is exact in a double.
static_assert(kShortUnits * kShortBits <= 53);
// A shape slot's acknowledgement starts as the shared array's zeros.
static_assert(kUnacknowledged == 0);
// The shared tape holds the header and a value's step of the walk.
static_assert(kTapeSlots >= kHeaderSlots + kRoom);

// The hidden calls, and the scripts' functions the native side calls: by
// group or function, its name and its arguments' positions, and
// `kArguments`, their number.
namespace calls {
#define KELDRA_HIDDEN_CALL(group, ...)             \
  namespace group {                                \
  enum Argument : int { __VA_ARGS__, kArguments }; \
  inline constexpr char kName[] = #group;          \
  }
KELDRA_HIDDEN_CALLS(KELDRA_HIDDEN_CALL)
KELDRA_SCRIPT_CALLS(KELDRA_HIDDEN_CALL)
#undef KELDRA_HIDDEN_CALL
// An argument's position, to compare the positions of two groups' arguments.
constexpr int position(auto argument) { return static_cast<int>(argument); }
}  // namespace calls
}  // namespace protocol

enum class Refusal : uint8_t {
#define KELDRA_REFUSAL_ENUMERATOR(name, js, value) name = value,
  KELDRA_REFUSALS(KELDRA_REFUSAL_ENUMERATOR)
#undef KELDRA_REFUSAL_ENUMERATOR
};
inline constexpr int kLastRefusal = static_cast<int>(Refusal::DataHandleObject);

// The whole table as the scripts get it: a name and its number.
struct ProtocolEntry {
  const char* name;
  int32_t value;
};
inline constexpr ProtocolEntry kProtocol[] = {
#define KELDRA_PROTOCOL_ENTRY(name, js, value) {js, protocol::name},
#define KELDRA_REFUSAL_ENTRY(name, js, value) {js, static_cast<int32_t>(Refusal::name)},
    KELDRA_PROTOCOL_NUMBERS(KELDRA_PROTOCOL_ENTRY) KELDRA_REFUSALS(KELDRA_REFUSAL_ENTRY)
#undef KELDRA_REFUSAL_ENTRY
#undef KELDRA_PROTOCOL_ENTRY
};

}  // namespace keldra::addon
