'use strict';
// Engine.compile, compileStrict, compileTemplate, compileChecked and check.
const test = require('node:test');
const assert = require('node:assert');
const { Engine, Rule } = require('keldra');

const KEYS = ['code', 'message', 'operator', 'pointer', 'severity'];

function diagnostic(code, message, extra = {}) {
  return { code, message, operator: null, pointer: '', severity: 'error', ...extra };
}

test('compile takes a rule as a value or as JSON text', () => {
  const e = new Engine();
  for (const source of ['{"var":"x"}', { var: 'x' }]) {
    const rule = e.compile(source);
    assert.ok(rule instanceof Rule);
    assert.strictEqual(rule.evaluate({ x: 5 }), 5);
  }
  assert.strictEqual(e.compile('"x"').evaluate(null), 'x');
  assert.strictEqual(e.compile(42).evaluate(null), 42);
  assert.deepStrictEqual(e.compile([1, 2]).evaluate(null), [1, 2]);
  assert.throws(() => e.compile('x'), (err) => {
    assert.strictEqual(err.name, 'ParseError');
    assert.strictEqual(err.errorType, 'ParseError');
    assert.match(err.message, /^Parse error: json parse error at byte 0: /);
    assert.strictEqual(err.path, null);
    return true;
  });
  assert.throws(() => e.compile(), { code: 'InvalidArg' });
});

test('compile failures are EvaluateErrors without a location', () => {
  const e = new Engine();
  let deep = '1';
  for (let i = 0; i < 256; ++i) deep = `{"!": ${deep}}`;
  const cases = [
    [{ a: 1, b: 2 }, 'InvalidOperator', 'Invalid operator: Unknown Operator'],
    [deep, 'ConfigurationError', 'Configuration error: rule nesting exceeds the maximum compile depth of 256'],
  ];
  for (const [source, errorType, message] of cases) {
    assert.throws(() => e.compile(source), (err) => {
      assert.strictEqual(err.name, 'EvaluateError');
      assert.strictEqual(err.errorType, errorType);
      assert.strictEqual(err.message, message);
      assert.strictEqual(err.path, null);
      assert.deepStrictEqual(err.nodeIds, []);
      return true;
    });
  }
});

test('compileStrict and compileTemplate override the engine\'s templating', () => {
  const template = { a: { var: 'x' }, b: 1 };
  for (const e of [new Engine(), new Engine({ templating: true })]) {
    assert.throws(() => e.compileStrict(template), {
      name: 'EvaluateError', errorType: 'InvalidOperator', message: 'Invalid operator: Unknown Operator',
    });
    assert.deepStrictEqual(e.compileTemplate(template).evaluate({ x: 2 }), { a: 2, b: 1 });
  }
  assert.deepStrictEqual(new Engine({ templating: true }).compile(template).evaluate({ x: 3 }), { a: 3, b: 1 });
  assert.throws(() => new Engine().compileTemplate('{'), { name: 'ParseError' });
});

test('check reports findings without throwing', () => {
  const e = new Engine({ families: ['ExtArray'] });
  const cases = [
    ['{', 'engine', [diagnostic('Unparsable', 'Parse error: json parse error at byte 1: unexpected end of input')]],
    [{ foo: [1] }, 'engine', [diagnostic('UnknownOperator', 'unknown operator `foo`', { operator: 'foo' })]],
    [{ foo: [1] }, 'template', []],
    [{ mapp: [1] }, 'engine',
      [diagnostic('UnknownOperator', 'unknown operator `mapp`; did you mean `map`?', { operator: 'mapp' })]],
    [{ mapp: [1] }, 'template', [diagnostic('SimilarToOperator',
      '`mapp` is an output field here; did you mean the operator `map`?', { operator: 'mapp', severity: 'warning' })]],
    [{ a: 1, b: 2 }, 'strict', [diagnostic('NotAnOperator',
      'an object with 2 keys is not an operator call; it is only valid as an output template')]],
    [{ a: 1, b: 2 }, 'template', []],
    [{ length: 'abc' }, 'engine', [diagnostic('UnknownOperator', 'unknown operator `length`', { operator: 'length' })]],
    [{ and: [true, { '!==': [1] }] }, undefined, [diagnostic('ArgumentCount', '`!==` takes exactly 2 arguments, not 1',
      { operator: '!==', pointer: '/and/1' })]],
    [{ map: [[1], { var: '' }] }, null, []],
  ];
  for (const [rule, mode, expected] of cases) {
    const found = e.check(rule, mode);
    assert.deepStrictEqual(found, expected, `${JSON.stringify(rule)} ${mode}`);
    for (const d of found) assert.deepStrictEqual(Object.keys(d), KEYS);
  }
});

test('check refuses an unknown mode before looking at the rule', () => {
  const e = new Engine();
  for (const rule of [{ var: 'x' }, '{']) {
    assert.throws(() => e.check(rule, 'loose'), {
      name: 'EvaluateError', errorType: 'InvalidArguments', path: null, operator: null,
      message: 'Invalid arguments: unknown check mode "loose" (expected "engine", "strict" or "template")',
    });
  }
  assert.throws(() => e.check({ var: 'x' }, 5), { code: 'StringExpected' });
  assert.deepStrictEqual(e.check({ var: 'x' }, null), []);
});

