'use strict';
// new Engine(options, customOperators), customOperatorNames, and custom
// operators written in JavaScript.
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

// An engine error thrown by the constructor: no program, so no location.
function engineError(errorType, message) {
  return (e) => {
    assert.ok(e instanceof Error);
    assert.strictEqual(e.name, 'EvaluateError');
    assert.strictEqual(e.code, 'GenericFailure');
    assert.strictEqual(e.errorType, errorType);
    assert.strictEqual(e.message, message);
    assert.strictEqual(e.operator, null);
    assert.deepStrictEqual(e.nodeIds, []);
    assert.strictEqual(e.path, null);
    return true;
  };
}

const FAMILY_WORDS = 'Core, DateTime, ExtString, ExtArray, ExtObject, ExtControl, ErrorHandling, ExtMath, Tensor, Flagd';

test('absent options give the default engine', () => {
  for (const args of [[], [undefined], [null], [{}], [5], [{}, null], [null, undefined], [{ templating: undefined }]]) {
    const e = new Engine(...args);
    assert.strictEqual(e.operators().length, 84);
    assert.deepStrictEqual(e.customOperatorNames(), []);
    assert.throws(() => e.compile({ a: 1, b: 2 }), { errorType: 'InvalidOperator' });  // templating off
  }
});

test('options that cannot be converted name their field, in reading order', () => {
  const cases = [
    [{ templating: 'yes' }, 'BooleanExpected', 'templating'],
    [{ templating: null }, 'BooleanExpected', 'templating'],
    [{ config: () => 1 }, 'InvalidArg', 'config'],
    [{ templateKeyEscape: 5 }, 'StringExpected', 'templateKeyEscape'],
    [{ templateKeyEscape: null }, 'StringExpected', 'templateKeyEscape'],
    [{ strictOperatorNames: 1 }, 'BooleanExpected', 'strictOperatorNames'],
    [{ families: 'Core' }, 'ArrayExpected', 'families'],
    [{ families: ['Core', 7] }, 'StringExpected', 'families'],
    [{ families: null }, 'ArrayExpected', 'families'],
    [{ families: new Proxy(['Core'], {}) }, 'ArrayExpected', 'families'],  // lists of the module's own are arrays
    // The first field read fails first.
    [{ families: 'Core', templating: 0 }, 'BooleanExpected', 'templating'],
    [{ families: 'Core', templateKeyEscape: 1 }, 'StringExpected', 'templateKeyEscape'],
  ];
  for (const [options, code, field] of cases) {
    assert.throws(() => new Engine(options), (e) => {
      assert.ok(e instanceof Error);
      assert.strictEqual(e.code, code, field);
      assert.ok(e.message.endsWith(` on EngineOptions.${field}`), e.message);
      assert.strictEqual(e.errorType, undefined);
      return true;
    });
  }
  assert.throws(() => new Engine({ families: 'Core' }), { message: 'Failed to get Array length on EngineOptions.families' });
});

test('a throwing getter on the options leaves its own exception', () => {
  const boom = new Error('from the getter');
  const options = { get config() { throw boom; } };
  assert.throws(() => new Engine(options), (e) => e === boom);
});

test('inherited option properties are not read', () => {
  const options = Object.create({ templating: true, families: 'broken' });
  const e = new Engine(options);
  assert.strictEqual(e.operators().length, 84);
  assert.throws(() => e.compile({ a: 1, b: 2 }), { errorType: 'InvalidOperator' });
});

test('family words', () => {
  assert.deepStrictEqual(new Engine({ families: [] }).operators().map((d) => d.family), Array(33).fill('Core'));
  const ext = new Engine({ families: ['ExtString', 'Core'] }).operators();
  assert.strictEqual(ext.length, 33 + 7);
  assert.throws(() => new Engine({ families: ['ext-string'] }),
    engineError('ConfigurationError', `Configuration error: unknown operator family "ext-string" (expected one of: ${FAMILY_WORDS})`));
});

test('the template key escape is exactly one character', () => {
  for (const escape of ['', 'ab', '$$']) {
    assert.throws(() => new Engine({ templateKeyEscape: escape }),
      engineError('InvalidArguments', 'Invalid arguments: templateKeyEscape must be exactly one character'));
  }
  for (const escape of ['é', '$', '😀']) {
    const e = new Engine({ templating: true, templateKeyEscape: escape });
    assert.deepStrictEqual(e.eval({ [`${escape}var`]: 1, b: { var: 'x' } }, { x: 2 }), { b: 2, var: 1 });
  }
});

