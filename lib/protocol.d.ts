// Written by tools/gen_protocol.js from src/addon/protocol.h; do not edit.
// `node tools/gen_protocol.js` writes it again.

import type { Classes, Installed, MethodNatives, Realm, Settleable, Tape, Walked } from './realm';

/** The numbers the scripts share with the native side, by name (`realm.fast.protocol`). */
export interface Protocol {
  /** kNull = 0 */
  readonly NULL: number;
  /** kFalse = 1 */
  readonly FALSE: number;
  /** kTrue = 2 */
  readonly TRUE: number;
  /** kNumber = 3: then the number */
  readonly NUMBER: number;
  /** kString = 4: then its length in UTF-16 units; the string joins the text */
  readonly STRING: number;
  /** kBigInt = 5: then the length of its decimal text, which joins the text */
  readonly BIGINT: number;
  /** kArray = 6: then n, then the n items */
  readonly ARRAY: number;
  /** kObject = 7: then n, then n times the key's length (the key joins the text) and value */
  readonly OBJECT: number;
  /** kAbsent = 8: a shaped object's member that is undefined */
  readonly ABSENT: number;
  /** kShaped = 9: then a shape slot, then a value or ABSENT for each of its keys */
  readonly SHAPED: number;
  /** kShaping = 10: then a slot, n, the n keys' lengths (the keys join the text); as SHAPED */
  readonly SHAPING: number;
  /** kShort = 16: + n, n <= SHORT_UNITS: then the n units packed in one number (below) */
  readonly SHORT: number;
  /** kShortUnits = 7: the longest string of kind SHORT */
  readonly SHORT_UNITS: number;
  /** kShortBits = 7: the bits of a unit: the packed number's radix is 2^SHORT_BITS */
  readonly SHORT_BITS: number;
  /** kHeadUsed = 0: the slots used, the header's too */
  readonly HEAD_USED: number;
  /** kHeadUnits = 1: the text's length in UTF-16 units */
  readonly HEAD_UNITS: number;
  /** kHeadParts = 2: 0: one string; else the strings in the text's list */
  readonly HEAD_PARTS: number;
  /** kHeadValues = 3: the values written */
  readonly HEAD_VALUES: number;
  /** kHeaderSlots = 4 */
  readonly HEADER_SLOTS: number;
  /** kId0 = 0: the id of `this` (for `apply`, the rule's form instead) */
  readonly ID0: number;
  /** kId1 = 1: the ids of the class-typed arguments, in order */
  readonly ID1: number;
  /** kId2 = 2 */
  readonly ID2: number;
  /** kFormSlot = 3: the form of the data argument */
  readonly FORM: number;
  /** kMethodSlot = 4: the method's number in its group */
  readonly METHOD: number;
  /** kIdSlots = 5 */
  readonly ID_SLOTS: number;
  /** kSharedTapeForm = 0: in the shared tape */
  readonly SHARED_TAPE_FORM: number;
  /** kOwnTapeForm = 1: in a tape of its own, passed along */
  readonly OWN_TAPE_FORM: number;
  /** kTextForm = 4: a string: JSON text, not walked */
  readonly TEXT_FORM: number;
  /** Undefined = 1 */
  readonly UNDEFINED: number;
  /** Symbol = 2 */
  readonly SYMBOL: number;
  /** Function = 3 */
  readonly FUNCTION: number;
  /** External = 4 */
  readonly EXTERNAL: number;
  /** NaN = 5 */
  readonly NAN: number;
  /** Infinity = 6 */
  readonly INFINITE: number;
  /** NegativeInfinity = 7 */
  readonly NEGATIVE_INFINITE: number;
  /** TooDeep = 8 */
  readonly TOO_DEEP: number;
  /** TooMany = 9 */
  readonly TOO_MANY: number;
  /** LengthNotANumber = 10 */
  readonly LENGTH_NOT_A_NUMBER: number;
  /** BadLength = 11 */
  readonly BAD_LENGTH: number;
  /** Unknown = 12 */
  readonly UNKNOWN: number;
  /** EngineObject = 13 */
  readonly ENGINE_OBJECT: number;
  /** RuleObject = EngineObject + 1 */
  readonly RULE_OBJECT: number;
  /** SessionObject = EngineObject + 2 */
  readonly SESSION_OBJECT: number;
  /** DataHandleObject = EngineObject + 3 */
  readonly DATA_HANDLE_OBJECT: number;
  /** kRejectedEnd = -1: the next of the rejected objects */
  readonly REJECTED: number;
  /** kTrueEnd = -2: the text true, which takes TRUE_UNITS units */
  readonly TRUE_TEXT: number;
  /** kFalseEnd = -3: the text false, FALSE_UNITS units */
  readonly FALSE_TEXT: number;
  /** kTrueUnits = 4 */
  readonly TRUE_UNITS: number;
  /** kFalseUnits = 5 */
  readonly FALSE_UNITS: number;
  /** kUnacknowledged = 0: the walk sent a definition the reader has not taken */
  readonly UNACKNOWLEDGED: number;
  /** kAcknowledged = 1: the reader accepted the tape with the last one sent */
  readonly ACKNOWLEDGED: number;
  /** kRuleBrand = 0 */
  readonly RULE_BRAND: number;
  /** kSessionBrand = 1 */
  readonly SESSION_BRAND: number;
  /** kDataHandleBrand = 2 */
  readonly DATA_HANDLE_BRAND: number;
  /** kEngineBrand = 3 */
  readonly ENGINE_BRAND: number;
  /** kBrands = 4: the stamps */
  readonly BRANDS: number;
  /** kTapeSlots = 1024: the shared tape, and each of the two batch buffers */
  readonly TAPE_SLOTS: number;
  /** kShapeSlots = 64: shape slots, a power of two: the walk picks one by a mask */
  readonly SHAPE_SLOTS: number;
  /** kShapeKeys = 32: the most keys of a shape */
  readonly SHAPE_KEYS: number;
  /** kRoom = kShapeKeys + 4 */
  readonly ROOM: number;
  /** kMaxDepth = 128: the nesting of arrays and objects a conversion takes */
  readonly MAX_DEPTH: number;
  /** kMaxValues = 1000000: the values a conversion takes */
  readonly MAX_VALUES: number;
}

