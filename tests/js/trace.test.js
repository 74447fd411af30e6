'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

const engine = new Engine();

function trace(e, rule, data, ...mode) {
  const text = e.evaluateWithTrace(rule, data, ...mode);
  assert.strictEqual(typeof text, 'string');
  return { text, doc: JSON.parse(text) };
}

const EMPTY_TREE = { id: 0, expression: '', children: [] };

test('a literal rule: no steps, one tree node, the literal as result', () => {
  const { text, doc } = trace(engine, '"a b"', '{}');
  assert.deepStrictEqual(Object.keys(doc), ['result', 'expression_tree', 'steps', 'pointers']);
  assert.strictEqual(doc.result, 'a b');
  assert.deepStrictEqual(doc.steps, []);
  assert.deepStrictEqual(doc.expression_tree, { id: 1, expression: '"a b"', children: [] });
  assert.deepStrictEqual(doc.pointers, { 1: '' });
  assert.ok(!/\s/.test(text.replace(/"(?:[^"\\]|\\.)*"/g, '')), text);  // compact
});

test('a rule with var and comparisons: one step per node evaluation, innermost first', () => {
  const rule = '{"and": [{">": [{"var": "age"}, 17]}, {"==": [{"var": "country"}, "NL"]}]}';
  const data = '{"country": "NL", "age": 20}';
  const { doc } = trace(engine, rule, data);
  assert.strictEqual(doc.result, true);
  assert.strictEqual(doc.expression_tree.expression,
    '{"and": [{">": [{"var": "age"}, 17]}, {"==": [{"var": "country"}, "NL"]}]}');
  // Steps named by the pointer of their node.
  assert.deepStrictEqual(doc.steps.map((s) => [s.step_id, doc.pointers[s.node_id], s.result, s.error]), [
    [0, '/and/0/>/0', 20, null],
    [1, '/and/0', true, null],
    [2, '/and/1/==/0', 'NL', null],
    [3, '/and/1', true, null],
    [4, '', true, null],
  ]);
  for (const s of doc.steps) {
    assert.deepStrictEqual(Object.keys(s), ['step_id', 'node_id', 'context', 'result', 'error']);
    assert.deepStrictEqual(Object.keys(s.context), ['age', 'country']);  // sorted, unlike the data text
  }
  // The tree lists the same nodes: the root, its two comparisons, their variables.
  const tree = doc.expression_tree;
  assert.strictEqual(tree.id, doc.steps[4].node_id);
  assert.deepStrictEqual(tree.children.map((c) => c.id), [doc.steps[1].node_id, doc.steps[3].node_id]);
  assert.deepStrictEqual(tree.children.map((c) => c.children.map((g) => g.id)),
    [[doc.steps[0].node_id], [doc.steps[2].node_id]]);
});

test('a failing rule: steps up to the failure, the error, its structured form and the pointers', () => {
  const strict = new Engine({ config: { missing_var: 'error' } });
  const { doc } = trace(strict, '{"==": [{"var": "a"}, {"var": "b"}]}', '{"a": 1}');
  assert.deepStrictEqual(Object.keys(doc),
    ['result', 'expression_tree', 'steps', 'error', 'structured_error', 'pointers']);
  assert.strictEqual(doc.result, null);
  const message = 'Variable not found: b';
  assert.strictEqual(doc.error, `${message} (in operator: var)`);
  assert.deepStrictEqual(doc.steps.map((s) => [doc.pointers[s.node_id], s.result, s.error]), [
    ['/==/0', 1, null],
    ['/==/1', null, doc.error],
    ['', null, doc.error],
  ]);
  assert.deepStrictEqual(doc.structured_error, {
    type: 'VariableNotFound', message, variable: 'b', operator: 'var',
    node_ids: [doc.steps[1].node_id, doc.steps[2].node_id],
  });
});

test('an operation budget of the engine that runs out is reported in the document', () => {
  const tight = new Engine({ config: { ops_budget: 2 } });
  const { doc } = trace(tight, '{"<": [{"var": "a"}, {"var": "b"}]}', '{"a": 1, "b": 2}');
  assert.strictEqual(doc.result, null);
  assert.strictEqual(doc.steps.length, 3);
  const s = doc.structured_error;
  assert.deepStrictEqual(Object.keys(s), ['type', 'message', 'budget', 'spent', 'operator', 'node_ids']);
  assert.strictEqual(s.type, 'BudgetExceeded');
  assert.deepStrictEqual([s.budget, s.spent], [2, 3]);
  assert.strictEqual(doc.pointers[s.node_ids[0]], '/</1');
});

test('custom operators run within the trace, each call the step of its node; a throw is reported, not thrown', () => {
  const calls = [];
  const custom = new Engine(null, {
    twice: (args) => { calls.push(args); return JSON.stringify(JSON.parse(args)[0] * 2); },
    boom: () => { throw new Error('no'); },
  });
  const { doc } = trace(custom, '{"twice": [{"var": "a"}]}', '{"a": 4}');
  assert.deepStrictEqual(calls, ['[4]']);
  assert.strictEqual(doc.result, 8);
  assert.deepStrictEqual(doc.steps.map((s) => [doc.pointers[s.node_id], s.result]), [['/twice/0', 4], ['', 8]]);

  const failed = trace(custom, '{"boom": []}', '{}').doc;
  assert.strictEqual(failed.result, null);
  assert.strictEqual(failed.structured_error.type, 'Custom');
  assert.strictEqual(failed.structured_error.operator, 'boom');
  assert.strictEqual(failed.steps.length, 1);
  assert.strictEqual(failed.steps[0].error, failed.error);
});

test('rule text that is not JSON: an error, no steps, the empty tree and no pointers', () => {
  const { doc } = trace(engine, '{"var": "a"', '{}');
  assert.deepStrictEqual(Object.keys(doc), ['result', 'expression_tree', 'steps', 'error', 'structured_error']);
  assert.strictEqual(doc.result, null);
  assert.deepStrictEqual(doc.expression_tree, EMPTY_TREE);
  assert.deepStrictEqual(doc.steps, []);
  assert.match(doc.error, /^Parse error: json parse error at byte 11: /);
  assert.deepStrictEqual(doc.structured_error, { type: 'ParseError', message: doc.error });
});

test('data text that is not JSON: the same, with the pointers of the compiled rule', () => {
  const { doc } = trace(engine, '{"var": "a"}', '{"a": }');
  assert.deepStrictEqual(Object.keys(doc),
    ['result', 'expression_tree', 'steps', 'error', 'structured_error', 'pointers']);
  assert.deepStrictEqual(doc.expression_tree, EMPTY_TREE);
  assert.deepStrictEqual(doc.steps, []);
  assert.match(doc.error, /^Parse error: json parse error at byte 6: /);
  assert.deepStrictEqual(Object.values(doc.pointers).sort(), ['', '/var']);
});

test('the mode: absent, null and "engine" alike; "strict" and "template" choose templating', () => {
  const rule = '{"x": 1, "y": {"var": "a"}}';
  const same = trace(engine, rule, '{"a": 2}').text;
  assert.strictEqual(trace(engine, rule, '{"a": 2}', undefined).text, same);
  assert.strictEqual(trace(engine, rule, '{"a": 2}', null).text, same);
  assert.strictEqual(trace(engine, rule, '{"a": 2}', 'engine').text, same);
  assert.strictEqual(JSON.parse(same).result, null);  // templating is off in this engine
  assert.strictEqual(trace(engine, rule, '{"a": 2}', 'strict').text, same);
  assert.deepStrictEqual(trace(engine, rule, '{"a": 2}', 'template').doc.result, { x: 1, y: 2 });
  const templating = new Engine({ templating: true });
  assert.deepStrictEqual(trace(templating, rule, '{"a": 2}').doc.result, { x: 1, y: 2 });
  assert.strictEqual(trace(templating, rule, '{"a": 2}', 'strict').doc.result, null);
});

test('an unknown mode word throws InvalidArguments without reading the rule', () => {
  assert.throws(() => engine.evaluateWithTrace('{', '{', 'loose'), (e) => {
    assert.ok(e instanceof Error);
    assert.strictEqual(e.name, 'EvaluateError');
    assert.strictEqual(e.code, 'GenericFailure');
    assert.strictEqual(e.errorType, 'InvalidArguments');
    assert.strictEqual(e.message,
      'Invalid arguments: unknown check mode "loose" (expected "engine", "strict" or "template")');
    assert.strictEqual(e.operator, null);
    assert.deepStrictEqual(e.nodeIds, []);
    assert.strictEqual(e.path, null);
    return true;
  });
});

test('arguments must be texts, converted before `this` is looked at', () => {
  for (const args of [[{ var: 'a' }, '{}'], ['1'], ['1', 2], ['1', '2', 3]]) {
    assert.throws(() => engine.evaluateWithTrace(...args), (e) => {
      assert.strictEqual(e.code, 'StringExpected');
      return true;
    }, JSON.stringify(args));
  }
  assert.throws(() => Engine.prototype.evaluateWithTrace.call({}, '1', 2), { code: 'StringExpected' });
  assert.throws(() => Engine.prototype.evaluateWithTrace.call({}, '1', '2'), { code: 'InvalidArg' });
});

test('a document past 256 MiB is replaced by the fallback document, measured before it is written', () => {
  // Each of the 250 nested `!`s holds the whole string of quotes below it in
  // its expression, four bytes a quote once written and escaped again: about
  // 280 MB of document from a rule of 0.56 MB.
  const nested = (text) => '{"!":'.repeat(250) + text + '}'.repeat(250);
  const rule = nested('"' + '\\"'.repeat(280000) + '"');
  const fallback = '{"error":"the trace could not be serialised: trace document exceeds 268435456 bytes",' +
    '"expression_tree":{"children":[],"expression":"","id":0},"result":null,"steps":[]}';
  assert.strictEqual(engine.evaluateWithTrace(rule, '{}'), fallback);
  // The same rule with a short string is traced as usual.
  const { doc } = trace(engine, nested('"\\""'), '{}');
  assert.strictEqual(doc.result, true);
  assert.strictEqual(doc.steps.length, 250);
});
