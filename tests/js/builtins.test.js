'use strict';
// User code that replaces builtins or puts accessors on prototypes reaches
// nothing of the module: no wrapper of a builtin runs while the module's
// code does, no accessor of a prototype sees a store of the module's, and
// every answer is the one without them. Each scenario runs in a process of
// its own, or a Worker (tests/js/builtins_scenarios.js), so that what it
// replaces reaches no other test.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const scenarios = path.join(__dirname, 'builtins_scenarios.js');
const otherBuild = path.join(__dirname, '..', '..', 'build', 'other-build', 'keldra.node');

function inProcess(name, argument) {
  const args = ['--expose-gc', scenarios, name];
  if (argument !== undefined) args.push(JSON.stringify(argument));
  const r = spawnSync(process.execPath, args, { encoding: 'utf8', maxBuffer: 256 << 20 });
  assert.strictEqual(r.status, 0, `${name}: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

async function inWorker(name, argument) {
  const worker = new Worker(scenarios, {
    workerData: { name, argument: argument === undefined ? undefined : JSON.stringify(argument) },
  });
  const text = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  return JSON.parse(text);
}

const places = { 'a process': inProcess, 'a Worker': inWorker };

// The fields of an error as the scenarios describe it.
const fieldsOf = (described) => Object.fromEntries(described.error[1].map(([key, , , , value]) => [key, value]));
const refusal = (cls) => ({
  code: 'InvalidArg',
  message: `a \`${cls}\` object cannot be represented as a JSON value (data held in a \`DataHandle\` is evaluated with \`evaluateData\`)`,
});

test('every road, with every function and accessor of the builtins wrapped after the load, calls none of them', async () => {
  for (const [place, run] of Object.entries(places)) {
    const report = await run('wrapped');
    assert.ok(report.roads > 80, place);
    // `differ`: answers unlike those before the wrappers; `differAfter`: once they are gone.
    assert.deepStrictEqual({ counts: report.counts, differ: report.differ, differAfter: report.differAfter, async: report.async },
      { counts: {}, differ: [], differAfter: [], async: 'same' }, place);
  }
});

test('accessors on the prototypes at the load, during new Engine and while other copies load see nothing of the module', async () => {
  // Every name of the objects the native side hands its script, and those
  // of the objects it makes; the names that descriptors and every object
  // read (`value`, `get`, `constructor`...) would break the realm itself.
  const made = ['code', 'name', 'errorType', 'operator', 'nodeIds', 'path', 'budget', 'spent', 'diagnostics', 'status',
    'reason', 'result', 'ops', 'helpers', 'methods', 'stamps', 'settle', 'idOf', 'keysOf', 'dataKeysOf', 'metered',
    'errorFields', 'settleable', 'tape', 'form'];
  const unsafe = new Set(['value', 'writable', 'enumerable', 'configurable', 'get', 'set', 'constructor', 'toString',
    'valueOf', '__proto__', 'length', 'prototype', 'then']);
  const names = [...new Set([...inProcess('names'), ...made])].filter((n) => !unsafe.has(n));
  assert.ok(names.includes('sharedTape') && names.includes('groups') && names.includes('markGet'));
  const plain = inProcess('plain');
  const foreign = fs.existsSync(otherBuild);
  for (const [place, run] of Object.entries(places)) {
    const report = await run('accessors', names);
    assert.ok(report.calls > 0, place);
    assert.deepStrictEqual(report.reached, [], place);
    assert.strictEqual(report.outcomes.length, plain.outcomes.length);
    report.outcomes.forEach(([road, outcome], i) => assert.deepStrictEqual(outcome, plain.outcomes[i][1], `${place}: ${road}`));
    const cross = Object.fromEntries(report.cross);
    assert.strictEqual(cross['a copy\'s session runs our rule'], 1);
    assert.deepStrictEqual(fieldsOf(cross['a copy refuses our rule with keys as data']), refusal('Rule'));
    assert.deepStrictEqual(cross['a copy reads data as data'], ['Object', [['a', true, true, true,
      ['Array', [['0', true, true, true, 1], ['length', true, false, false, 1]]]]]]);
    assert.deepStrictEqual(fieldsOf(cross['a copy refuses data as a rule']),
      { code: 'InvalidArg', message: 'Failed to recover `Rule` type from napi value' });
    assert.deepStrictEqual(fieldsOf(cross['we refuse the copy\'s rule as data']), refusal('Rule'));
    assert.strictEqual(cross['the custom operator after a collection'], 1);
    if (foreign) {
      assert.deepStrictEqual(fieldsOf(cross['another build refuses our rule']),
        { code: 'InvalidArg', message: 'Value is not an instance of class `Rule`' });
      assert.deepStrictEqual(fieldsOf(cross['another build refuses our rule with keys as data']), refusal('Rule'));
    }
  }
});

