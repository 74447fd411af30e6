'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { apply, builtinOperatorNames } = require('keldra');

const NAMES = ['val', 'var', '==', '===', '!=', '!==', '>', '>=', '<', '<=', '!', '!!', 'and', 'or', 'if', '?:',
  '+', '-', '*', '/', '%', 'max', 'min', 'cat', 'substr', 'in', 'merge', 'filter', 'map', 'reduce', 'all', 'some',
  'none', 'missing', 'missing_some', 'datetime', 'timestamp', 'parse_date', 'format_date', 'date_diff', 'now',
  'length', 'starts_with', 'ends_with', 'upper', 'lower', 'trim', 'split', 'sort', 'slice', 'group_by', 'distinct',
  'keys', 'values', 'entries', 'exists', '??', 'switch', 'match', 'type', 'try', 'throw', 'abs', 'ceil', 'floor',
  'tensor', 'zeros', 'full', 'scatter', 'rle_expand', 'one_hot', 'stack', 'concat', 'unstack', 'reshape',
  'transpose', 'pad', 'crop', 'cast', 'normalize', 'argmax', 'gather', 'to_list', 'shape', 'dtype', 'fractional',
  'sem_ver'];

test('builtinOperatorNames lists the 87 names in table order, aliases included', () => {
  const names = builtinOperatorNames('ignored', 42);
  assert.deepStrictEqual(names, NAMES);
  assert.notStrictEqual(builtinOperatorNames(), names);  // a new array per call
});

test('apply evaluates a rule given as a value or as JSON text', () => {
  assert.strictEqual(apply({ var: 'a' }, { a: 1 }), 1);
  assert.strictEqual(apply('{"var":"a"}', { a: 1 }), 1);
  assert.strictEqual(apply('"hello"', null), 'hello');
  assert.deepStrictEqual(apply([1, 'x', null, true], null), [1, 'x', null, true]);
  assert.strictEqual(apply(42, {}), 42);
});

test('apply reads string data as JSON text', () => {
  assert.strictEqual(apply({ var: 'a' }, '{"a":1}'), 1);
  assert.strictEqual(apply({ var: '' }, '"abc"'), 'abc');
  assert.throws(() => apply({ var: 'a' }, 'abc'), (e) => {
    assert.strictEqual(e.name, 'ParseError');
    assert.strictEqual(e.errorType, 'ParseError');
    assert.deepStrictEqual(e.nodeIds, []);
    assert.deepStrictEqual(e.path, []);  // a program exists, no node was reached
    return true;
  });
});

test('apply refuses rule text that is not JSON', () => {
  assert.throws(() => apply('hello', {}), (e) => {
    assert.ok(e instanceof Error);
    assert.strictEqual(e.name, 'ParseError');
    assert.strictEqual(e.code, 'GenericFailure');
    assert.strictEqual(e.errorType, 'ParseError');
    assert.match(e.message, /^Parse error: json parse error at byte 0: /);
    assert.strictEqual(e.operator, null);
    assert.deepStrictEqual(e.nodeIds, []);
    assert.strictEqual(e.path, null);
    assert.ok(!('budget' in e) && !('spent' in e));
    return true;
  });
});

test('apply needs both arguments', () => {
  assert.throws(() => apply({ var: 'a' }), { code: 'InvalidArg' });
  assert.throws(() => apply(), { code: 'InvalidArg' });
});

test('a compile error has no location path', () => {
  assert.throws(() => apply({ a: 1, b: 2 }, null), (e) => {
    assert.strictEqual(e.name, 'EvaluateError');
    assert.strictEqual(e.errorType, 'InvalidOperator');
    assert.strictEqual(e.path, null);
    assert.deepStrictEqual(e.nodeIds, []);
    return true;
  });
});

test('an evaluation error carries node ids innermost first and a path root first', () => {
  assert.throws(() => apply([1, { nope: [2] }], null), (e) => {
    assert.strictEqual(e.name, 'EvaluateError');
    assert.strictEqual(e.code, 'GenericFailure');
    assert.strictEqual(e.errorType, 'InvalidOperator');
    assert.strictEqual(e.operator, 'nope');
    assert.strictEqual(e.message, 'Invalid operator: nope (in operator: nope)');
    assert.strictEqual(e.nodeIds.length, 2);
    assert.deepStrictEqual(e.path.map((l) => l.nodeId), [...e.nodeIds].reverse());
    assert.deepStrictEqual(e.path.map((l) => Object.keys(l)), [
      ['argIndex', 'jsonPointer', 'nodeId', 'operator'], ['argIndex', 'jsonPointer', 'nodeId', 'operator']]);
    assert.deepStrictEqual(e.path.map((l) => [l.jsonPointer, l.argIndex, l.operator]),
      [['', null, null], ['/1', 1, 'nope']]);
    assert.ok(!('budget' in e) && !('spent' in e));
    return true;
  });
});

