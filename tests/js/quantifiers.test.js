'use strict';
// `all`, `some` and `none` from JavaScript: the same answers over objects,
// JSON text and a DataHandle, integers beyond 2^53 ordered exactly, and a
// traced evaluation that records each tested item and stops where the
// answer is known.
const test = require('node:test');
const assert = require('node:assert');
const { Engine, DataHandle } = require('keldra');

const engine = new Engine();

test('the answers agree over objects, JSON text and a DataHandle', () => {
  const data = { xs: [{ p: 600, q: 3 }, { p: 100, q: 5 }], o: { a: 1, b: 2 } };
  const text = JSON.stringify(data);
  const handle = new DataHandle(text);
  const cases = [
    [{ all: [{ var: 'xs' }, { '>': [{ var: 'p' }, 50] }] }, true],
    [{ some: [{ var: 'xs' }, { and: [{ '>': [{ var: 'p' }, 500] }, { '>=': [{ var: 'q' }, 3] }] }] }, true],
    [{ none: [{ var: 'xs' }, { '==': [{ var: 'q' }, 4] }] }, true],
    [{ all: [{ var: 'o' }, { '>': [{ var: '' }, 1] }] }, false],
    [{ some: [[], true] }, false],
    [{ none: ['abc', true] }, true],
  ];
  for (const [rule, expected] of cases) {
    const compiled = engine.compile(rule);
    assert.strictEqual(compiled.evaluate(data), expected, JSON.stringify(rule));
    assert.strictEqual(compiled.evaluate(text), expected, JSON.stringify(rule));
    assert.strictEqual(compiled.evaluateData(handle), expected, JSON.stringify(rule));
  }
});

test('an integer beyond 2^53 is greater than the float 2^53 it rounds to', () => {
  const rule = engine.compile({ some: [{ var: 'xs' }, { '>': [{ var: '' }, 2 ** 53] }] });
  assert.strictEqual(rule.evaluate({ xs: [9007199254740993n] }), true);
  assert.strictEqual(rule.evaluate('{"xs":[9007199254740993]}'), true);
  assert.strictEqual(rule.evaluate('{"xs":[9007199254740992]}'), false);
});

test('a traced all records the predicate for each tested item, up to the first false one', () => {
  const rule = { all: [{ var: 'xs' }, { '<': [{ var: '' }, 2] }] };
  const doc = JSON.parse(engine.evaluateWithTrace(JSON.stringify(rule), '{"xs":[1,5,0]}'));
  assert.strictEqual(doc.result, false);
  assert.deepStrictEqual(doc.steps.map((s) => [doc.pointers[s.node_id], s.result, s.iteration_index, s.iteration_total]), [
    ['/all/1/</0', 1, 0, 3], ['/all/1', true, 0, 3],
    ['/all/1/</0', 5, 1, 3], ['/all/1', false, 1, 3],
    ['', false, undefined, undefined],
  ]);
});
