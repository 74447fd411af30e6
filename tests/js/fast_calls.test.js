'use strict';
// The methods that convert data in JavaScript and reach native records by
// ids (Rule.evaluate, Session.evaluate, DataHandle.fromValue, the batch)
// against the native road, which `apply` and the Engine methods take: the
// same values, the same refusals, the same reads in the same order.
const test = require('node:test');
const assert = require('node:assert');
const { apply, DataHandle, Engine } = require('keldra');

const engine = new Engine();
const whole = engine.compile({ var: '' });
const session = engine.session();

// A value's shape, as deepStrictEqual would miss it: -0, BigInts, key order,
// prototypes and property attributes.
const { describe } = require('./data_roads.js');

function outcome(f) {
  try {
    return { value: describe(f()) };
  } catch (e) {
    return { name: e.name, code: e.code, message: e.message, errorType: e.errorType, error: e };
  }
}

// Texts as they are: a number's text tells an integer from a float.
const ways = {
  'Rule.evaluate': (d) => whole.evaluate(d),
  'Rule.evaluateStr': (d) => whole.evaluateStr(d),
  'Rule.evaluateMetered': (d) => whole.evaluateMetered(d).result,
  'Session.evaluate': (d) => session.evaluate(whole, d),
  'Session.evaluateStr': (d) => session.evaluateStr(whole, d),
  // A string given whole stays a value in a handle, where other
  // evaluations read it as JSON text: wrapped, both ways agree.
  'DataHandle.fromValue': (d) => whole.evaluateDataStr(DataHandle.fromValue([d])),
  // The value as a literal of a rule given as a value.
  'Engine.compile': (d) => engine.compile({ if: [true, d, 0] }).evaluateStr(null),
};
const native = {
  'Rule.evaluate': (d) => apply({ var: '' }, d),
  'Rule.evaluateStr': (d) => engine.evalStr({ var: '' }, d),
  'Rule.evaluateMetered': (d) => engine.evalMetered({ var: '' }, d).result,
  'Session.evaluate': (d) => engine.eval({ var: '' }, d),
  'Session.evaluateStr': (d) => engine.evalStr({ var: '' }, d),
  'DataHandle.fromValue': (d) => engine.evalStr({ var: '' }, [d]),
  'Engine.compile': (d) => engine.evalStr({ if: [true, d, 0] }, null),
};

