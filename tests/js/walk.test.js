'use strict';
// The value walk (lib/walk.js) and its reader: the shapes' invariant on
// both sides, the scripts' independence from replaced builtins, and the
// refusal of the module's own objects given as data.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { Worker } = require('node:worker_threads');
const keldra = require('keldra');
const makeWalk = require('../../lib/walk.js');
const { randoms, generator } = require('./data_roads.js');
const { dataRoads, refusalOf, forms, makers } = require('./module_objects.js');
const { loadWithScript, nativeRealm } = require('./script_copy.js');
const { read, header } = require('../../tools/gen_protocol.js');

const { apply, DataHandle, Engine } = keldra;

test('the issue\'s records: shapes that meet in one slot from call to call', () => {
  // { a, b } and { abc, x, abcdefghi } one level down share a slot.
  const r = new Engine().compile({ var: 'a.x' });
  assert.deepStrictEqual([0, 1, 2, 3].map((i) => r.evaluate({ a: { abc: i, x: 10 + i, abcdefghi: 0 }, b: i })),
    [10, 11, 12, 13]);
  const d = { a: { abc: 1, x: 2, abcdefghi: 3 }, b: 1 };
  const whole = new Engine().compile({ var: '' });
  for (let i = 0; i < 3; i++) assert.deepStrictEqual(whole.evaluateData(DataHandle.fromValue(d)), d);
});

// A copy of the module with a script of the test's own (script_copy.js): it
// hands the test the hidden functions and writes tapes that break the
// invariant.
// ---- the walk alone, against a reader written here ----

// A reader of the walk's tape that keeps the shapes' slots as the native
// one does, acknowledges definitions, and fails on a tape that breaks the
// invariant: a slot named with no definition, or defined after this read
// used it. It reads the tape by the protocol's names in `P`.
function tapeReader(acks, P) {
  const slots = [];
  let reads = 0;
  const radix = 2 ** P.SHORT_BITS;
  return (payload, tape) => {
    const read = ++reads;
    const text = typeof payload === 'string' ? payload : Array.prototype.join.call(payload, '');
    let at = P.HEADER_SLOTS;
    let taken = 0;
    const string = () => {
      const s = text.slice(taken, taken + tape[at]);
      taken += tape[at++];
      return s;
    };
    const put = (o, k, v) => Object.defineProperty(o, k, { value: v, enumerable: true, writable: true, configurable: true });
    const members = (shape) => {
      const o = {};
      for (const k of shape.keys) {
        if (tape[at] === P.ABSENT) at++;
        else put(o, k, value());
      }
      return o;
    };
    const value = () => {
      const kind = tape[at++];
      switch (kind) {
        case P.NULL: return null;
        case P.FALSE: return false;
        case P.TRUE: return true;
        case P.NUMBER: return tape[at++] + 0;  // -0 as 0, as the reader makes it
        case P.STRING: return string();
        case P.BIGINT: return BigInt(string());
        case P.ARRAY: return Array.from({ length: tape[at++] }, value);
        case P.OBJECT: {
          const o = {};
          for (let n = tape[at++]; n > 0; n--) put(o, string(), value());
          return o;
        }
        case P.SHAPED: {
          const shape = slots[tape[at++]];
          assert.ok(shape, 'a slot named before any definition');
          shape.used = read;
          return members(shape);
        }
        case P.SHAPING: {
          const slot = tape[at++];
          assert.notStrictEqual(slots[slot]?.used, read, `slot ${slot} defined again in the read that used it`);
          const keys = Array.from({ length: tape[at++] }, string);
          slots[slot] = { keys, used: read };
          acks[slot] = P.ACKNOWLEDGED;
          return members(slots[slot]);
        }
        default: {
          assert.ok(kind >= P.SHORT && kind <= P.SHORT + P.SHORT_UNITS, `no kind ${kind}`);
          let w = tape[at++];
          let s = '';
          for (let n = kind - P.SHORT; n > 0; n--, w = Math.floor(w / radix)) s = String.fromCharCode(w % radix) + s;
          assert.strictEqual(w, 0);
          return s;
        }
      }
    };
    const v = value();
    assert.strictEqual(at, tape[P.HEAD_USED]);
    assert.strictEqual(taken, text.length);
    assert.strictEqual(tape[P.HEAD_UNITS], text.length);
    return v;
  };
}

