'use strict';
// JavaScript values into rules and data, and results back, through `apply`:
// a `{"var": ""}` rule returns its data unchanged.
const test = require('node:test');
const assert = require('node:assert');
const { apply, DataHandle, Engine } = require('keldra');

const echo = (data) => apply({ var: '' }, data);

function nested(levels, inner = 0) {
  let v = inner;
  for (let i = 0; i < levels; i++) v = [v];
  return v;
}

test('numbers: integers and floats', () => {
  const cases = [0, 1, -1, 0.5, -2.25, 4294967295, 4294967296, -2147483648, -2147483649, 1e300, 2 ** 53 - 1];
  for (const n of cases) assert.strictEqual(echo(n), n);
  assert.ok(Object.is(echo(-0), 0));  // -0 enters as the integer 0
});

test('integral numbers within the 32-bit ranges enter as integers, other numbers as floats', () => {
  // The engine writes a float with a fraction part or an exponent, an integer without.
  const e = new Engine();
  const cases = [
    [0, '0'], [-0, '0'], [4294967295, '4294967295'], [4294967296, '4294967296.0'],
    [-2147483648, '-2147483648'], [-2147483649, '-2147483649.0'], [0.5, '0.5'], [1e10, '10000000000.0'],
    [2 ** 53, '9007199254740992.0'], [10n, '10'], [0n, '0'], [-(2n ** 63n), '-9223372036854775808'],
  ];
  for (const [input, text] of cases) assert.strictEqual(e.evalStr({ var: 'v' }, { v: input }), text, String(input));
});

test('BigInts of one word are integers; wider ones their decimal text', () => {
  const cases = [
    [0n, 0],
    [10n, 10],
    [-(2n ** 63n), -(2n ** 63n)],
    [2n ** 63n - 1n, 2n ** 63n - 1n],
    [2n ** 64n - 1n, 2 ** 64],  // the engine holds unsigned values past 2^63-1 as floats
    [2n ** 64n, '18446744073709551616'],
    [-(2n ** 63n) - 1n, '-9223372036854775809'],
    [2n ** 53n, 2n ** 53n],  // an integer past 2^53-1 comes back as a BigInt
    [2n ** 53n - 1n, 2 ** 53 - 1],
  ];
  // wrapped: a string datum would be read as JSON text
  for (const [input, out] of cases) assert.strictEqual(echo({ v: input }).v, out, String(input));
  assert.strictEqual(echo(2 ** 53), 2 ** 53);  // the float stays a number
});

test('a wide BigInt as the whole datum or rule is its decimal text, as inside a value, on every road', () => {
  const e = new Engine();
  const whole = e.compile({ var: '' });
  const ways = [
    (d) => whole.evaluate(d), (d) => JSON.parse(whole.evaluateStr(d)), (d) => JSON.parse(whole.evaluateMetered(d).result),
    (d) => e.session().evaluate(whole, d), (d) => JSON.parse(e.session().evaluateStr(whole, d)),
    (d) => apply({ var: '' }, d), (d) => e.eval({ var: '' }, d), (d) => JSON.parse(e.evalStr({ var: '' }, d)),
    (d) => whole.evaluateData(DataHandle.fromValue(d)),
    (r) => e.compile(r).evaluate(null), (r) => apply(r, null), (r) => e.eval(r, null),
    (r) => e.compileChecked(r).evaluate(null), (r) => e.compileStrict(r).evaluate(null),
  ];
  const cases = [2n ** 70n, 2n ** 64n, -(2n ** 63n) - 1n, 10n ** 30n];
  for (const input of cases) {
    for (const way of ways) assert.strictEqual(way(input), String(input), `${input} ${way}`);
    assert.deepStrictEqual(whole.evaluate([input]), [String(input)]);
  }
  // and the next call of each road reads its data as before
  assert.strictEqual(whole.evaluate('2'), 2);
  assert.strictEqual(apply({ var: 'a' }, { a: 2n ** 70n }), '1180591620717411303424');
});

