'use strict';
// Texts that the host or the rule gives (option words, configuration keys,
// operator names, what a custom operator throws) are quoted in messages by
// their first 4096 bytes, cut before a character that would cross them and
// followed by "...", and a thrown text is charged by its length before it is
// read. Each row gives a long text and asserts the message's start and its
// length; none asserts a time.
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

const LONG = 'x'.repeat(1 << 20);
const CUT = 'x'.repeat(4096) + '...';
const QUOTED_CUT = `"${'x'.repeat(4096)}"...`;
// What a message adds around the quoted text, at most.
const AROUND = 300;

const thrown = (f) => {
  try {
    f();
  } catch (e) {
    return e;
  }
  assert.fail('expected a throw');
};

test('messages quote a cut text of every option, word and name the host or the rule gives', () => {
  const unknownOperator = new Engine();
  const rows = [
    ['families', () => new Engine({ families: ['Core', LONG] }),
      'ConfigurationError', `Configuration error: unknown operator family ${QUOTED_CUT} (expected one of: Core,`],
    ['a config key of a config text', () => new Engine({ config: JSON.stringify({ [LONG]: 1 }) }),
      'ConfigurationError', `Configuration error: unknown config key ${QUOTED_CUT}`],
    ['a config key of a config object', () => new Engine({ config: { [LONG]: 1 } }),
      'ConfigurationError', `Configuration error: unknown config key ${QUOTED_CUT}`],
    ['a numeric_coercion key', () => new Engine({ config: { numeric_coercion: { [LONG]: true } } }),
      'ConfigurationError', `Configuration error: unknown numeric_coercion key ${QUOTED_CUT}`],
    ['missing_var', () => new Engine({ config: { missing_var: LONG } }),
      'ConfigurationError', `Configuration error: unknown missing_var ${QUOTED_CUT} (expected "null" or "error")`],
    ['preset', () => new Engine({ config: { preset: LONG } }),
      'ConfigurationError', `Configuration error: unknown preset ${QUOTED_CUT} (expected "default",`],
    ['truthy_evaluator', () => new Engine({ config: { truthy_evaluator: LONG } }),
      'ConfigurationError', `Configuration error: unknown truthy_evaluator ${QUOTED_CUT} (expected "javascript",`],
    ['arithmetic_nan_handling', () => new Engine({ config: { arithmetic_nan_handling: LONG } }),
      'ConfigurationError', `Configuration error: unknown arithmetic_nan_handling ${QUOTED_CUT} (expected`],
    ['a check mode', () => unknownOperator.check({ var: 'a' }, LONG),
      'InvalidArguments', `Invalid arguments: unknown check mode ${QUOTED_CUT} (expected "engine", "strict" or "template")`],
    ['a trace mode', () => unknownOperator.evaluateWithTrace('1', '{}', LONG),
      'InvalidArguments', `Invalid arguments: unknown check mode ${QUOTED_CUT} (expected "engine", "strict" or "template")`],
    ['a custom operator name under the key escape',
      () => new Engine({ templateKeyEscape: '$', strictOperatorNames: true }, { [`$${LONG}`]: () => '1' }),
      'ConfigurationError', `Configuration error: custom operator \`$${CUT.slice(1)}\` would never run in a template`],
    ['an unknown operator name, quoted once', () => unknownOperator.eval({ [LONG]: [] }, {}),
      'InvalidOperator', `Invalid operator: ${CUT}`],
    ['the name of a custom operator that throws', () => new Engine({}, { [LONG]: () => { throw new Error('no'); } }).eval({ [LONG]: [] }, {}),
      'Custom', `custom operator '${CUT}' threw: GenericFailure, Error: no (in operator: ${CUT})`],
    ['what a custom operator throws', () => new Engine({}, { f: () => { throw new Error(LONG); } }).eval({ f: [] }, {}),
      'Custom', `custom operator 'f' threw: GenericFailure, Error: ${CUT.slice(7)} (in operator: f)`],
  ];
  for (const [what, f, errorType, start] of rows) {
    const e = thrown(f);
    assert.strictEqual(e.errorType, errorType, `${what}: ${e.message.slice(0, 200)}`);
    assert.ok(e.message.startsWith(start), `${what}: ${e.message.slice(0, 200)}`);
    assert.ok(e.message.length <= start.length + AROUND, `${what}: ${e.message.length} characters`);
  }
  // The error's operator is the name as its messages show it.
  const unknown = thrown(() => unknownOperator.eval({ [LONG]: [] }, {}));
  assert.strictEqual(unknown.operator, CUT);
  assert.deepStrictEqual(unknown.path.map((l) => l.operator), [CUT]);
});

test('check findings and traces of a long unknown operator hold its name once and a cut message', () => {
  const engine = new Engine();
  const rule = { [LONG]: [] };
  const findings = engine.check(rule);
  assert.deepStrictEqual(findings, [{
    code: 'UnknownOperator', message: `unknown operator \`${CUT}\``, operator: LONG, pointer: '', severity: 'error',
  }]);
  const compileError = thrown(() => engine.compileChecked(rule));
  assert.strictEqual(compileError.message, `rule has 1 error(s)\n  error at /: unknown operator \`${CUT}\``);
  assert.deepStrictEqual(compileError.diagnostics, findings);

  const text = engine.evaluateWithTrace(JSON.stringify(rule), '{}');
  // The expression tree writes the rule once; every message is cut.
  assert.ok(text.length <= LONG.length + 6 * 4200, `${text.length} bytes`);
  const trace = JSON.parse(text);
  assert.strictEqual(trace.expression_tree.expression, `{"${LONG}": []}`);
  assert.strictEqual(trace.error, `Invalid operator: ${CUT}`);
  assert.deepStrictEqual(trace.steps.map((s) => s.error), [`Invalid operator: ${CUT}`]);
  assert.deepStrictEqual(trace.structured_error, {
    type: 'InvalidOperator', message: `Invalid operator: ${CUT}`, operator: CUT, node_ids: [trace.steps[0].node_id],
  });
});