// The value as the conversion sees it: own enumerable keys in order,
// members holding undefined left out, -0 as 0.
function seen(v) {
  if (Object.is(v, -0)) return 0;
  if (v === null || typeof v !== 'object') return v;
  if (Array.isArray(v)) return Array.from({ length: v.length }, (_, i) => seen(v[i]));
  const o = {};
  for (const k of Object.keys(v)) {
    const m = v[k];
    if (m !== undefined) Object.defineProperty(o, k, { value: seen(m), enumerable: true, writable: true, configurable: true });
  }
  return o;
}

test('the walk alone: every tape reads back as its value, and no slot changes while one is read', (t) => {
  const { protocol } = nativeRealm(t).fast;
  const acks = new Int32Array(protocol.SHAPE_SLOTS);
  const sharedTape = new Float64Array(protocol.TAPE_SLOTS);
  const realm = { keys: Object.keys, isArray: Array.isArray, charCodeAt: (s, i) => s.charCodeAt(i), F64: Float64Array,
    Array, setPrototypeOf: Reflect.setPrototypeOf, sharedTape, shapeAcks: acks, protocol };
  const walk = makeWalk({ keyless: () => 0, marks: new WeakMap(), markGet: (m, o) => m.get(o) }, realm);
  const read = tapeReader(acks, protocol);
  for (const seed of [11, 12, 13]) {
    const r = randoms(seed);
    const next = generator(r, null);
    const values = Array.from({ length: 400 }, () => next().value);
    for (let round = 0; round < 3; round++) {
      for (const v of values) {
        const payload = walk.encode(v);
        if (payload === undefined) continue;  // refused: the native comparisons cover it
        // Some tapes are never read, as when the call fails before it reads.
        if (r.chance(0.1)) continue;
        assert.deepStrictEqual(read(payload, walk.last.tape ?? sharedTape), seen(v));
      }
    }
  }
});

// The table with every number the walk writes or reads moved, by the
// tables of src/addon/protocol.h: each kind, refusal code, form and
// acknowledgement somewhere else, the header's slots in another order and
// with room to spare, short texts packed 8 bits a unit and at most 6, and
// smaller slots, shapes and tapes. A walk that took a number from anywhere
// but the table would write a tape this reader does not read back.
function movedTable(P) {
  const moved = { ...P };
  for (const { name, table } of read(fs.readFileSync(header, 'utf8')).numbers) {
    if (table === 'KELDRA_TAPE_KINDS') moved[name] = P[name] + 40;
    if (table === 'KELDRA_REFUSALS') moved[name] = P[name] + 30;
    if (table === 'KELDRA_DATA_FORMS') moved[name] = 3 * P[name] + 2;
    if (table === 'KELDRA_SHAPE_ACKS') moved[name] = P[name] + 5;
    if (table === 'KELDRA_TAPE_HEADER' && name !== 'HEADER_SLOTS') moved[name] = P.HEADER_SLOTS + 1 - P[name];
  }
  Object.assign(moved, { HEADER_SLOTS: P.HEADER_SLOTS + 2, SHORT_BITS: 8, SHORT_UNITS: 6, TAPE_SLOTS: 64, SHAPE_SLOTS: 8,
    SHAPE_KEYS: 4, ROOM: 4 + (P.ROOM - P.SHAPE_KEYS), MAX_DEPTH: 40, MAX_VALUES: 100000 });
  return moved;
}

