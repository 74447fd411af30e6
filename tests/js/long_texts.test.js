'use strict';
// Comparing and hashing long texts is charged by the bytes read, one
// operation per 64 bytes, so that texts under 64 bytes change nothing: for
// each rule, the operations evaluateMetered reports at several text lengths
// against its charge without texts and the bytes it must pay for.
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

const engine = new Engine();
const per64 = (n) => Math.floor(n / 64);

// Two texts of n bytes that differ only in their last byte, and the data
// that holds them as a and b.
const texts = (n) => ['x'.repeat(n), 'x'.repeat(n - 1) + 'y'];
const pairOf = (n) => { const [a, b] = texts(n); return { a, b }; };
// Two texts of n bytes that begin like durations: a digit, zeros, a unit.
const durations = (n) => ['1' + '0'.repeat(n - 2) + 'd', '1' + '0'.repeat(n - 2) + 'h'];

// rule, data of n, result of n, operations without texts, operations added at n.
const rows = [
  ['==', { '==': [{ var: 'a' }, { var: 'b' }] }, pairOf, false, 3, per64],
  ['===', { '===': [{ var: 'a' }, { var: 'b' }] }, pairOf, false, 3, per64],
  ['!=', { '!=': [{ var: 'a' }, { var: 'b' }] }, pairOf, true, 3, per64],
  ['!==', { '!==': [{ var: 'a' }, { var: 'b' }] }, pairOf, true, 3, per64],
  ['== of the text and a twice longer one', { '==': [{ var: 'a' }, { var: 'b' }] },
    (n) => ({ a: 'x'.repeat(n), b: 'x'.repeat(2 * n) }), false, 3, per64],
  ['<', { '<': [{ var: 'a' }, { var: 'b' }] }, pairOf, true, 3, per64],
  ['>=', { '>=': [{ var: 'a' }, { var: 'b' }] }, pairOf, false, 3, per64],
  ['=== of arrays holding the texts', { '===': [{ var: 'a' }, { var: 'b' }] },
    (n) => { const [a, b] = texts(n); return { a: [a], b: [b] }; }, false, 4, per64],
  ['=== of objects keyed by the text', { '===': [{ var: 'a' }, { var: 'b' }] },
    (n) => ({ a: { ['k'.repeat(n)]: 1 }, b: { ['k'.repeat(n)]: 1 } }), true, 6, (n) => 2 * per64(n)],
  // Both may be durations: both are read whole.
  ['=== of duration-like texts', { '===': [{ var: 'a' }, { var: 'b' }] },
    (n) => { const [a, b] = durations(n); return { a, b }; }, false, 3, (n) => 2 * per64(n)],
  ['== of a number and a number text', { '==': [1, { var: 'a' }] },
    (n) => ({ a: '0'.repeat(n - 1) + '1' }), true, 2, per64],
  ['< of a number and a number text', { '<': [0, { var: 'a' }] },
    (n) => ({ a: '0'.repeat(n - 1) + '1' }), true, 2, per64],
  ['in over an array', { in: [{ var: 'a' }, { var: 'list' }] },
    (n) => { const [a, b] = texts(n); return { a, list: [b, a] }; }, true, 5, (n) => 2 * per64(n)],
  ['switch', { switch: [{ var: 'a' }, [[{ var: 'b' }, 1], [{ var: 'a' }, 2]], 0] },
    pairOf, 2, 4, (n) => 2 * per64(n)],
  ['group_by', { length: { group_by: [{ var: 'xs' }, { var: '' }] } },
    (n) => { const [a, b] = texts(n); return { xs: [a, b, a] }; }, 2, 11, (n) => 2 * per64(n)],
  ['distinct', { length: { distinct: [{ var: 'xs' }] } },
    (n) => { const [a, b] = texts(n); return { xs: [a, b, a] }; }, 2, 8, (n) => 2 * per64(n)],
  ['sort', { '===': [{ sort: [{ var: 'xs' }] }, { var: 'sorted' }] },
    (n) => { const [a, b] = texts(n); return { xs: [b, a], sorted: [a, b] }; }, true, 9, (n) => 3 * per64(n)],
  ['filter of === with a text of the rule', (n) => ({ filter: [{ var: 'xs' }, { '===': [{ var: '' }, 'x'.repeat(n)] }] }),
    (n) => { const [a, b] = texts(n); return { xs: [a, b] }; }, (n) => [texts(n)[0]], 7, (n) => 2 * per64(n)],
];

test('comparisons and hashes of texts are charged one operation per 64 bytes read', () => {
  for (const [name, rule, dataOf, result, base, added] of rows) {
    for (const n of [2, 63, 64, 127, 128, 1000, 100000]) {
      const compiled = engine.compile(typeof rule === 'function' ? rule(n) : rule);
      const r = compiled.evaluateMetered(dataOf(n));
      const expected = typeof result === 'function' ? result(n) : result;
      assert.deepStrictEqual(JSON.parse(r.result), expected, `${name} at ${n} bytes`);
      assert.strictEqual(r.ops, base + added(n), `${name} at ${n} bytes`);
    }
  }
});

test('a long comparison fails within the budget before it reads', () => {
  const [a, b] = texts(1 << 20);
  const compiled = new Engine({ config: { ops_budget: 10000 } }).compile(
    { map: [{ var: 'xs' }, { '<': [{ val: [[1], 'a'] }, { val: [[1], 'b'] }] }] });
  assert.throws(() => compiled.evaluateMetered({ xs: Array(1000).fill(0), a, b }),
    // map and its 1,000 items, the first `<` and its two reads, then 2^20 / 64.
    { errorType: 'BudgetExceeded', budget: 10000, spent: 1 + 1000 + 3 + 16384 });
});
