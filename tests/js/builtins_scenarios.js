'use strict';
// Scenarios of user code that changes builtins or puts accessors on
// prototypes, each run by builtins.test.js in a process or a Worker of its
// own, so that what it replaces reaches no other test:
//
//   node tests/js/builtins_scenarios.js NAME [JSON ARGUMENT]
//
// prints one line of JSON, the scenario's report (a Worker posts it). The
// module's code runs in windows (`within`): a wrapper or an accessor that
// runs in one, while no user code (a custom operator, a getter of the data)
// runs, is counted against the module.
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { isMainThread, parentPort, workerData } = require('node:worker_threads');

// Taken before anything is replaced; the harness calls nothing else while
// a wrapper counts.
const { apply, construct, ownKeys, getPrototypeOf } = Reflect;
const { defineProperty, getOwnPropertyDescriptor, create } = Object;

const packageDir = path.dirname(require.resolve('keldra'));
const nodeFile = path.join(packageDir, 'build', 'Release', 'keldra.node');
const otherBuild = path.join(packageDir, 'build', 'other-build', 'keldra.node');
const scripts = path.join(packageDir, 'lib', 'install.js');

// ---- windows: module code on the stack, user code not ----

const state = { inside: false, settling: false, road: '' };

/** `fn()` as module code: its value or its exception. */
function within(fn) {
  const was = state.inside;
  state.inside = true;
  try {
    return { value: fn() };
  } catch (error) {
    return { error };
  } finally {
    state.inside = was;
  }
}
/** A function of user code (a custom operator, a getter, a trap): it runs outside the window. */
function userCode(fn) {
  return function () {
    const was = state.inside;
    state.inside = false;
    try {
      return apply(fn, this, arguments);
    } finally {
      state.inside = was;
    }
  };
}
/** A module object given a key of its own, by user code. */
const withKey = userCode((o) => Object.assign(o, { k: 1 }));
/** A call of the module made by user code: inside the window again. */
function moduleCall(fn) {
  const was = state.inside;
  state.inside = true;
  try {
    return fn();
  } finally {
    state.inside = was;
  }
}

// Loads of the module's files are windows too: the registration
// (process.dlopen) and `installScripts`, whichever copy.
function windowedLoads() {
  const dlopen = process.dlopen;
  process.dlopen = function (module) {
    const was = state.inside;
    state.inside = true;
    try {
      return apply(dlopen, this, arguments);
    } finally {
      state.inside = was;
      const exports = module.exports;
      const install = exports && getOwnPropertyDescriptor(exports, 'installScripts');
      if (install && typeof install.value === 'function') {
        const original = install.value;
        defineProperty(exports, 'installScripts', {
          configurable: true,
          value: function installScripts() {
            const again = state.inside;
            state.inside = true;
            try {
              return apply(original, this, arguments);
            } finally {
              state.inside = again;
            }
          },
        });
      }
    }
  };
}

/** A copy of the module's file in a folder of its own (another copy of this build). */
function copyOfModule() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-builtins-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'keldra.node');
  fs.copyFileSync(nodeFile, file);
  return file;
}

// ---- every road of the module ----

// The data and the rules, made before any window.
function inputs() {
  const rows = [];
  for (let i = 0; i < 3000; i++) rows.push({ id: i, name: `row ${i} é`, tags: ['a', 'b'.repeat(i % 9)], on: i % 2 === 0 });
  const wide = {};
  for (let i = 0; i < 40; i++) wide[`k${i}`] = i % 3 ? `v${i}` : i;
  let deep = [0];
  for (let i = 0; i < 100; i++) deep = i % 2 ? [deep, i] : { d: deep, i };
  let tooDeep = 0;
  for (let i = 0; i < 200; i++) tooDeep = [tooDeep];
  const user = { country: 'NL', age: 41, email: 'ann@example.com', plan: 'pro', tags: ['x', 'y'],
    nested: { a: [1, { b: 2, c: null }], z: false }, big: 2n ** 64n, huge: 2n ** 70n, small: -(2n ** 63n), s: 'é😀',
    absent: undefined };
  const handles = new Array(2500).fill(null);
  const rowNames = rows.map((r) => (r.id % 3 ? r.name : r.id));
  const holey = [1, , 3];  // eslint-disable-line no-sparse-arrays
  readThrough.add(holey);
  const userText = JSON.stringify({ country: 'NL', age: 41, email: 'ann@example.com', plan: 'pro' });
  return {
    rows, rowNames, wide, deep, tooDeep, user, handles, userText,
    long: `${'x'.repeat(70000)}é${'y'.repeat(40000)}`,
    longs: ['x'.repeat(40000), 'é'.repeat(20000), 'short', 'z'.repeat(33000)],
    flag: { and: [{ in: [{ var: 'country' }, ['DE', 'FR', 'NL']] }, { '>=': [{ var: 'age' }, 18] },
      { ends_with: [{ var: 'email' }, '@example.com'] }] },
    flagText: '{"and":[{"in":[{"var":"country"},["DE","NL"]]},{">=":[{"var":"age"},18]}]}',
    // Reads through user code: a getter that evaluates, the traps of Proxies.
    getterData: null,
    proxies: null,
    ruleText: '{"cat":[{"var":"s"},"!"]}',
    wideBigInts: [2n ** 70n, -(2n ** 63n) - 1n, 2n ** 64n, 10n ** 30n],
    holey,
    names: ['a', 'bb', 'ccc', 'é', 'x'.repeat(300)],
  };
}