test('compileChecked compiles a rule whose findings are only warnings', () => {
  const e = new Engine({ templating: true });
  assert.strictEqual(e.check({ mapp: 1 }).length, 1);
  const rule = e.compileChecked({ mapp: { var: 'x' } });
  assert.ok(rule instanceof Rule);
  assert.deepStrictEqual(rule.evaluate({ x: 1 }), { mapp: 1 });
});

test('compileChecked throws a CompileError listing every finding', () => {
  const e = new Engine();
  const rule = '{"and": [{"foo": 1}, {"!": [1, 2, 3]}, {"a": 1, "b": 2}]}';
  const found = e.check(rule);
  assert.deepStrictEqual(found.map((d) => d.severity), ['error', 'warning', 'error']);
  assert.throws(() => e.compileChecked(rule), (err) => {
    assert.ok(err instanceof Error);
    assert.strictEqual(err.name, 'CompileError');
    assert.strictEqual(err.code, 'GenericFailure');
    assert.strictEqual(err.errorType, 'CompileError');
    assert.deepStrictEqual(err.diagnostics, found);
    const lines = err.message.split('\n');
    assert.strictEqual(lines.length, 4);
    assert.strictEqual(lines[0], 'rule has 2 error(s)');
    assert.deepStrictEqual(lines.slice(1),
      found.map((d) => `  ${d.severity} at ${d.pointer === '' ? '/' : d.pointer}: ${d.message}`));
    assert.ok(!('operator' in err) && !('nodeIds' in err) && !('path' in err));
    return true;
  });
});

test('compileChecked reports unparsable text and nesting past the compile depth', () => {
  const e = new Engine();
  assert.throws(() => e.compileChecked('{'), (err) => {
    assert.strictEqual(err.message,
      'rule has 1 error(s)\n  error at /: Parse error: json parse error at byte 1: unexpected end of input');
    assert.deepStrictEqual(err.diagnostics,
      [diagnostic('Unparsable', 'Parse error: json parse error at byte 1: unexpected end of input')]);
    return true;
  });
  // Nesting past the compile depth: one Compile finding where the checker stopped.
  let deep = '1';
  for (let i = 0; i < 256; ++i) deep = `{"!": ${deep}}`;
  assert.throws(() => e.compileChecked(deep), (err) => {
    assert.strictEqual(err.diagnostics.length, 1);
    assert.strictEqual(err.diagnostics[0].code, 'Compile');
    assert.strictEqual(err.diagnostics[0].message, 'rule nesting exceeds the maximum compile depth of 256');
    return true;
  });
});

test('a rule given as a value compiles as its JSON text does', () => {
  // The text spells out what the conversion of a value makes: keys in byte
  // order, integral numbers in 32-bit ranges as integers, other numbers as
  // floats, one-word BigInts as integers.
  const text = (v) => {
    if (typeof v === 'number') {
      const s = String(Object.is(v, -0) ? 0 : v);
      const integer = Number.isInteger(v) && v >= -(2 ** 31) && v < 2 ** 32;
      return integer || /[.e]/.test(s) ? s : `${s}.0`;
    }
    if (typeof v === 'bigint') return String(v);
    if (Array.isArray(v)) return `[${v.map(text).join(',')}]`;
    if (v && typeof v === 'object') {
      const keys = Object.keys(v).filter((k) => v[k] !== undefined).sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1));
      return `{${keys.map((k) => `${JSON.stringify(k)}:${text(v[k])}`).join(',')}}`;
    }
    return JSON.stringify(v);
  };
  const rules = [
    { if: [{ '>': [{ var: 'n' }, 4294967296] }, { cat: ['big', { var: 's' }] }, [0.5, -0, 2 ** 31, -(2 ** 31) - 1]] },
    { b: { var: 'n' }, a: [1, { y: 2, x: 1 }], B: 'é', 10: 9, 9: 10, u: undefined },
    { map: [{ var: 'xs' }, { '+': [{ var: '' }, 9007199254740993n, 1e300] }] },
    { and: [{ var: 'missing' }, { '!': 1 }, { unknown_op: [] }] },
    { '==': [{ var: 'a' }, 'x', 'too many'] },
  ];
  const data = { n: 4294967297, s: 'ü', xs: [1, 2.5] };
  const outcome = (f) => {
    try {
      return f();
    } catch (err) {
      return `${err.name}: ${err.message}`;
    }
  };
  for (const e of [new Engine(), new Engine({ templating: true })]) {
    for (const rule of rules) {
      const compiled = (r) => outcome(() => {
        const c = e.compile(r);
        return [c.evaluateStr(data), c.facts()];
      });
      assert.deepStrictEqual(compiled(rule), compiled(text(rule)), text(rule));
      assert.deepStrictEqual(e.check(rule), e.check(text(rule)), text(rule));
    }
  }
});
