'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { DataHandle, Engine, Rule } = require('keldra');
const { collectedAfter } = require('./collect.js');

const BAD_BUDGET = {
  name: 'EvaluateError', errorType: 'InvalidArguments', operator: null, path: null,
  message: 'Invalid arguments: budget must be a whole number of operations >= 1',
};

test('evaluate takes data as a value or as JSON text', () => {
  const rule = new Engine().compile({ '+': [{ var: 'a' }, 1] });
  assert.strictEqual(rule.evaluate({ a: 1 }), 2);
  assert.strictEqual(rule.evaluate('{"a":1}'), 2);
  assert.strictEqual(rule.evaluateStr('{"a":1.5}'), '2.5');
  assert.throws(() => rule.evaluate('abc'), (e) => {
    assert.strictEqual(e.name, 'ParseError');
    assert.deepStrictEqual(e.path, []);  // the rule has a program, the error no node
    return true;
  });
  assert.throws(() => rule.evaluate(), { code: 'InvalidArg' });
});

test('value results list object keys in byte order, text results in the result\'s own order', () => {
  const rule = new Engine().compileTemplate('{"b": {"var": "x"}, "a": 2, "B": 3}');
  const value = rule.evaluate({ x: 1 });
  assert.deepStrictEqual(Object.keys(value), ['B', 'a', 'b']);
  assert.strictEqual(rule.evaluateStr({ x: 1 }), '{"b":1,"a":2,"B":3}');
});

test('evaluateMetered reports the result text and the operations charged', () => {
  const e = new Engine();
  const rule = e.compile({ if: [{ '==': [{ var: 'a' }, 1] }, 'one', 'other'] });
  const metered = rule.evaluateMetered({ a: 1 });
  assert.deepStrictEqual(metered, { result: '"one"', ops: 3 });
  assert.deepStrictEqual(Object.keys(metered), ['result', 'ops']);
  for (const key of ['result', 'ops']) {
    const d = Object.getOwnPropertyDescriptor(metered, key);
    assert.ok(d.writable && d.enumerable && d.configurable, key);
  }
  assert.strictEqual(metered.result, rule.evaluateStr({ a: 1 }));
  assert.deepStrictEqual(rule.evaluateMetered({ a: 1 }, null), metered);
  assert.deepStrictEqual(rule.evaluateMetered({ a: 1 }, 3), metered);
  assert.deepStrictEqual(rule.evaluateMetered({ a: 1 }, 9007199254740991), metered);
  assert.deepStrictEqual(e.compile(42).evaluateMetered(null, 1), { result: '42', ops: 0 });
  assert.throws(() => rule.evaluateMetered({ a: 1 }, 2), (err) => {
    assert.strictEqual(err.errorType, 'BudgetExceeded');
    assert.strictEqual(err.budget, 2);
    assert.strictEqual(err.spent, 3);
    assert.ok(Array.isArray(err.path) && err.path.length > 0);
    return true;
  });
  for (const budget of [0, 1.5, -3, NaN, Infinity, 9007199254740992]) {
    assert.throws(() => rule.evaluateMetered({ a: 1 }, budget), BAD_BUDGET, String(budget));
  }
  assert.throws(() => rule.evaluateMetered({ a: 1 }, '5'), { code: 'NumberExpected' });
});

test('the engine\'s ops_budget applies unless a budget is given', () => {
  const rule = new Engine({ config: { ops_budget: 2 } }).compile([{ var: 'a' }, { var: 'b' }]);
  for (const run of [() => rule.evaluate({}), () => rule.evaluateStr({}), () => rule.evaluateMetered({}),
    () => rule.evaluateData(DataHandle.fromValue({}))]) {
    assert.throws(run, { errorType: 'BudgetExceeded', budget: 2, spent: 3 });
  }
  assert.deepStrictEqual(rule.evaluateMetered({}, 3), { result: '[null,null]', ops: 3 });
});

test('evaluateData needs a DataHandle', () => {
  const rule = new Engine().compile({ var: 'a' });
  for (const method of ['evaluateData', 'evaluateDataStr']) {
    assert.throws(() => rule[method]({ a: 1 }), {
      code: 'InvalidArg', message: 'Failed to recover `DataHandle` type from napi value',
    });
    assert.throws(() => rule[method](rule), { code: 'InvalidArg', message: 'Value is not an instance of class `DataHandle`' });
  }
  // The argument is checked before `this`.
  assert.throws(() => Rule.prototype.evaluateData.call({}, {}), { message: /DataHandle/ });
  assert.throws(() => Rule.prototype.evaluateData.call({}, DataHandle.fromValue(1)), {
    message: 'Failed to unwrap exclusive reference of `Rule` type from napi value',
  });
});

test('an evaluation error thrown from a data handle is located in the rule', () => {
  const rule = new Engine().compile({ if: [true, { '+': [1, { var: 'x' }] }] });
  assert.throws(() => rule.evaluateData(DataHandle.fromValue({ x: [1] })), (e) => {
    assert.strictEqual(e.name, 'EvaluateError');
    assert.strictEqual(e.operator, '+');
    assert.deepStrictEqual(e.path.map((l) => l.nodeId), [...e.nodeIds].reverse());
    assert.strictEqual(e.path[e.path.length - 1].jsonPointer, '/if/1');
    return true;
  });
});

