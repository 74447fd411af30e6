// Sloppy, unlike the other scripts: `errorFields` assigns as
// napi_set_named_property does, where a read-only field fails silently.
//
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

  /**
   * The fields of a thrown engine error, assigned in order.
   * @param {any} e
   * @param {unknown} name @param {unknown} errorType @param {unknown} operator
   * @param {unknown} nodeIds @param {unknown} path @param {unknown} budget @param {unknown} spent
   */
  const errorFields = (e, name, errorType, operator, nodeIds, path, budget, spent) => {
    e.name = name;
    e.errorType = errorType;
    e.operator = operator;
    e.nodeIds = nodeIds;
    e.path = path;
    if (budget !== undefined) {
      e.budget = budget;
      e.spent = spent;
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
