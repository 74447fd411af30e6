'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { DataHandle, Engine, Session } = require('keldra');
const { collectedAfter } = require('./collect.js');

const CONFLICT = 'The same native value cannot be borrowed mutably while another borrow is active';

// The whole datum, imported into the session arena in small pieces.
function sixRows() {
  const d = {};
  for (let k = 0; k < 6; k++) d[`k${k}`] = Array(10).fill(0);
  return d;
}

test('Engine.session makes independent sessions; Session has no constructor', () => {
  const e = new Engine();
  const a = e.session();
  const b = e.session();
  assert.ok(a instanceof Session);
  assert.notStrictEqual(a, b);
  a.evaluate(e.compile({ var: '' }), sixRows());
  assert.strictEqual(a.allocatedBytes(), 3392);
  assert.strictEqual(b.allocatedBytes(), 0);
  assert.throws(() => new Session(), { message: 'Class contains no `constructor`, can not new it!' });
});

test('allocatedBytes follows the arena\'s chunks; every call rewinds to the newest one', () => {
  const e = new Engine();
  const s = e.session();
  assert.strictEqual(s.allocatedBytes(), 0);
  s.reset();
  assert.strictEqual(s.allocatedBytes(), 0);
  s.evaluate(e.compile({ var: 'a' }), { a: 1 });
  assert.strictEqual(s.allocatedBytes(), 448);
  s.evaluate(e.compile({ var: '' }), sixRows());
  assert.strictEqual(s.allocatedBytes(), 448 + 960 + 1984);
  s.reset();
  assert.strictEqual(s.allocatedBytes(), 1984);
  for (let i = 0; i < 3; i++) {
    s.evaluate(e.compile({ var: '' }), sixRows());  // rewound first: the kept chunk serves alone
    assert.strictEqual(s.allocatedBytes(), 1984);
  }
  s.evaluateStr(e.compile({ var: 'a' }), { a: 1 });
  assert.strictEqual(s.allocatedBytes(), 1984);
});

test('plain evaluations: data as a value, as JSON text or as a handle', () => {
  const e = new Engine();
  const s = e.session();
  const whole = e.compile({ var: '' });
  assert.deepStrictEqual(Object.keys(s.evaluate(whole, { b: 1, a: 2 })), ['a', 'b']);
  assert.strictEqual(s.evaluateStr(whole, { b: 1, a: 2 }), '{"a":2,"b":1}');
  assert.strictEqual(s.evaluateStr(whole, '{"b":1,"a":2.0}'), '{"b":1,"a":2.0}');
  assert.deepStrictEqual(Object.keys(s.evaluate(whole, '{"b":1,"a":2}')), ['a', 'b']);
  assert.throws(() => s.evaluate(whole, 'abc'), { name: 'ParseError', errorType: 'ParseError' });
  assert.strictEqual(s.evaluate(whole, '"abc"'), 'abc');
  const handle = new DataHandle('{"b":[1,{"y":null,"x":true}]}');
  assert.deepStrictEqual(s.evaluateData(e.compile({ var: 'b.1' }), handle), { x: true, y: null });
  assert.strictEqual(s.evaluateDataStr(e.compile({ var: 'b' }), handle), '[1,{"y":null,"x":true}]');
  assert.strictEqual(s.evaluateDataStr(whole, new DataHandle('"abc"')), '"abc"');
});

test('a session evaluates with its own engine, whichever engine compiled the rule', () => {
  const rule = new Engine().compile([{ var: 'a' }, { var: 'a' }]);
  const strict = new Engine({ config: { missing_var: 'error', ops_budget: 2 } }).session();
  assert.throws(() => strict.evaluate(rule, {}), { errorType: 'VariableNotFound' });
  assert.throws(() => strict.evaluate(rule, { a: 1 }), (e) => {
    assert.strictEqual(e.errorType, 'BudgetExceeded');
    assert.strictEqual(e.budget, 2);
    assert.strictEqual(e.spent, 3);
    assert.ok(Array.isArray(e.path));
    return true;
  });
  assert.deepStrictEqual(new Engine().session().evaluate(rule, {}), [null, null]);
  assert.strictEqual(strict.evaluateStr(new Engine().compile(5), {}), '5');  // a literal charges nothing
});

test('a session outlives the Engine object that made it', async () => {
  let session = null;
  const collected = await collectedAfter((track) => {
    const engine = new Engine({ config: { missing_var: 'error' } });
    track(engine);
    session = engine.session();
  });
  assert.ok(collected, 'the Engine object was not collected');
  assert.throws(() => session.evaluate(new Engine().compile({ var: 'x' }), {}), { errorType: 'VariableNotFound' });
});