test('the walk takes every number it writes from the protocol\'s table', (t) => {
  const native = nativeRealm(t).fast.protocol;
  const walkOf = (P) => {
    const acks = new Int32Array(P.SHAPE_SLOTS);
    const sharedTape = new Float64Array(P.TAPE_SLOTS);
    const realm = { keys: Object.keys, isArray: Array.isArray, charCodeAt: (s, i) => s.charCodeAt(i), F64: Float64Array,
      Array, setPrototypeOf: Reflect.setPrototypeOf, sharedTape, shapeAcks: acks, protocol: P };
    const walk = makeWalk({ keyless: () => 0, marks: new WeakMap(), markGet: (m, o) => m.get(o) }, realm);
    return { walk, read: tapeReader(acks, P), sharedTape, P };
  };
  const plain = walkOf(native), moved = walkOf(movedTable(native));
  const refusal = ({ walk, P }) => Object.keys(P).find((name) => -walk.last.form === P[name] && name in refusalNames);
  const refusalNames = Object.fromEntries(read(fs.readFileSync(header, 'utf8')).numbers
    .filter((n) => n.table === 'KELDRA_REFUSALS').map((n) => [n.name, true]));
  const deep = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };
  const r = randoms(21);
  const next = generator(r, null);
  const tooDeep = deep(41), tooMany = Array.from({ length: 100001 }, () => 1);
  const values = [...Array.from({ length: 400 }, () => next().value), 'é', 'ÿÿÿÿÿÿ', 'abcdef', 'abcdefg',
    deep(40), tooDeep, tooMany, { f() {} }, [1, undefined], NaN, -Infinity];
  for (let round = 0; round < 2; round++) {
    for (const v of values) {
      const before = plain.walk.encode(v) === undefined ? refusal(plain) : undefined;
      const payload = moved.walk.encode(v);
      const what = () => `${typeof v === 'object' && v !== null ? `${Object.keys(v).length} keys` : String(v)}`;
      if (payload === undefined) {
        // The same refusal, by its moved code; and the moved limits.
        const after = refusal(moved);
        assert.strictEqual(after, v === tooDeep ? 'TOO_DEEP' : v === tooMany ? 'TOO_MANY' : before, what());
        continue;
      }
      assert.strictEqual(before, undefined, what());
      const { last } = moved.walk;
      assert.strictEqual(last.form, last.tape === undefined ? moved.P.SHARED_TAPE_FORM : moved.P.OWN_TAPE_FORM);
      assert.deepStrictEqual(moved.read(payload, last.tape ?? moved.sharedTape), seen(v), what());
    }
  }
  // A shape read back is acknowledged, and the next walks name its slot.
  const kinds = [];
  for (let i = 0; i < 3; i++) {
    const payload = moved.walk.encode({ a: i, b: 'x' });
    kinds.push(moved.sharedTape[moved.P.HEADER_SLOTS]);
    assert.deepStrictEqual(moved.read(payload, moved.sharedTape), { a: i, b: 'x' });
  }
  assert.ok([moved.P.SHAPING, moved.P.SHAPED].includes(kinds[0]));
  assert.deepStrictEqual(kinds.slice(1), [moved.P.SHAPED, moved.P.SHAPED]);
});

// ---- the reader's guard ----

// The hidden functions and the realm of a copy of the module with a script
// of the test's own, and `evaluate(slots, text)`: `Rule.evaluate` of the
// identity rule over a shared tape of these slots (the header put before
// them) and this text.
function forgedTapes(t) {
  let hidden;
  const ids = new Map();
  const copy = loadWithScript(t, (classes, natives, realm, idSlots) => {
    hidden = { natives, realm, idSlots };
    const stamp = (o, id) => { ids.set(o, id); };
    return { helpers: {}, methods: { stamps: [stamp, stamp, stamp], settle: undefined } };
  });
  const { natives, realm, idSlots } = hidden;
  const P = realm.fast.protocol;
  const rule = new copy.Engine().compile({ var: '' });
  const ruleData = natives.groups.find((g) => g.shape === 'ruleData');
  const evaluate = (slots, text) => {
    realm.fast.sharedTape.set([slots.length + P.HEADER_SLOTS, text.length, 0, 0, ...slots]);
    idSlots[P.ID0] = ids.get(rule);
    idSlots[P.FORM] = P.SHARED_TAPE_FORM;
    idSlots[P.METHOD] = ruleData.names.indexOf('evaluate');
    return ruleData.call(text, undefined, undefined, rule);
  };
  return { P, acks: realm.fast.shapeAcks, idSlots, evaluate, call: () => ruleData.call('', undefined, undefined, rule) };
}

