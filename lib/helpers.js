'use strict';
// Functions that do in one call what takes the native side many Node-API
// calls (src/addon/registry.h, realm_helper). Each is left out (undefined)
// when a builtin it needs is not the realm's own; its callers then take
// the plain Node-API calls. Like the walk, they use no builtin but those
// handed to them.

/** @typedef {import('./realm').HelperRealm} HelperRealm */
/** @typedef {import('./realm').Settleable} Settleable */

/** @param {HelperRealm} realm */
module.exports = function makeHelpers(realm) {
  const { keys, isArray, Promise, marks, markGet } = realm;

  /**
   * `keysOf(o)` for an object that napi_is_array does not call an array:
   * true when Array.isArray does (a Proxy of an array), else its
   * Object.keys; without Array.isArray, Object.keys itself.
   * @type {((o: object) => boolean | string[]) | undefined}
   */
  let keysOf = keys;
  if (isArray !== undefined) {
    keysOf = keys === undefined ? (o) => isArray(o) : (o) => isArray(o) || keys(o);
  }

  /**
   * `dataKeysOf(o)`, what the native conversion reads of such an object: the
   * refusal code of an object of the module's classes, of any copy, by its
   * mark (src/addon/registry.h), else keysOf(o).
   * @type {((o: object) => number | boolean | string[]) | undefined}
   */
  const dataKeysOf = keysOf === undefined || marks === undefined || markGet === undefined ? undefined : (o) => {
    const code = markGet(marks, o);
    return code === undefined ? keysOf(o) : code;
  };

  /**
   * The {result, ops} object: two own data properties in that order, as
   * napi_define_properties makes them.
   * @param {unknown} result
   * @param {unknown} ops
   */
  const metered = (result, ops) => ({ result, ops });

  // The fields of the error errorFields is giving its fields, for the
  // initialisers of `Fields`; cleared once they are given.
  /** @type {Record<string, unknown>} */
  const next = { code: undefined, name: undefined, errorType: undefined, operator: undefined, nodeIds: undefined,
    path: undefined, budget: undefined, spent: undefined };
  // A class's fields are defined on the object its constructor answers, not
  // assigned: each an own data property, writable, enumerable and
  // configurable, as an assignment would make it, which no setter of a
  // prototype sees and no read-only one inherited keeps out. Each
  // constructor is its own: a derived class's default one would spread its
  // arguments through the realm's array iterator.
  class Given {
    /** @param {object} o */
    constructor(o) { return o; }  // eslint-disable-line no-constructor-return
  }
  class Fields extends Given {
    code = next.code;
    name = next.name;
    errorType = next.errorType;
    operator = next.operator;
    nodeIds = next.nodeIds;
    path = next.path;
    /** @param {object} o */
    constructor(o) { super(o); }  // eslint-disable-line no-useless-constructor
  }
  class BudgetFields extends Fields {
    budget = next.budget;
    spent = next.spent;
    /** @param {object} o */
    constructor(o) { super(o); }  // eslint-disable-line no-useless-constructor
  }

  /**
   * The fields of a thrown engine error, defined in order (Fields), the
   * budget's two only when it is given.
   * @param {object} e
   * @param {unknown} code @param {unknown} name @param {unknown} errorType @param {unknown} operator
   * @param {unknown} nodeIds @param {unknown} path @param {unknown} budget @param {unknown} spent
   */
  const errorFields = (e, code, name, errorType, operator, nodeIds, path, budget, spent) => {
    next.code = code;
    next.name = name;
    next.errorType = errorType;
    next.operator = operator;
    next.nodeIds = nodeIds;
    next.path = path;
    next.budget = budget;
    next.spent = spent;
    try {
      if (budget === undefined) new Fields(e);
      else new BudgetFields(e);
    } finally {
      next.code = next.name = next.errorType = next.operator = next.nodeIds = next.path = next.budget = next.spent =
        undefined;
    }
    return e;
  };

  /**
   * `settleable(rule)`: {promise, resolve, reject, rule}, a new promise of
   * the realm's own Promise with the functions that settle it, each read by
   * its name (src/addon/async.cpp). One reference to the object keeps all
   * of them until an asynchronous evaluation settles; unlike a Node-API
   * deferred, it can be released when the environment ends before the
   * promise could be settled. Its members are its own from the start, so
   * filling them in stores into them, as into the object's own.
   * @type {((rule: unknown) => Settleable) | undefined}
   */
  const settleable = Promise === undefined ? undefined : (rule) => {
    /** @type {Settleable} */
    const held = { promise: undefined, resolve: undefined, reject: undefined, rule };
    held.promise = new Promise((resolve, reject) => {
      held.resolve = resolve;
      held.reject = reject;
    });
    return held;
  };

  return { keysOf, dataKeysOf, metered, errorFields, settleable };
};
