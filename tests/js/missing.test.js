'use strict';
// missing and missing_some through apply: absent paths in order, the needed
// count, the current scope, what the paths cost against the budget, and the
// way the compiled missing_some differs from the operator (a lone minimum is
// still evaluated).
const test = require('node:test');
const assert = require('node:assert');
const { apply, Engine } = require('keldra');

test('missing lists the absent paths in the order given', () => {
  assert.deepStrictEqual(apply({ missing: ['a', 'b'] }, { a: null }), ['b']);
  assert.deepStrictEqual(apply({ missing: ['b', ['a', 'c'], 'd'] }, { c: 0 }), ['b', 'a', 'd']);
  assert.deepStrictEqual(apply({ missing: { var: 'need' } }, { need: ['x.y', 'z'], x: { y: '' } }), ['z']);
  assert.deepStrictEqual(apply({ missing: ['a.1', 'a.2', ''] }, { a: [10, 20] }), ['a.2']);
  assert.deepStrictEqual(apply({ missing: [] }, null), []);
});

test('missing_some answers [] once enough paths are present', () => {
  const rule = { missing_some: [1, ['email', 'phone']] };
  assert.deepStrictEqual(apply(rule, { phone: '555' }), []);
  assert.deepStrictEqual(apply(rule, {}), ['email', 'phone']);
  assert.deepStrictEqual(apply({ missing_some: [2, ['a', 'b', 'c']] }, { b: 1 }), ['a', 'c']);
  assert.deepStrictEqual(apply({ missing_some: [1.5, ['a', 'b']] }, { a: 1 }), ['b']);
  assert.deepStrictEqual(apply({ missing_some: [0, ['a']] }, {}), []);
  assert.deepStrictEqual(apply({ missing_some: [1, [5, 'a', null]] }, {}), ['a']);
});

test('inside a try handler the paths are those of the caught value', () => {
  const rule = { try: [{ throw: { var: 'e' } }, { missing: ['code', 'type'] }] };
  assert.deepStrictEqual(apply(rule, { e: { code: 7 }, type: 'root' }), ['type']);
});

test('every path costs one operation, written or read from the data', () => {
  const paths = Array.from({ length: 1000 }, (_, i) => `p${i}`);
  // rule, its operations besides the paths (the call, a var that reads them)
  const rows = [
    [{ missing: paths }, 1, 'missing'],
    [{ missing: { var: 'l' } }, 2, 'missing'],
    [{ missing_some: [1, paths] }, 1, 'missing_some'],
    [{ missing_some: [1, { var: 'l' }] }, 2, 'missing_some'],
  ];
  for (const [rule, others, operator] of rows) {
    const cost = others + paths.length;
    const over = new Engine({ config: { ops_budget: cost - 1 } }).compile(rule);
    assert.throws(() => over.evaluate({ l: paths }), { errorType: 'BudgetExceeded', operator });
    const enough = new Engine({ config: { ops_budget: cost } }).compile(rule);
    assert.deepStrictEqual(enough.evaluate({ l: paths, p999: 1 }).length, operator === 'missing' ? 999 : 0);
  }
});

test('missing_some without a path list still evaluates its minimum', () => {
  assert.deepStrictEqual(apply({ missing_some: [{ var: 'n' }] }, { n: 2 }), []);
  assert.throws(() => apply({ missing_some: [{ throw: 'm' }] }, null),
    { errorType: 'Thrown', message: 'Thrown: {"type":"m"} (in operator: throw)' });
});