test('config as text or as an object', () => {
  const fromText = new Engine({ config: '{"ops_budget": 2}' });
  const fromObject = new Engine({ config: { ops_budget: 2 } });
  const rule = [{ var: 'a' }, { var: 'b' }];
  for (const e of [fromText, fromObject]) {
    assert.throws(() => e.eval(rule, {}), { errorType: 'BudgetExceeded', budget: 2, spent: 3 });
  }
  assert.deepStrictEqual(new Engine({ config: null }).eval(rule, {}), [null, null]);
  const notObject = engineError('ConfigurationError', 'Configuration error: config must be a JSON object');
  for (const config of [5, '5', 'null', '[]', [1]]) assert.throws(() => new Engine({ config }), notObject);
  assert.throws(() => new Engine({ config: '{' }), (e) => {
    assert.strictEqual(e.errorType, 'ConfigurationError');
    assert.match(e.message, /^Configuration error: config is not valid JSON: json parse error at byte 1: /);
    return true;
  });
  assert.throws(() => new Engine({ config: { preset: 'lenient' } }), { errorType: 'ConfigurationError' });
});

test('an integral number in the config is an integer, also past 2^32', () => {
  const e = new Engine({ config: { ops_budget: 1e10, max_recursion_depth: 64 } });
  assert.deepStrictEqual(e.evalMetered({ var: 'a' }, { a: 1 }), { result: '1', ops: 1 });
  assert.throws(() => new Engine({ config: { ops_budget: 1.5 } }), { errorType: 'ConfigurationError' });
});

test('engine errors are checked families first, then key escape, then config', () => {
  assert.throws(() => new Engine({ families: ['nope'], templateKeyEscape: 'ab', config: 5 }),
    { errorType: 'ConfigurationError', message: /unknown operator family/ });
  assert.throws(() => new Engine({ templateKeyEscape: 'ab', config: 5 }), { errorType: 'InvalidArguments' });
  assert.throws(() => new Engine({ config: 5, strictOperatorNames: true }, { var: () => '1' }),
    { message: 'Configuration error: config must be a JSON object' });
});

test('custom operator names are checked only with strictOperatorNames', () => {
  const fn = () => '1';
  for (const name of ['var', '?:', 'match', '$x']) {
    const e = new Engine({ templateKeyEscape: '$' }, { [name]: fn });
    assert.deepStrictEqual(e.customOperatorNames(), [name]);
  }
  const cases = [
    ['var', {}, 'custom operator `var` would never run: the built-in operator `val` answers to that name'],
    ['?:', {}, 'custom operator `?:` would never run: the built-in operator `if` answers to that name'],
    ['match', {}, 'custom operator `match` would never run: the built-in operator `switch` answers to that name'],
    ['$x', { templateKeyEscape: '$' },
      'custom operator `$x` would never run in a template: it begins with the template key escape `$`'],
  ];
  for (const [name, options, text] of cases) {
    assert.throws(() => new Engine({ ...options, strictOperatorNames: true }, { [name]: fn }),
      engineError('ConfigurationError', `Configuration error: ${text}`));
  }
  // A disabled family does not claim its names.
  const e = new Engine({ families: [], strictOperatorNames: true }, { length: fn });
  assert.deepStrictEqual(e.customOperatorNames(), ['length']);
});

test('the custom-operator object', () => {
  const fn = () => '1';
  const e = new Engine(null, { b: fn, a: fn, skipped: undefined, c: { notAFunction: true } });
  assert.deepStrictEqual(e.customOperatorNames(), ['b', 'a', 'c']);
  const inherited = new Engine(null, Object.create({ polluted: fn }));
  assert.deepStrictEqual(inherited.customOperatorNames(), []);
  for (const value of [5, 'text', true, null]) {
    assert.throws(() => new Engine(null, { x: value }), { code: 'InvalidArg', message: 'Create reference failed' });
  }
  assert.throws(() => new Engine(null, { get x() { throw new RangeError('getter'); } }), RangeError);
});

test('a custom operator receives its arguments as JSON text and returns JSON text', () => {
  const seen = [];
  const e = new Engine(null, {
    echo(args) {
      seen.push([this, args]);
      return args;
    },
    double: (args) => JSON.stringify(JSON.parse(args)[0] * 2),
    seven: () => ' 7\n',
  });
  assert.deepStrictEqual(e.eval({ echo: [1, 'a', null] }, null), [1, 'a', null]);
  assert.deepStrictEqual(e.eval({ echo: [] }, null), []);
  assert.deepStrictEqual(e.eval({ echo: [{ var: 'x' }, [true]] }, { x: { k: 'v' } }), [{ k: 'v' }, [true]]);
  assert.deepStrictEqual(seen, [[undefined, '[1,"a",null]'], [undefined, '[]'], [undefined, '[{"k":"v"},[true]]']]);
  assert.strictEqual(e.eval({ double: { var: 'n' } }, { n: 21 }), 42);
  assert.strictEqual(e.evalStr({ seven: [] }, null), '7');
  // Called at every evaluation: never computed at compile time.
  const rule = e.compile({ double: [4] });
  assert.strictEqual(rule.evaluate(null), 8);
});