const internal = { name: 'InternalError', message: /tape/ };

test('the reader refuses a tape that names a slot not defined or defines one it has used', (t) => {
  const { P, acks, idSlots, evaluate, call } = forgedTapes(t);
  const { SHAPED, SHAPING, NUMBER, ARRAY } = P;
  // Slot 5 was never defined.
  assert.throws(() => evaluate([SHAPED, 5, NUMBER, 1], ''), internal);
  // A definition, acknowledged, names the slot in the next read.
  acks[3] = 0;
  assert.deepStrictEqual(evaluate([SHAPING, 3, 1, 1, NUMBER, 1], 'a'), { a: 1 });
  assert.strictEqual(acks[3], 1);
  assert.deepStrictEqual(evaluate([SHAPED, 3, NUMBER, 2], ''), { a: 2 });
  // Defined twice in one read; defined after it was named in the read.
  assert.throws(() => evaluate([ARRAY, 2, SHAPING, 4, 1, 1, NUMBER, 1, SHAPING, 4, 1, 1, NUMBER, 2], 'bc'), internal);
  assert.throws(() => evaluate([ARRAY, 2, SHAPED, 3, NUMBER, 1, SHAPING, 3, 1, 1, NUMBER, 2], 'b'), internal);
  // Neither changed a slot: 3 holds its keys, and 4 is still undefined.
  assert.deepStrictEqual(evaluate([SHAPED, 3, NUMBER, 3], ''), { a: 3 });
  assert.throws(() => evaluate([SHAPED, 4, NUMBER, 4], ''), internal);
  // A method number that names no method.
  idSlots[P.METHOD] = 7;
  assert.throws(call, { name: 'InternalError' });
});

test('a tape that defines a slot and then breaks leaves the slot and its acknowledgement as they were', (t) => {
  const { P, acks, evaluate } = forgedTapes(t);
  const { SHAPED, SHAPING, NUMBER, ARRAY, NULL } = P;
  assert.deepStrictEqual(evaluate([SHAPING, 6, 1, 1, NUMBER, 1], 'x'), { x: 1 });
  assert.strictEqual(acks[6], 1);
  acks[6] = 0;  // as a walk clears it when it sends a definition
  // Slot 6 defined as { y }, named too, and then the tape breaks.
  const broken = [
    [[SHAPING, 6, 1, 1, NUMBER, 5, NULL], 'y'],  // a slot left over
    [[SHAPING, 6, 1, 1, NUMBER, 5], 'yz'],  // text left over
    [[ARRAY, 2, SHAPING, 6, 1, 1, NUMBER, 5, 99], 'y'],  // no such kind
    [[ARRAY, 2, SHAPING, 6, 1, 1, NUMBER, 5, NUMBER, Infinity], 'y'],
    [[ARRAY, 3, SHAPING, 6, 1, 1, NUMBER, 5, SHAPED, 6, NUMBER, 6, SHAPED, 9, NULL], 'y'],  // slot 9 undefined
    [[ARRAY, 2, SHAPING, 6, 1, 1, NUMBER, 5, ARRAY, 1e9], 'y'],  // a count past the tape
  ];
  for (const [slots, text] of broken) {
    assert.throws(() => evaluate(slots, text), internal, JSON.stringify(slots));
    assert.strictEqual(acks[6], 0, JSON.stringify(slots));
    assert.deepStrictEqual(evaluate([SHAPED, 6, NUMBER, 2], ''), { x: 2 }, JSON.stringify(slots));
  }
  // Accepted, the definition serves the rest of its tape, and then the slot.
  assert.deepStrictEqual(evaluate([ARRAY, 2, SHAPING, 6, 1, 1, NUMBER, 5, SHAPED, 6, NUMBER, 6], 'y'), [{ y: 5 }, { y: 6 }]);
  assert.strictEqual(acks[6], 1);
  assert.deepStrictEqual(evaluate([SHAPED, 6, NUMBER, 7], ''), { y: 7 });
});

