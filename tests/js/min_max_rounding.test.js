'use strict';
// max, min, abs, ceil and floor through apply.
const test = require('node:test');
const assert = require('node:assert');
const { apply } = require('keldra');

const invalid = (operator) => ({
  name: 'EvaluateError', errorType: 'InvalidArguments', operator,
  message: `Invalid arguments: Invalid Arguments (in operator: ${operator})`,
});

test('max and min over arguments and over one array', () => {
  assert.strictEqual(apply({ max: [1, 2, 3] }, null), 3);
  assert.strictEqual(apply({ min: [1, 2.5, -4] }, null), -4);
  assert.strictEqual(apply({ max: { var: 'prices' } }, { prices: [4, 9.5, 2] }), 9.5);
  assert.strictEqual(apply({ min: { var: '' } }, [3, 1, 2]), 1);
  assert.strictEqual(apply({ max: 5 }, null), 5);
  // The first of equal values, as integers beyond 2^53 meet in one double.
  assert.strictEqual(apply('{"max": [9007199254740993, 9007199254740992]}', null), 9007199254740993n);
  for (const rule of [{ max: [] }, { max: [[1, 2]] }, { max: '5' }, { max: [1, '5'] }]) {
    assert.throws(() => apply(rule, null), invalid('max'), JSON.stringify(rule));
  }
  assert.throws(() => apply({ min: { var: 'a' } }, { a: [] }), invalid('min'));
});

test('abs, ceil and floor of numbers and number texts', () => {
  assert.strictEqual(apply({ abs: -5 }, null), 5);
  assert.strictEqual(apply({ abs: '-2.5' }, null), 2.5);
  assert.strictEqual(apply({ ceil: 1.2 }, null), 2);
  assert.strictEqual(apply({ floor: { var: 'x' } }, { x: '-1.2' }), -2);
  assert.ok(Object.is(apply({ ceil: -0.5 }, null), 0));
  assert.deepStrictEqual(apply({ abs: [-1, -2.5, '4'] }, null), [1, 2.5, 4]);
  assert.strictEqual(apply('{"floor": 9007199254740993}', null), 9007199254740992n);
  for (const bad of ['five', ' 1', '1e400', 'inf', null, true]) {
    assert.throws(() => apply({ abs: [bad] }, null), invalid('abs'), String(bad));
  }
  assert.throws(() => apply({ floor: [1, { throw: 'x' }] }, null), { errorType: 'Thrown' });
});
