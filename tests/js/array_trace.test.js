'use strict';
// Trace steps of `map`, `filter` and `reduce`: every body evaluation is
// traced per item, with the item's index and the item count, also where an
// untraced evaluation would take a fast way.
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

const engine = new Engine();

// [pointer, result, iteration index, iteration total] of every step.
function steps(rule, data) {
  const doc = JSON.parse(engine.evaluateWithTrace(JSON.stringify(rule), JSON.stringify(data)));
  return {
    result: doc.result,
    steps: doc.steps.map((s) => [doc.pointers[s.node_id], s.result, s.iteration_index, s.iteration_total]),
  };
}

test('map: each body step carries its item index and the item count; the input path leaves no step', () => {
  const { result, steps: s } = steps({ map: [{ var: 'xs' }, { '+': [{ var: '' }, 1] }] }, { xs: [1, 2, 3] });
  assert.deepStrictEqual(result, [2, 3, 4]);
  assert.deepStrictEqual(s, [
    ['/map/1/+/0', 1, 0, 3], ['/map/1', 2, 0, 3],
    ['/map/1/+/0', 2, 1, 3], ['/map/1', 3, 1, 3],
    ['/map/1/+/0', 3, 2, 3], ['/map/1', 4, 2, 3],
    ['', [2, 3, 4], undefined, undefined],
  ]);
});

test('map over a value that is not an array: one body step at index 0 of 1', () => {
  const { result, steps: s } = steps({ map: [5, { '+': [{ var: '' }, 1] }] }, {});
  assert.deepStrictEqual(result, [6]);
  assert.deepStrictEqual(s, [['/map/1/+/0', 5, 0, 1], ['/map/1', 6, 0, 1], ['', [6], undefined, undefined]]);
});

test('map: an input path that finds nothing is evaluated, and traced', () => {
  const { result, steps: s } = steps({ map: [{ var: 'nope' }, { var: 'a' }] }, {});
  assert.deepStrictEqual(result, []);
  assert.deepStrictEqual(s, [['/map/0', null, undefined, undefined], ['', [], undefined, undefined]]);
});

test('reduce: the body steps carry index and count, the accumulator in the steps of the next item', () => {
  const rule = { reduce: [{ var: 'xs' }, { '+': [{ var: 'accumulator' }, { var: 'current' }] }, 0] };
  const { result, steps: s } = steps(rule, { xs: [10, 20] });
  assert.strictEqual(result, 30);
  assert.deepStrictEqual(s, [
    ['/reduce/1/+/0', 0, 0, 2], ['/reduce/1/+/1', 10, 0, 2], ['/reduce/1', 10, 0, 2],
    ['/reduce/1/+/0', 10, 1, 2], ['/reduce/1/+/1', 20, 1, 2], ['/reduce/1', 30, 1, 2],
    ['', 30, undefined, undefined],
  ]);
});

test('reduce over map: both are traced item by item', () => {
  const rule = { reduce: [{ map: [{ var: 'xs' }, { var: 'p' }] }, { '+': [{ var: 'accumulator' }, { var: 'current' }] }, 0] };
  const { result, steps: s } = steps(rule, { xs: [{ p: 1 }, { p: 2 }] });
  assert.strictEqual(result, 3);
  assert.deepStrictEqual(s.slice(0, 3), [
    ['/reduce/0/map/1', 1, 0, 2], ['/reduce/0/map/1', 2, 1, 2], ['/reduce/0', [1, 2], undefined, undefined],
  ]);
  assert.deepStrictEqual(s.filter((x) => x[0] === '/reduce/1').map((x) => x.slice(1)), [[1, 0, 2], [3, 1, 2]]);
});

test('filter over three items records the predicate three times, whatever its form', () => {
  const data = { xs: [{ a: 1 }, { a: 2 }, { a: 1 }] };
  for (const predicate of [{ '===': [{ var: 'a' }, 1] }, { '>': [{ var: 'a' }, 1] }]) {
    const { steps: s } = steps({ filter: [{ var: 'xs' }, predicate] }, data);
    const op = Object.keys(predicate)[0];
    assert.deepStrictEqual(s.filter((x) => x[0] === '/filter/1').map((x) => [x[2], x[3]]), [[0, 3], [1, 3], [2, 3]], op);
    assert.deepStrictEqual(s.filter((x) => x[0] === `/filter/1/${op}/0`).map((x) => x[1]), [1, 2, 1], op);
  }
});

test('nested iterations: a step carries the innermost item', () => {
  const rule = { map: [{ var: 'xs' }, { map: [{ var: 'ys' }, { var: '' }] }] };
  const { result, steps: s } = steps(rule, { xs: [{ ys: [7, 8] }] });
  assert.deepStrictEqual(result, [[7, 8]]);
  assert.deepStrictEqual(s, [
    ['/map/1/map/0', [7, 8], 0, 1],
    ['/map/1/map/1', 7, 0, 2], ['/map/1/map/1', 8, 1, 2],
    ['/map/1', [7, 8], 0, 1],
    ['', [[7, 8]], undefined, undefined],
  ]);
});