test('a rule keeps evaluating after its engine was collected', async () => {
  let rule = null;
  const collected = await collectedAfter((track) => {
    const engine = new Engine({ config: { ops_budget: 10 } }, { twice: (args) => JSON.stringify(JSON.parse(args)[0] * 2) });
    track(engine);
    rule = engine.compile({ twice: [{ var: 'n' }] });
  });
  assert.ok(collected, 'the Engine object was not collected');
  assert.strictEqual(rule.evaluate({ n: 21 }), 42);
  assert.strictEqual(rule.evaluateData(DataHandle.fromValue({ n: 2 })), 4);
  assert.deepStrictEqual(rule.evaluateMetered({ n: 1 }), { result: '2', ops: 2 });
});

test('facts describe the compiled rule', () => {
  const e = new Engine(null, { ask: () => '1' });
  const base = {
    computed_reads: false, custom_operators: [], deterministic: true, operators: [], reads: [],
    reads_complete: true, reads_data: false,
  };
  const cases = [
    [42, {}],
    [{ var: 'a.b' }, { operators: ['val'], reads: [['a', 'b']], reads_data: true }],
    [{ '==': [{ var: 'a' }, { var: 'a.b' }] }, { operators: ['==', 'val'], reads: [['a']], reads_data: true }],
    [{ var: { var: 'k' } }, { computed_reads: true, operators: ['val'], reads: [['k']], reads_complete: false, reads_data: true }],
    [{ '?:': [{ var: 'x' }, 1, 2] }, { operators: ['if', 'val'], reads: [['x']], reads_data: true }],
    [{ match: [{ var: 'x' }, [[1, 'one']]] }, { operators: ['switch', 'val'], reads: [['x']], reads_data: true }],
    [{ now: [] }, { operators: ['now'], deterministic: false }],
    [{ ask: [] }, { custom_operators: ['ask'], deterministic: false, reads_complete: false, reads_data: true }],
    [{ fractional: [['a', 50], ['b', 50]] },
      { operators: ['fractional'], reads: [['$flagd', 'flagKey'], ['targetingKey']], reads_data: true }],
    [{ map: [{ var: 'items' }, { var: 'x' }] }, { operators: ['map', 'val'], reads: [['items']], reads_data: true }],
  ];
  for (const [source, expected] of cases) {
    const rule = e.compile(source);
    const facts = rule.facts();
    assert.deepStrictEqual(facts, { ...base, ...expected }, JSON.stringify(source));
    assert.deepStrictEqual(Object.keys(facts), Object.keys(base));
    assert.deepStrictEqual(rule.facts(), facts);
  }
});

test('facts do not change evaluations', () => {
  const rule = new Engine().compile({ '+': [{ var: 'a' }, { var: 'b.c' }] });
  const before = rule.evaluate({ a: 1, b: { c: 2 }, z: 9 });
  rule.facts();
  assert.strictEqual(rule.evaluate({ a: 1, b: { c: 2 }, z: 9 }), before);
  assert.strictEqual(rule.evaluateStr('{"a":1,"b":{"c":2}}'), '3');
});

test('data converted for an evaluation gives what a data handle of the same value gives', () => {
  // Rule and Session evaluations convert data straight into an arena (the
  // session through the rule's data projection); a data handle from
  // `fromValue` is converted through a JSON value first.
  const e = new Engine();
  const session = e.session();
  let deep = 1;
  for (let i = 0; i < 128; i++) deep = [deep];
  const data = [
    { b: 1, a: { b: [1, 2, { c: 'x' }] }, s: 'é😀\uD800x', long: 'ü'.repeat(200), n: 4294967295, m: 4294967296,
      neg: -2147483649, f: 0.5, z: -0, big: 2n ** 64n, small: -(2n ** 63n), zero: 0n, xs: [1, 2, 3], ys: [],
      o: { y: 2, x: 1, 10: 3, 9: 4, '': null }, u: undefined, e: {}, t: true },
    '{"b": 2, "a": {"b": [3]}, "xs": [4, 5]}',
    [1, [2, { c: 3 }]], null, 7, 'not json', '', { deep }, { deep: [deep] },
    [undefined], { f() {} }, { x: NaN }, { x: Symbol('s') }, [1, , 3], new Date(0), new Uint8Array([7, 8]),
  ];
  const rules = [
    { var: '' }, { var: 'a.b' }, { var: 's' }, { keys: { var: 'o' } }, { values: { var: 'o' } },
    { map: [{ var: 'xs' }, { '*': [{ var: '' }, 2] }] }, { cat: [{ var: 'long' }, '!'] },
    { '==': [{ var: 'm' }, 4294967296] }, { missing: ['a', 'zz', 'u'] }, { merge: [{ var: 'xs' }, { var: 'ys' }] },
    { '+': [{ var: 'big' }, { var: 'small' }, { var: 'n' }] }, { length: { var: 'deep' } }, { entries: { var: '' } },
  ].map((r) => e.compile(r));
  const outcome = (fn, withPath = true) => {
    try {
      return { value: fn() };
    } catch (err) {
      const { name, message, code, errorType, path } = err;
      return { error: withPath ? { name, message, code, errorType, path } : { name, message, code, errorType } };
    }
  };
  const handle = (d) => (typeof d === 'string' ? new DataHandle(d) : DataHandle.fromValue(d));
  for (const rule of rules) {
    for (const d of data) {
      const label = `${JSON.stringify(rule.facts())} over ${typeof d === 'string' ? d : typeof d}`;
      const direct = outcome(() => rule.evaluate(d));
      assert.deepStrictEqual(direct, outcome(() => session.evaluate(rule, d)), label);
      assert.deepStrictEqual(outcome(() => rule.evaluateStr(d)), outcome(() => session.evaluateStr(rule, d)), label);
      // a handle's parse error carries no rule, hence no path
      assert.deepStrictEqual(outcome(() => rule.evaluate(d), false), outcome(() => rule.evaluateData(handle(d)), false), label);
    }
  }
});