// Each case makes its value afresh (with a log of the reads it sees), so
// both ways meet the same getters and traps.
function tricky() {
  const log = [];
  const traps = {
    ownKeys(t) { log.push('ownKeys'); return Reflect.ownKeys(t); },
    getOwnPropertyDescriptor(t, p) { log.push(`gopd ${String(p)}`); return Reflect.getOwnPropertyDescriptor(t, p); },
    get(t, p, r) { log.push(`get ${String(p)}`); return Reflect.get(t, p, r); },
  };
  const boom = new Error('from a getter');
  const nested = (levels) => { let v = 0; for (let i = 0; i < levels; i++) v = [v]; return v; };
  const { proxy: revoked, revoke } = Proxy.revocable([], {});
  revoke();
  const long = 'x'.repeat(70) + 'é😀\ud800' + 'y'.repeat(70);
  const collide = { '\ud800': 1, b: 0, '\udc00': 2 };
  const bare = Object.create(null);
  bare.k = 'v';
  class Point { constructor() { this.x = 1; } get norm() { return 5; } }
  const cases = {
    numbers: [0, -0, 1, -1, 0.5, 4294967295, 4294967296, -2147483648, -2147483649, 2 ** 53, 2 ** 53 - 1, 1e21,
      5e-324, 1.7976931348623157e308, -1e-7],
    bigints: { a: 0n, b: 10n, c: 2n ** 63n - 1n, d: 2n ** 64n - 1n, e: 2n ** 64n, f: -(2n ** 63n),
      g: -(2n ** 63n) - 1n, h: 10n ** 30n },
    'wide BigInt whole': [2n ** 64n],
    'a large integer whole': 2n ** 60n,
    'a large negative integer whole': -(2n ** 60n),
    'a float whole': 0.1,
    strings: ['', 'plain', 'é ü ß', '😀', 'nul\u0000inside', '\ud800', '\udc00x\ud800', long, 'tab\tnl\n"q"\\'],
    keys: { [long]: 1, é: 2, '😀': 3, '': 4, 10: 5, 9: 6, __proto__x: 7 },
    'short ASCII strings between long ones': { b: 'x'.repeat(65), a: 'ab', c: ['k', 'y'.repeat(90), 'kk'], '': '' },
    'one non-ASCII string after ASCII ones': { b: 'plain', a: ['x', 'y'], z: 'ü' },
    'keys meeting as U+FFFD': collide,
    'a __proto__ key': JSON.parse('{"__proto__": {"polluted": true}, "a": 1}'),
    'undefined members': { a: undefined, b: 1, c: [1, { d: undefined }] },
    'undefined element': [1, undefined],
    hole: [1, , 3],  // eslint-disable-line no-sparse-arrays
    'NaN deep inside': { a: [1, { b: [2, NaN] }] },
    Infinity: [Infinity],
    '-Infinity': { x: -Infinity },
    symbol: { s: Symbol('s') },
    'symbol keys': { [Symbol('k')]: 1, a: 2 },
    function: [() => 1],
    'a throwing getter after a refusal': { a: NaN, get b() { throw boom; } },
    'a throwing getter': { a: 1, get b() { throw boom; }, c: NaN },
    getters: { get b() { log.push('b'); return { get y() { log.push('b.y'); return 1; } }; }, get a() { log.push('a'); return 2; } },
    'a getter that deletes what follows': { get a() { delete this.b; return 1; }, b: 2, c: 3 },
    'an object proxy': new Proxy({ b: 1, a: { c: 2 }, [Symbol('s')]: 3 }, traps),
    'an array proxy': new Proxy([1, new Proxy({ b: 2 }, traps)], traps),
    'a proxy whose length is not a number': new Proxy([], { get: (t, p, r) => (p === 'length' ? '1' : Reflect.get(t, p, r)) }),
    'a proxy whose length is too long': new Proxy([], { get: (t, p, r) => (p === 'length' ? 2 ** 32 : Reflect.get(t, p, r)) }),
    'a revoked proxy': { a: revoked },
    'a trap that throws': [new Proxy({}, { ownKeys() { throw boom; } })],
    'other classes': [new Date(0), new Map([[1, 2]]), new Uint8Array([7, 8]), new Point(), new String('ab'), bare,
      Object.create(null)],
    '128 levels': nested(128),
    '129 levels': nested(129),
    'a string whole': 'text',
  };
  return { log, boom, cases };
}

test('the fast conversions agree with the native one on tricky values', () => {
  const names = Object.keys(tricky().cases);
  for (const [way, fast] of Object.entries(ways)) {
    for (const name of names) {
      const a = tricky();
      const b = tricky();
      const d = a.cases[name];
      const got = outcome(() => fast(d));
      const expected = outcome(() => native[way](b.cases[name]));
      if ('error' in got && 'error' in expected) {
        // An exception of the caller's code passes on as that very object.
        assert.strictEqual(got.error === a.boom, expected.error === b.boom, `${way}: ${name}`);
        delete got.error;
        delete expected.error;
      }
      assert.deepStrictEqual(got, expected, `${way}: ${name}`);
      assert.deepStrictEqual(a.log, b.log, `${way}: ${name} (reads)`);
    }
  }
});