// The roads, in order: [name, fn], each fn the calls of one window (its
// objects kept in `f`, made in earlier windows). Custom operators and
// getters are user code. With `copy`, another copy of the module, loaded
// before: the roads of objects that cross between the copies too.
function roads(k, x, copy) {
  const f = create(null);
  const custom = {
    twice: userCode((args) => JSON.stringify(JSON.parse(args)[0] * 2)),
    boom: userCode(() => { throw new Error('boom'); }),
    notJson: userCode(() => 'not json'),
    nested: userCode((args) => {
      const n = JSON.parse(args)[0];
      return moduleCall(() => f.inner.evaluateStr({ x: [n, 'inner'] }));
    }),
  };
  x.getterData = {
    a: 'é'.repeat(3),
    get b() { return userCode(() => moduleCall(() => f.inner.evaluate({ x: ['no', 'inner😀'] })))(); },
    c: ['x'.repeat(100), { d: 2n ** 64n }],
    get l() { return userCode(() => moduleCall(() => f.whole.evaluate({ t: x.long })))(); },
  };
  const traps = {
    get: userCode((t, p, r) => Reflect.get(t, p, r)),
    ownKeys: userCode((t) => Reflect.ownKeys(t)),
    getOwnPropertyDescriptor: userCode((t, p) => Reflect.getOwnPropertyDescriptor(t, p)),
  };
  x.proxies = { list: new Proxy([1, 'two', { three: 3 }], traps), object: new Proxy({ b: 1, a: [2] }, traps) };
  const list = [];
  const road = (name, fn) => list.push([name, fn]);
  const all = ['Core', 'DateTime', 'ExtString', 'ExtArray', 'ExtObject', 'ExtControl', 'ErrorHandling', 'ExtMath',
    'Tensor', 'Flagd'];

  // Engines, well made and not.
  road('new Engine()', () => { f.e = new k.Engine(); });
  road('new Engine(options)', () => {
    f.strict = new k.Engine({ config: { missing_var: 'error', ops_budget: 100000, preset: 'default' }, families: all,
      strictOperatorNames: true });
  });
  road('new Engine(templating)', () => { f.templating = new k.Engine({ templating: true, templateKeyEscape: '@' }); });
  road('new Engine(null, customOperators)', () => { f.custom = new k.Engine(null, custom); });
  road('new Engine(bad preset)', () => new k.Engine({ config: { preset: 'nope' } }));
  road('new Engine(bad families)', () => new k.Engine({ families: 'Core' }));
  road('new Engine(config text)', () => new k.Engine({ config: '{"division_by_zero":"throw_error"}' }).eval({ '/': [1, 0] }, null));

  // Rules, compiled from values and texts, each way.
  road('compile(value)', () => { f.flag = f.e.compile(x.flag); f.whole = f.e.compile({ var: '' }); f.inner = f.e.compile({ var: 'x.1' }); });
  road('compile(text)', () => { f.flagText = f.e.compile(x.flagText); f.cat = f.e.compile(x.ruleText); });
  road('compileStrict', () => { f.missing = f.strict.compileStrict({ var: 'none' }); f.n = f.strict.compile({ var: 'n' }); });
  road('compileTemplate', () => f.templating.compileTemplate({ greeting: { cat: ['hi ', { var: 'country' }] }, '@n': 1 }).evaluate(x.user));
  road('compileChecked', () => f.e.compileChecked({ '+': [{ var: 'age' }, 1] }).evaluate(x.user));
  road('compileChecked fails', () => f.e.compileChecked({ nope: [1] }));
  road('compile of an unknown operator, strict', () => f.strict.compile({ nope: [1] }));
  road('compile of text that does not parse', () => f.e.compile('x'));
  road('compile of a rule nested too deep', () => f.e.compile(x.tooDeep));
  road('compile of a long list', () => f.e.compile({ if: [true, x.rowNames, 0] }).evaluateStr(null));
  road('compile of wide BigInts', () => [f.e.compile(x.wideBigInts[0]).evaluate(null), f.e.compile({ var: 'a' }).evaluate({ a: x.wideBigInts[1] })]);
  road('facts', () => [f.flag.facts(), f.custom.compile({ twice: [1] }).facts()]);

  // Data as values, as text and in handles.
  road('Rule.evaluate(value)', () => [f.flag.evaluate(x.user), f.whole.evaluate(x.user), f.whole.evaluate(x.wide)]);
  road('Rule.evaluate(text)', () => f.flag.evaluate(x.userText));
  road('Rule.evaluateStr', () => [f.whole.evaluateStr(x.user), f.flagText.evaluateStr(x.userText)]);
  road('Rule.evaluateMetered', () => [f.flag.evaluateMetered(x.user), f.flag.evaluateMetered(x.userText, 50)]);
  road('Rule.evaluateMetered over its budget', () => f.flag.evaluateMetered(x.user, 2));
  road('DataHandle.fromValue', () => { f.h = k.DataHandle.fromValue(x.user); return f.h.allocatedBytes; });
  road('new DataHandle(text)', () => { f.ht = new k.DataHandle(x.userText); return f.ht.allocatedBytes; });
  road('new DataHandle(bad text)', () => new k.DataHandle('{"a":'));
  road('DataHandle without new', () => k.DataHandle(x.userText));
  road('Rule.evaluateData', () => [f.flag.evaluateData(f.h), f.whole.evaluateData(f.ht)]);
  road('Rule.evaluateDataStr', () => [f.whole.evaluateDataStr(f.h), f.flag.evaluateDataStr(f.ht)]);
  road('session', () => { f.s = f.e.session(); f.ss = f.strict.session(); });
  road('Session.evaluate', () => [f.s.evaluate(f.flag, x.user), f.s.evaluate(f.whole, x.userText)]);
  road('Session.evaluateStr', () => f.s.evaluateStr(f.whole, x.user));
  road('Session.evaluateData', () => f.s.evaluateData(f.whole, f.h));
  road('Session.evaluateDataStr', () => f.s.evaluateDataStr(f.flag, f.ht));
  road('Session typed', () => {
    const age = f.e.compile({ var: 'age' }), half = f.e.compile({ '/': [{ var: 'age' }, 2] });
    return [f.s.evaluateInt(age, f.h), f.s.evaluateFloat(half, f.h), f.s.evaluateNumber(half, f.h),
      f.s.evaluateBool(f.flag, f.h), f.s.evaluateTruthy(age, f.h)];
  });
  road('Session typed, mistyped', () => f.s.evaluateInt(f.e.compile({ var: 'country' }), f.h));
  road('Session.evaluateMany', () => f.s.evaluateMany([f.flag, f.whole, f.cat, f.e.compile({ throw: 'x' })], f.h));
  road('Session.evaluateBatch', () => {
    for (let i = 0; i < x.handles.length; i++) {
      x.handles[i] = i % 7 === 3 ? k.DataHandle.fromValue({}) : k.DataHandle.fromValue({ n: i % 5 ? x.names[i % 5] : i });
    }
    return [f.ss.evaluateBatch(f.n, x.handles), f.ss.evaluateBatch(f.n, [x.handles[1], x.handles[3]])];
  });
  road('Session.reset, allocatedBytes', () => { f.s.reset(); return typeof f.s.allocatedBytes(); });

  // The engine's own evaluations, checks and descriptions.
  road('Engine.eval', () => [f.e.eval(x.flag, x.user), f.e.eval(x.flagText, x.userText)]);
  road('Engine.evalStr', () => f.e.evalStr({ var: 'nested' }, x.user));
  road('Engine.evalMetered', () => [f.e.evalMetered(x.flag, x.user, 100), f.e.evalMetered(x.flag, x.user, 1)]);
  road('Engine.truthy', () => [f.e.truthy([]), f.e.truthy('0'), f.e.truthy(x.user), f.e.truthy(x.wideBigInts[0])]);
  road('Engine.check', () => [f.e.check(x.flag), f.e.check({ nope: 1, 'if': [] }, 'strict'), f.e.check('{"x":'),
    f.templating.check({ a: { var: 'b' } }, 'template')]);
  road('Engine.check, bad mode', () => f.e.check(x.flag, 'sloppy'));
  road('Engine.operators', () => f.e.operators());
  road('Engine.customOperatorNames', () => f.custom.customOperatorNames());
  road('builtinOperatorNames', () => k.builtinOperatorNames());
  road('Engine.evaluateWithTrace', () => [f.e.evaluateWithTrace(x.flagText, x.userText),
    f.e.evaluateWithTrace('{"map":[[1,2],{"*":[{"var":""},2]}]}', 'null', 'engine'),
    f.e.evaluateWithTrace('{"throw":"oops"}', 'null')]);
  road('apply(value, value)', () => k.apply(x.flag, x.user));
  road('apply(text, text)', () => k.apply(x.flagText, x.userText));
  road('apply(value, rows)', () => k.apply({ var: '2999.name' }, x.rows));
  road('apply of a wide BigInt', () => [k.apply(x.wideBigInts[0], null), k.apply({ var: '' }, x.wideBigInts[1])]);

  // Custom operators: answers, failures, one that evaluates in turn.
  road('custom operator', () => f.custom.compile({ twice: [{ var: 'n' }] }).evaluate({ n: 21 }));
  road('custom operator throws', () => f.custom.compile({ boom: [] }).evaluate(null));
  road('custom operator answers no JSON', () => f.custom.compile({ notJson: [] }).evaluate(null));
  road('custom operator evaluates', () => f.custom.compile({ nested: [{ var: 'n' }] }).evaluate({ n: 'outer' }));

  // Failures of evaluations and refusals of arguments.
  road('evaluation fails', () => f.e.compile({ '/': [1, { var: 'z' }] }).evaluate({ z: 'x' }));
  road('variable not found', () => f.missing.evaluate({}));
  road('thrown', () => f.e.compile({ try: [{ throw: { type: 'mine' } }] }).evaluate(null));
  road('throw', () => f.e.compile({ throw: { var: 'e' } }).evaluate({ e: { type: 'mine', n: [1] } }));
  road('refused: undefined', () => f.whole.evaluate(undefined));
  road('refused: a function', () => f.whole.evaluate({ a: [() => 1] }));
  road('refused: NaN', () => f.whole.evaluate({ a: NaN }));
  road('refused: a symbol', () => f.s.evaluate(f.whole, [Symbol('s')]));
  road('refused: a module object', () => f.whole.evaluate({ x: [f.flag] }));
  road('refused: a module object with keys', () => k.DataHandle.fromValue({ x: withKey(f.e.compile(1)) }));
  road('refused: too deep', () => f.whole.evaluate(x.tooDeep));
  road('refused: a hole', () => f.whole.evaluate(x.holey));
  road('refused: wrong this', () => apply(k.Rule.prototype.evaluate, {}, [x.user]));
  road('refused: wrong class', () => f.s.evaluate(f.h, x.user));
  road('refused: not a list', () => f.s.evaluateBatch(f.whole, 'handles'));
  road('refused: a rule in the handles', () => f.s.evaluateBatch(f.whole, [f.h, f.whole]));
  road('refused: new Rule', () => new k.Rule());
  road('refused: bad budget', () => f.flag.evaluateMetered(x.user, -1));

  // Walks that grow the tape, cut the text into parts, nest and shape.
  road('rows', () => [f.whole.evaluate(x.rows).length, f.s.evaluateStr(f.whole, x.rows).length,
    k.DataHandle.fromValue(x.rows).allocatedBytes]);
  road('long texts', () => [f.whole.evaluateStr([x.long]).length, f.whole.evaluate(x.longs), f.whole.evaluate({ t: x.long }).t.length]);
  road('deep', () => f.whole.evaluate(x.deep));
  road('a getter that evaluates', () => [f.whole.evaluate(x.getterData), f.s.evaluate(f.whole, x.getterData),
    f.whole.evaluateData(k.DataHandle.fromValue(x.getterData))]);
  road('Proxies', () => [f.whole.evaluate(x.proxies.list), f.whole.evaluate(x.proxies.object), k.apply({ var: '' }, x.proxies.object)]);
  road('shapes again', () => [f.whole.evaluate(x.wide), f.whole.evaluate([x.wide, x.wide, { k0: 1 }]), f.flag.evaluate(x.user)]);
  road('a getter that throws', () => f.whole.evaluate({ a: 1, get b() { return userCode(() => { throw new Error('from a getter'); })(); } }));
  road('a batch inside a batch\'s list', () => {
    const outer = [f.h, f.ht, null];
    defineProperty(outer, 2, { get: userCode(() => moduleCall(() => { f.e.session().evaluateBatch(f.whole, [f.h, f.ht]); return f.h; })) });
    return f.s.evaluateBatch(f.whole, outer);
  });
  if (copy) {
    road('a copy\'s objects on our roads', () => {
      f.theirs = new copy.Engine().compile({ var: 'country' });
      f.theirHandle = copy.DataHandle.fromValue(x.user);
      return [f.s.evaluate(f.theirs, x.user), f.s.evaluateData(f.whole, f.theirHandle), f.theirs.evaluateData(f.h),
        f.s.evaluateMany([f.theirs, f.flag], f.theirHandle), f.s.evaluateBatch(f.theirs, [f.h, f.theirHandle])];
    });
    road('our objects on a copy\'s roads', () => {
      const theirs = new copy.Engine().session();
      return [theirs.evaluate(f.flag, x.user), theirs.evaluateData(f.whole, f.h), copy.apply({ var: 'x' }, { x: [f.h.allocatedBytes] })];
    });
    road('our handle as a copy\'s data', () => copy.apply({ var: 'x' }, { x: [f.h] }));
  }
  road('wide BigInts', () => [f.whole.evaluate(x.wideBigInts[0]), f.whole.evaluateStr(x.wideBigInts[1]),
    f.whole.evaluateMetered(x.wideBigInts[2]), f.s.evaluate(f.whole, x.wideBigInts[3]), f.e.eval({ var: '' }, x.wideBigInts[0]),
    f.whole.evaluateData(k.DataHandle.fromValue(x.wideBigInts[0])), f.whole.evaluate(x.wideBigInts)]);
  return list;
}