// ---- the records ----

test('a replaced array iterator runs in no batch and no walk, and leaves nothing behind', () => {
  const ccc = ['"a"', '"bb"', '"ccc"'];
  assert.deepStrictEqual(inProcess('iterator'), {
    batch: ccc,
    yielding: [ccc, 70000],
    next: [ccc, { a: 'good', b: [1] }, 40000],
    runs: 0,
  });
});

test('a replaced %TypedArray%.prototype.length changes no walk that grows its tape', () => {
  const answers = [1999, 'b1999', 1499, [299]];
  assert.deepStrictEqual(inProcess('length'), { during: answers, after: answers, reads: 0 });
});

test('setters on Array.prototype while the module loads see none of its hidden functions', () => {
  const report = inProcess('loadSetters');
  assert.deepStrictEqual(report.value, [1, 2]);
  assert.deepStrictEqual(report.reached, []);
});

test('setters on Array.prototype while a second copy loads see nothing of the peers\' answer', () => {
  for (const mode of ['keep', 'drop']) {
    const report = inProcess('peers', mode);
    assert.deepStrictEqual(report, {
      calls: 0,
      reached: [],
      ownKeys: refusal('Rule'),
      dataAsRule: { code: 'InvalidArg', message: 'Failed to recover `Rule` type from napi value' },
      theirsAsData: refusal('Rule'),
      next: [1, 2],
    }, mode);
  }
});

test('a setter on Array.prototype[0] during new Engine keeps no custom operator from the engine', () => {
  assert.deepStrictEqual(inProcess('customOperators'), {
    results: ['first ransecond ran', 'first ransecond ran', 'first ransecond ran'],
    next: 3,
    calls: 0,
    reached: [],
  });
});

test('setters on Object.prototype for the fields of errors run in no throw, and every error has its fields', () => {
  const report = inProcess('errorFields');
  const data = (key) => [key, true, true, true];
  const engine = ['message', true, false, true];
  const located = [engine, ...['code', 'name', 'errorType', 'operator', 'nodeIds', 'path'].map(data)];
  const plain = [engine, data('code')];
  const expected = {
    evaluation: [located, 'VariableNotFound', 'GenericFailure', 'EvaluateError'],
    budget: [[...located, data('budget'), data('spent')], 'BudgetExceeded', 'GenericFailure', 'EvaluateError'],
    compileChecked: [[engine, ...['code', 'name', 'errorType', 'diagnostics'].map(data)], 'CompileError', 'GenericFailure',
      'CompileError'],
    refusal: [plain, undefined, 'InvalidArg', 'Error'],
    customOperator: [located, 'Custom', 'GenericFailure', 'EvaluateError'],
    parse: [located, 'ParseError', 'GenericFailure', 'ParseError'],
    argument: [plain, undefined, 'StringExpected', 'Error'],
  };
  for (const [name, [shape, errorType, code, errorName]] of Object.entries(expected)) {
    const want = { shape, same: true, errorType, code, name: errorName };
    if (errorType === undefined) delete want.errorType;  // as the report's JSON has it
    assert.deepStrictEqual(report.errors[name], want, name);
  }
  assert.strictEqual(report.next, 1);
  assert.deepStrictEqual({ calls: report.calls, reached: report.reached }, { calls: 0, reached: [] });
});