test('each kind of engine error that apply meets reaches JavaScript with its fields', () => {
  let deep = '1';
  for (let i = 0; i < 256; ++i) deep = `{"!": ${deep}}`;
  const cases = [
    // rule, data, name, errorType, message, operator, pointers of the path (root first), or null without a program
    ['{', null, 'ParseError', 'ParseError', 'Parse error: json parse error at byte 1: unexpected end of input', null, null],
    [{ var: 'a' }, '{', 'ParseError', 'ParseError', 'Parse error: json parse error at byte 1: unexpected end of input',
      null, []],
    [{ a: 1, b: 2 }, null, 'EvaluateError', 'InvalidOperator', 'Invalid operator: Unknown Operator', null, null],
    [deep, null, 'EvaluateError', 'ConfigurationError',
      'Configuration error: rule nesting exceeds the maximum compile depth of 256', null, null],
    [[1, { throw: 'x' }], null, 'EvaluateError', 'Thrown', 'Thrown: {"type":"x"} (in operator: throw)', 'throw',
      ['', '/1']],
    [{ if: [{ var: 'a' }, { '-': [] }, 2] }, { a: true }, 'EvaluateError', 'InvalidArguments',
      'Invalid arguments: Invalid Arguments (in operator: -)', '-', ['', '/if/1']],
  ];
  for (const [rule, data, name, errorType, message, operator, pointers] of cases) {
    const label = JSON.stringify(rule).slice(0, 40);
    assert.throws(() => apply(rule, data), (e) => {
      assert.ok(e instanceof Error, label);
      assert.deepStrictEqual({ name: e.name, code: e.code, errorType: e.errorType, message: e.message, operator: e.operator },
        { name, code: 'GenericFailure', errorType, message, operator }, label);
      if (pointers === null) {
        assert.strictEqual(e.path, null, label);
        assert.deepStrictEqual(e.nodeIds, [], label);
      } else {
        assert.deepStrictEqual(e.path.map((l) => l.jsonPointer), pointers, label);
        assert.deepStrictEqual(e.path.map((l) => l.nodeId), [...e.nodeIds].reverse(), label);
      }
      assert.ok(!('budget' in e) && !('spent' in e), label);
      return true;
    });
  }
});

test('two apply calls share nothing but the thread arena', () => {
  const rule = { var: 'x' };
  assert.strictEqual(apply(rule, { x: 'first' }), 'first');
  assert.strictEqual(apply(rule, { x: 'second' }), 'second');
});

test('error fields are defined: inherited setters do not run, read-only inherited fields do not keep them out', (t) => {
  const seen = [];
  const proto = Error.prototype;
  t.after(() => {
    for (const key of ['errorType', 'operator', 'nodeIds']) delete proto[key];
  });
  Object.defineProperty(proto, 'errorType', { set(v) { seen.push(v); }, get() { return 'inherited'; }, configurable: true });
  Object.defineProperty(proto, 'operator', { value: 'read-only', writable: false, configurable: true });
  assert.throws(() => apply({ var: 'a' }, '{'), (e) => {
    assert.strictEqual(e.name, 'ParseError');
    assert.strictEqual(e.errorType, 'ParseError');
    assert.strictEqual(e.operator, null);
    assert.deepStrictEqual(Object.keys(e), ['code', 'name', 'errorType', 'operator', 'nodeIds', 'path']);
    return true;
  });
  assert.deepStrictEqual(seen, []);
  Object.defineProperty(proto, 'nodeIds', { set() { throw new Error('from a setter'); }, configurable: true });
  assert.throws(() => apply({ '/': [1, { var: 'z' }] }, { z: 'x' }), (e) => {
    assert.strictEqual(e.name, 'EvaluateError');
    assert.ok(Array.isArray(e.nodeIds) && e.nodeIds.length > 0);
    return true;
  });
});