test('custom operator failures', () => {
  const e = new Engine(null, {
    boom: () => { throw new Error('boom'); },
    symbol: () => { throw Symbol('s'); },
    bare: () => { throw Object.create(null); },
    number: () => 7,
    junk: () => '1 2',
    empty: () => '',
    object: {},
  });
  const cases = [
    ['boom', "custom operator 'boom' threw: GenericFailure, Error: boom"],
    ['symbol', "custom operator 'symbol' threw: GenericFailure, exception could not be converted to a string"],
    ['bare', "custom operator 'bare' threw: GenericFailure, exception could not be converted to a string"],
    ['number', "custom operator 'number' threw: StringExpected, expected a string, got Number"],
    ['junk', "custom operator 'junk' returned invalid JSON: json parse error at byte 2: unexpected data after JSON value"],
    ['object', "custom operator 'object' threw: InvalidArg, Call Function failed"],
  ];
  for (const [name, text] of cases) {
    assert.throws(() => e.eval([0, { [name]: [1] }], null), (err) => {
      assert.strictEqual(err.name, 'EvaluateError');
      assert.strictEqual(err.errorType, 'Custom');
      assert.strictEqual(err.operator, name);
      assert.strictEqual(err.message, `${text} (in operator: ${name})`);
      assert.strictEqual(err.nodeIds.length, 2);
      assert.deepStrictEqual(err.path.map((l) => l.jsonPointer), ['', '/1']);
      return true;
    });
  }
  assert.throws(() => e.eval({ empty: [] }, null), { message: /^custom operator 'empty' returned invalid JSON: json parse error at byte 0: / });
  // Nothing stays pending: the module goes on working.
  assert.strictEqual(e.eval({ var: 'a' }, { a: 1 }), 1);
});

test('a custom operator that evaluates again nests up to max_recursion_depth', () => {
  let rule = null;
  let depth = 0;
  const e = new Engine({ config: { max_recursion_depth: 20 } }, {
    again(args) {
      const [n] = JSON.parse(args);
      depth = Math.max(depth, n);
      return n <= 1 ? '0' : JSON.stringify(rule.evaluate({ n: n - 1 }) + 1);
    },
  });
  rule = e.compile({ again: [{ var: 'n' }] });
  assert.strictEqual(rule.evaluate({ n: 20 }), 19);
  assert.throws(() => rule.evaluate({ n: 21 }), (err) => {
    // The innermost refusal, carried out through every level as the operator's failure.
    assert.strictEqual(err.errorType, 'Custom');
    assert.match(err.message, /max recursion depth exceeded \(20\)/);
    return true;
  });
  assert.strictEqual(rule.evaluate({ n: 3 }), 2);
});

// An operator that evaluates a rule calling itself until `depth` levels,
// where it throws `innermost`.
function nestingEngine(depth, innermost = () => { throw new Error('boom'); }) {
  let e = null;
  let level = 0;
  e = new Engine(null, {
    rec: () => (++level >= depth ? innermost() : e.compile({ rec: [1] }).evaluateStr({})),
  });
  return e;
}

test('nested custom operator failures keep the innermost failure and the depth, not every level', () => {
  const inner = "custom operator 'rec' threw: GenericFailure, Error: boom (in operator: rec)";
  const cases = [
    [1, inner],
    [2, `custom operator 'rec' threw: GenericFailure, EvaluateError: ${inner} (in operator: rec)`],
    [3, `custom operator 'rec' threw: GenericFailure, EvaluateError: [custom operators nested 3 deep; levels cut: 1] ${inner} (in operator: rec)`],
    [60, `custom operator 'rec' threw: GenericFailure, EvaluateError: [custom operators nested 60 deep; levels cut: 58] ${inner} (in operator: rec)`],
  ];
  for (const [depth, message] of cases) {
    assert.throws(() => nestingEngine(depth).compile({ rec: [1] }).evaluateStr({}), { message }, `depth ${depth}`);
  }
  // Operators of other names: the outermost one heads the message, the innermost one's failure ends it.
  let e = null;
  e = new Engine(null, {
    a: () => e.evalStr({ b: [] }, {}),
    b: () => e.evalStr({ c: [] }, {}),
    c: () => e.evalStr({ d: [] }, {}),
    d: () => { throw new Error('deep'); },
  });
  assert.throws(() => e.eval({ a: [] }, {}), {
    message: "custom operator 'a' threw: GenericFailure, EvaluateError: [custom operators nested 4 deep; levels cut: 2] " +
      "custom operator 'd' threw: GenericFailure, Error: deep (in operator: d) (in operator: a)",
  });
});