test('objects whose keys were met before convert as they did the first time', () => {
  // Each list is walked three times (the first walk sends the keys, the
  // later ones may name them), and compared with the native road each time.
  // Objects of the same number of keys and lengths of first and last key
  // at the same depth compete for one slot of remembered keys.
  const long = 'k'.repeat(600);
  const many = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`key${i}`, i]));
  const lists = [
    [{ country: 'FR', age: 30, tier: 'gold' }, { country: 'DE', age: 17, tier: undefined },
      { country: undefined, age: undefined, tier: undefined }, { tier: 'gold', age: 30, country: 'FR' },
      { country: 'NL', age: 41, tier: 'x', extra: 1 }, { country: 'NL', age: 41 }],
    [{ '\ud800': 1, b: 0, '\udc00': 2 }, { '\ud800': undefined, b: 0, '\udc00': 2 },
      { '\ud800': 1, b: 0, '\udc00': undefined }, { '': 1 }, { '': undefined }],
    [{ ab: 1, cd: 2 }, { ef: 3, gh: 4 }, { ab: 5, cd: 6 }, [{ ab: 7, cd: 8 }, { ef: 9, gh: 10 }, { ab: 11, cd: 12 }]],
    [Array.from({ length: 300 },
      (_, i) => ({ id: i, name: `n${i}`, tags: i % 3 ? ['a'] : { b: i % 2 ? 1 : undefined } }))],
    [{ [long]: 1, a: 2 }, { [long]: 3, a: 4 }, many, { ...many, key39: undefined }],
    [{ é: 'ü', '😀': { a: 'plain', b: 'x'.repeat(70) } }, { é: 'plain', '😀': { a: 'é', b: '' } }],
  ];
  for (const list of lists) {
    for (let round = 0; round < 3; round++) {
      for (const d of [...list, list]) {
        assert.deepStrictEqual(describe(whole.evaluate(d)), describe(apply({ var: '' }, d)));
        assert.strictEqual(whole.evaluateDataStr(DataHandle.fromValue(d)), engine.evalStr({ var: '' }, d));
      }
    }
  }
});

test('a walk refused after it sent keys leaves no keys half remembered', () => {
  // { ab, cd } and { ef, gh } compete for one slot; each refused walk sends
  // { ef, gh }, which the native side never reads.
  const boom = new Error('from a getter');
  const refusals = [NaN, () => 1, { get x() { throw boom; } }, undefined];
  for (const bad of refusals) {
    assert.deepStrictEqual(whole.evaluate({ ab: 1, cd: 2 }), { ab: 1, cd: 2 });
    assert.throws(() => whole.evaluate({ ef: 1, gh: [bad] }));
    assert.deepStrictEqual(whole.evaluate({ ef: 3, gh: 4 }), { ef: 3, gh: 4 });
    assert.throws(() => session.evaluate(whole, [{ ab: 1, cd: 2 }, { ef: 1, gh: [bad] }]));
    const pair = [{ ab: 5, cd: 6 }, { ef: 7, gh: 8 }];
    assert.deepStrictEqual(session.evaluate(whole, pair), pair);
  }
});

test('remembered keys stay right when an evaluation inside another defines them anew', () => {
  // The slot that { ab, cd } takes is taken by { ef, gh } in a getter and in a
  // custom operator, while the value around them is still to be read.
  const inner = engine.compile({ var: 'ef' });
  const e = new Engine(null, { other: () => JSON.stringify(inner.evaluate({ ef: 'inner', gh: 0 })) });
  const rule = e.compile([{ other: [] }, { var: '' }]);
  const outer = { ab: 1, cd: 2 };
  for (let round = 0; round < 3; round++) {
    assert.deepStrictEqual(rule.evaluate(outer), ['inner', { ab: 1, cd: 2 }]);
    const handle = DataHandle.fromValue(outer);
    assert.strictEqual(inner.evaluate({ ef: round, gh: 0 }), round);
    assert.strictEqual(whole.evaluateDataStr(handle), '{"ab":1,"cd":2}');
    const data = { ab: { ab: 3, get cd() { return inner.evaluate({ ef: 'getter', gh: 1 }); } }, cd: { ab: 4, cd: 5 } };
    assert.deepStrictEqual(whole.evaluate(data), { ab: { ab: 3, cd: 'getter' }, cd: { ab: 4, cd: 5 } });
  }
});

test('one million values convert, one more does not', () => {
  const big = new Array(999999).fill(1);
  assert.strictEqual(whole.evaluate(big).length, 999999);
  assert.strictEqual(DataHandle.fromValue(big).allocatedBytes > 0, true);
  big.push(1);
  for (const f of [() => whole.evaluate(big), () => session.evaluate(whole, { a: big }), () => DataHandle.fromValue(big)]) {
    assert.throws(f, { code: 'InvalidArg', message: 'Exceeded maximum JSON value count' });
  }
});

