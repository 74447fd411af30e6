'use strict';
// Comparing, hashing and reading long texts (as numbers, date-times or
// durations) is charged by the bytes read, one operation per 64 bytes, so
// that texts under 64 bytes change nothing: for each rule, the operations
// evaluateMetered reports at several text lengths against its charge
// without texts and the bytes it must pay for.
const test = require('node:test');
const assert = require('node:assert');
const { Engine, DataHandle } = require('keldra');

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

// Reading a text as a number, a date-time or a duration is charged the
// same way, once per operand, before it is read, and so is a path given at
// run time. Texts of n bytes (n >= 22): the number 1, 2024-01-01T00:00:00Z
// with a long fraction, one day, a plain text.
const numberText = (n) => '0'.repeat(n - 1) + '1';
const dateText = (n) => '2024-01-01T00:00:00.' + '0'.repeat(n - 21) + 'Z';
const durationText = (n) => '0'.repeat(n - 2) + '1d';
const readings = (n) => ({
  a: numberText(n), d: dateText(n), u: durationText(n), p: 'x'.repeat(n), xs: ['first', 'second'],
});
const strict = new Engine({ config: { preset: 'strict' } });

// name, rule, result (of n), operations without texts, operations added at n, engine.
const readingRows = [
  ['+ of a number text and 1', { '+': [{ var: 'a' }, 1] }, 2, 2, per64],
  ['- of a number text and 1, strict', { '-': [{ var: 'a' }, 1] }, 0, 2, per64, strict],
  ['* of two number texts', { '*': [{ var: 'a' }, { var: 'a' }] }, 1, 3, (n) => 2 * per64(n)],
  ['/ of three number texts', { '/': [{ var: 'a' }, { var: 'a' }, { var: 'a' }] }, 1, 4, (n) => 3 * per64(n)],
  ['% of 5 and a number text', { '%': [5, { var: 'a' }] }, 0, 2, per64],
  ['+ of a refused text, caught', { try: [{ '+': [{ var: 'p' }, 1] }, 'NaN'] }, 'NaN', 3, per64],
  ['ceil of a number text', { ceil: { var: 'a' } }, 1, 2, per64],
  ['type of a number text', { type: { var: 'a' } }, 'string', 2, per64],
  ['type of a duration text', { type: { var: 'u' } }, 'duration', 2, per64],
  ['type of a text that begins with a letter', { type: { var: 'p' } }, 'string', 2, () => 0],
  ['datetime of a date-time text', { datetime: { var: 'd' } }, dateText, 2, per64],
  ['timestamp of a duration text', { timestamp: { var: 'u' } }, '1d:0h:0m:0s', 2, per64],
  ['date-time + duration texts', { '+': [{ var: 'd' }, { var: 'u' }] }, '2024-01-02T00:00:00Z', 3,
    (n) => 2 * per64(n)],
  ['date_diff of two date-time texts', { date_diff: [{ var: 'd' }, { var: 'd' }, 'hours'] }, 0, 3,
    (n) => 2 * per64(n)],
  ['format_date of a date-time text', { format_date: [{ var: 'd' }, 'yyyy'] }, '2024', 2, per64],
  ['val of a path read as an index', { val: ['xs', { var: 'a' }] }, 'second', 2, per64],
];

test('texts read as numbers, date-times or durations are charged one operation per 64 bytes', () => {
  for (const [name, rule, result, base, added, on = engine] of readingRows) {
    const compiled = on.compile(rule);
    for (const n of [22, 63, 64, 127, 128, 1000, 100000]) {
      const r = compiled.evaluateMetered(readings(n));
      const expected = typeof result === 'function' ? result(n) : result;
      assert.deepStrictEqual(JSON.parse(r.result), expected, `${name} at ${n} bytes`);
      assert.strictEqual(r.ops, base + added(n), `${name} at ${n} bytes`);
    }
  }
});

test('a long text read as a number or a date fails within the budget before it is read, on every road', async () => {
  // `type` and `+` of a text of 1 MB and a byte per item: map and its
  // 3,332 items, the first body and its read, then 2^20 / 64.
  const budgeted = new Engine({ config: { ops_budget: 10000 } });
  const data = { xs: Array(3332).fill(0), a: '0'.repeat(1 << 20) + '1' };
  const text = JSON.stringify(data);
  const handle = DataHandle.fromValue(data);
  const over = { errorType: 'BudgetExceeded', budget: 10000, spent: 1 + 3332 + 2 + 16384 };
  for (const body of [{ type: { val: [[1], 'a'] } }, { '+': [{ val: [[1], 'a'] }, 1] }]) {
    const rule = budgeted.compile({ map: [{ var: 'xs' }, body] });
    assert.throws(() => rule.evaluateMetered(data), over);
    assert.throws(() => rule.evaluate(data), over);
    assert.throws(() => rule.evaluateStr(text), over);
    await assert.rejects(rule.evaluateStrAsync(text), over);
    const session = budgeted.session();
    const [many] = session.evaluateMany([rule], handle);
    const [batch] = session.evaluateBatch(rule, [handle]);
    for (const settled of [many, batch]) {
      assert.strictEqual(settled.status, 'rejected');
      assert.strictEqual(settled.reason.tag, 'BudgetExceeded');
      assert.match(settled.reason.message, new RegExp(`^Operation budget exceeded: ${over.spent} operations charged`));
    }
  }
});