/** Each group's hidden function, its arguments in the table's order. */
export interface HiddenCalls {
  ruleData(walked: Walked, tape: Tape | undefined, budget: unknown, self: unknown): unknown;
  ruleHandle(self: unknown, handle: unknown): unknown;
  sessionData(walked: Walked, tape: Tape | undefined, self: unknown, rule: unknown): unknown;
  sessionHandle(self: unknown, rule: unknown, handle: unknown): unknown;
  sessionBatch(ids: Tape | undefined, count: number, stop: number, stopped: unknown, list: unknown[], self: unknown, other: unknown, kept: unknown[]): unknown;
  sessionMany(ids: Tape | undefined, count: number, stop: number, stopped: unknown, list: unknown[], self: unknown, other: unknown, kept: unknown[]): unknown;
  handleValue(walked: Walked, tape: Tape | undefined, made: object): number;
  handleText(text: unknown, made: object): number;
  engineRule(walked: Walked, tape: Tape | undefined, made: object, self: unknown): number;
  engineSession(made: object, self: unknown): number;
  ruleValue(ruleWalked: Walked, ruleTape: Tape | undefined, walked: Walked, tape: Tape | undefined): unknown;
}

/** The scripts' functions that the native side calls, their arguments in the table's order. */
export interface ScriptCalls {
  install(classes: Classes, natives: MethodNatives, realm: Realm, idSlots: Int32Array): Installed;
  settle(text: string, ends: Tape | undefined, count: number, rejected: unknown[]): unknown[];
  stamp(object: object, id: number): void;
  idOf(object: object): number;
  keysOf(object: object): boolean | string[];
  dataKeysOf(object: object): number | boolean | string[];
  metered(result: unknown, ops: unknown): unknown;
  errorFields(error: object, code: unknown, name: unknown, errorType: unknown, op: unknown, nodeIds: unknown, path: unknown, budget: unknown, spent: unknown): unknown;
  settleable(rule: unknown): Settleable;
}
