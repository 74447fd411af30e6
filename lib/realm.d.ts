// The types of the module's scripts (lib/*.js), which `tsc -p lib` checks
// without the standard library: they may use no global, and no builtin but
// those the native side hands them (`Realm`). A global or a builtin method
// named in a script (`Object.keys`, `s.charCodeAt`) fails the check, and so
// does an iterator (`for ... of`, an array's spread or destructuring),
// which would run `Array.prototype[Symbol.iterator]` as code may have
// replaced it. Only types are declared here.

// The types the compiler needs to exist, with the members the scripts read
// (an array's or a string's `length`, its items).
declare global {
  interface Array<T> {
    length: number;
    [n: number]: T;
  }
  interface ReadonlyArray<T> {
    readonly length: number;
    readonly [n: number]: T;
  }
  interface String {
    readonly length: number;
  }
  interface Boolean {}
  interface Number {}
  interface Object {}
  interface Function {}
  interface CallableFunction extends Function {}
  interface NewableFunction extends Function {}
  interface IArguments {}
  interface RegExp {}
  type Record<K extends keyof any, T> = { [P in K]: T };
  interface Int32Array {
    [n: number]: number;
  }
  // CommonJS, as Node.js runs the scripts.
  var module: { exports: unknown };
  function require(id: string): unknown;
}

import type { Protocol, HiddenCalls, ScriptCalls } from './protocol';
export type { Protocol, HiddenCalls, ScriptCalls };

/** A tape of the walk: a Float64Array. */
export interface Tape {
  readonly length: number;
  [n: number]: number;
}

/** A walked argument as a hidden call takes it: the walk's text, a string or its list of parts; undefined after a refusal. */
export type Walked = string | string[] | undefined;

/** A method of the module's classes. */
export type Method = (this: unknown, ...args: unknown[]) => unknown;

/**
 * The methods of each group (lib/methods.js) but `handleText`'s: made from
 * the native method, the method's number in its group and the group's
 * hidden function, with its arguments in the table's order.
 */
export type GroupMakers = {
  [G in keyof HiddenCalls as G extends 'handleText' ? never : G]: (slow: Method, which: number, call: HiddenCalls[G]) => Method;
};

/** A group of methods as the native side lists it: its name, hidden function and methods' names. */
export type Group = { [G in keyof HiddenCalls]: { shape: G; call: HiddenCalls[G]; names: string[] } }[keyof HiddenCalls];

/** What the walk and the methods use: the realm's own, as they were when the module loaded. */
export interface WalkRealm {
  keys(o: unknown): string[];
  isArray(o: unknown): boolean;
  apply(f: Function, self: unknown, args: unknown[]): unknown;
  defineProperty(o: object, key: string, attributes: object): unknown;
  F64: new (length: number) => Tape;
  Array: { new <T>(length: number): T[]; readonly prototype: object };
  /** Reflect.setPrototypeOf. */
  setPrototypeOf(o: object, prototype: object | null): boolean;
  /** String.prototype.slice bound to Function.prototype.call. */
  slice(s: string, from: number, to: number): string;
  /** String.prototype.charCodeAt bound to Function.prototype.call. */
  charCodeAt(s: string, i: number): number;
  /**
   * The numbers the scripts and the native side share, by name: the tape's
   * kinds and header, a call's id slots, the data forms, the refusal codes,
   * the ends of settled items, the shapes' acknowledgements, the classes'
   * brands and the sizes (src/addon/protocol.h, typed by lib/protocol.d.ts,
   * which tools/gen_protocol.js writes from it).
   */
  protocol: Protocol;
  /** The buffers shared with the native side (src/addon/fast_calls.h): the shared tape, of TAPE_SLOTS slots. */
  sharedTape: Tape;
  /** By shape slot, 1 once the reader has accepted a tape with the slot's last definition. */
  shapeAcks: Int32Array;
  /** The ids of a batch's handles, and the ends of its settled items, of TAPE_SLOTS slots each. */
  batchIds: Tape;
  batchEnds: Tape;
}

/** The builtins found to be the realm's own: the helpers' each alone, the walk's all together. */
export interface Realm {
  keys?: WalkRealm['keys'];
  isArray?: WalkRealm['isArray'];
  Promise?: new (executor: (resolve: (value: unknown) => void, reject: (reason: unknown) => void) => void) => object;
  /** The marks of the module's objects (Marks), for the native conversion's helper. */
  marks?: Marks['marks'];
  markGet?: Marks['markGet'];
  fast?: WalkRealm;
}
export type HelperRealm = Realm;

export interface KeylessNative {
  /**
   * 0 for an object without keys that converts to {}, else the refusal code
   * of the native conversion. The methods' script answers for the objects
   * it knows by their ids, and asks the native side about the others only.
   */
  keyless(o: unknown): number;
}

/**
 * The marks of the module's objects (src/addon/registry.h): the map, and its
 * `get` called with the map first, which answers the refusal code of an
 * object of the module's classes, of any copy that shares the marks.
 */
export interface Marks {
  marks: object;
  markGet: (marks: object, o: object) => number | undefined;
}

export interface WalkNatives extends KeylessNative, Marks {}

export interface MethodNatives extends KeylessNative {
  /** napi_is_array: false for a Proxy of an array. */
  isArrayObject(o: unknown): boolean;
  /** The marks (Marks), and their `set` called with the map first; undefined when there are none. */
  marks?: Marks['marks'];
  markGet?: Marks['markGet'];
  markSet?: (marks: object, o: object, code: number) => unknown;
  /** The hidden functions by group of methods: its methods' names, in the order of their numbers. */
  groups: Group[];
}

/** What `settleable` gives back: a promise, the functions that settle it, and the rule its evaluation holds. */
export interface Settleable {
  promise: object | undefined;
  resolve: ((value: unknown) => void) | undefined;
  reject: ((reason: unknown) => void) | undefined;
  rule: unknown;
}

/** What lib/install.js gives back: the helpers, and the methods' functions when they are installed. */
export interface Installed {
  helpers: {
    keysOf: ScriptCalls['keysOf'] | undefined;
    dataKeysOf: ScriptCalls['dataKeysOf'] | undefined;
    metered: ScriptCalls['metered'];
    errorFields: ScriptCalls['errorFields'];
    settleable: ScriptCalls['settleable'] | undefined;
  };
  methods: {
    /** By brand (the protocol's RULE_BRAND and the others). */
    stamps: ScriptCalls['stamp'][];
    settle: ScriptCalls['settle'];
    idOf: ScriptCalls['idOf'];
    DataHandle: Function;
  } | null;
}

export interface Classes {
  Rule: { prototype: object };
  Session: { prototype: object };
  DataHandle: Function & { prototype: object };
  Engine: { prototype: object };
  /** The module's object, whose `apply` the methods replace; undefined when not handed over. */
  module: object | undefined;
}
