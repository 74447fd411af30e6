'use strict';
// The hot methods of `Rule`, `Session` and `DataHandle`, the `Engine`'s
// `compile*` and `session` and the module's `apply` as JavaScript
// (src/addon/fast_calls.h says why): when `this` and every class-typed
// argument carry the id of their native record in a private field of a
// class known only to this script, a method writes the ids to `idSlots`
// (`this` first, then the class-typed arguments), converts data with the
// walk (lib/walk.js) and calls a hidden native function of its group, which
// finds the records in one array read; otherwise it calls the native method,
// which recovers and checks every object as before and reports every
// failure. The ids are written right before the call, after the walk, which
// may run code that calls again.
//
// The methods of a group share one function literal and one hidden native
// function, which tells them apart by the method's number in `idSlots`: a
// call site that meets one target stays monomorphic (closures of one
// literal share what V8 learns about their call sites, so one target per
// method would make the call inside polymorphic once two methods ran).
// Like the walk, this script uses no builtin but those in `realm`.

/** @typedef {import('./realm').MethodNatives} MethodNatives */
/** @typedef {import('./realm').WalkRealm} WalkRealm */
/** @typedef {import('./realm').Classes} Classes */
/** @typedef {import('./realm').Tape} Tape */
/** @typedef {import('./realm').Walked} Walked */
/** @typedef {import('./realm').Method} Method */
/** @typedef {import('./realm').HiddenCalls} HiddenCalls */
/** @typedef {import('./realm').GroupMakers} GroupMakers */

const makeWalk = require('./walk.js');

/**
 * Installs the methods. Returns the functions that give an object its id
 * (by brand: Rule, Session, DataHandle, Engine), `settle`, `idOf` (the id
 * an object carries, -1 for none) and the `DataHandle` constructor that
 * replaces the native class; null, with nothing installed, when a method
 * to replace or the marks of the module's objects are missing.
 * @param {Classes} classes
 * @param {MethodNatives} natives
 * @param {WalkRealm} realm
 * @param {Int32Array} idSlots
 */
