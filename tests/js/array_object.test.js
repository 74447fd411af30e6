'use strict';
// `sort`, `group_by`, `distinct` and the object listings seen from
// JavaScript: exact order past 2^53 from BigInt and JSON-text data, key order
// and repeated keys through JSON text (JavaScript objects arrive with sorted,
// unique keys), and the steps a traced evaluation records.
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

const engine = new Engine();

// [pointer, result, iteration index] of every step.
function steps(rule, data) {
  const doc = JSON.parse(engine.evaluateWithTrace(JSON.stringify(rule), JSON.stringify(data)));
  return { result: doc.result, steps: doc.steps.map((s) => [doc.pointers[s.node_id], s.result, s.iteration_index]) };
}

test('sort orders integers and floats exactly past 2^53', () => {
  const rule = engine.compile({ sort: [{ var: 'xs' }] });
  const expected = '[9007199254740992.0,9007199254740993]';
  assert.strictEqual(rule.evaluateStr({ xs: [9007199254740993n, 9007199254740992] }), expected);
  assert.strictEqual(rule.evaluateStr('{"xs":[9007199254740993,9007199254740992.0]}'), expected);
  assert.strictEqual(rule.evaluateStr('{"xs":[-9007199254740993,-9007199254740992.0]}'),
    '[-9007199254740993,-9007199254740992.0]');
});

test('keys, values and entries keep the stored order and every repeated key of JSON text', () => {
  const text = '{"o":{"b":1,"a":2,"b":3}}';
  assert.strictEqual(engine.compile({ keys: { var: 'o' } }).evaluateStr(text), '["b","a","b"]');
  assert.strictEqual(engine.compile({ values: { var: 'o' } }).evaluateStr(text), '[1,2,3]');
  assert.strictEqual(engine.compile({ entries: { var: 'o' } }).evaluateStr(text),
    '[{"key":"b","value":1},{"key":"a","value":2},{"key":"b","value":3}]');
  assert.throws(() => engine.compile({ keys: [[1]] }).evaluate({}), (err) => {
    assert.match(err.message, /Invalid Arguments/);
    return true;
  });
});

test('group_by and distinct compare keys strictly and keep first-seen order', () => {
  const data = '{"xs":[{"k":1,"v":"a"},{"k":"1","v":"b"},{"k":1.0,"v":"c"}]}';
  assert.strictEqual(engine.compile({ group_by: [{ var: 'xs' }, { var: 'k' }] }).evaluateStr(data),
    '[{"key":1,"items":[{"k":1,"v":"a"},{"k":1.0,"v":"c"}]},{"key":"1","items":[{"k":"1","v":"b"}]}]');
  assert.strictEqual(engine.compile({ distinct: [{ var: 'xs' }, { var: 'k' }] }).evaluateStr(data),
    '[{"k":1,"v":"a"},{"k":"1","v":"b"}]');
});

test('traced: a sort key is evaluated per item as an ordinary step; the input path leaves none', () => {
  const { result, steps: s } = steps({ sort: [{ var: 'xs' }, false, { var: 'n' }] }, { xs: [{ n: 1 }, { n: 2 }] });
  assert.deepStrictEqual(result, [{ n: 2 }, { n: 1 }]);
  assert.deepStrictEqual(s, [['/sort/2', 1, undefined], ['/sort/2', 2, undefined], ['', result, undefined]]);
  const grouped = steps({ group_by: [{ var: 'xs' }, { var: 'n' }] }, { xs: [{ n: 1 }, { n: 1 }] });
  assert.deepStrictEqual(grouped.steps.map((step) => step[0]), ['/group_by/1', '/group_by/1', '']);
  assert.ok(grouped.steps.every((step) => step[2] === undefined));
});