test('objects come back with their keys in byte order', () => {
  const out = echo({ b: 1, a: 2, B: 3 });
  assert.deepStrictEqual(Object.keys(out), ['B', 'a', 'b']);
  assert.deepStrictEqual(echo({ nested: { z: [1, { y: 2, x: 1 }] } }), { nested: { z: [1, { x: 1, y: 2 }] } });
});

test('undefined members are left out; undefined elements and holes are refused', () => {
  assert.deepStrictEqual(echo({ a: undefined, b: 1 }), { b: 1 });
  for (const bad of [undefined, [undefined], [1, , 3], { a: [undefined] }]) {  // eslint-disable-line no-sparse-arrays
    assert.throws(() => echo(bad), { code: 'InvalidArg' });
  }
});

test('functions, symbols and non-finite numbers are refused', () => {
  for (const bad of [() => 1, { f() {} }, Symbol('s'), [Symbol.iterator], NaN, Infinity, -Infinity, { n: NaN }]) {
    assert.throws(() => echo(bad), (e) => {
      assert.ok(e instanceof Error);
      assert.strictEqual(e.code, 'InvalidArg');
      assert.ok(e.message.length > 0);
      return true;
    });
  }
});

test('only own enumerable string-keyed properties are data', () => {
  const proto = { inherited: 1 };
  const o = Object.create(proto);
  o.own = 2;
  Object.defineProperty(o, 'hidden', { value: 3, enumerable: false });
  o[Symbol('s')] = 4;
  assert.deepStrictEqual(echo(o), { own: 2 });
  Object.prototype.polluted = true;  // eslint-disable-line no-extend-native
  try {
    assert.deepStrictEqual(echo({ a: 1 }), { a: 1 });
    assert.strictEqual(apply({ var: 'x' }, { x: 5 }), 5);  // the rule keeps its single key
  } finally {
    delete Object.prototype.polluted;
  }
});

test('objects of other classes convert by their own enumerable properties', () => {
  assert.deepStrictEqual(echo(new Date(0)), {});
  assert.deepStrictEqual(echo(new Map([[1, 2]])), {});
  assert.deepStrictEqual(echo(new Uint8Array([7, 8, 9])), { 0: 7, 1: 8, 2: 9 });
});

test('arrays wrapped in a Proxy are arrays in data and rules, read through the traps', () => {
  const log = [];
  const traps = { get(t, p, r) { log.push(String(p)); return Reflect.get(t, p, r); } };
  assert.strictEqual(apply({ type: { var: 'a' } }, { a: new Proxy([1, 2], {}) }), 'array');
  assert.deepStrictEqual(echo(new Proxy([1, new Proxy(new Proxy([2], {}), {})], traps)), [1, [2]]);
  assert.deepStrictEqual(log, ['length', '0', '1']);
  assert.strictEqual(apply(new Proxy([{ var: 'a' }, 3], {}), { a: 2 }).length, 2);  // a rule that is an array
  assert.strictEqual(apply({ '+': new Proxy([{ var: 'a' }, 3], {}) }, { a: 2 }), 5);
  assert.strictEqual(new Engine().compile({ cat: new Proxy(['a', 'b'], {}) }).evaluate(null), 'ab');
  assert.strictEqual(new Engine().compile({ var: '0' }).evaluateData(DataHandle.fromValue(new Proxy([7], {}))), 7);
  assert.deepStrictEqual(echo(new Proxy([], {})), []);
  assert.throws(() => echo(new Proxy([1, , 3], {})), { code: 'InvalidArg' });  // eslint-disable-line no-sparse-arrays

  // The length is whatever the trap answers: a whole number up to 2^32 - 1, or refused.
  const length = (n) => new Proxy([], { get: (t, p, r) => (p === 'length' ? n : Reflect.get(t, p, r)) });
  assert.throws(() => echo(length(2)), { message: 'undefined cannot be represented as a JSON value' });
  for (const bad of [-1, 1.5, 2 ** 32, '1', NaN]) {
    assert.throws(() => echo(length(bad)), { message: 'Failed to get Array length' }, String(bad));
  }
  // Exceptions of the traps and of a revoked Proxy reach the caller unchanged.
  const boom = new Error('no length');
  assert.throws(() => echo([new Proxy([], { get() { throw boom; } })]), (e) => e === boom);
  const { proxy, revoke } = Proxy.revocable([], {});
  revoke();
  assert.throws(() => echo({ a: proxy }), (e) => e instanceof TypeError && /revoked/.test(e.message));
});