/** A collection of the garbage, in a Worker too. */
function collect() {
  if (typeof global.gc !== 'function') {
    require('node:v8').setFlagsFromString('--expose-gc');
    global.gc = require('node:vm').runInNewContext('gc');
  }
  global.gc();
}

// ---- results, described once nothing is replaced ----

function describe(v, k, seen = new Set()) {
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : v;
  if (typeof v === 'bigint') return `${v}n`;
  if (typeof v === 'undefined') return '(undefined)';
  if (v === null || typeof v !== 'object') return v;
  for (const cls of ['Engine', 'Rule', 'Session', 'DataHandle']) if (v instanceof k[cls]) return `(${cls})`;
  if (seen.has(v)) return '(cycle)';
  seen.add(v);
  const proto = getPrototypeOf(v);
  const protoName = proto === null ? 'null' : proto === Array.prototype ? 'Array' : proto === Object.prototype ? 'Object'
    : proto === Error.prototype ? 'Error' : proto === TypeError.prototype ? 'TypeError' : 'other';
  const members = ownKeys(v).filter((key) => key !== 'stack').map((key) => {
    const d = getOwnPropertyDescriptor(v, key);
    return [String(key), d.writable, d.enumerable, d.configurable, 'value' in d ? describe(d.value, k, seen) : '(accessor)'];
  });
  return [protoName, members];
}
function described(outcomes, k) {
  return outcomes.map(([name, out]) => [name, 'error' in out ? { error: describe(out.error, k) } : describe(out.value, k)]);
}

