'use strict';
// Engine.eval, evalStr, evalMetered, truthy and operators.
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

const BAD_BUDGET = {
  name: 'EvaluateError', errorType: 'InvalidArguments', operator: null, path: null,
  message: 'Invalid arguments: budget must be a whole number of operations >= 1',
};

test('eval reads a string rule or datum as JSON text', () => {
  const e = new Engine();
  assert.deepStrictEqual(e.eval('[1,2]', null), [1, 2]);
  assert.deepStrictEqual(e.eval([1, 2], null), [1, 2]);
  assert.deepStrictEqual(e.eval({ var: '' }, '[1,2]'), [1, 2]);
  assert.throws(() => e.eval({ var: '' }, 'abc'), { name: 'ParseError', path: [] });
  assert.throws(() => e.eval('abc', null), { name: 'ParseError', path: null });
  assert.strictEqual(e.eval({ '*': [{ var: 'a' }, 2] }, { a: 21 }), 42);
});

test('evalStr returns compact JSON text', () => {
  const e = new Engine();
  assert.strictEqual(e.evalStr('"a"', null), '"a"');
  assert.strictEqual(e.evalStr({ '+': [1, 0.5] }, null), '1.5');
  assert.strictEqual(e.evalStr({ var: 'x' }, '{"x": {"b": 1, "a": [true, null]}}'), '{"b":1,"a":[true,null]}');
});

test('evalMetered counts operations and validates its budget after compiling', () => {
  const e = new Engine();
  assert.deepStrictEqual(e.evalMetered(42, null), { result: '42', ops: 0 });
  assert.deepStrictEqual(e.evalMetered({ '+': [1, 2] }, null), { result: '3', ops: 0 });  // folded at compile time
  const reads = e.evalMetered({ '+': [{ var: 'a' }, 1] }, { a: 1 });
  assert.strictEqual(reads.result, '2');
  assert.ok(reads.ops >= 1);
  assert.deepStrictEqual(e.evalMetered({ var: 'a' }, { a: 1 }, 9007199254740991), { result: '1', ops: 1 });
  for (const budget of [0, 1.5, -1, Infinity, NaN]) {
    assert.throws(() => e.evalMetered({ var: 'a' }, {}, budget), BAD_BUDGET, String(budget));
  }
  // A rule that does not compile is reported before a bad budget.
  assert.throws(() => e.evalMetered({ a: 1, b: 2 }, {}, 0), { errorType: 'InvalidOperator' });
  assert.throws(() => e.evalMetered([{ var: 'a' }, { var: 'b' }], {}, 2), {
    name: 'EvaluateError', errorType: 'BudgetExceeded', budget: 2, spent: 3,
  });
  const limited = new Engine({ config: { ops_budget: 2 } });
  assert.throws(() => limited.evalMetered([{ var: 'a' }, { var: 'b' }], {}), { errorType: 'BudgetExceeded', budget: 2 });
  assert.throws(() => limited.evalStr([{ var: 'a' }, { var: 'b' }], {}), { errorType: 'BudgetExceeded' });
  assert.deepStrictEqual(limited.evalMetered([{ var: 'a' }, { var: 'b' }], {}, 10), { result: '[null,null]', ops: 3 });
});

test('arguments are converted before this is looked at', () => {
  const { eval: evaluate } = Engine.prototype;
  assert.throws(() => evaluate.call({}, undefined, null), { code: 'InvalidArg', message: /undefined/ });
  assert.throws(() => evaluate.call({}, 1, null), {
    code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `Engine` type from napi value',
  });
  const rule = new Engine().compile(1);
  assert.throws(() => evaluate.call(rule, 1, null), { code: 'InvalidArg', message: 'Value is not an instance of class `Engine`' });
});

test('truthy under each truthiness setting', () => {
  const engines = {
    javascript: new Engine(),
    python: new Engine({ config: { truthy_evaluator: 'python' } }),
    strict_boolean: new Engine({ config: { truthy_evaluator: 'strict_boolean' } }),
  };
  const cases = [
    // value, javascript, python, strict_boolean
    [null, false, false, false],
    [true, true, true, true],
    [false, false, false, false],
    [0, false, false, true],
    [-0, false, false, true],
    [2.5, true, true, true],
    ['""', false, false, true],
    ['0', false, false, true],  // JSON text of the number 0
    ['"0"', true, true, true],
    [[], false, false, true],
    ['[]', false, false, true],
    ['[0]', true, true, true],
    [{}, false, false, true],
    [{ a: 0 }, true, true, true],
    ['false', false, false, false],
  ];
  for (const [value, ...expected] of cases) {
    for (const [i, name] of Object.keys(engines).entries()) {
      assert.strictEqual(engines[name].truthy(value), expected[i], `${JSON.stringify(value)} under ${name}`);
    }
  }
  for (const text of ['', 'abc', '[1,']) {
    assert.throws(() => engines.javascript.truthy(text), (err) => {
      assert.strictEqual(err.name, 'ParseError');
      assert.match(err.message, /^Parse error: json parse error at byte \d+: /);
      assert.strictEqual(err.path, null);
      return true;
    });
  }
  assert.throws(() => engines.javascript.truthy(undefined), { code: 'InvalidArg' });
});

test('operators describes every enabled builtin operator', () => {
  const all = new Engine().operators();
  assert.strictEqual(all.length, 84);
  const keys = ['aliases', 'cost', 'effect', 'family', 'feature', 'max_args', 'min_args', 'name', 'reads_context', 'scoped_arg'];
  for (const d of all) assert.deepStrictEqual(Object.keys(d), keys, d.name);
  const byName = Object.fromEntries(all.map((d) => [d.name, d]));
  assert.ok(!('var' in byName) && !('?:' in byName) && !('match' in byName));
  assert.deepStrictEqual(byName.val, {
    aliases: ['var'], cost: 'node', effect: 'pure', family: 'Core', feature: null, max_args: null, min_args: 0,
    name: 'val', reads_context: true, scoped_arg: null,
  });
  assert.deepStrictEqual(byName.if, { ...byName.if, aliases: ['?:'], max_args: null, scoped_arg: null });
  assert.deepStrictEqual(byName.try, { ...byName.try, effect: 'catches', scoped_arg: 'last', family: 'ErrorHandling', feature: 'error-handling' });
  assert.deepStrictEqual(byName.sort, { ...byName.sort, scoped_arg: 2, cost: 'n_log_n', family: 'ExtArray', feature: 'ext-array' });
  assert.deepStrictEqual(byName.now, { ...byName.now, min_args: 0, max_args: 0, effect: 'clock' });
  assert.deepStrictEqual(byName.switch.aliases, ['match']);
  assert.deepStrictEqual(byName.map.scoped_arg, 1);
  assert.deepStrictEqual(all.filter((d) => d.reads_context).map((d) => d.name),
    ['val', 'missing', 'missing_some', 'exists', 'fractional']);

  const core = new Engine({ families: [] }).operators();
  assert.strictEqual(core.length, 33);
  assert.strictEqual(core[0].name, 'val');
  assert.strictEqual(core[32].name, 'missing_some');
  const tensor = new Engine({ families: ['Tensor'] }).operators();
  assert.strictEqual(tensor.length, 53);
  assert.deepStrictEqual(tensor.slice(33).map((d) => d.family), Array(20).fill('Tensor'));
  const custom = new Engine(null, { mine: () => '1' }).operators();
  assert.ok(!custom.some((d) => d.name === 'mine'));
  assert.notStrictEqual(new Engine().operators(), all);  // built afresh
});
