'use strict';
// throw and try through apply, and the trace of a try that catches.
const test = require('node:test');
const assert = require('node:assert');
const { apply, Engine } = require('keldra');

test('throw fails with an object made of its value', () => {
  const cases = [
    [{ throw: 'E1' }, null, '{"type":"E1"}'],
    [{ throw: [] }, null, '{"type":"null"}'],
    [{ throw: 3 }, null, '{"type":"number"}'],
    [{ throw: { var: 'e' } }, { e: { code: 7 } }, '{"code":7}'],
    [{ throw: { var: 'e' } }, { e: [1] }, '{"type":"array"}'],
  ];
  for (const [rule, data, thrown] of cases) {
    assert.throws(() => apply(rule, data), {
      name: 'EvaluateError', errorType: 'Thrown', operator: 'throw', message: `Thrown: ${thrown} (in operator: throw)`,
    }, JSON.stringify(rule));
  }
});

test('try answers the first attempt that succeeds, else its handler over the failure', () => {
  assert.strictEqual(apply({ try: [{ throw: 'oops' }, { var: 'type' }] }, null), 'oops');
  assert.strictEqual(apply({ try: [{ throw: { var: 'e' } }, { var: 'code' }] }, { e: { code: 7 } }), 7);
  assert.strictEqual(apply({ try: [{ throw: 'a' }, null, 5] }, null), null);
  assert.strictEqual(apply({ try: [{ throw: 'a' }, { throw: 'b' }, { var: 'type' }] }, null), 'b');
  assert.strictEqual(apply({ try: [{ '/': [1, 'x'] }, { var: 'type' }] }, null), 'NaN');
  assert.strictEqual(apply({ try: [{ abs: 'x' }, { var: 'type' }] }, null), 'Invalid Arguments');
  const strict = new Engine({ config: { missing_var: 'error' } });
  assert.strictEqual(strict.compile({ try: [{ var: 'x' }, { var: 'type' }] }).evaluate({}), 'Variable not found: x');
  assert.strictEqual(apply({ try: [] }, null), null);
  // A lone argument is not caught, nor is the handler's own failure.
  assert.throws(() => apply({ try: [{ throw: 'x' }] }, null), { errorType: 'Thrown' });
  assert.throws(() => apply({ try: [{ throw: 'a' }, { throw: 'b' }] }, null),
    { message: 'Thrown: {"type":"b"} (in operator: throw)' });
});

test('an exhausted budget is never caught', () => {
  const tight = new Engine({ config: { ops_budget: 1 } });
  assert.throws(() => tight.compile({ try: [{ throw: 'x' }, 0] }).evaluate(null), { errorType: 'BudgetExceeded' });
  assert.strictEqual(new Engine({ config: { ops_budget: 2 } }).compile({ try: [{ throw: 'x' }, 0] }).evaluate(null), 0);
});

test('the trace of a try that catches: the failed attempt, the handler over the caught value, then try', () => {
  const engine = new Engine();
  const rule = '{"try": [{"throw": {"var": "m"}}, {"throw": "last"}, {"var": "type"}]}';
  const { steps, pointers, result } = JSON.parse(engine.evaluateWithTrace(rule, '{"m": "boom"}'));
  assert.strictEqual(result, 'last');
  const thrown = (type) => `Thrown: {"type":"${type}"} (in operator: throw)`;
  assert.deepStrictEqual(steps.map((s) => [pointers[s.node_id], s.context, s.result, s.error]), [
    ['/try/0/throw', { m: 'boom' }, 'boom', null],
    ['/try/0', { m: 'boom' }, null, thrown('boom')],
    ['/try/1', { m: 'boom' }, null, thrown('last')],
    ['/try/2', { type: 'last' }, 'last', null],
    ['', { m: 'boom' }, 'last', null],
  ]);
});