test('arguments are checked in order before the session is looked at', () => {
  const e = new Engine();
  const s = e.session();
  const rule = e.compile({ var: 'a' });
  const handle = DataHandle.fromValue({ a: 1 });
  const cases = [
    [() => s.evaluateData({}, handle), 'Failed to recover `Rule` type from napi value'],
    [() => s.evaluateData(handle, handle), 'Value is not an instance of class `Rule`'],
    [() => s.evaluateInt(rule, {}), 'Failed to recover `DataHandle` type from napi value'],
    [() => s.evaluateBool(rule, rule), 'Value is not an instance of class `DataHandle`'],
    [() => s.evaluateTruthy({}, {}), 'Failed to recover `Rule` type from napi value'],
    [() => s.evaluate(rule, undefined), undefined],
    [() => s.evaluate.call(e, rule, {}), 'Value is not an instance of class `Session`'],
    [() => s.reset.call({}), 'Failed to unwrap exclusive reference of `Session` type from napi value'],
    [() => s.allocatedBytes.call(rule), 'Value is not an instance of class `Session`'],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (err) => {
      assert.strictEqual(err.errorType, undefined);  // runtime errors, not engine errors
      if (message !== undefined) assert.strictEqual(err.message, message);
      return true;
    });
  }
  assert.strictEqual(s.allocatedBytes(), 0, 'the arena was not touched');
});

const mismatch = (message) => ({
  name: 'EvaluateError', errorType: 'TypeMismatch', code: 'GenericFailure', message,
  operator: null, nodeIds: [], path: null,
});

test('typed evaluations return numbers and booleans or throw TypeMismatch', () => {
  const e = new Engine();
  const s = e.session();
  const x = e.compile({ var: 'x' });
  const at = (text) => new DataHandle(`{"x":${text}}`);
  const cases = [
    // [method, datum, result or mismatch message]
    ['evaluateInt', '3.0', 3],
    ['evaluateInt', '-7', -7],
    ['evaluateInt', '9007199254740991', 9007199254740991],
    ['evaluateInt', '-9007199254740991.0', -9007199254740991],
    ['evaluateInt', '-0.0', 0],
    ['evaluateInt', '9007199254740992', 'result is not a safe integer (got number)'],
    ['evaluateInt', '2.5', 'result is not a safe integer (got number)'],
    ['evaluateInt', '1e300', 'result is not a safe integer (got number)'],
    ['evaluateInt', '"42"', 'result is not a safe integer (got string)'],
    ['evaluateInt', '[]', 'result is not a safe integer (got array)'],
    ['evaluateFloat', '2.5', 2.5],
    ['evaluateFloat', '-0.0', -0],
    ['evaluateFloat', '9007199254740993', 9007199254740992],
    ['evaluateFloat', 'true', 'result is not a number (got boolean)'],
    ['evaluateFloat', '{}', 'result is not a number (got object)'],
    ['evaluateNumber', '7', 7],
    ['evaluateNumber', '"7"', 'result is not a number (got string)'],
    ['evaluateBool', 'false', false],
    ['evaluateBool', '1', 'result is not a boolean (got number)'],
    ['evaluateBool', 'null', 'result is not a boolean (got null)'],
    ['evaluateBool', '"true"', 'result is not a boolean (got string)'],
  ];
  for (const [method, datum, expected] of cases) {
    const label = `${method} ${datum}`;
    if (typeof expected === 'string') {
      assert.throws(() => s[method](x, at(datum)), (err) => {
        assert.deepStrictEqual({ ...err, name: err.name, message: err.message }, mismatch(expected), label);
        assert.ok(!('budget' in err) && !('spent' in err), label);
        return true;
      });
    } else {
      assert.ok(Object.is(s[method](x, at(datum)), expected), label);
    }
  }
  assert.ok(Object.is(s.evaluateInt(x, at('-0.0')), 0));
});

test('evaluateTruthy follows the engine\'s truthiness', () => {
  const x = new Engine().compile({ var: 'x' });
  const data = ['0', '0.0', '""', '[]', '{}', 'null', '"0"', '[0]', '{"a":0}', '-1', 'false', 'true'];
  const expected = {
    javascript: [false, false, false, false, false, false, true, true, true, true, false, true],
    python: [false, false, false, false, false, false, true, true, true, true, false, true],
    strict_boolean: [true, true, true, true, true, false, true, true, true, true, false, true],
  };
  for (const [truthy, answers] of Object.entries(expected)) {
    const s = new Engine({ config: { truthy_evaluator: truthy } }).session();
    const got = data.map((d) => s.evaluateTruthy(x, new DataHandle(`{"x":${d}}`)));
    assert.deepStrictEqual(got, answers, truthy);
  }
});