test('an error location under a long key has its pointer cut', () => {
  const engine = new Engine({ templating: true, config: { missing_var: 'error' } });
  const e = thrown(() => engine.eval({ [LONG]: { var: 'gone' }, b: 1 }, {}));
  assert.strictEqual(e.errorType, 'VariableNotFound');
  assert.deepStrictEqual(e.path.map((l) => l.jsonPointer), ['', `/${CUT.slice(1)}`]);
});

// What String(value) makes of what a function throws stays its message's text.
test('a custom operator\'s thrown value reads as String(value) does', () => {
  class Named extends Error {}
  Named.prototype.name = 'Named';
  const noName = new Error('m');
  noName.name = '';
  const noMessage = new TypeError();
  const foreign = new (require('node:vm').runInNewContext('RangeError'))('far');
  const values = [
    new Error('boom'), new TypeError('bad type'), new Named('named'), noName, noMessage, foreign,
    Object.assign(new Error('own'), { name: 'Own' }), 'plain text', 42, null, undefined,
    { toString: () => 'an object' }, [1, 2],
  ];
  for (const value of values) {
    const e = thrown(() => new Engine({}, { f: () => { throw value; } }).eval({ f: [] }, {}));
    assert.strictEqual(e.message, `custom operator 'f' threw: GenericFailure, ${String(value)} (in operator: f)`);
  }
  // Values String() cannot convert, and Errors whose name or message cannot be read.
  const unreadable = Object.defineProperty(new Error('x'), 'message', { get() { throw new Error('getter'); } });
  const symbolName = Object.assign(new Error('x'), { name: Symbol('s') });
  for (const value of [Symbol('s'), Object.create(null), unreadable, symbolName]) {
    const e = thrown(() => new Engine({}, { f: () => { throw value; } }).eval({ f: [] }, {}));
    assert.strictEqual(e.message, "custom operator 'f' threw: GenericFailure, exception could not be converted to a string (in operator: f)");
  }
  // An Error is its name and message: a toString of its own is not called.
  const custom = new Error('message');
  custom.toString = () => 'not called';
  const e = thrown(() => new Engine({}, { f: () => { throw custom; } }).eval({ f: [] }, {}));
  assert.strictEqual(e.message, "custom operator 'f' threw: GenericFailure, Error: message (in operator: f)");
});

test('a thrown text is charged by its length before it is read', () => {
  const rule = { try: [{ f: [] }, 0] };
  const ops = (value, budget) => new Engine({}, { f: () => { throw value; } }).compile(rule).evaluateMetered({}, budget).ops;
  const base = ops(new Error(''));
  // Error(m) is "Error: " and m: 7 units more than m.
  const rows = [[new Error('x'.repeat(56)), 0], [new Error('x'.repeat(57)), 1], [new Error('x'.repeat(6393)), 100],
    ['y'.repeat(6400), 100], [Object.assign(new Error('m'), { name: 'N'.repeat(6400) }), 100],
    [new Error('\u00e9'.repeat(6393)), 100]];
  for (const [value, more] of rows) assert.strictEqual(ops(value), base + more, String(value).slice(0, 20));
  // A message far past the budget fails at its charge, before it is read.
  const huge = new Error('E'.repeat(16 << 20));
  const e = thrown(() => new Engine({ config: { ops_budget: 10000 } }, { f: () => { throw huge; } })
    .compile({ map: [{ var: 'xs' }, rule] }).evaluateMetered({ xs: Array(100).fill(0) }));
  assert.strictEqual(e.errorType, 'BudgetExceeded');
  assert.strictEqual(e.spent, 103 + Math.floor((16 * 2 ** 20 + 7) / 64));
});

// The message of an operator that evaluates a rule calling itself until
// `depth`, where it throws `innermost`: in a Worker with a stack of 16 MB, as
// a hundred levels of JavaScript and evaluation take more than a default
// stack holds where frames are larger (under the sanitizers).
function nested(depth, innermost) {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(`
    const { workerData: { depth, innermost }, parentPort } = require('node:worker_threads');
    const { Engine } = require(${JSON.stringify(require.resolve('keldra'))});
    let level = 0;
    const e = new Engine({ config: { max_recursion_depth: 1000 } }, {
      rec: () => { if (++level >= depth) throw new Error(innermost); return e.evalStr({ rec: [] }, {}); },
    });
    let message = 'no throw';
    try { e.evalStr({ rec: [] }, {}); } catch (error) { message = error.message; }
    parentPort.postMessage(message);
  `, { eval: true, workerData: { depth, innermost }, resourceLimits: { stackSizeMb: 16 } });
  return new Promise((resolve, reject) => {
    worker.once('message', (message) => resolve({ message }));
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the Worker ended with ${code} before it answered`)));
  }).finally(() => worker.terminate());
}

test('nested failures keep the marker and the innermost failure\'s start at any depth and length', async () => {
  for (const depth of [3, 100]) {
    for (const innermost of ['INNER' + 'x'.repeat(4100), 'INNER' + LONG]) {
      const e = await nested(depth, innermost);
      const start = `custom operator 'rec' threw: GenericFailure, EvaluateError: [custom operators nested ${depth} deep; ` +
        `levels cut: ${depth - 2}] custom operator 'rec' threw: GenericFailure, Error: INNER${'x'.repeat(4096 - 12)}...`;
      assert.strictEqual(e.message, `${start} (in operator: rec) (in operator: rec)`, `depth ${depth}, ${innermost.length} bytes`);
    }
  }
});
