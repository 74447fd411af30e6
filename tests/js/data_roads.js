'use strict';
// Random nested values driven through every road that takes data as a
// JavaScript value, compared with the native conversion of the same value
// (Engine.eval, evalStr and evalMetered); and random rules given to apply
// and to the Engine's compile methods as values (and to apply as JSON
// text), compared with Engine.eval and Engine.check of the same. Run by data_roads.test.js
// in processes of their own, so that a crash fails the test instead of
// ending the runner:
//
//   node tests/js/data_roads.js SEED VALUES
//
// prints one line of JSON, {"values": n, "calls": n} when every road agreed,
// else {"failure": {...}} naming the seed, the value and the road (and
// exits 1). The same seed makes the same values.
const assert = require('node:assert');
const util = require('node:util');
const { apply, DataHandle, Engine } = require('keldra');

// ---- a seeded generator of values ----

function randoms(seed) {
  let a = seed >>> 0;
  const next = () => {  // mulberry32
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const below = (n) => Math.floor(next() * n);
  return { next, below, chance: (p) => next() < p, pick: (list) => list[below(list.length)] };
}

// Keys from a small pool, so that key lists recur and objects of different
// keys but the same count and key lengths meet at every depth.
const KEYS = ['a', 'b', 'x', 'k', 'ab', 'cd', 'ef', 'id', 'abc', 'qty', 'tag', 'name', 'tags', 'price', 'abcdefghi',
  'country', 'category', '', '0', '9', '10', '__proto__', 'constructor', 'é', 'ü-k', '😀', 'key with space',
  'k'.repeat(40), 'x'.repeat(600)];
// Keys that read as the same text (U+FFFD) once converted.
const COLLIDING = ['\ud800', '\udc00'];
const NUMBERS = [0, -0, 1, -1, 0.5, -0.5, 7, 42, 4294967295, 4294967296, -2147483648, -2147483649, 2 ** 31,
  2 ** 53, 2 ** 53 - 1, -(2 ** 53 - 1), 2 ** 53 + 2, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, 123456.789,
  0.1, 4294967295.5, -2147483648.5];
const BIGINTS = [0n, 1n, -1n, 10n, 2n ** 53n, 2n ** 63n - 1n, 2n ** 63n, -(2n ** 63n), -(2n ** 63n) - 1n,
  2n ** 64n - 1n, 2n ** 64n, 10n ** 30n, -(10n ** 30n)];
const STRINGS = ['', 'plain', 'DE', 'gold', 'é ü ß', '😀', 'a😀b', 'nul\u0000x', 'tab\t"q"\\\n', '</script>',
  'x'.repeat(70) + 'é', 'y'.repeat(300)];

// Whether JSON text carries a number exactly: the conversion makes an
// integer of it exactly when the text's reader does.
const exactNumber = (n) => !Number.isInteger(n) || (n >= 0 && n <= 4294967295) || (n >= -2147483648 && n < 0) ||
  Object.is(n, -0);

// A generator of values with `r`; `inner` is a rule evaluated by getters
// that evaluate again while the value around them is being converted.
function generator(r, inner) {
  // Key lists that recur: of every size up to past the most a list of
  // remembered keys may have, and some of one count and key lengths.
  const list = (n) => {
    const keys = new Set();
    while (keys.size < n) keys.add(keys.size < KEYS.length && r.chance(0.8) ? r.pick(KEYS) : `k${r.below(200)}`);
    return [...keys];
  };
  const shapes = [['a', 'b'], ['abc', 'x', 'abcdefghi'], ['ab', 'cd'], ['ef', 'cd'], ['a', 'x'], ['b', 'x']];
  for (let i = 0; i < 14; i++) shapes.push(list(1 + r.below(8)));
  for (const n of [20, 31, 32, 33, 40, 100]) shapes.push(list(n));

  let budget = 0;
  // Whether the value may hold what JSON text does not carry exactly (then
  // `exact` tells whether it does), and a chance `p` of such a thing.
  let plain = false;
  let exact = true;
  const odd = (p) => {
    if (plain || !r.chance(p)) return false;
    exact = false;
    return true;
  };

  function string() {
    if (r.chance(0.6)) return r.pick(STRINGS);
    if (odd(0.05)) return r.pick(['\ud800', 'a\udc00b', '\udc00x\ud800']);
    const chars = [...'abcxyz019 _-é€😀"\\'];
    let s = '';
    const n = r.below(r.chance(0.1) ? 200 : 12);
    for (let i = 0; i < n; i++) s += r.pick(chars);
    return s;
  }

  function scalar() {
    const k = r.below(100);
    if (k < 30) {
      const n = r.chance(0.5) ? r.pick(NUMBERS) : r.chance(0.5) ? r.below(2000) - 1000 : (r.next() - 0.5) * 1e6;
      if (exactNumber(n)) return n;
      if (plain) return r.below(2000) - 1000;
      exact = false;
      return n;
    }
    if (k < 60) return string();
    if (k < 70) return r.chance(0.5);
    if (k < 78 || plain) return null;
    exact = false;
    if (k < 84) return r.pick(BIGINTS);
    if (k < 86) return r.pick([NaN, Infinity, -Infinity]);
    if (k < 87) return Symbol('s');
    if (k < 88) return () => 1;
    return r.pick(NUMBERS);
  }

  // A value at `depth` (0 is the root): a container at the root.
  function value(depth) {
    budget--;
    if (depth > 0 && (depth >= 5 || budget <= 0 || r.chance(0.55))) return scalar();
    const k = r.below(100);
    if (k < 45) return object(depth, r.chance(0.75) ? r.pick(shapes) : list(r.below(r.chance(0.1) ? 101 : 8)));
    if (k < 60) {
      // An array of objects of one key list.
      const keys = r.pick(shapes);
      return array(depth, 1 + r.below(20), () => object(depth + 1, keys));
    }
    if (k < 85) return array(depth, r.below(r.chance(0.1) ? 60 : 6), () => value(depth + 1));
    return special(depth);
  }

  // Members are defined as JSON.parse makes them ("__proto__" too).
  const put = (o, key, v) => Object.defineProperty(o, key, { value: v, writable: true, enumerable: true, configurable: true });
  function object(depth, keys) {
    const o = {};
    for (const key of keys) {
      budget--;
      if (odd(0.06)) {
        put(o, key, undefined);  // left out, as JSON.stringify leaves it out
      } else if (r.chance(0.04)) {
        const v = value(depth + 1);
        Object.defineProperty(o, key, { get: () => v, enumerable: true, configurable: true });
      } else {
        put(o, key, value(depth + 1));
      }
    }
    if (odd(0.02)) {
      put(o, r.pick(COLLIDING), 1);
      put(o, r.pick(COLLIDING), 2);
    }
    return o;
  }

  function array(depth, n, item) {
    const a = [];
    for (let i = 0; i < n; i++) a.push(item());
    if (n > 0 && odd(0.02)) a[r.below(n)] = undefined;
    if (odd(0.02)) a.length += 1 + r.below(3);  // holes at the end
    return a;
  }

  function special(depth) {
    const k = r.below(9);
    if (k === 0) return new Proxy(object(depth, r.pick(shapes)), {});
    if (k === 1) {
      return new Proxy(array(depth, r.below(5), () => value(depth + 1)), { get: (t, p, rc) => Reflect.get(t, p, rc) });
    }
    if (k === 2) {
      const bare = Object.create(null);
      for (const key of r.pick(shapes)) put(bare, key, value(depth + 1));
      return bare;
    }
    if (k === 3) {
      class Point { constructor() { this.x = 1; this.abc = 'p'; } get norm() { return 5; } }
      return new Point();
    }
    if (k === 4) return r.pick([new Map([[1, 2]]), new Uint8Array([7, 8]), {}, []]);
    if (k === 5 && odd(1)) return new Date(0);
    if (k === 6 && inner && odd(1)) {
      // A getter that evaluates data of its own while the value around it
      // is still being read; the same keys as the value around it.
      const keys = r.pick(shapes);
      const data = object(depth + 1, keys);
      return Object.defineProperty(object(depth, keys), keys[0], {
        get: () => inner.evaluate(data), enumerable: true, configurable: true,
      });
    }
    if (k === 7 && odd(1)) {
      const sparse = [1, , 3];  // eslint-disable-line no-sparse-arrays
      return sparse;
    }
    return object(depth, list(r.below(4)));
  }

  // Rules: operator applications over paths of the data's keys, literals,
  // and now and then what a rule value may hold that JSON text does not
  // (refused values, a getter, a Proxy, colliding keys, an object of this
  // module).
  const OPERATORS = ['==', '!=', '===', '<', '>=', 'and', 'or', '!', '!!', 'if', '+', '-', '*', '/', '%', 'cat', 'in',
    'max', 'min', 'missing', 'merge', 'some', 'all', 'map', 'filter', 'reduce', 'length', 'substr', 'keys', 'var', 'val',
    'nope'];
  const path = () => (r.chance(0.15) ? '' : Array.from({ length: 1 + r.below(3) },
    () => (r.chance(0.2) ? String(r.below(3)) : r.pick(KEYS.slice(0, 20)))).join('.'));
  function rule(depth) {
    if (depth >= 5 || r.chance(0.35)) {
      if (r.chance(0.5)) return { var: r.chance(0.2) ? [path(), scalar()] : path() };
      return r.chance(0.1) ? [scalar(), scalar()] : scalar();
    }
    if (odd(0.03)) {
      const o = { [r.pick(OPERATORS)]: [rule(depth + 1)] };
      const p = path();
      return r.pick([new Proxy(o, {}), { a: rule(depth + 1), b: 1 }, { [r.pick(COLLIDING)]: 1, [r.pick(COLLIDING)]: 2 },
        Object.defineProperty({}, 'var', { get: () => p, enumerable: true }), [rule(depth + 1), , 1]]);
    }
    const op = r.pick(OPERATORS);
    const args = Array.from({ length: op === '!' ? 1 : r.below(4) }, () => rule(depth + 1));
    return { [op]: args.length === 1 && r.chance(0.3) ? args[0] : args };
  }

  const next = () => {
    budget = 1 + r.below(r.chance(0.1) ? 3000 : 300);
    plain = r.chance(0.3);
    exact = true;
    const v = value(0);
    return { value: v, exact };
  };
  next.rule = () => {
    budget = 40;
    plain = r.chance(0.5);
    exact = true;
    const v = rule(0);
    return { value: v, exact };
  };
  return next;
}

// ---- the roads and the comparisons ----

// A value as deepStrictEqual would miss it: -0, BigInts, key order,
// prototypes and property attributes.
function describe(v) {
  if (typeof v === 'number') return Object.is(v, -0) ? '-0' : v;
  if (typeof v === 'bigint') return `${v}n`;
  if (v === null || typeof v !== 'object') return v;
  return [Object.getPrototypeOf(v) === (Array.isArray(v) ? Array.prototype : Object.prototype),
    Reflect.ownKeys(v).map((key) => {
      const d = Object.getOwnPropertyDescriptor(v, key);
      return [key, d.writable, d.enumerable, d.configurable, key === 'length' ? d.value : describe(d.value)];
    })];
}

function outcome(f) {
  try {
    return { value: f() };
  } catch (e) {
    // A CompileError by its diagnostics, which its message lists.
    if (e.name === 'CompileError') return { error: { name: e.name, diagnostics: e.diagnostics } };
    return { error: { name: e.name, code: e.code, message: e.message, errorType: e.errorType } };
  }
}

// JSON text with every object's keys in byte order (of their UTF-8), the
// other tokens as they are: how a result read from text compares with one
// converted from a value.
function keysInByteOrder(text) {
  let at = 0;
  const token = () => {
    const from = at;
    if (text[at] === '"') {
      for (at++; text[at] !== '"'; at++) if (text[at] === '\\') at++;
      at++;
    } else {
      while (at < text.length && !',]}:'.includes(text[at])) at++;
    }
    return text.slice(from, at);
  };
  const value = () => {
    if (text[at] === '[') {
      at++;
      const items = [];
      while (text[at] !== ']') {
        items.push(value());
        if (text[at] === ',') at++;
      }
      at++;
      return `[${items.join(',')}]`;
    }
    if (text[at] === '{') {
      at++;
      const members = [];
      while (text[at] !== '}') {
        const key = token();
        at++;  // :
        members.push([Buffer.from(JSON.parse(key)), key, value()]);
        if (text[at] === ',') at++;
      }
      at++;
      members.sort((p, q) => Buffer.compare(p[0], q[0]));
      return `{${members.map(([, k, v]) => `${k}:${v}`).join(',')}}`;
    }
    return token();
  };
  return value();
}

// The Engine's compile methods given a rule value, then run over data as
// JSON text (read alike on both sides, so that only the rule's conversion
// differs), each with what the native conversion of the rule gives:
// Engine.eval on an engine of the templating the method compiles with, and
// for compileChecked Engine.check first, whose errors it throws as a
// CompileError's diagnostics.
const COMPILES = [
  ['Engine.compile', (e, rule, d) => e.plain.compile(rule).evaluate(d), (e, rule, d) => e.plain.eval(rule, d)],
  ['Engine.compileStrict', (e, rule, d) => e.templated.compileStrict(rule).evaluate(d), (e, rule, d) => e.plain.eval(rule, d)],
  ['Engine.compileTemplate', (e, rule, d) => e.plain.compileTemplate(rule).evaluate(d),
    (e, rule, d) => e.templated.eval(rule, d)],
  ['Engine.compileChecked', (e, rule, d) => e.templated.compileChecked(rule).evaluate(d), (e, rule, d) => {
    const found = e.templated.check(rule);
    if (found.some((x) => x.severity === 'error')) throw Object.assign(new Error('checked'), { name: 'CompileError', diagnostics: found });
    return e.templated.eval(rule, d);
  }],
];

function run(seed, count) {
  const r = randoms(seed);
  const engine = new Engine();
  const engines = { plain: engine, templated: new Engine({ templating: true }) };
  const session = engine.session();
  const whole = engine.compile({ var: '' });
  const inner = engine.compile({ var: '' });
  const next = generator(r, inner);
  // Each road with the native conversion it must agree with.
  const roads = [
    ['Rule.evaluate', (d) => describe(whole.evaluate(d)), (d) => describe(engine.eval({ var: '' }, d))],
    ['apply', (d) => describe(apply({ var: '' }, d)), (d) => describe(engine.eval({ var: '' }, d))],
    ['Rule.evaluateStr', (d) => whole.evaluateStr(d), (d) => engine.evalStr({ var: '' }, d)],
    ['Rule.evaluateMetered', (d) => describe(whole.evaluateMetered(d)), (d) => describe(engine.evalMetered({ var: '' }, d))],
    ['Session.evaluate', (d) => describe(session.evaluate(whole, d)), (d) => describe(engine.eval({ var: '' }, d))],
    ['Session.evaluateStr', (d) => session.evaluateStr(whole, d), (d) => engine.evalStr({ var: '' }, d)],
    ['DataHandle.fromValue, evaluateData', (d) => describe(whole.evaluateData(DataHandle.fromValue(d))),
      (d) => describe(engine.eval({ var: '' }, d))],
    ['DataHandle.fromValue, evaluateDataStr', (d) => whole.evaluateDataStr(DataHandle.fromValue(d)),
      (d) => engine.evalStr({ var: '' }, d)],
  ];
  const pending = [];
  let calls = 0;
  const fail = (at, road, got, expected, d) => {
    const failure = { seed, value: at, road, got, expected, data: util.inspect(d, { depth: 6, breakLength: 200 }).slice(0, 4000) };
    process.stdout.write(`${JSON.stringify({ failure }, (k, v) => (typeof v === 'bigint' ? `${v}n` : v))}\n`);
    process.exit(1);
  };
  const check = (at, road, got, expected, d) => {
    calls++;
    try {
      assert.deepStrictEqual(got, expected);
    } catch {
      fail(at, road, got, expected, d);
    }
  };
  // Values in groups, each group driven three times, so that values recur
  // between others of the same and of other keys.
  const GROUP = 16;
  for (let first = 0; first < count; first += GROUP) {
    const group = [];
    for (let i = first; i < Math.min(count, first + GROUP); i++) group.push({ at: i, ...next() });
    for (let round = 0; round < 3; round++) {
      for (const { at, value: d, exact } of group) {
        for (const [road, way, native] of roads) check(at, road, outcome(() => way(d)), outcome(() => native(d)), d);
        if (!exact || round > 0) continue;
        // JSON text carries this value exactly: its text gives the same.
        const json = JSON.stringify(d);
        const expected = outcome(() => whole.evaluateStr(d));
        check(at, 'Rule.evaluateStr(JSON text)', outcome(() => keysInByteOrder(whole.evaluateStr(json))), expected, d);
        check(at, 'Rule.evaluate(JSON text)', outcome(() => describe(whole.evaluate(json))),
          outcome(() => describe(whole.evaluate(d))), d);
        pending.push(whole.evaluateStrAsync(json).then((t) => ({ value: keysInByteOrder(t) }),
          (e) => ({ error: { name: e.name, code: e.code, message: e.message, errorType: e.errorType } }))
          .then((got) => check(at, 'Rule.evaluateStrAsync(JSON text)', got, expected, d)));
      }
      // A rule given as a value to apply, which walks it, against the native
      // conversion of it (Engine.eval): the same result or the same error;
      // and as its JSON text, where that carries it exactly.
      for (const { at, value: d, exact } of group) {
        const { value: rule, exact: exactRule } = next.rule();
        const expected = outcome(() => describe(engine.eval(rule, d)));
        check(at, 'apply(rule value)', outcome(() => describe(apply(rule, d))), expected, { rule, data: d });
        if (exactRule && exact && typeof rule !== 'string') {  // a string is the rule's text already
          check(at, 'apply(rule text)', outcome(() => describe(apply(JSON.stringify(rule), d))), expected, { rule, data: d });
        }
        const text = outcome(() => whole.evaluateStr(d)).value ?? 'null';
        for (const [name, compiled, native] of COMPILES) {
          check(at, `${name}(rule value)`, outcome(() => describe(compiled(engines, rule, text))),
            outcome(() => describe(native(engines, rule, text))), { rule, data: text });
        }
      }
    }
  }
  // Calls into the module from getters and traps, on a generator of its own.
  reentry(r, generator(r, null), Math.max(1, Math.round(count / 250)), check);
  return Promise.all(pending).then(() => ({ values: count, calls }));
}

// ---- calls into the module from inside a conversion ----

// A place in `v` for an action: a plain object or array in it (the root
// first), or null when there is none.
function placeIn(r, v) {
  const plain = (c) => c !== null && typeof c === 'object' && !util.types.isProxy(c) &&
    (Array.isArray(c) || Object.getPrototypeOf(c) === Object.prototype);
  const found = [];
  const visit = (c, depth) => {
    if (!plain(c) || found.length > 40) return;
    found.push(c);
    if (depth < 4) for (const k of Object.keys(c)) visit(Object.getOwnPropertyDescriptor(c, k).value, depth + 1);
  };
  visit(v, 0);
  return found.length === 0 ? null : r.pick(found);
}

// `v` with `action` run by a getter or a Proxy trap somewhere in it, when
// that place is read.
function withAction(r, v, action) {
  const c = placeIn(r, v);
  if (c === null) return [v, { get g() { action(); return 1; } }];
  const keys = Object.keys(c);
  const key = keys.length > 0 && r.chance(0.7) ? r.pick(keys) : Array.isArray(c) ? String(c.length) : 'zz';
  const held = Object.getOwnPropertyDescriptor(c, key);
  const inner = held && 'value' in held ? held.value : r.pick([1, 'in', null, { q: [2] }]);
  if (r.chance(0.5)) {
    Object.defineProperty(c, key, { get() { action(); return inner; }, enumerable: true, configurable: true });
    return v;
  }
  // The container itself behind a Proxy whose trap runs the action, put
  // back where it was (found again by a second visit).
  Object.defineProperty(c, key, { value: inner, enumerable: true, writable: true, configurable: true });
  const trapped = new Proxy(c, { get(t, p, rc) { if (p === key) action(); return Reflect.get(t, p, rc); } });
  if (c === v) return trapped;
  const visit = (o, depth) => {
    if (o === null || typeof o !== 'object' || util.types.isProxy(o) || depth > 4) return false;
    for (const k of Object.keys(o)) {
      const d = Object.getOwnPropertyDescriptor(o, k);
      if (d.value === c) {
        Object.defineProperty(o, k, { ...d, value: trapped });
        return true;
      }
      if (visit(d.value, depth + 1)) return true;
    }
    return false;
  };
  visit(v, 0);
  return v;
}

// Getters and traps that call the module while the value around them is
// converted (actions) against every road that converts a value: each
// result against the native conversion's (Engine.eval), each action's own
// results against their values, and after each call an ordinary call of
// every value met before against its first result.
function reentry(r, next, entries, check) {
  const engine = new Engine();
  const whole = engine.compile({ var: '' });
  const pick = engine.compile({ var: 'n' });
  const quoted = engine.compile({ cat: ['<', { var: 'n' }, '>'] });
  const [mine, theirs, road] = [engine.session(), engine.session(), engine.session()];
  // Results of several lengths, a rejected one among them.
  const handles = Array.from({ length: 24 }, (_, i) => DataHandle.fromValue(i === 7 ? 5 : { n: i % 3 ? `h${i}` : 'é'.repeat(i) }));
  const settled = (list) => list.map((x) => (x.status === 'fulfilled' ? x.value : x.reason.message));
  const picked = settled(road.evaluateBatch(pick, handles));
  let wrong = null;  // the first result of an action found wrong
  const expect = (what, got, want) => {
    if (wrong === null && JSON.stringify(got) !== JSON.stringify(want)) wrong = { what, got, want };
  };
  const batch = (session, list, from) => expect(`a batch of ${list.length}`, settled(session.evaluateBatch(pick, list)),
    picked.slice(from, from + list.length));
  const actions = {
    'evaluateBatch of 5': () => batch(mine, handles.slice(0, 5), 0),
    'evaluateBatch of 20': () => batch(mine, handles.slice(3, 23), 3),
    evaluateMany: () => expect('evaluateMany', settled(mine.evaluateMany([pick, quoted, whole, pick, quoted], handles[4])),
      ['"h4"', '"<h4>"', '{"n":"h4"}', '"h4"', '"<h4>"']),
    'compile of a rule value': () => expect('compile', engine.compile({ cat: ['<', { var: ['n', 'none'] }, '>'] })
      .evaluateData(handles[5]), '<h5>'),
    'a batch inside a batch\'s list': () => {
      const list = handles.slice(6, 12);
      Object.defineProperty(list, 4, { get() { batch(theirs, handles.slice(12, 16), 12); return handles[10]; } });
      batch(mine, list, 6);
    },
    'a setter on Array.prototype while a batch settles': () => {
      let inside = false;
      for (let i = 0; i < 8; i++) {
        Object.defineProperty(Array.prototype, i, {
          configurable: true,
          get() { return undefined; },
          set(v) {
            Object.defineProperty(this, i, { value: v, writable: true, enumerable: true, configurable: true });
            if (inside || v === null || typeof v !== 'object' || !('status' in v)) return;
            inside = true;
            whole.evaluate([1, 2, 3, { a: 'b' }]);
            batch(theirs, handles.slice(0, 6), 0);
            inside = false;
          },
        });
      }
      try {
        batch(mine, handles.slice(0, 8), 0);
      } finally {
        for (let i = 0; i < 8; i++) delete Array.prototype[i];
      }
    },
  };
  // Each road with the native conversion it must agree with.
  const roads = {
    evaluate: [(d) => describe(whole.evaluate(d)), (d) => describe(engine.eval({ var: '' }, d))],
    evaluateStr: [(d) => whole.evaluateStr(d), (d) => engine.evalStr({ var: '' }, d)],
    'Session.evaluate': [(d) => describe(road.evaluate(whole, d)), (d) => describe(engine.eval({ var: '' }, d))],
    'DataHandle.fromValue': [(d) => describe(whole.evaluateData(DataHandle.fromValue(d))),
      (d) => describe(engine.eval({ var: '' }, d))],
    'apply, data': [(d) => describe(apply({ var: '' }, d)), (d) => describe(engine.eval({ var: '' }, d))],
    'apply, rule': [(d) => describe(apply({ if: [true, d, 0] }, null)), (d) => describe(engine.eval({ if: [true, d, 0] }, null))],
    'compile, rule': [(d) => describe(engine.compile({ if: [true, d, 0] }).evaluate(null)),
      (d) => describe(engine.eval({ if: [true, d, 0] }, null))],
  };
  const met = [];
  let at = 0;
  const afterwards = (label) => {
    for (const m of met) {
      check(at, `${label}, then an ordinary call`, outcome(() => describe(whole.evaluate(m.value))), m.expected, m.value);
      check(at, `${label}, then an ordinary handle`, outcome(() => describe(whole.evaluateData(DataHandle.fromValue(m.value)))),
        m.expected, m.value);
    }
  };
  const noWrong = (label) => {
    if (wrong !== null) check(at, `${label}: ${wrong.what}`, wrong.got, wrong.want, null);
  };
  for (let round = 0; round < entries; round++) {
    for (const [name, action] of Object.entries(actions)) {
      for (const [roadName, [way, native]] of Object.entries(roads)) {
        at++;
        const label = `${name} in ${roadName}`;
        const d = withAction(r, next().value, action);
        check(at, label, outcome(() => way(d)), outcome(() => native(d)), d);
        noWrong(label);
        const ordinary = next().value;
        if (met.length < 12) met.push({ value: ordinary, expected: outcome(() => describe(engine.eval({ var: '' }, ordinary))) });
        afterwards(label);
      }
      // The action in a getter of an element of a batch's list: of
      // evaluateBatch (handles) and of evaluateMany (rules).
      const values = Array.from({ length: 1 + r.below(8) }, () => next().value);
      const list = values.map((v) => outcome(() => DataHandle.fromValue(v)).value).filter((h) => h !== undefined);
      inList(`${name} in an evaluateBatch list`, action, list, (s, l) => settled(s.evaluateBatch(whole, l)), values);
      const one = list.length > 0 ? list[0] : handles[r.below(handles.length)];
      const rules = Array.from({ length: 1 + r.below(8) }, () => r.pick([whole, pick, quoted]));
      inList(`${name} in an evaluateMany list`, action, rules, (s, l) => settled(s.evaluateMany(l, one)), values[0]);
    }
  }

  // `run(session, list)` of `list` with `action` in a getter of one of its
  // elements (or none), against the same without it on another session.
  function inList(label, action, list, run, shown) {
    at++;
    const want = run(theirs, list);
    const k = r.below(list.length + 1);
    if (k < list.length) {
      const item = list[k];
      Object.defineProperty(list, k, { get() { action(); return item; }, enumerable: true, configurable: true });
    }
    check(at, label, outcome(() => run(road, list)), { value: want }, shown);
    noWrong(label);
    afterwards(label);
  }
}

module.exports = { randoms, generator, describe, keysInByteOrder };

if (require.main === module) {
  const [seed, count] = process.argv.slice(2).map(Number);
  run(seed, count).then((report) => process.stdout.write(`${JSON.stringify(report)}\n`));
}