test('an evaluation inside a getter walks its data apart from the one around it', () => {
  const inner = engine.compile({ var: 'x.1' });
  const data = {
    a: 'é'.repeat(3),
    get b() { return inner.evaluate({ x: ['no', 'inner😀'] }) + DataHandle.fromValue({ k: [1, 2] }).allocatedBytes; },
    c: ['x'.repeat(100), { d: 2n ** 64n }],
  };
  const expected = apply({ var: '' }, { a: 'ééé', b: `inner😀${DataHandle.fromValue({ k: [1, 2] }).allocatedBytes}`,
    c: ['x'.repeat(100), { d: '18446744073709551616' }] });
  assert.deepStrictEqual(whole.evaluate(data), expected);
  assert.deepStrictEqual(session.evaluate(whole, data), expected);
  assert.deepStrictEqual(whole.evaluateData(DataHandle.fromValue(data)), expected);
});

test('data larger than the shared buffers converts the same', () => {
  const rows = Array.from({ length: 3000 }, (_, i) => ({ id: i, name: `row ${i} é`, tags: ['a', 'b'.repeat(i % 90)] }));
  assert.deepStrictEqual(describe(whole.evaluate(rows)), describe(apply({ var: '' }, rows)));
  assert.strictEqual(whole.evaluateDataStr(DataHandle.fromValue(rows)), engine.evalStr({ var: '' }, rows));
});

test('strings on the tape and texts of every length and form convert the same', () => {
  const ascii = Array.from({ length: 9000 }, (_, i) => `item-${i}`);  // ASCII, past one part of the text
  const cases = [
    ['', 'a', 'abcdefg', 'abcdefgh', '\x7f', '\x00b', 'é', 'aaaaaaé', '😀', '\ud800'],  // on the tape or in a short text
    ascii,
    [...ascii, 'last é'],  // one string not ASCII, in the last part
    ['x'.repeat(70000), 'é'.repeat(40000), 'y'],  // strings longer than a part
    [{ k: 'v'.repeat(300) }, { k: 'w' }],  // a text just past the short ones
  ];
  for (const value of cases) {
    const expected = describe(apply({ var: '' }, value));
    assert.deepStrictEqual(describe(whole.evaluate(value)), expected);
    assert.deepStrictEqual(describe(session.evaluate(whole, value)), expected);
    assert.deepStrictEqual(describe(whole.evaluateData(DataHandle.fromValue(value))), expected);
  }
});

test('arguments are still read before this, and class-typed ones before the data', () => {
  const reads = [];
  const data = { get a() { reads.push('a'); return 1; } };
  assert.throws(() => engine.compile(1).evaluate.call({}, data), { message: /Failed to unwrap .*`Rule`/ });
  assert.deepStrictEqual(reads, ['a']);
  assert.throws(() => session.evaluate(DataHandle.fromValue(1), data),
    { code: 'InvalidArg', message: 'Value is not an instance of class `Rule`' });
  assert.deepStrictEqual(reads, ['a'], 'the data is not read when the rule is refused');
  assert.throws(() => whole.evaluate.call(session, data), { message: 'Value is not an instance of class `Rule`' });
  assert.deepStrictEqual(reads, ['a', 'a']);
});

test('batches: results in order whatever their text, handles of another kind where they stand', () => {
  const e = new Engine({ config: { missing_var: 'error' } });
  const s = e.session();
  const rule = e.compile({ var: 'v' });
  const values = ['plain', 'é😀\ud800', 12.5, [1, 'ü'], true, { z: 1, a: '😀' }, false, null];
  const handles = [];
  for (let i = 0; i < 2100; i++) {
    handles.push(i % 7 === 3 ? DataHandle.fromValue({}) : DataHandle.fromValue({ v: values[i % values.length] }));
  }
  const expected = handles.map((h) => {
    try {
      return { status: 'fulfilled', value: rule.evaluateDataStr(h) };
    } catch (err) {
      return { reason: s.evaluateBatch(rule, [h])[0].reason, status: 'rejected' };
    }
  });
  for (const list of [handles.slice(0, 12), handles]) {
    const got = s.evaluateBatch(rule, list);
    assert.deepStrictEqual(got, expected.slice(0, list.length));
    assert.deepStrictEqual(describe(got[3]), describe(expected[3]));
  }
  listReads((list) => s.evaluateBatch(rule, list), handles, expected, rule, 'keldra_node::data::DataHandle');
});