// ---- the wrappers ----

const TypedArrayPrototype = getPrototypeOf(Uint8Array.prototype);
const ArrayIteratorPrototype = getPrototypeOf([][Symbol.iterator]());
const holders = [
  ['Array.prototype', Array.prototype], ['Object.prototype', Object.prototype], ['Function.prototype', Function.prototype],
  ['%TypedArray%.prototype', TypedArrayPrototype], ['%ArrayIteratorPrototype%', ArrayIteratorPrototype],
  ['String.prototype', String.prototype], ['Map.prototype', Map.prototype], ['Set.prototype', Set.prototype],
  ['WeakMap.prototype', WeakMap.prototype], ['ArrayBuffer.prototype', ArrayBuffer.prototype], ['Object', Object],
  ['Array', Array], ['Reflect', Reflect], ['JSON', JSON], ['Number', Number], ['String', String], ['Math', Math],
  ['Symbol', Symbol],
];

// Calls counted by the wrapper's name, while module code runs and no user
// code does; while a promise settles (`settling`), those made with none
// but the module's own frames on the stack.
const counts = create(null);
let counted = 0;
let looking = false;
const framesOf = (e, frames) => frames;
const libDir = path.join(packageDir, 'lib') + path.sep, indexFile = path.join(packageDir, 'index.js');
function moduleOnStack() {
  const previous = Error.prepareStackTrace;
  Error.prepareStackTrace = framesOf;
  const holder = {};
  Error.captureStackTrace(holder, moduleOnStack);
  const frames = holder.stack;
  Error.prepareStackTrace = previous;
  // The first two frames are note's and the wrapper's.
  for (let i = 2; i < frames.length; i++) {
    const file = frames[i].getFileName();
    if (file && !file.startsWith(libDir) && file !== indexFile) return false;
  }
  return true;
}
function note(label) {
  if (state.inside) {
    counts[`${state.road}: ${label}`] = (counts[`${state.road}: ${label}`] | 0) + 1;
    counted++;
  } else if (state.settling && !looking) {
    looking = true;
    try {
      if (moduleOnStack()) {
        counts[`settling: ${label}`] = (counts[`settling: ${label}`] | 0) + 1;
        counted++;
      }
    } finally {
      looking = false;
    }
  }
}
function wrapper(label, original) {
  const w = function () {
    note(label);
    return new.target === undefined ? apply(original, this, arguments)
      : construct(original, arguments, new.target === w ? original : new.target);
  };
  return w;
}