test('typed evaluations run under the session engine\'s budget and report engine errors', () => {
  const e = new Engine({ config: { ops_budget: 2 } });
  const s = e.session();
  const handle = DataHandle.fromValue({ a: 1 });
  const sum = e.compile({ '+': [{ var: 'a' }, { var: 'a' }] });
  for (const method of ['evaluateInt', 'evaluateFloat', 'evaluateNumber', 'evaluateBool', 'evaluateTruthy']) {
    assert.throws(() => s[method](sum, handle), (err) => {
      assert.strictEqual(err.name, 'EvaluateError');
      assert.strictEqual(err.errorType, 'BudgetExceeded');
      assert.strictEqual(err.budget, 2);
      assert.strictEqual(err.spent, 3);
      return true;
    }, method);
  }
  assert.strictEqual(s.evaluateInt(e.compile(12), handle), 12);
  assert.strictEqual(s.evaluateInt(e.compile({ var: 'a' }), handle), 1);  // usable after the failures
});

test('batches settle every item as fulfilled or rejected', () => {
  const e = new Engine({ config: { missing_var: 'error', ops_budget: 3 } });
  const s = e.session();
  const handle = new DataHandle('{"a":"abc","o":{"z":1,"y":2}}');
  const many = s.evaluateMany([
    e.compile({ var: 'a' }),
    e.compile({ var: 'nope' }),
    e.compile({ var: 'o' }),
    e.compile(null),
    e.compile([{ var: 'a' }, { var: 'a' }, { var: 'a' }]),
    new Engine().compile({ var: 'nope' }),  // run with the session's engine
  ], handle);
  const rejected = (message, tag, operator) => ({
    reason: operator ? { message, operator, tag } : { message, tag }, status: 'rejected',
  });
  assert.deepStrictEqual(many, [
    { status: 'fulfilled', value: '"abc"' },
    rejected('Variable not found: nope (in operator: var)', 'VariableNotFound', 'var'),
    { status: 'fulfilled', value: '{"z":1,"y":2}' },
    { status: 'fulfilled', value: 'null' },
    rejected('Operation budget exceeded: 4 operations charged against a budget of 3 (in operator: var)',
      'BudgetExceeded', 'var'),
    rejected('Variable not found: nope (in operator: var)', 'VariableNotFound', 'var'),
  ]);
  assert.deepStrictEqual(Object.keys(many[0]), ['status', 'value']);
  assert.deepStrictEqual(Object.keys(many[1]), ['reason', 'status']);

  const handles = ['{"a":1}', '{"b":1}', '{"a":[true]}'].map((t) => new DataHandle(t));
  const rule = e.compile({ var: 'a' });
  const batch = s.evaluateBatch(rule, handles);
  assert.deepStrictEqual(batch.map((r) => r.status), ['fulfilled', 'rejected', 'fulfilled']);
  assert.deepStrictEqual(batch[2], { status: 'fulfilled', value: '[true]' });
  assert.deepStrictEqual(s.evaluateBatch(rule, handles), batch, 'the handles are untouched by rewinds');

  const before = s.allocatedBytes();
  assert.deepStrictEqual(s.evaluateMany([], handle), []);
  assert.deepStrictEqual(s.evaluateBatch(rule, []), []);
  assert.strictEqual(s.allocatedBytes(), before);
});

test('a rejected item whose error names no operator has only message and tag', () => {
  // The nested batch item meets the recursion limit before anything is evaluated.
  let inner = null;
  const handle = DataHandle.fromValue(null);
  const e = new Engine({ config: { max_recursion_depth: 1 } }, {
    nest: () => JSON.stringify(inner.evaluateMany([e.compile(1)], handle)),
  });
  inner = e.session();
  const [outer] = e.session().evaluateMany([e.compile({ nest: [] })], handle);
  assert.strictEqual(outer.status, 'fulfilled');
  assert.deepStrictEqual(JSON.parse(outer.value), [{
    reason: { message: 'Configuration error: max recursion depth exceeded (1)', tag: 'ConfigurationError' },
    status: 'rejected',
  }]);
});