// A batch's list `run(list)` of `items`: an element read through a getter
// is read once; the ones after `other`, a value of another class, are not
// read at all, and `other` is refused with the class's `path`.
function listReads(run, items, expected, other, path) {
  const reads = [];
  const list = [items[0], items[1]];
  Object.defineProperty(list, 2, { get() { reads.push(2); return items[2]; }, enumerable: true });
  assert.deepStrictEqual(run(list), expected.slice(0, 3));
  assert.deepStrictEqual(reads, [2]);
  const bad = [items[0], other, items[1]];
  Object.defineProperty(bad, 2, { get() { reads.push('after'); return items[1]; } });
  assert.throws(() => run(bad), { code: 'InvalidArg', message: `Value is not an instance of class \`${path}\`` });
  assert.deepStrictEqual(reads, [2]);
}

test('evaluateMany reads its rules as a batch reads its handles', () => {
  const e = new Engine({ config: { missing_var: 'error' } });
  const s = e.session();
  const handle = DataHandle.fromValue({ v: 'é😀', n: 2 });
  const kinds = [{ var: 'v' }, { var: 'n' }, { var: 'none' }, { '+': [{ var: 'n' }, 0.5] }, true, { cat: [{ var: 'v' }, '!'] }];
  // More rules than the batch ids hold, and each item as a batch of one gives it.
  const rules = Array.from({ length: 2100 }, (_, i) => e.compile(kinds[i % kinds.length]));
  const expected = rules.map((r) => s.evaluateBatch(r, [handle])[0]);
  for (const list of [rules.slice(0, 12), rules]) assert.deepStrictEqual(s.evaluateMany(list, handle), expected.slice(0, list.length));
  listReads((list) => s.evaluateMany(list, handle), rules, expected, handle, 'keldra_node::engine::Rule');
});

test('a handle made from text holds copies of its strings', () => {
  let text = '{"a":"plain","b":"esc\\"aped é","c":[1,2.5,"😀"],"d":{"k\\u00fc":null}}';
  const handle = new DataHandle(text);
  text = null;  // eslint-disable-line no-unused-vars
  const e = new Engine();
  assert.strictEqual(e.compile({ var: '' }).evaluateDataStr(handle), '{"a":"plain","b":"esc\\"aped é","c":[1,2.5,"😀"],"d":{"kü":null}}');
  assert.strictEqual(e.compile({ var: 'd.kü' }).evaluateData(handle), null);
});

test('the hot methods are the module\'s JavaScript once it has loaded in a realm of its own builtins', () => {
  // Every comparison above would also pass on the native road alone; this
  // one fails when the module's JavaScript was not installed.
  const { Rule, Session } = { Rule: Object.getPrototypeOf(whole).constructor, Session: session.constructor };
  const names = [[Rule.prototype, ['evaluate', 'evaluateStr', 'evaluateMetered', 'evaluateData', 'evaluateDataStr']],
    [Session.prototype, ['evaluate', 'evaluateStr', 'evaluateData', 'evaluateDataStr', 'evaluateInt', 'evaluateFloat',
      'evaluateNumber', 'evaluateBool', 'evaluateTruthy', 'evaluateBatch', 'evaluateMany']], [DataHandle, ['fromValue']],
    [Engine.prototype, ['compile', 'compileChecked', 'compileStrict', 'compileTemplate']]];
  for (const [holder, methods] of names) {
    for (const name of methods) {
      assert.doesNotMatch(Function.prototype.toString.call(holder[name]), /\[native code\]/, name);
    }
  }
});