test('an operator that evaluates itself until the stack runs out fails with a short message', () => {
  let e = null;
  e = new Engine({}, { rec: () => e.compile({ rec: [1] }).evaluateStr({}) });
  assert.throws(() => e.compile({ rec: [1] }).evaluateStr({}), (err) => {
    assert.ok(err.message.length < 300, `${err.message.length} characters`);
    assert.match(err.message, /^custom operator 'rec' threw: GenericFailure, EvaluateError: \[custom operators nested \d+ deep; levels cut: \d+\] custom operator 'rec' threw: GenericFailure, [^[]+ \(in operator: rec\) \(in operator: rec\)$/);
    const { message, stack, ...fields } = err;
    assert.deepStrictEqual({ name: err.name, ...fields }, {
      name: 'EvaluateError', code: 'GenericFailure', errorType: 'Custom', operator: 'rec', nodeIds: [err.path[0].nodeId],
      path: [{ argIndex: null, jsonPointer: '', nodeId: err.path[0].nodeId, operator: 'rec' }],
    });
    return true;
  });
});

test('a nested failure that a function words in its own text keeps only its ends', () => {
  let e = null;
  e = new Engine({}, {
    rec: () => {
      try {
        return e.compile({ rec: [1] }).evaluateStr({});
      } catch (err) {
        throw new Error(`wrapped: ${err.message}`);
      }
    },
  });
  assert.throws(() => e.compile({ rec: [1] }).evaluateStr({}), (err) => {
    assert.ok(err.message.length < 2300, `${err.message.length} characters`);
    assert.match(err.message, /^custom operator 'rec' threw: GenericFailure, Error: wrapped: custom operator 'rec' threw: .* \[\d+ bytes cut\] .*\(in operator: rec\)$/);
    return true;
  });
  // A long message of an operator that does not nest stays whole (up to the
  // bound of every quoted text).
  const long = 'x'.repeat(3000);
  assert.throws(() => new Engine({}, { f: () => { throw new Error(long); } }).eval({ f: [] }, {}), {
    message: `custom operator 'f' threw: GenericFailure, Error: ${long} (in operator: f)`,
  });
});

test('custom operators live and die with a Worker', async () => {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const { Engine } = require(${JSON.stringify(require.resolve('keldra'))});
    const kept = [];
    for (let i = 0; i < 3; ++i) {
      const e = new Engine(null, { inc: (args) => JSON.stringify(JSON.parse(args)[0] + 1) });
      kept.push(e.compile({ inc: [{ var: 'n' }] }));
    }
    parentPort.postMessage(kept.map((r, i) => r.evaluate({ n: i })));
  `, { eval: true });
  const [message, code] = await Promise.all([
    new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); }),
    new Promise((resolve) => worker.once('exit', resolve)),
  ]);
  assert.deepStrictEqual(message, [1, 2, 3]);
  assert.strictEqual(code, 0);
});

test('an engine whose operators refer back to it, its rules or sessions is collected once unreachable', async () => {
  const { collectedAfter } = require('./collect.js');
  const cases = {
    engine: (track) => {
      const e = new Engine(null, { again: () => e.evalStr('1', null) });
      assert.strictEqual(e.evalStr({ again: [] }, null), '1');
      track(e);
    },
    rule: (track) => {
      let rule = null;
      const e = new Engine(null, { again: () => rule.evaluateStr(null), one: () => '1' });
      rule = e.compile({ one: [] });
      assert.strictEqual(e.compile({ again: [] }).evaluate(null), 1);
      track(rule);
    },
    session: (track) => {
      let session = null;
      const e = new Engine(null, { again: () => (session.evaluateStr(rule, null), '2') });
      const rule = e.compile({ var: '' });
      session = e.session();
      assert.strictEqual(e.session().evaluate(e.compile({ again: [] }), null), 2);
      track(session);
    },
  };
  for (const [name, make] of Object.entries(cases)) assert.ok(await collectedAfter(make), name);
});

test('rules and sessions run the custom operators of an engine whose object is gone', async () => {
  const { collectedAfter } = require('./collect.js');
  let rule = null;
  let session = null;
  const collected = await collectedAfter((track) => {
    const e = new Engine(null, { twice: (args) => JSON.stringify(JSON.parse(args)[0] * 2) });
    rule = e.compile({ twice: [{ var: 'n' }] });
    session = e.session();
    track(e);
  });
  assert.ok(collected, 'the Engine object was not collected');
  assert.strictEqual(rule.evaluate({ n: 21 }), 42);
  assert.strictEqual(session.evaluate(rule, { n: 2 }), 4);
  assert.strictEqual(session.evaluate(new Engine().compile({ twice: [3] }), null), 6);
  // What keeps the operators is no enumerable property of the objects.
  for (const object of [rule, session]) assert.deepStrictEqual(Object.getOwnPropertyNames(object), []);
});