test('batch arguments: arrays of rules or handles, checked element by element', () => {
  const e = new Engine();
  const s = e.session();
  const rule = e.compile({ var: 'a' });
  const handle = DataHandle.fromValue({ a: 1 });
  const cases = [
    [() => s.evaluateMany('rules', handle), 'Failed to get Array length', 'ArrayExpected'],
    [() => s.evaluateMany({ length: 1, 0: rule }, handle), 'Failed to get Array length', 'ArrayExpected'],
    [() => s.evaluateMany(undefined, handle), 'Failed to get Array length', 'ArrayExpected'],
    [() => s.evaluateMany(new Proxy([rule], {}), handle), 'Failed to get Array length', 'ArrayExpected'],
    [() => s.evaluateMany([rule, handle], handle), 'Value is not an instance of class `keldra_node::engine::Rule`', 'InvalidArg'],
    [() => s.evaluateMany([rule, {}], handle), 'Unwrap value [keldra_node::engine::Rule] from class failed', 'InvalidArg'],
    [() => s.evaluateMany([rule], rule), 'Value is not an instance of class `DataHandle`', 'InvalidArg'],
    [() => s.evaluateBatch(handle, [handle]), 'Value is not an instance of class `Rule`', 'InvalidArg'],
    [() => s.evaluateBatch(rule, handle), 'Failed to get Array length', 'ArrayExpected'],
    [() => s.evaluateBatch(rule, new Proxy([handle], {})), 'Failed to get Array length', 'ArrayExpected'],
    [() => s.evaluateBatch(rule, [handle, rule]), 'Value is not an instance of class `keldra_node::data::DataHandle`', 'InvalidArg'],
    [() => s.evaluateBatch(rule, [5]), 'Unwrap value [keldra_node::data::DataHandle] from class failed', 'InvalidArg'],
    [() => s.evaluateBatch.call(rule, rule, [handle]), 'Value is not an instance of class `Session`', 'InvalidArg'],
  ];
  for (const [call, message, code] of cases) assert.throws(call, { message, code });
  assert.strictEqual(s.allocatedBytes(), 0, 'nothing was evaluated');
});

test('a session that is evaluating refuses to be re-entered and stays usable', () => {
  let session = null;
  const inner = [];
  const e = new Engine(null, {
    reenter: (args) => {
      for (const call of [
        () => session.evaluate(plain, {}),
        // The data is read, and refused, before the session is borrowed.
        () => session.evaluate(plain, { x: NaN }),
        () => session.evaluateStr(plain, '{}'),
        () => session.allocatedBytes(),
        () => session.reset(),
        () => session.evaluateBatch(plain, []),
      ]) {
        try {
          call();
          inner.push('no error');
        } catch (err) {
          inner.push(err.message);
        }
      }
      if (JSON.parse(args)[0] === 'throw') session.evaluate(plain, {});
      return args;
    },
  });
  const plain = e.compile(1);
  session = e.session();
  const handle = DataHandle.fromValue({ mode: 'catch' });
  assert.strictEqual(session.evaluateStr(e.compile({ reenter: [{ var: 'mode' }] }), { mode: 'catch' }), '["catch"]');
  const NAN = 'the JavaScript number NaN cannot be converted to a JSON number';
  assert.deepStrictEqual(inner, [CONFLICT, NAN, CONFLICT, CONFLICT, CONFLICT, CONFLICT]);

  assert.throws(() => session.evaluateInt(e.compile({ reenter: ['throw'] }), handle), (err) => {
    assert.strictEqual(err.errorType, 'Custom');
    assert.ok(err.message.includes(CONFLICT), err.message);
    return true;
  });
  const [item] = session.evaluateMany([e.compile({ reenter: ['throw'] })], handle);
  assert.strictEqual(item.status, 'rejected');
  assert.ok(item.reason.message.includes(CONFLICT));

  // Other sessions, rules and handles are free to use meanwhile.
  const other = e.session();
  const nested = new Engine(null, { peek: () => JSON.stringify(other.evaluateData(plain, handle)) });
  assert.strictEqual(nested.session().evaluateInt(nested.compile({ peek: [] }), handle), 1);
  assert.strictEqual(session.evaluateInt(plain, handle), 1);
});

test('a batch longer than a chunk of items settles every item in order', () => {
  // Settled objects are made a few thousand at a time and joined into one array.
  const e = new Engine({ config: { missing_var: 'error' } });
  const s = e.session();
  const rule = e.compile({ if: [{ '%': [{ var: 'i' }, 1000] }, { var: 'i' }, { var: 'missing' }] });
  const handles = Array.from({ length: 9001 }, (_, i) => DataHandle.fromValue({ i }));
  const batch = s.evaluateBatch(rule, handles);
  assert.ok(Array.isArray(batch));
  assert.strictEqual(batch.length, handles.length);
  batch.forEach((item, i) => {
    if (i % 1000 === 0) {
      assert.strictEqual(item.status, 'rejected', `item ${i}`);
      assert.strictEqual(item.reason.tag, 'VariableNotFound');
    } else {
      assert.deepStrictEqual(item, { status: 'fulfilled', value: String(i) }, `item ${i}`);
    }
    assert.strictEqual(Object.getPrototypeOf(item), Object.prototype);
  });
  assert.deepStrictEqual(Object.keys(batch), handles.map((_, i) => String(i)));
});