/** Every configurable function and accessor of the holders, wrapped; answers the function that puts them back. */
function wrapAll() {
  const saved = [];
  for (const [name, holder] of holders) {
    for (const key of ownKeys(holder)) {
      const d = getOwnPropertyDescriptor(holder, key);
      if (!d.configurable) continue;
      const label = `${name}.${String(key)}`;
      let next;
      if ('value' in d) {
        if (typeof d.value !== 'function') continue;
        next = { ...d, value: wrapper(label, d.value) };
      } else {
        next = { ...d, get: d.get && wrapper(`${label} (get)`, d.get), set: d.set && wrapper(`${label} (set)`, d.set) };
      }
      saved.push([holder, key, d]);
      defineProperty(holder, key, next);
    }
  }
  return () => { for (const [holder, key, d] of saved) defineProperty(holder, key, d); };
}

// ---- accessors on prototypes ----

// What the accessors saw: each call, whether module code was running, and
// whether the object or the value involved was the module's (judged at
// once: a value kept here would stay alive).
const calls = create(null);
let callCount = 0;
// Data read through its prototype (a hole of an array read as an element
// is), as the native conversion reads it: the accessor is the caller's own.
const readThrough = new WeakSet();
function saw(kind, key, self, value) {
  const inside = state.inside && !readThrough.has(self);
  calls[callCount++] = { kind, key: inside && state.road ? `${key} (${state.road})` : key, inside,
    value: moduleish(value), self: moduleish(self) };
}
/**
 * Pass-through accessors: for `indices` of Array.prototype and of
 * Object.prototype, and for `names` of Object.prototype; a read answers
 * undefined, a write defines what it writes. `drop`: a write stores nothing.
 */