// ---- the scripts and the realm's builtins ----

test('builtins replaced after the module loaded change nothing', async () => {
  // In a Worker of its own: every builtin the scripts use, and the ones
  // they must not (iterators, String.prototype methods), made to throw.
  const body = `
  const { parentPort, workerData } = require('node:worker_threads');
  const k = require(workerData);
  const e = new k.Engine();
  const whole = e.compile({ var: '' });
  const s = e.session();
  const handle = k.DataHandle.fromValue({ n: 2 });
  const data = [{ a: 1, b: 'x' }, { a: 2, b: 'y' }, { c: 10n ** 30n, d: [true, null] }];
  const run = () => [whole.evaluate(data), whole.evaluateStr(data), whole.evaluateMetered(data).ops,
    s.evaluate(whole, data), s.evaluateStr(whole, { a: 1 }), whole.evaluateData(k.DataHandle.fromValue(data)),
    s.evaluateBatch(whole, [handle, handle]), e.compile({ '>': [{ var: 'n' }, 1] }).evaluateData(handle)];
  const before = run();
  const calls = [];
  const trap = (name) => function () { calls.push(name); throw new Error(name + ' replaced'); };
  Object.keys = trap('Object.keys');
  Array.isArray = trap('Array.isArray');
  Reflect.apply = trap('Reflect.apply');
  Reflect.setPrototypeOf = trap('Reflect.setPrototypeOf');
  Object.defineProperty = trap('Object.defineProperty');
  globalThis.Float64Array = trap('Float64Array');
  globalThis.Array = trap('Array');
  String.prototype.slice = trap('String.prototype.slice');
  String.prototype.charCodeAt = trap('String.prototype.charCodeAt');
  Function.prototype.call = trap('Function.prototype.call');
  const iterator = Array.prototype[Symbol.iterator];
  Array.prototype[Symbol.iterator] = trap('Array.prototype[Symbol.iterator]');
  const after = run();
  Array.prototype[Symbol.iterator] = iterator;
  parentPort.postMessage({ same: JSON.stringify(before, (key, v) => typeof v === 'bigint' ? String(v) : v) ===
    JSON.stringify(after, (key, v) => typeof v === 'bigint' ? String(v) : v), calls });
  `;
  const worker = new Worker(body, { eval: true, workerData: require.resolve('keldra') });
  const message = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.deepStrictEqual(message, { same: true, calls: [] });
});

test('builtins replaced before the module loaded leave the native methods, which answer alike', async () => {
  const body = `
  const { parentPort, workerData } = require('node:worker_threads');
  const own = Float64Array;
  globalThis.Float64Array = class extends own {};
  const k = require(workerData);
  const whole = new k.Engine().compile({ var: '' });
  const native = /\\[native code\\]/.test(Function.prototype.toString.call(k.Rule.prototype.evaluate));
  parentPort.postMessage({ native, value: whole.evaluate({ b: [1, 'x'], a: { c: null } }),
    installer: 'installScripts' in k });
  `;
  const worker = new Worker(body, { eval: true, workerData: require.resolve('keldra') });
  const message = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.deepStrictEqual(message, { native: true, value: { a: { c: null }, b: [1, 'x'] }, installer: false });
});

