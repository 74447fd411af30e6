'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { DataHandle, Engine } = require('keldra');

test('a handle from JSON text is read by evaluations in place', () => {
  const text = '{"user":{"name":"Ada","tags":["x","y"]},"n":1}';
  const handle = new DataHandle(text);
  assert.ok(handle instanceof DataHandle);
  assert.ok(handle.allocatedBytes >= 2 * text.length, String(handle.allocatedBytes));
  const bytes = handle.allocatedBytes;
  const e = new Engine();
  const name = e.compile({ var: 'user.name' });
  const tags = e.compile({ var: 'user.tags' });
  for (let i = 0; i < 3; ++i) {
    assert.strictEqual(name.evaluateData(handle), 'Ada');
    assert.deepStrictEqual(tags.evaluateData(handle), ['x', 'y']);
    assert.strictEqual(tags.evaluateDataStr(handle), '["x","y"]');
  }
  assert.strictEqual(handle.allocatedBytes, bytes);
  assert.strictEqual(new DataHandle('1').allocatedBytes > 0, true);
  assert.strictEqual(e.compile({ var: '' }).evaluateData(new DataHandle(' 1 ')), 1);
});

test('text that is not JSON is a ParseError', () => {
  const cases = [['', 0, 'unexpected end of input'], ['{', 1, 'unexpected end of input'],
    ['1 2', 2, 'unexpected data after JSON value']];
  for (const [text, at, reason] of cases) {
    assert.throws(() => new DataHandle(text), (e) => {
      assert.ok(e instanceof Error);
      assert.strictEqual(e.name, 'ParseError');
      assert.strictEqual(e.errorType, 'ParseError');
      assert.strictEqual(e.message, `Parse error: json parse error at byte ${at}: ${reason}`);
      assert.strictEqual(e.path, null);
      assert.deepStrictEqual(e.nodeIds, []);
      assert.strictEqual(e.operator, null);
      return true;
    });
  }
});

test('a handle holds the text read whole, whatever its characters', () => {
  const whole = new Engine().compile({ var: '' });
  const long = (s) => s.repeat(200);
  // Texts ending in characters of every UTF-8 width, short and long (past
  // 16,384 UTF-16 units, read another way); a lone surrogate reads as U+FFFD.
  const values = ['plain', 'é', 'ü€', '😀', long('a'), long('é') + 'x', 'x' + long('😀'), long('ab') + '€',
    'é'.repeat(8191), 'x'.repeat(16380) + '😀', 'é'.repeat(20000), 'a'.repeat(20000) + '€', '😀'.repeat(9000)];
  for (const v of values) {
    for (const text of [JSON.stringify(v), JSON.stringify({ [v]: [v] })]) {
      assert.deepStrictEqual(whole.evaluateData(new DataHandle(text)), JSON.parse(text), text.slice(0, 40));
    }
  }
  assert.strictEqual(whole.evaluateData(new DataHandle('"a\ud800"')), 'a\ufffd');
  assert.throws(() => new DataHandle('"é'), { name: 'ParseError', message: /at byte 3: unexpected end of input/ });
});

test('a text whose values outgrow the first chunk is held at their size', () => {
  // Thousands of small values need many times the text's bytes; the copy of
  // the value holds them at their size, with every string copied.
  const value = Array.from({ length: 20000 }, (_, i) => (i % 2 ? 0 : [i, 'v']));
  const text = JSON.stringify(value);
  const handle = new DataHandle(text);
  assert.deepStrictEqual(new Engine().compile({ var: '' }).evaluateData(handle), value);
  assert.ok(handle.allocatedBytes > 3 * text.length, String(handle.allocatedBytes));
  assert.ok(handle.allocatedBytes <= DataHandle.fromValue(value).allocatedBytes, String(handle.allocatedBytes));
});

test('the constructor takes a string only', () => {
  for (const args of [[42], [], [null], [{}]]) {
    assert.throws(() => new DataHandle(...args), { code: 'StringExpected' });
  }
});

test('fromValue copies a JavaScript value', () => {
  const value = { b: [1, 2.5, 'text'], a: { nested: true }, big: 2n ** 64n };
  const handle = DataHandle.fromValue(value);
  assert.ok(handle instanceof DataHandle);
  value.b.push('changed later');
  const e = new Engine();
  assert.deepStrictEqual(e.compile({ var: 'b' }).evaluateData(handle), [1, 2.5, 'text']);
  assert.strictEqual(e.compile({ var: '' }).evaluateDataStr(handle),
    '{"a":{"nested":true},"b":[1,2.5,"text"],"big":"18446744073709551616"}');
  assert.ok(handle.allocatedBytes > 0);
  for (const scalar of [null, true, 7, -1]) assert.strictEqual(DataHandle.fromValue(scalar).allocatedBytes, 0);
  // Deeply nested values are refused before anything is made.
  let deep = 0;
  for (let i = 0; i < 200; ++i) deep = [deep];
  for (const bad of [undefined, () => 1, Symbol('s'), deep]) {
    assert.throws(() => DataHandle.fromValue(bad), { code: 'InvalidArg' });
  }
});

test('allocatedBytes is a getter of handles only', () => {
  const getter = Object.getOwnPropertyDescriptor(DataHandle.prototype, 'allocatedBytes').get;
  assert.throws(() => getter.call({}), {
    code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `DataHandle` type from napi value',
  });
  assert.throws(() => getter.call(new Engine()), {
    code: 'InvalidArg', message: 'Value is not an instance of class `DataHandle`',
  });
});