test('a key "__proto__" in data stays an own property of the result', () => {
  const data = JSON.parse('{"__proto__": {"polluted": true}, "a": 1}');
  const out = echo(data);
  assert.strictEqual(Object.getPrototypeOf(out), Object.prototype);
  assert.ok(Object.hasOwn(out, '__proto__'));
  assert.deepStrictEqual(out.__proto__, { polluted: true });  // eslint-disable-line no-proto
  assert.strictEqual(out.polluted, undefined);
});

test('strings cross as UTF-8', () => {
  for (const s of ['', 'plain', 'é ü ß', '😀', 'nul\u0000inside', '\ud800']) {
    assert.deepStrictEqual(echo({ [s]: s }), { [s === '\ud800' ? '\ufffd' : s]: s === '\ud800' ? '\ufffd' : s });
  }
});

test('keys that meet as U+FFFD keep the later value, through every way data enters', () => {
  const { DataHandle } = require('keldra');
  const e = new Engine();
  const read = e.compile({ var: '\ufffd' });
  const same = e.compile({ '===': [{ var: '' }, { var: '' }] });
  const small = { '\ud800': 1, b: 0, '\udc00': 2 };
  const large = {};
  for (let i = 0; i < 40; i++) large[`k${i}`] = i;  // past the small-object sort
  Object.assign(large, { '\udbff': 1, '\ud800': 3, z: 0, '\udc00': 2 });
  for (const data of [small, large]) {
    const ways = [
      () => read.evaluate(data), () => read.evaluateData(DataHandle.fromValue(data)),
      () => e.session().evaluate(read, data), () => apply({ var: '\ufffd' }, data),
      () => JSON.parse(read.evaluateMetered(data).result),
    ];
    for (const way of ways) assert.strictEqual(way(), 2, way.toString());
    assert.strictEqual(same.evaluate(data), true);
    assert.strictEqual(Object.keys(echo(data)).filter((k) => k === '\ufffd').length, 1);
  }
});

test('nesting: 128 levels convert, 129 do not', () => {
  assert.deepStrictEqual(echo(nested(128)), nested(128));
  assert.throws(() => echo(nested(129)), { code: 'InvalidArg', message: 'Exceeded maximum JSON nesting depth' });
  // a result deeper than 128 levels (data given as text) cannot be returned as a value
  const text = '['.repeat(130) + ']'.repeat(130);
  assert.throws(() => echo(text), { code: 'InvalidArg', message: 'Exceeded maximum JSON nesting depth' });
});

test('value count: one million values convert, one more does not', () => {
  const big = new Array(999999).fill(1);  // with the array itself: 1000000 values
  assert.strictEqual(echo(big).length, 999999);
  big.push(1);
  assert.throws(() => echo(big), { code: 'InvalidArg', message: 'Exceeded maximum JSON value count' });
  assert.throws(() => echo({ a: big }), { message: 'Exceeded maximum JSON value count' });
});

// A limit on virtual memory cannot hold a process whose sanitizer runtime
// reserves terabytes of address space (CI's run against the sanitizer build).
const sanitized = (process.env.LD_PRELOAD || '').includes('asan');