function putAccessors(indices, names, drop = false) {
  const put = (holder, key) => defineProperty(holder, key, {
    configurable: true,
    get() { saw('get', key, this, undefined); return undefined; },
    set(v) {
      saw('set', key, this, v);
      if (!drop) defineProperty(this, key, { value: v, writable: true, enumerable: true, configurable: true });
    },
  });
  const keys = [];
  for (let i = 0; i < indices; i++) keys.push([Array.prototype, String(i)], [Object.prototype, String(i)]);
  for (const name of names) keys.push([Object.prototype, name]);
  for (const [holder, key] of keys) put(holder, key);
  return () => { for (const [holder, key] of keys) delete holder[key]; };
}
// Values that are the module's own, not the caller's: the marks' map and
// functions, the hidden functions and their table, the shared buffers, the
// realm and the peers' functions.
function moduleish(v, depth = 0) {
  if (typeof v === 'function') return /^(bound get|bound set|call|keyless|isArrayObject|adopt)$/.test(v.name);
  if (v === null || typeof v !== 'object' || depth > 2) return false;
  if (v instanceof WeakMap || ArrayBuffer.isView(v)) return true;
  if (getOwnPropertyDescriptor(v, 'shape') && getOwnPropertyDescriptor(v, 'call')) return true;
  try {
    return ownKeys(v).some((key) => {
      const d = getOwnPropertyDescriptor(v, key);
      return d && 'value' in d && moduleish(d.value, depth + 1);
    });
  } catch {
    return false;
  }
}
function accessorReport() {
  const reached = [];
  for (let i = 0; i < callCount; i++) {
    const c = calls[i];
    if (c.inside || c.value || c.self) {
      reached.push(`${c.kind} ${c.key}${c.inside ? ' inside' : ''}${c.value ? ' (a value of the module)' : ''}` +
        `${c.self ? ' (on an object of the module)' : ''}`);
    }
  }
  return { calls: callCount, reached: [...new Set(reached)] };
}

// Names of the module's objects: every key of what the native side hands
// its script, from a copy loaded with a script of this file's.
function namesOfScriptObjects() {
  const copy = require(copyOfModule());
  const names = new Set();
  const walk = (o, depth) => {
    if (o === null || (typeof o !== 'object' && typeof o !== 'function') || depth > 3 || ArrayBuffer.isView(o)) return;
    for (const key of Object.keys(o)) {
      if (!/^\d+$/.test(key)) names.add(key);
      walk(o[key], depth + 1);
    }
  };
  copy.installScripts((classes, natives, realm) => {
    walk({ classes: { module: 1, Rule: 1, Session: 1, DataHandle: 1, Engine: 1 }, natives, realm }, 0);
    return { helpers: {}, methods: null };
  });
  return [...names];
}

// ---- the scenarios ----