module.exports = function installMethods(classes, natives, realm, idSlots) {
  const { Rule, Session, DataHandle: NativeHandle, Engine } = classes;
  const { apply, defineProperty, setPrototypeOf, F64, Array: KeepList, slice, batchIds, batchEnds, protocol: P } = realm;
  const { isArrayObject } = natives;
  const ArrayPrototype = KeepList.prototype;
  const { marks: map, markGet: get, markSet: set } = natives;
  if (map === undefined || get === undefined || set === undefined) return null;
  const marks = map, markGet = get, markSet = set;
  // Every object the module makes, of this copy or another, is marked
  // with the refusal code of its class as data (src/addon/registry.h); the
  // walk asks the native side about a keyless object only when it has no
  // mark (an external, an object of a copy that shares no marks).
  const walk = makeWalk({ keyless: natives.keyless, marks, markGet }, realm);
  const { encode, dataArgument, ruleArgument, asideArgument, last, Bare } = walk;
  // idSlots: the ids, then the form of the data (walk.last) and the method's number.
  const ID0 = P.ID0, ID1 = P.ID1, ID2 = P.ID2, FORM = P.FORM, METHOD = P.METHOD, batchSlots = P.TAPE_SLOTS;
  const REJECTED = P.REJECTED, TRUE_TEXT = P.TRUE_TEXT, TRUE_UNITS = P.TRUE_UNITS, FALSE_UNITS = P.FALSE_UNITS;

  // ---- ids in private fields ----
  // Four classes written out rather than made by one function: closures of
  // one function share what V8 learns about the objects they see, and the
  // reads of the ids would then meet all four classes at every call.
  // Each also marks the object with the refusal code of its class as data.
  class Stamp {
    /** @param {object} o */
    constructor(o) { return o; }  // eslint-disable-line no-constructor-return
  }
  class RuleId extends Stamp {
    #id;
    /** @param {object} o @param {number} id */
    constructor(o, id) { super(o); this.#id = id; markSet(marks, o, P.RULE_OBJECT); }
    /** @param {unknown} o */
    static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
  }
  class SessionId extends Stamp {
    #id;
    /** @param {object} o @param {number} id */
    constructor(o, id) { super(o); this.#id = id; markSet(marks, o, P.SESSION_OBJECT); }
    /** @param {unknown} o */
    static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
  }
  class HandleId extends Stamp {
    #id;
    /** @param {object} o @param {number} id */
    constructor(o, id) { super(o); this.#id = id; markSet(marks, o, P.DATA_HANDLE_OBJECT); }
    /** @param {unknown} o */
    static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
  }
  class EngineId extends Stamp {
    #id;
    /** @param {object} o @param {number} id */
    constructor(o, id) { super(o); this.#id = id; markSet(marks, o, P.ENGINE_OBJECT); }
    /** @param {unknown} o */
    static of(o) { return typeof o === 'object' && o !== null && #id in o ? o.#id : -1; }
  }
  const ruleId = RuleId.of, sessionId = SessionId.of, handleId = HandleId.of, engineId = EngineId.of;
  /** @param {unknown} o */
  const idOf = (o) => {
    const r = ruleId(o), s = sessionId(o), h = handleId(o);
    return r >= 0 ? r : s >= 0 ? s : h >= 0 ? h : engineId(o);
  };

  // ---- objects made here ----
  // `new DataHandle`, `DataHandle.fromValue` and the `Engine`'s `compile*`
  // and `session` make their objects here, of the classes' prototypes; the
  // native side attaches the record and answers with its id, which goes
  // into the object's private field (-1: the native side has wrapped the
  // object as it wraps those it makes, which then take the native road).
  const handlePrototype = NativeHandle.prototype;
  /** @constructor */
  function RuleShell() {}
  RuleShell.prototype = Rule.prototype;
  /** @constructor */
  function SessionShell() {}
  SessionShell.prototype = Session.prototype;
  /** @constructor */
  function HandleShell() {}
  HandleShell.prototype = handlePrototype;

  // ---- the methods, by group ----
  // Each takes the native method's road when an object is not one of this
  // module's (or not of the class expected), which then reports the
  // failure. The native road gets the parameters in a list of their own
  // rather than `arguments`: the native methods read no argument past them
  // (a missing one reads as undefined either way), and a function that
  // names `arguments` makes that object on every call until the optimising
  // compiler takes it. The native side reads only the arguments before the
  // objects, which are passed to keep them alive for the call.

  // Whether a batch is reading its list (the batch ids are then in use).
  let batching = false;

  /**
   * A batch's native call (evaluateBatch's and evaluateMany's): the session
   * `self` with the id `s`, `other` (the one rule or handle) with the id
   * `o`, and the ids that `idOf` finds in the elements of `list`, in order,
   * up to the first element without one, which the native side reads from
   * there on as the native method would. The ids go in the batch ids,
   * unless this batch runs while another reads its list (from a getter of
   * an element): then in ids of their own. Each element is read once.
   * @param {HiddenCalls['sessionBatch']} call @param {number} which
   * @param {unknown} self @param {number} s @param {unknown} other @param {number} o
   * @param {unknown[]} list @param {(v: unknown) => number} idOf
   */
  function batchCall(call, which, self, s, other, o, list, idOf) {
    const n = list.length;
    const nested = batching;
    batching = true;
    // Room grows with the elements read, not with the length, which is the caller's word.
    let ids = nested ? new F64(64) : batchIds, room = nested ? 64 : batchSlots;
    // Made at the room of the ids at most, so that it does not grow item by item.
    const keep = new Bare(n < room ? n : room);
    let i = 0;
    /** @type {unknown} */
    let h;
    try {
      for (; i < n; i++) {
        h = list[i];
        const d = idOf(h);
        if (d < 0) break;
        if (i === room) {
          const next = new F64(room * 2);
          for (let j = 0; j < i; j++) next[j] = ids[j];
          ids = next;
          room *= 2;
        }
        ids[i] = d;
        keep[i] = h;
      }
    } finally {
      batching = nested;
    }
    idSlots[ID0] = s;
    idSlots[ID1] = o;
    idSlots[METHOD] = which;
    return call(ids === batchIds ? undefined : ids, n, i, h, list, self, other, keep);
  }

  // Each group's methods call its hidden function with the arguments in the
  // order of the protocol's table (src/addon/protocol.h), which types them.
  /** @type {GroupMakers} */
  const groups = {
    // Rule.evaluate, evaluateStr, evaluateMetered: data, and a budget.
    ruleData: (slow, which, call) => function (data, budget) {
      const r = ruleId(this);
      if (r < 0) return apply(slow, this, [data, budget]);
      const p = dataArgument(data);
      idSlots[ID0] = r;
      idSlots[FORM] = last.form;
      idSlots[METHOD] = which;
      return call(p, last.tape, budget, this);
    },
    // Rule.evaluateData, evaluateDataStr.
    ruleHandle: (slow, which, call) => function (handle) {
      const d = handleId(handle), r = ruleId(this);
      if ((d | r) < 0) return apply(slow, this, [handle]);
      idSlots[ID0] = r;
      idSlots[ID1] = d;
      idSlots[METHOD] = which;
      return call(this, handle);
    },
    // Session.evaluate, evaluateStr.
    sessionData: (slow, which, call) => function (rule, data) {
      const r = ruleId(rule), s = sessionId(this);
      if ((r | s) < 0) return apply(slow, this, [rule, data]);
      const p = dataArgument(data);
      idSlots[ID0] = s;
      idSlots[ID1] = r;
      idSlots[FORM] = last.form;
      idSlots[METHOD] = which;
      return call(p, last.tape, this, rule);
    },
    // Session.evaluateData, evaluateDataStr and the typed ones.
    sessionHandle: (slow, which, call) => function (rule, handle) {
      const r = ruleId(rule), d = handleId(handle), s = sessionId(this);
      if ((r | d | s) < 0) return apply(slow, this, [rule, handle]);
      idSlots[ID0] = s;
      idSlots[ID1] = r;
      idSlots[ID2] = d;
      idSlots[METHOD] = which;
      return call(this, rule, handle);
    },
    // Session.evaluateBatch: the handles' ids (batchCall). Only arrays that
    // Node-API calls arrays qualify: the native method refuses any other
    // value before it reads an element.
    sessionBatch: (slow, which, call) => function (rule, handles) {
      const r = ruleId(rule), s = sessionId(this);
      if ((r | s) < 0 || !isArrayObject(handles)) return apply(slow, this, [rule, handles]);
      return batchCall(call, which, this, s, rule, r, /** @type {unknown[]} */ (handles), handleId);
    },
    // Session.evaluateMany: the rules' ids, in the same way.
    sessionMany: (slow, which, call) => function (rules, handle) {
      const d = handleId(handle), s = sessionId(this);
      if ((d | s) < 0 || !isArrayObject(rules)) return apply(slow, this, [rules, handle]);
      return batchCall(call, which, this, s, handle, d, /** @type {unknown[]} */ (rules), ruleId);
    },
    // DataHandle.fromValue.
    handleValue: (slow, which, call) => function (value) {
      const p = encode(value);
      const made = new HandleShell();
      idSlots[FORM] = last.form;
      idSlots[METHOD] = which;
      const id = /** @type {number} */ (call(p, last.tape, made));
      if (id >= 0) new HandleId(made, id);
      return made;
    },
    // Engine.compile, compileChecked, compileStrict, compileTemplate: the
    // rule walked as data is (a string is its JSON text).
    engineRule: (slow, which, call) => function (rule) {
      const e = engineId(this);
      if (e < 0) return apply(slow, this, [rule]);
      const p = ruleArgument(rule);
      const made = new RuleShell();
      idSlots[ID0] = e;
      idSlots[FORM] = last.form;
      idSlots[METHOD] = which;
      const id = /** @type {number} */ (call(p, last.tape, made, this));
      if (id >= 0) new RuleId(made, id);
      return made;
    },
    // Engine.session.
    engineSession: (slow, which, call) => function () {
      const e = engineId(this);
      if (e < 0) return apply(slow, this, []);
      const made = new SessionShell();
      idSlots[ID0] = e;
      idSlots[METHOD] = which;
      const id = /** @type {number} */ (call(made, this));
      if (id >= 0) new SessionId(made, id);
      return made;
    },
    // apply: a rule and data, walked in that order (the data aside,
    // walk.asideArgument, as both tapes are read only after both walks);
    // the data only once the rule is not refused, as the native function
    // converts them. The rule's form goes where a call's first id would.
    ruleValue: (slow, which, call) => function (rule, data) {
      const r = ruleArgument(rule);
      const ruleTape = last.tape, ruleForm = last.form;
      /** @type {Walked} */
      let p;
      if (ruleForm >= 0) p = asideArgument(data);
      idSlots[ID0] = ruleForm;
      idSlots[FORM] = last.form;
      idSlots[METHOD] = which;
      return call(r, ruleTape, p, last.tape);
    },
  };

  /**
   * `new DataHandle(text)`. Called without `new`, the native constructor
   * throws as a class does.
   * @this {object}
   * @param {unknown} text
   */
  function DataHandle(text) {
    if (new.target === undefined) {
      apply(NativeHandle, this, [text]);
      return;
    }
    idSlots[METHOD] = textMethod;
    const id = fromText(text, this);
    if (id >= 0) new HandleId(this, id);
  }
  /** @type {HiddenCalls['handleText']} */
  let fromText = () => -1;
  let haveText = false, textMethod = -1;

  // Where each group's methods are found and where they go.
  /** @type {Record<string, object | undefined>} */
  const holders = {
    ruleData: Rule.prototype, ruleHandle: Rule.prototype, sessionData: Session.prototype,
    sessionHandle: Session.prototype, sessionBatch: Session.prototype, sessionMany: Session.prototype,
    handleValue: NativeHandle,
    engineRule: Engine.prototype, engineSession: Engine.prototype, ruleValue: classes.module,
  };
  const member = { writable: true, enumerable: true, configurable: true };
  const fixed = { writable: false, enumerable: false, configurable: false };

  // Every method is checked before any is defined, so a failure leaves the
  // native methods in place.
  // The module functions' group stays out without the module's object.
  const table = natives.groups;
  for (let g = 0; g < table.length; g++) {
    const { shape, call, names } = table[g];
    if (typeof call !== 'function') return null;
    if (shape === 'handleText') {
      // The constructor's number in its group, as the others' are theirs.
      for (let i = 0; i < names.length; i++) if (names[i] === 'DataHandle') textMethod = i;
      fromText = call;
      haveText = textMethod >= 0;
      continue;
    }
    const holder = /** @type {Record<string, unknown> | undefined} */ (holders[shape]);
    if (holder === undefined && shape === 'ruleValue') continue;
    if (typeof groups[shape] !== 'function' || holder === undefined) return null;
    for (let i = 0; i < names.length; i++) if (typeof holder[names[i]] !== 'function') return null;
  }
  if (!haveText) return null;
  for (let g = 0; g < table.length; g++) {
    const { shape, call, names } = table[g];
    if (shape === 'handleText') continue;
    const holder = holders[shape];
    if (holder === undefined) continue;
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      // One group's maker and its own hidden function (`shape` names both).
      const make = /** @type {(slow: Method, which: number, call: unknown) => Method} */ (groups[shape]);
      const fn = make(/** @type {Method} */ (/** @type {Record<string, unknown>} */ (holder)[name]), i, call);
      defineProperty(fn, 'name', { value: name });
      defineProperty(fn, 'length', { value: 0 });
      if (holder === NativeHandle) defineProperty(DataHandle, name, { value: fn, ...fixed });
      else defineProperty(holder, name, { value: fn, ...member });
    }
  }
  // The constructor shares the native class's prototype, so handles made
  // either way are of one class.
  defineProperty(DataHandle, 'prototype', { value: handlePrototype, writable: false });
  defineProperty(DataHandle, 'length', { value: 0 });
  defineProperty(handlePrototype, 'constructor', { value: DataHandle });

  /**
   * A batch's settled objects, in a new array, from one string of the
   * fulfilled results' texts, their ends in UTF-16 units (undefined: in the
   * batch ends) or the marks of a rejected item and of the texts true and
   * false, and the rejected objects. Runs no code but its own: the list is
   * a Bare one until it is full, and its items are literals.
   * @param {string} text
   * @param {Tape | undefined} ends
   * @param {number} n
   * @param {unknown[]} rejected
   */
  const settle = (text, ends, n, rejected) => {
    const at = ends === undefined ? batchEnds : ends;
    const list = new Bare(n);
    let from = 0, r = 0;
    for (let i = 0; i < n; i++) {
      const to = at[i];
      if (to >= 0) {
        list[i] = { status: 'fulfilled', value: slice(text, from, to) };
        from = to;
      } else if (to === REJECTED) {
        list[i] = rejected[r++];
      } else if (to === TRUE_TEXT) {
        list[i] = { status: 'fulfilled', value: 'true' };
        from += TRUE_UNITS;
      } else {
        list[i] = { status: 'fulfilled', value: 'false' };
        from += FALSE_UNITS;
      }
    }
    setPrototypeOf(list, ArrayPrototype);
    return list;
  };

  // By brand, the place the native side reads each class's stamp from
  // (src/addon/protocol.h); a Bare list, filled with no prototype in reach.
  /** @type {((o: object, id: number) => void)[]} */
  const stamps = new Bare(P.BRANDS);
  stamps[P.RULE_BRAND] = (o, id) => { new RuleId(o, id); };
  stamps[P.SESSION_BRAND] = (o, id) => { new SessionId(o, id); };
  stamps[P.DATA_HANDLE_BRAND] = (o, id) => { new HandleId(o, id); };
  stamps[P.ENGINE_BRAND] = (o, id) => { new EngineId(o, id); };
  return { stamps, settle, idOf, DataHandle };
};