test('an array\'s length reserves no memory: sparse arrays of length 2^32 - 1 fail at their first hole',
  { skip: sanitized && 'under the sanitizer runtime' }, () => {
  // Under a limit on the process's memory, in a process of its own: a list
  // reserved for its whole length would fail as out of memory instead.
  const { spawnSync } = require('node:child_process');
  const script = `
    const k = require(${JSON.stringify(require.resolve('keldra'))});
    const sparse = (item) => { const a = []; a.length = 2 ** 32 - 1; if (item !== undefined) a[0] = item; return a; };
    const nested = (levels) => { let v = 1; for (let i = 0; i < levels; i++) v = sparse(v); return v; };
    const e = new k.Engine();
    const cases = [
      () => new k.Engine({ families: sparse() }),
      () => e.session().evaluateMany(sparse(), k.DataHandle.fromValue({})),
      () => e.session().evaluateBatch(e.compile(1), sparse()),
      () => e.compile(nested(120)),
      () => k.apply({ var: '' }, nested(120)),
      () => k.DataHandle.fromValue(nested(120)),
    ];
    const out = cases.map((f) => {
      try { f(); return 'converted'; } catch (err) { return err.code + ': ' + err.message; }
    });
    process.stdout.write(JSON.stringify(out));
  `;
  const limited = 'ulimit -v 3000000 && exec "$0" -e "$1"';
  const r = spawnSync('sh', ['-c', limited, process.execPath, script], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, r.stderr);
  const hole = 'InvalidArg: undefined cannot be represented as a JSON value';
  assert.deepStrictEqual(JSON.parse(r.stdout), [
    'StringExpected: expected a string, got Undefined on EngineOptions.families',
    'InvalidArg: Unwrap value [keldra_node::engine::Rule] from class failed',
    'InvalidArg: Unwrap value [keldra_node::data::DataHandle] from class failed',
    hole, hole, hole,
  ]);
});

test('an exception thrown by a getter reaches the caller unchanged', () => {
  const boom = new Error('from getter');
  const data = { get a() { throw boom; } };
  assert.throws(() => echo(data), (e) => e === boom);
});

test('results parsed from their text equal results built member by member', () => {
  // An integer past 2^53-1 anywhere in a result makes it be built member by
  // member (it needs a BigInt); without one it is parsed from its JSON text.
  const describe = (v) => {
    if (typeof v === 'number') return Object.is(v, -0) ? '-0' : v;
    if (v === null || typeof v !== 'object') return v;
    return {
      proto: Object.getPrototypeOf(v) === (Array.isArray(v) ? Array.prototype : Object.prototype),
      array: Array.isArray(v),
      own: Reflect.ownKeys(v).map((k) => {
        const d = Object.getOwnPropertyDescriptor(v, k);
        return [k, d.writable, d.enumerable, d.configurable, k === 'length' ? d.value : describe(d.value)];
      }),
    };
  };
  const floats = [0.1, -2.5e-7, 1e16, 1e17, 1.7976931348623157e308, 5e-324, 123456789.125, 1e21, 0.00001, 2 ** 53];
  const bits = new DataView(new ArrayBuffer(8));
  for (let i = 0; floats.length < 500; i++) {
    bits.setUint32(0, (i * 2654435761) >>> 0);
    bits.setUint32(4, (i * 40503 + 12345) >>> 0);
    const f = bits.getFloat64(0);
    if (Number.isFinite(f)) floats.push(f);
  }
  const values = [
    floats, [], {}, [[]], [{}], ['', 'a"b\\c', 'tab\tnl\ncr\r\u0001\u001f', 'nul\u0000', 'é😀', '\ud800', '/</script>'],
    { b: 1, a: [true, false, null], 10: 'ten', 9: 'nine', '': 0, ü: { z: {}, y: [] } },
    JSON.parse('{"__proto__": {"x": 1}, "constructor": 2}'), nested(120), [-(2 ** 31), 2 ** 32 - 1, 2 ** 53 - 1, -0],
  ];
  for (const v of values) {
    const parsed = echo([v]);
    const built = echo([v, 2n ** 60n]);
    assert.strictEqual(built[1], 2n ** 60n);
    assert.deepStrictEqual(describe(parsed), describe(built.slice(0, 1)), JSON.stringify(v).slice(0, 60));
  }
});

