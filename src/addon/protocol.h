// The protocol between the module's scripts (lib/walk.js, lib/methods.js)
// and the native side: every number that crosses the boundary with a
// meaning of its own. This table is its only source: the native side uses
// the constants below, and the scripts take theirs from `realm.protocol`,
// an object made from the same table when the scripts are installed
// (addon/fast_calls.cpp), under the names in quotes. Who writes which
// shared buffer, and when: addon/fast_calls.h.
//
// One call, end to end: `rule.evaluate({ country: 'FR', age: 30 })`.
//  1. lib/methods.js, group `ruleData`: the rule's id, read from its private
//     field, and the data walked (lib/walk.js, `encode`). The walk writes the
//     shared tape from slot HEADER_SLOTS on: SHAPING, the shape slot its keys
//     hash to (50), 2 keys, their lengths 7 and 3 (the keys join the walk's
//     text, "countryage"), then the members in the keys' order: SHORT + 2
//     and "FR" packed in one number (70 * 128 + 82), NUMBER and 30. Last the
//     header: 13 slots used, 10 units of text, 0 parts (one string), 3
//     values. The walk clears `shapeAcks[50]`: the reader has not read this
//     definition yet.
//  2. The method writes idSlots: ID0 the rule's id, FORM SHARED_TAPE_FORM,
//     METHOD 0 (`evaluate`, the first of its group), and calls the group's
//     hidden function with the text and `undefined` for the tape.
//  3. fast_group_call (addon/fast_calls.h) picks the method by METHOD;
//     data_method (addon/convert.h) finds the rule by ID0 and reads the
//     form; read_tape (addon/convert.cpp) reads the header and the text,
//     and TapeReader the value, keeping slot 50's definition aside until
//     the whole tape has read as one value; then it commits it and sets
//     `shapeAcks[50]` to 1. No JavaScript has run since the walk ended. The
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
  X(kShort,   "SHORT",   16)  /* + n, n <= SHORT_UNITS: then n ASCII units, 7 bits each, the first highest */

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
// them, and `keyless` answers with them. The last four: an object of this
// module's classes, which holds no data of its own.
#define KELDRA_REFUSALS(X)                       \
  X(Undefined,        "UNDEFINED",            1) \
  X(Symbol,           "SYMBOL",               2) \
  X(Function,         "FUNCTION",             3) \
  X(External,         "EXTERNAL",             4) \
  X(NaN,              "NAN",                  5) \
  X(Infinity,         "INFINITE",             6) \
  X(NegativeInfinity, "NEGATIVE_INFINITE",    7) \
  X(TooDeep,          "TOO_DEEP",             8) \
  X(TooMany,          "TOO_MANY",             9) \
  X(LengthNotANumber, "LENGTH_NOT_A_NUMBER", 10) \
  X(BadLength,        "BAD_LENGTH",          11) \
  X(Unknown,          "UNKNOWN",             12) \
  X(EngineObject,     "ENGINE_OBJECT",       13) \
  X(RuleObject,       "RULE_OBJECT",         14) \
  X(SessionObject,    "SESSION_OBJECT",      15) \
  X(DataHandleObject, "DATA_HANDLE_OBJECT",  16)

// ---- batches: the ends `settle` reads ----

// An item's end in the batch's text in UTF-16 units, or one of these.
#define KELDRA_SETTLED_ENDS(X)                                              \
  X(kRejectedEnd, "REJECTED",   -1)  /* the next of the rejected objects */ \
  X(kTrueEnd,     "TRUE_TEXT",  -2)  /* the text true, 4 units */           \
  X(kFalseEnd,    "FALSE_TEXT", -3)  /* the text false, 5 units */

// ---- sizes ----

#define KELDRA_PROTOCOL_SIZES(X)                                                                          \
  X(kTapeSlots,  "TAPE_SLOTS",  1024)     /* the shared tape, and each of the two batch buffers */        \
  X(kShapeSlots, "SHAPE_SLOTS", 64)       /* shape slots, a power of two: the walk picks one by a mask */ \
  X(kShapeKeys,  "SHAPE_KEYS",  32)       /* the most keys of a shape */                                  \
  X(kShortUnits, "SHORT_UNITS", 7)        /* the longest string of kind SHORT */                          \
  X(kMaxDepth,   "MAX_DEPTH",   128)      /* the nesting of arrays and objects a conversion takes */      \
  X(kMaxValues,  "MAX_VALUES",  1000000)  /* the values a conversion takes */

// clang-format on

namespace protocol {
#define KELDRA_PROTOCOL_CONSTANT(name, js, value) inline constexpr int32_t name = value;
KELDRA_TAPE_KINDS(KELDRA_PROTOCOL_CONSTANT)
KELDRA_TAPE_HEADER(KELDRA_PROTOCOL_CONSTANT)
KELDRA_ID_SLOTS(KELDRA_PROTOCOL_CONSTANT)
KELDRA_DATA_FORMS(KELDRA_PROTOCOL_CONSTANT)
KELDRA_SETTLED_ENDS(KELDRA_PROTOCOL_CONSTANT)
KELDRA_PROTOCOL_SIZES(KELDRA_PROTOCOL_CONSTANT)
#undef KELDRA_PROTOCOL_CONSTANT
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
#define KELDRA_PROTOCOL_ENTRY(name, js, value) {js, value},
    KELDRA_TAPE_KINDS(KELDRA_PROTOCOL_ENTRY) KELDRA_TAPE_HEADER(KELDRA_PROTOCOL_ENTRY)
        KELDRA_ID_SLOTS(KELDRA_PROTOCOL_ENTRY) KELDRA_DATA_FORMS(KELDRA_PROTOCOL_ENTRY)
            KELDRA_REFUSALS(KELDRA_PROTOCOL_ENTRY) KELDRA_SETTLED_ENDS(KELDRA_PROTOCOL_ENTRY)
                KELDRA_PROTOCOL_SIZES(KELDRA_PROTOCOL_ENTRY)
#undef KELDRA_PROTOCOL_ENTRY
};

}  // namespace keldra::addon
