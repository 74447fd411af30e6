'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');
const { collectedAfter } = require('./collect.js');

test('evaluateStrAsync resolves with the result\'s JSON text', async () => {
  const e = new Engine();
  const rule = e.compile({ var: 'a' });
  const pending = rule.evaluateStrAsync('{"a":"abc"}');
  assert.ok(pending instanceof Promise);
  assert.strictEqual(await pending, '"abc"');
  assert.strictEqual(await rule.evaluateStrAsync('{"a":{"b":1.0,"a":null}}'), '{"b":1.0,"a":null}');
  assert.strictEqual(await e.compile({ '+': [{ var: 'n' }, 1] }).evaluateStrAsync('{"n":41}'), '42');
});

test('data that is not JSON text rejects with a ParseError and evaluates nothing', async () => {
  let calls = 0;
  const rule = new Engine(null, { count: () => { calls++; return '1'; } }).compile({ count: [] });
  for (const [text, message] of [
    ['{', 'Parse error: json parse error at byte 1: unexpected end of input'],
    ['1 2', 'Parse error: json parse error at byte 2: unexpected data after JSON value'],
  ]) {
    await assert.rejects(rule.evaluateStrAsync(text), (err) => {
      assert.ok(err instanceof Error);
      assert.strictEqual(err.name, 'ParseError');
      assert.strictEqual(err.errorType, 'ParseError');
      assert.strictEqual(err.code, 'GenericFailure');
      assert.strictEqual(err.message, message);
      assert.strictEqual(err.operator, null);
      assert.deepStrictEqual(err.nodeIds, []);
      assert.deepStrictEqual(err.path, []);
      return true;
    });
  }
  assert.strictEqual(calls, 0);
});

test('an evaluation error rejects with the error a synchronous evaluation throws', async () => {
  const e = new Engine({ config: { missing_var: 'error', ops_budget: 2 } });
  const missing = e.compile([1, { var: 'x' }]);
  let thrown = null;
  try {
    missing.evaluateStr('{}');
  } catch (err) {
    thrown = err;
  }
  await assert.rejects(missing.evaluateStrAsync('{}'), (err) => {
    assert.strictEqual(err.name, 'EvaluateError');
    assert.strictEqual(err.errorType, 'VariableNotFound');
    assert.deepStrictEqual({ ...err }, { ...thrown });
    assert.strictEqual(err.message, thrown.message);
    assert.strictEqual(err.path[err.path.length - 1].jsonPointer, '/1');
    assert.ok(!('budget' in err));
    return true;
  });
  await assert.rejects(e.compile({ '+': [{ var: 'a' }, { var: 'a' }] }).evaluateStrAsync('{"a":1}'), (err) => {
    assert.strictEqual(err.errorType, 'BudgetExceeded');
    assert.strictEqual(err.budget, 2);
    assert.strictEqual(err.spent, 3);
    assert.ok(Array.isArray(err.path));
    return true;
  });
});

test('custom operators written in JavaScript refuse to run on the worker', async () => {
  const rule = new Engine(null, { echo: (args) => args }).compile({ echo: [{ var: 'a' }] });
  assert.strictEqual(rule.evaluateStr('{"a":1}'), '[1]');
  await assert.rejects(rule.evaluateStrAsync('{"a":1}'), {
    name: 'EvaluateError',
    errorType: 'Custom',
    operator: 'echo',
    message: "custom operator 'echo' was invoked from a different thread than the one that registered it; " +
      'Node custom-operator engines are single-threaded (in operator: echo)',
  });
});

test('the argument must be a string; the failure is thrown at once', () => {
  const rule = new Engine().compile(1);
  for (const bad of [42, { a: 1 }, undefined, null]) {
    assert.throws(() => rule.evaluateStrAsync(bad), (err) => {
      assert.ok(!(err instanceof Promise));
      assert.strictEqual(err.errorType, undefined);
      return true;
    });
  }
  assert.throws(() => rule.evaluateStrAsync.call({}, '1'),
    { message: 'Failed to unwrap exclusive reference of `Rule` type from napi value' });
  assert.throws(() => rule.evaluateStrAsync.call(new Engine(), '1'),
    { message: 'Value is not an instance of class `Rule`', code: 'InvalidArg' });
});

test('many calls in flight all settle, each with its own result', async () => {
  const e = new Engine({ config: { missing_var: 'error' } });
  const rule = e.compile({ '*': [{ var: 'n' }, 2] });
  const calls = [];
  for (let n = 0; n < 64; n++) calls.push(rule.evaluateStrAsync(n % 8 === 7 ? '{}' : `{"n":${n}}`));
  const settled = await Promise.allSettled(calls);
  settled.forEach((s, n) => {
    if (n % 8 === 7) {
      assert.strictEqual(s.status, 'rejected');
      assert.strictEqual(s.reason.errorType, 'VariableNotFound');
    } else {
      assert.deepStrictEqual(s, { status: 'fulfilled', value: String(n * 2) });
    }
  });
});

test('a rule dropped right after the call still settles', async () => {
  let pending = null;
  const collected = collectedAfter((track) => {
    const rule = new Engine().compile({ var: 'a' });
    track(rule);
    pending = rule.evaluateStrAsync('{"a":[1,2]}');
    return pending;
  });
  assert.strictEqual(await pending, '[1,2]');
  assert.ok(await collected, 'the Rule object was released once the work settled');
});

test('an evaluation that grows the worker\'s arena past 4 MiB resolves normally', async () => {
  const rule = new Engine().compile({ var: '0' });
  const big = `[${new Array(300000).fill('7').join(',')}]`;
  assert.strictEqual(await rule.evaluateStrAsync(big), '7');
  assert.strictEqual(await rule.evaluateStrAsync('[8]'), '8');
});

test('the promise is the realm\'s own and settles alike when Promise was replaced after or before the module loaded', async () => {
  const rule = new Engine().compile({ var: 'a' });
  const saved = globalThis.Promise;
  let made;
  globalThis.Promise = function Promise() { throw new Error('replaced'); };
  try {
    made = [rule.evaluateStrAsync('{"a":5}'), rule.evaluateStrAsync('{')];
  } finally {
    globalThis.Promise = saved;
  }
  const [resolved, rejected] = await Promise.allSettled(made);
  assert.ok(made.every((p) => Object.getPrototypeOf(p) === Promise.prototype));
  assert.deepStrictEqual(resolved, { status: 'fulfilled', value: '5' });
  assert.strictEqual(rejected.reason.errorType, 'ParseError');

  // A fresh realm whose Promise was replaced before the module loaded.
  const { Worker } = require('node:worker_threads');
  const body = `
  const { parentPort, workerData } = require('node:worker_threads');
  const Own = Promise;
  globalThis.Promise = class Replaced extends Own {};
  const { Engine } = require(workerData);
  const rule = new Engine().compile({ var: 'a' });
  const made = [rule.evaluateStrAsync('{"a":6}'), rule.evaluateStrAsync('{')];
  const own = made.every((p) => Object.getPrototypeOf(p) === Own.prototype);
  Own.all([made[0], made[1].catch((e) => e.errorType)]).then((settled) => parentPort.postMessage([own, ...settled]));
  `;
  const worker = new Worker(body, { eval: true, workerData: require.resolve('keldra') });
  const message = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.deepStrictEqual(message, [true, '6', 'ParseError']);
  await worker.terminate();
});