test('index accessors put on Array.prototype and Object.prototype after the load reach nothing of the module', async () => {
  // In Workers of their own, with the scripts and (Float64Array replaced
  // before the load) with the native methods alone: every road's answer
  // with the accessors in place, which forge every read and keep every
  // store to themselves, against its answer before; and no accessor run.
  const body = `
  const { parentPort, workerData } = require('node:worker_threads');
  if (workerData.native) globalThis.Float64Array = class extends Float64Array {};
  const k = require(workerData.module);
  const e = new k.Engine();
  const whole = e.compile({ var: '' }), c = e.compile({ var: 'c' }), s = e.session();
  const pick = e.compile({ if: [{ var: 'bad' }, { throw: 'x' }, { var: 'n' }] });
  const handles = [10, 'twenty', { bad: true }, 40, 'é', 60].map((n) => k.DataHandle.fromValue(typeof n === 'object' ? n : { n }));
  const deep = [1, [2, [3, [4, { a: [5, { b: [6], z: 0 }], z: 1 }]]]];
  const data = { a: [1], c: 2, deep, long: 'x'.repeat(40000), list: [{ p: 1, q: 'r' }, { p: 2, q: 's' }] };
  const run = () => [whole.evaluate(data), whole.evaluateStr(data), c.evaluate({ a: [1], c: 2 }), whole.evaluate([1, 2]),
    s.evaluate(whole, deep), s.evaluateStr(whole, data), whole.evaluateData(k.DataHandle.fromValue(data)),
    k.apply({ var: '' }, data), k.apply({ if: [true, [1, [2, [3, [4, 'x']]]], 0] }, null), e.eval({ var: '' }, deep),
    s.evaluateBatch(pick, handles), s.evaluateMany([pick, whole, c], handles[1]), k.builtinOperatorNames(),
    (() => { try { return pick.evaluate({ bad: 1 }); } catch (err) { return [err.errorType, err.nodeIds, err.path]; } })()];
  const before = JSON.stringify(run());
  const native = /\\[native code\\]/.test(Function.prototype.toString.call(k.Rule.prototype.evaluate));
  let runs = 0;
  const kept = new WeakMap();
  for (const prototype of [Array.prototype, Object.prototype]) {
    for (let i = 0; i < 256; i++) {
      Object.defineProperty(prototype, i, { configurable: true,
        get() { runs++; return 'forged'; }, set(v) { runs++; kept.set(this, v); } });
    }
  }
  let after;
  try {
    after = JSON.stringify(run());
  } finally {
    for (const prototype of [Array.prototype, Object.prototype]) for (let i = 0; i < 256; i++) delete prototype[i];
  }
  parentPort.postMessage({ native, same: before === after, runs });
  `;
  for (const native of [false, true]) {
    const worker = new Worker(body, { eval: true, workerData: { module: require.resolve('keldra'), native } });
    const message = await new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
    });
    await worker.terminate();
    assert.deepStrictEqual(message, { native, same: true, runs: 0 });
  }
});

// ---- the module's objects are no data ----

// Whatever its own keys or its prototype.
test('an object of this module given as data, or inside it, is refused on every road', () => {
  const roads = dataRoads(keldra);
  for (const [name, make] of makers(keldra)) {
    for (const [form, shaped] of Object.entries(forms)) {
      const object = shaped(make());
      for (const [road, f] of Object.entries(roads)) {
        for (const data of [object, { x: [1, object] }]) {
          assert.throws(() => f(data), refusalOf(name), `${road}: ${name} ${form}`);
        }
      }
    }
  }
  const engine = new Engine();
  const rule = engine.compile({ var: 'x' });
  const session = engine.session();
  // A Proxy of one is an object without keys; the object itself still works.
  const handle = DataHandle.fromValue({ x: 1 });
  assert.strictEqual(rule.evaluate({ x: new Proxy(handle, {}) }).constructor, Object);
  handle.x = 5;
  assert.strictEqual(rule.evaluateData(handle), 1);
  assert.strictEqual(session.evaluateData(forms['of another prototype, with a key'](engine.compile({ var: 'x' })), handle), 1);
});