test('conversions agree with a realm whose JSON.parse and Object.keys are replaced', async () => {
  // Replaced before the module loads, they are not used: that realm lists
  // keys and builds results through Node-API calls alone.
  const { Worker } = require('node:worker_threads');
  const cases = `(() => {
    const k = require(${JSON.stringify(require.resolve('keldra'))});
    const log = [];
    const traps = {
      ownKeys(t) { log.push('ownKeys'); return Reflect.ownKeys(t); },
      getOwnPropertyDescriptor(t, p) { log.push('gopd ' + String(p)); return Reflect.getOwnPropertyDescriptor(t, p); },
      get(t, p, r) { log.push('get ' + String(p)); return Reflect.get(t, p, r); },
    };
    const getters = { get b() { log.push('b'); return { get y() { log.push('b.y'); return 1; } }; },
      get a() { log.push('a'); return 2; } };
    class Point { constructor() { this.x = 1; } get norm() { return 5; } }
    const hidden = Object.defineProperty({ v: 1, [Symbol('s')]: 2, 7: 'seven' }, 'off', { value: 3, enumerable: false });
    const describe = (v) => {
      if (typeof v === 'number') return Object.is(v, -0) ? '-0' : v;
      if (typeof v === 'bigint') return v.toString() + 'n';
      if (v === null || typeof v !== 'object') return v;
      return [Object.getPrototypeOf(v) === (Array.isArray(v) ? Array.prototype : Object.prototype),
        Reflect.ownKeys(v).map((key) => {
          const d = Object.getOwnPropertyDescriptor(v, key);
          return [key, d.writable, d.enumerable, d.configurable, key === 'length' ? d.value : describe(d.value)];
        })];
    };
    const run = (f) => { try { return describe(f()); } catch (e) { return 'threw ' + e.message; } };
    const echo = (d) => k.apply({ var: '' }, d);
    const rule = new k.Engine().compile(new Proxy({ cat: [{ var: 'a' }, '-', { var: 'b.y' }] }, traps));
    const out = [
      log.splice(0),
      run(() => echo(new Proxy({ b: 1, a: { c: 2 }, [Symbol('s')]: 3 }, traps))), log.splice(0),
      run(() => echo(getters)), log.splice(0),
      run(() => echo(new Proxy([1, new Proxy({ b: 2 }, traps)], traps))), log.splice(0),
      run(() => rule.evaluate(getters)), log.splice(0),
      run(() => echo([new Point(), hidden, new String('ab'), new Date(0), [1, , 3].slice(0, 1)])),
      run(() => echo(new Proxy({}, { ownKeys() { throw new Error('no keys'); } }))),
      run(() => echo({ ok: 1, bad: new Proxy({}, { ownKeys() { return ['a', 'a']; } }) })),
      run(() => echo(JSON.parse('{"__proto__": [1.5, -0.25, 1e21], "9": {}, "10": [], "s": "\\\\u0000é"}'))),
      run(() => echo({ big: 2n ** 60n, nested: [{ z: 1, y: [2] }] })),
      run(() => k.apply({ var: 'x' }, { x: { q: [true, null, 'x'] } })),
      run(() => new k.Engine().session().evaluateBatch(rule, [k.DataHandle.fromValue({ a: 1, b: { y: 2 } })])),
    ];
    return out;
  })()`;
  const here = eval(cases);  // eslint-disable-line no-eval
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const { parse } = JSON;
    const { keys } = Object;
    JSON.parse = (text) => parse(text);
    Object.keys = (o) => keys(o);
    parentPort.postMessage(${cases});
  `, { eval: true });
  const there = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.deepStrictEqual(here, there);
  assert.deepStrictEqual(here[0], ['ownKeys', 'gopd cat', 'get cat']);
  assert.deepStrictEqual(here[2], ['ownKeys', 'gopd b', 'gopd a', 'get b', 'get a']);
  assert.deepStrictEqual(here[4], ['b', 'b.y', 'a']);
  assert.deepStrictEqual(here[6], ['get length', 'get 0', 'get 1', 'ownKeys', 'gopd b', 'get b']);
});

test('result objects hold their data even when Object.prototype has a setter for a key', (t) => {
  const calls = [];
  Object.defineProperty(Object.prototype, 'a', { set(v) { calls.push(v); }, configurable: true });  // eslint-disable-line no-extend-native
  t.after(() => { delete Object.prototype.a; });
  for (const data of [{ a: 1 }, { a: 1, b: 2, c: 3, d: [4] }]) {  // built member by member, and parsed from text
    const out = echo(JSON.parse(JSON.stringify(data)));
    assert.ok(Object.hasOwn(out, 'a'));
    assert.strictEqual(out.a, 1);
  }
  assert.deepStrictEqual(calls, []);
});