const scenarios = {
  // The names the accessors scenario puts setters for.
  names() {
    return namesOfScriptObjects();
  },

  // Every road, with every configurable function and accessor of the
  // realm's builtins wrapped, after the load: no wrapper runs in a window,
  // and every answer is the one without wrappers, and after them.
  async wrapped() {
    const k = require('keldra');
    const copy = require(copyOfModule());
    copy.installScripts(require(scripts));
    const run = () => {
      const x = inputs();
      const list = roads(k, x, copy);
      return list.map(([name, fn]) => {
        state.road = name;
        return [name, within(fn)];
      });
    };
    const before = described(run(), k);
    const asyncBefore = await evaluateAsync(k);
    const restore = wrapAll();
    let during, asyncDuring;
    try {
      during = run();
      asyncDuring = await evaluateAsync(k);
    } finally {
      restore();
    }
    const after = described(run(), k);
    const differ = (a, b) => a.filter(([name, d], i) => JSON.stringify(d) !== JSON.stringify(b[i][1])).map(([name]) => name);
    return {
      counts: { ...counts },
      counted,
      roads: before.length,
      differ: differ(described(during, k), before),
      differAfter: differ(after, before),
      async: JSON.stringify(asyncDuring) === JSON.stringify(asyncBefore) ? 'same' : [asyncBefore, asyncDuring],
    };
  },

  // Every road with pass-through accessors on Array.prototype's and
  // Object.prototype's indices and Object.prototype's names present at the
  // load, during `new Engine(…, customOperators)` and while a second copy
  // and another build load: nothing of the module reaches them.
  accessors(names) {
    windowedLoads();
    const remove = putAccessors(64, names);
    let report;
    try {
      const k = require('keldra');
      const x = inputs();
      const outcomes = roads(k, x).map(([name, fn]) => {
        state.road = name;
        return [name, within(fn)];
      });
      state.road = '';
      // A second copy of this build, and another build, loaded now.
      const copy = require(copyOfModule());
      copy.installScripts(require(scripts));
      const foreign = fs.existsSync(otherBuild) ? require(otherBuild) : null;
      if (foreign && typeof foreign.installScripts === 'function') foreign.installScripts(require(scripts));
      const operators = { one: userCode(() => '1') };
      const ours = within(() => new k.Engine(null, operators)).value;
      collect();
      const rule = within(() => ours.compile({ var: 'x' })).value;
      const keyed = withKey(within(() => ours.compile({ var: 'x' })).value);
      const theirs = withKey(within(() => new copy.Engine().compile(1)).value);
      const cross = [
        ['a copy\'s session runs our rule', () => new copy.Engine().session().evaluate(rule, { x: 1 })],
        ['a copy refuses our rule with keys as data', () => copy.apply({ var: 'x' }, { x: keyed })],
        ['a copy reads data as data', () => copy.apply({ var: 'x' }, { x: { a: [1] } })],
        ['a copy refuses data as a rule', () => new copy.Engine().session().evaluate({ x: 1 }, {})],
        ['we refuse the copy\'s rule as data', () => k.apply({ var: 'x' }, { x: theirs })],
        ['the custom operator after a collection', () => ours.compile({ one: [] }).evaluate(null)],
        ['another build refuses our rule', () => foreign && new foreign.Engine().session().evaluate(rule, {})],
        ['another build refuses our rule with keys as data', () => foreign && foreign.apply({ var: 'x' }, { x: keyed })],
      ].map(([name, fn]) => [name, within(fn)]);
      report = { outcomes, cross, k };
    } finally {
      remove();
    }
    return { outcomes: described(report.outcomes, report.k), cross: described(report.cross, report.k), ...accessorReport() };
  },

  // The same roads without anything replaced, for the accessors' answers.
  plain() {
    const k = require('keldra');
    return { outcomes: described(roads(k, inputs()).map(([name, fn]) => [name, within(fn)]), k) };
  },

  // The records, one by one, each with the next ordinary call.

  // A replaced array iterator that runs a batch of its own, and a `next`
  // that yields values, while batches and long walks run.
  iterator() {
    const k = require('keldra');
    const e = new k.Engine(), rule = e.compile({ var: 'x' }), s1 = e.session(), s2 = e.session();
    const whole = e.compile({ var: '' });
    const hs = ['a', 'bb', 'ccc'].map((x) => k.DataHandle.fromValue({ x }));
    const inner = [k.DataHandle.fromValue({ x: 'zzzzzzzzzz' })];
    const long = { t: 'x'.repeat(70000), u: 'y'.repeat(40000) };
    const AP = Array.prototype, it = AP[Symbol.iterator], next = ArrayIteratorPrototype.next;
    let busy = false, runs = 0;
    const out = {};
    AP[Symbol.iterator] = function () {
      runs++;
      if (!busy) { busy = true; try { s2.evaluateBatch(rule, inner); } finally { busy = false; } }
      return apply(it, this, []);
    };
    try {
      out.batch = s1.evaluateBatch(rule, hs).map((r) => r.value);
    } finally {
      AP[Symbol.iterator] = it;
    }
    ArrayIteratorPrototype.next = function () {
      runs++;
      return { value: 'extra', done: runs % 3 === 0 };
    };
    try {
      out.yielding = [s1.evaluateBatch(rule, hs).map((r) => r.value), whole.evaluate(long).t.length];
    } finally {
      ArrayIteratorPrototype.next = next;
    }
    out.next = [s1.evaluateBatch(rule, hs).map((r) => r.value), whole.evaluate({ a: 'good', b: [1] }),
      whole.evaluate(long).u.length];
    return { ...out, runs };
  },

  // %TypedArray%.prototype.length made to report more room than a tape
  // has, before any walk has grown one: every walk that grows a tape.
  length() {
    const k = require('keldra');
    const e = new k.Engine();
    const length = getOwnPropertyDescriptor(TypedArrayPrototype, 'length');
    let reads = 0;
    defineProperty(TypedArrayPrototype, 'length', {
      configurable: true,
      get() { reads++; const n = apply(length.get, this, []); return n >= 64 ? n * 4 : n; },
    });
    const cases = [
      [{ var: 'a.1999' }, { a: Array.from({ length: 2000 }, (_, i) => i) }],
      [{ var: '1999.b' }, Array.from({ length: 2000 }, (_, i) => ({ a: i, b: `b${i}` }))],
      [{ var: '1499.a' }, Array.from({ length: 1500 }, (_, i) => ({ a: i, b: undefined, c: undefined, d: undefined }))],
      [{ var: 'o.k299' }, { o: Object.fromEntries(Array.from({ length: 300 }, (_, i) => [`k${i}`, [i]])) }],
    ];
    const out = {};
    try {
      out.during = cases.map(([r, d]) => { try { return e.compile(r).evaluate(d); } catch (err) { return err.message; } });
    } finally {
      defineProperty(TypedArrayPrototype, 'length', length);
    }
    out.after = cases.map(([r, d]) => e.compile(r).evaluate(d));
    return { ...out, reads };
  },

  // Pass-through setters on Array.prototype[0..11] while the module loads:
  // the hidden functions' table is none of theirs to see.
  loadSetters() {
    windowedLoads();
    const remove = putAccessors(12, []);
    let value;
    try {
      const k = require('keldra');
      value = new k.Engine().compile({ var: 'a' }).evaluate({ a: [1, 2] });
    } finally {
      remove();
    }
    return { value, ...accessorReport() };
  },

  // Setters on Array.prototype[0..2] while a second copy loads, which keep
  // what they are given (`keep`) or store nothing: the copies still share
  // the marks, which the setters never see.
  peers(mode) {
    const k = require('keldra');
    const e = new k.Engine();
    const rule = e.compile({ var: 'x' });
    const file = copyOfModule();
    const dlopen = process.dlopen;
    process.dlopen = function () {
      const remove = putAccessors(3, [], mode === 'drop');
      try {
        return apply(dlopen, this, arguments);
      } finally {
        remove();
      }
    };
    let copy;
    try {
      copy = require(file);
    } finally {
      process.dlopen = dlopen;
    }
    copy.installScripts(require(scripts));
    const attempt = (fn) => { try { return { value: fn() }; } catch (err) { return { code: err.code, message: err.message }; } };
    const theirs = new copy.Engine().compile({ var: 'x' });
    return {
      ...accessorReport(),
      ownKeys: attempt(() => copy.apply({ var: 'x' }, { x: Object.assign(rule, { x: 5 }) })),
      dataAsRule: attempt(() => new copy.Engine().session().evaluate({ x: 1 }, {})),
      theirsAsData: attempt(() => k.apply({ var: 'x' }, { x: Object.assign(theirs, { x: 5 }) })),
      next: [new copy.Engine().session().evaluate(rule, { x: 1 }), k.apply({ var: 'x' }, { x: 2 })],
    };
  },

  // A setter on Array.prototype[0] that stores nothing while an engine
  // takes its custom operators: after a collection, they still run.
  customOperators() {
    const k = require('keldra');
    const remove = putAccessors(1, [], true);
    let e;
    try {
      e = engineOfOperators(k);
    } finally {
      remove();
    }
    collect();
    const rule = e.compile({ cat: [{ first: [] }, { second: [] }] });
    const results = [];
    for (let i = 0; i < 3; i++) {
      results.push(rule.evaluate(null));
      collect();
    }
    return { results, next: new k.Engine(null, { third: () => '3' }).compile({ third: [] }).evaluate(null), ...accessorReport() };
  },

  // Setters on Object.prototype for every field of the module's errors,
  // put after the load: every error has its fields, and no setter runs.
  errorFields() {
    const k = require('keldra');
    const e = new k.Engine({ config: { missing_var: 'error' } }, { boom: () => { throw new Error('boom'); } });
    const fields = ['code', 'name', 'errorType', 'operator', 'nodeIds', 'path', 'budget', 'spent', 'diagnostics'];
    const failures = {
      evaluation: () => e.compile({ '+': [1, { var: 'none' }] }).evaluate({}),
      budget: () => e.compile({ map: [[1, 2, 3], { var: '' }] }).evaluateMetered(null, 2),
      compileChecked: () => e.compileChecked({ nope: 1 }),
      refusal: () => e.compile({ var: '' }).evaluate(undefined),
      customOperator: () => e.compile({ boom: [] }).evaluate(null),
      parse: () => e.compile('{'),
      argument: () => e.evaluateWithTrace(1, 'null'),
    };
    const shape = (err) => err === null ? 'no error' : ownKeys(err).filter((key) => key !== 'stack').map((key) => {
      const d = getOwnPropertyDescriptor(err, key);
      return [key, d.writable, d.enumerable, d.configurable];
    });
    const caught = (fn) => { try { fn(); return null; } catch (err) { return err; } };
    const before = Object.fromEntries(Object.entries(failures).map(([name, fn]) => [name, shape(caught(fn))]));
    const remove = putAccessors(0, fields, true);
    let during;
    try {
      during = Object.fromEntries(Object.entries(failures).map(([name, fn]) => [name, within(fn).error ?? null]));
    } finally {
      remove();
    }
    const errors = Object.fromEntries(Object.entries(during).map(([name, err]) => [name, {
      shape: shape(err), same: JSON.stringify(shape(err)) === JSON.stringify(before[name]),
      errorType: err?.errorType, code: err?.code, name: err?.name,
    }]));
    return { errors, next: e.compile({ var: 'a' }).evaluate({ a: 1 }), ...accessorReport() };
  },
};

// An engine of two custom operators, made in a frame of its own: once it
// has returned, nothing but the engine holds the functions.
function engineOfOperators(k) {
  return new k.Engine(null, { first: () => '"first ran"', second: () => '"second ran"' });
}

// evaluateStrAsync, resolved and rejected, settled with `settling` on.
async function evaluateAsync(k) {
  const e = new k.Engine({ config: { missing_var: 'error' } });
  const answers = [];
  for (const [rule, data] of [[{ var: 'a' }, '{"a":[1,"é"]}'], [{ var: 'none' }, '{}'], [{ throw: 'x' }, 'null']]) {
    const made = within(() => e.compile(rule).evaluateStrAsync(data));
    if ('error' in made) {
      answers.push({ error: describe(made.error, k) });
      continue;
    }
    state.settling = true;
    let settled;
    try {
      settled = { value: await made.value };
    } catch (error) {
      settled = { error };
    }
    state.settling = false;
    answers.push('error' in settled ? { error: describe(settled.error, k) } : settled);
  }
  return answers;
}

async function main() {
  const [name, argument] = isMainThread ? [process.argv[2], process.argv[3]] : [workerData.name, workerData.argument];
  const report = await scenarios[name](argument === undefined ? undefined : JSON.parse(argument));
  const text = JSON.stringify(report, (key, v) => (typeof v === 'bigint' ? `${v}n` : v));
  if (isMainThread) process.stdout.write(`${text}\n`);
  else parentPort.postMessage(text);
}

main();
