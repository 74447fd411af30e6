'use strict';
// Rules and data crafted to grow memory or time. Each row is compiled, then
// evaluated with its data in a DataHandle through a fresh Session of an
// engine with an operation budget of one million: it must end with a result,
// BudgetExceeded or one of the limit errors named in the row, and the
// session's arena may grow by at most PER_OP bytes for each operation the
// evaluation was charged. Rows assert operations and bytes, never times.
//
// A row names the operators it needs; until all of them are built (an
// operator that is not answers "Invalid operator"), the row is skipped.
// Every number printed with a row (operations, bytes, time) is a figure for
// the record; only operations and bytes are asserted.
const test = require('node:test');
const assert = require('node:assert');
const { DataHandle, Engine } = require('keldra');

const BUDGET = 1000000;
const PER_OP = 256;
// allocatedBytes is the arena's capacity: chunks double, so the capacity is
// at most twice what was used, plus the first chunk (which a single
// operation may need whole even when it is charged little, such as a cat of
// two short texts).
const FIRST_CHUNK = 64 * 1024;
const allowance = (ops) => 2 * PER_OP * ops + FIRST_CHUNK;

const engine = new Engine({ config: { ops_budget: BUDGET } });

function built(op) {
  try {
    engine.eval({ [op]: [] }, null);
  } catch (err) {
    if (err.errorType === 'InvalidOperator' && err.message.startsWith(`Invalid operator: ${op}`)) return false;
  }
  return true;
}

// The operations an evaluation is charged: its count when it ends with a
// result, the count charged when the budget ran out, and for an evaluation
// that fails otherwise, the smallest budget at which it fails that way.
function opsOf(rule, dataText) {
  const run = (budget) => {
    try {
      return { ops: rule.evaluateMetered(dataText, budget).ops };
    } catch (err) {
      if (err.errorType === 'BudgetExceeded') return { ops: Number(err.spent), exceeded: true };
      return { error: err };
    }
  };
  const full = run(BUDGET);
  if (full.error === undefined) return Math.min(full.ops, BUDGET + 1);
  let lo = 1;
  let hi = BUDGET;
  while (lo < hi) {
    const mid = Math.floor((lo + hi) / 2);
    if (run(mid).error === undefined) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Text builders for rules too deep to pass as JavaScript values.
const nest = (depth, open, inner, close) => open.repeat(depth) + inner + close.repeat(depth);
const many = (n, text) => Array(n).fill(text).join(',');
// {"+":[X,X]} repeated: a rule of 2^levels leaves written out, of `levels`
// distinct subexpressions.
function doubled(levels) {
  let text = '{"var":"n"}';
  for (let i = 0; i < levels; i++) text = `{"+":[${text},${text}]}`;
  return text;
}
const wide = (n, key) => `{${Array.from({ length: n }, (_, i) => `"${key}${i}":${i}`).join(',')}}`;
const numbers = (n, f) => `[${Array.from({ length: n }, (_, i) => f(i)).join(',')}]`;

// name, needs (operators), rule (JSON text or a value), data (JSON text),
// ends (what it may end with besides a result and BudgetExceeded: errorTypes
// or messages), check (optional, on the result's JSON text), todo (a known
// fault not mended yet: the row runs and reports, but does not fail).
const ROWS = [
  {
    name: 'reduce with cat doubling a text',
    needs: ['reduce', 'cat'],
    rule: { reduce: [{ var: 'items' }, { cat: [{ var: 'accumulator' }, { var: 'accumulator' }] }, 'ab'] },
    data: JSON.stringify({ items: Array(64).fill(0) }),
  },
  {
    name: 'nested reduce with cat doubling a text',
    needs: ['reduce', 'cat'],
    rule: {
      reduce: [{ var: 'items' },
        { reduce: [{ var: 'items' }, { cat: [{ var: 'accumulator' }, { var: 'accumulator' }] }, { var: 'accumulator' }] },
        'xy'],
    },
    data: JSON.stringify({ items: Array(16).fill(0) }),
  },
  {
    name: 'reduce with merge doubling an array',
    needs: ['reduce', 'merge'],
    rule: { reduce: [{ var: 'items' }, { merge: [{ var: 'accumulator' }, { var: 'accumulator' }] }, [1]] },
    data: JSON.stringify({ items: Array(64).fill(0) }),
  },
  {
    name: 'cat of a long text with itself, many times',
    needs: ['cat'],
    rule: `{"cat":[${many(200, '{"var":"t"}')}]}`,
    data: JSON.stringify({ t: 'x'.repeat(1 << 16) }),
  },
  {
    name: '== of two wide objects',
    needs: ['=='],
    rule: { '==': [{ var: 'a' }, { var: 'b' }] },
    data: `{"a":${wide(4000, 'k')},"b":${wide(4000, 'k')}}`,
  },
  {
    name: '=== of two wide objects',
    needs: ['==='],
    rule: { '===': [{ var: 'a' }, { var: 'b' }] },
    data: `{"a":${wide(4000, 'k')},"b":${wide(4000, 'k')}}`,
  },
  {
    name: '== of two wide objects with different keys',
    needs: ['=='],
    rule: { '==': [{ var: 'a' }, { var: 'b' }] },
    data: `{"a":${wide(4000, 'k')},"b":${wide(4000, 'j')}}`,
  },
  {
    name: 'missing of many paths over a wide object',
    needs: ['missing'],
    rule: { missing: { var: 'paths' } },
    data: `{"o":${wide(20000, 'k')},"paths":${JSON.stringify(Array.from({ length: 100000 },
      (_, i) => (i % 2 ? `o.q${i}` : `o.k${(i * 7919) % 20000}`)))}}`,
    check: (text) => assert.strictEqual(JSON.parse(text).length, 50000),
  },
  {
    name: 'in over a long text',
    needs: ['in'],
    rule: { in: [{ var: 'needle' }, { var: 't' }] },
    data: JSON.stringify({ needle: `${'a'.repeat(999)}b`, t: 'a'.repeat(1 << 20) }),
  },
  {
    name: 'merge of large arrays',
    needs: ['merge'],
    rule: `{"merge":[${many(50, '{"var":"a"}')}]}`,
    data: `{"a":${numbers(20000, (i) => i)}}`,
  },
  {
    name: 'map within map over large arrays',
    needs: ['map'],
    rule: { map: [{ var: 'a' }, { map: [{ val: [[2], 'a'] }, { var: '' }] }] },
    data: `{"a":${numbers(3000, (i) => i)}}`,
  },
  {
    name: 'filter keeping every item of a large array',
    needs: ['filter'],
    rule: { filter: [{ var: 'a' }, true] },
    data: `{"a":${numbers(200000, (i) => i)}}`,
  },
  {
    name: 'all, some and none over large arrays',
    needs: ['all', 'some', 'none'],
    rule: { and: [{ all: [{ var: 'a' }, true] }, { some: [{ var: 'a' }, false] }, { none: [{ var: 'a' }, true] }] },
    data: `{"a":${numbers(400000, (i) => i)}}`,
  },
  {
    name: 'rule nesting at the compile depth',
    needs: ['!'],
    rule: nest(255, '{"!":', '1', '}'),
    data: 'null',
    check: (text) => assert.strictEqual(text, 'false'),
  },
  {
    name: 'rule nesting past the compile depth',
    needs: ['!'],
    rule: nest(300, '{"!":', '1', '}'),
    data: 'null',
    // The reader's nesting limit or the compiler's depth, whichever comes first.
    compileError: /nesting depth limit exceeded|rule nesting exceeds the maximum compile depth of 256/,
  },
  {
    name: 'data nesting read whole and by a deep path',
    needs: ['var'],
    rule: `[{"var":""},{"var":"${Array(120).fill('a').join('.')}"}]`,
    data: nest(120, '{"a":', '1', '}'),
  },
  {
    name: 'nested if to the compile depth over a deep datum',
    needs: ['if'],
    rule: nest(120, '{"if":[{"var":"c"},', '{"var":"d"}', ',0]}'),
    data: `{"c":true,"d":${nest(100, '[', '1', ']')}}`,
  },
  {
    name: 'array literal nesting at the compile depth',
    needs: ['var'],
    rule: nest(250, '[', '{"var":"x"}', ']'),
    data: '{"x":1}',
  },
  {
    name: 'repeated subexpressions at compile',
    needs: ['+'],
    rule: doubled(16),
    data: '{"n":1}',
    check: (text) => assert.strictEqual(text, String(2 ** 16)),
  },
  {
    name: 'a thousand copies of one expensive subexpression',
    needs: ['filter', 'merge'],
    rule: `{"merge":[${many(1000, '{"filter":[{"var":"a"},true]}')}]}`,
    data: `{"a":${numbers(1000, (i) => i)}}`,
  },
  {
    name: 'missing over many keys',
    needs: ['missing'],
    rule: `{"missing":[${many(20000, '"a.b.c"')}]}`,
    data: '{"a":{"b":{}}}',
    // Each absent path takes a cell of the result: each is charged.
  },
  {
    name: 'a tensor with a zero dimension beside huge ones',
    needs: ['zeros', 'to_list', 'shape'],
    rule: [{ shape: { zeros: [[2 ** 40, 0, 2 ** 40], 'u8'] } }, { to_list: { zeros: [[2 ** 30, 0, 2 ** 30], 'f64'] } }],
    data: 'null',
    ends: ['InvalidArguments'],
  },
  {
    name: 'a huge tensor',
    needs: ['zeros'],
    rule: { zeros: [[65536, 65536], 'f64'] },
    data: 'null',
    ends: ['InvalidArguments'],
  },
  {
    name: 'rank-256 tensors',
    needs: ['zeros', 'shape', 'reshape'],
    rule: [{ shape: { zeros: [Array(256).fill(1), 'u8'] } }, { shape: { reshape: [{ zeros: [[1], 'u8'] }, Array(256).fill(1)] } }],
    data: 'null',
    ends: ['InvalidArguments', 'Custom'],
  },
  {
    name: 'a rank past the limit',
    needs: ['zeros'],
    rule: { zeros: [Array(300).fill(1), 'u8'] },
    data: 'null',
    ends: ['InvalidArguments', 'Custom'],
  },
  {
    name: 'rank-256 tensor of two elements a dimension',
    needs: ['zeros'],
    rule: { zeros: [Array(256).fill(2), 'u8'] },
    data: 'null',
    ends: ['InvalidArguments', 'Custom'],
  },
  {
    name: 'format_date and parse_date with a long pattern, once an item',
    needs: ['format_date', 'parse_date', 'map'],
    rule: [{ map: [{ var: 'items' }, { format_date: ['2024-03-10T14:05:09Z', { val: [[2], 'long'] }] }] },
      { map: [{ var: 'items' }, { format_date: ['2024-03-10T14:05:09Z', { val: [[2], 'long'] }, 'America/New_York'] }] },
      { map: [{ var: 'items' }, { parse_date: [{ val: [[2], 'text'] }, { val: [[2], 'pattern'] }] }] }],
    data: JSON.stringify({ long: 'EEEE MMMM yyyy '.repeat(1500), items: Array(200).fill(0),
      text: '2024-'.repeat(4000), pattern: 'yyyy-'.repeat(4000) }),
    ends: ['InvalidArguments'],
  },
  {
    name: 'date_diff across the whole calendar, many times',
    needs: ['date_diff', 'map'],
    rule: { map: [{ var: 'items' }, { date_diff: ['0000-01-01T00:00:00Z', '9999-12-31T23:59:59Z', 'seconds'] }] },
    data: JSON.stringify({ items: Array(100000).fill(0) }),
    ends: ['InvalidArguments'],
  },
  {
    name: 'fractional over many buckets and sem_ver of long versions',
    needs: ['fractional', 'sem_ver', 'map'],
    rule: `[{"map":[{"var":"items"},{"fractional":[{"val":[[2],"user"]},${many(1000, '["b",1]')}]}]},` +
      '{"map":[{"var":"items"},{"sem_ver":[{"val":[[2],"v"]},">=",{"val":[[2],"v"]}]}]}]',
    data: JSON.stringify({ items: Array(200).fill(0), user: 'u'.repeat(20000), v: `1.2.3-${'a.'.repeat(10000)}z` }),
    ends: ['InvalidArguments'],
  },
  {
    name: 'split of a huge text',
    needs: ['split'],
    rule: [{ split: [{ var: 't' }, ''] }, { split: [{ var: 't' }, ','] }],
    data: JSON.stringify({ t: 'a,'.repeat(1 << 19) }),
  },
  {
    name: 'huge ranges in slice',
    needs: ['slice'],
    rule: [{ slice: [{ var: 'a' }, -1e300, 1e300] }, { slice: [{ var: 'a' }, 0, 9007199254740991, 1] },
      { slice: [{ var: 'a' }, -9007199254740991, 9007199254740991, 9007199254740991] },
      { slice: [{ var: 't' }, -1e18, 1e18] }],
    data: `{"a":${numbers(1000, (i) => i)},"t":"${'é'.repeat(1000)}"}`,
    ends: ['InvalidArguments'],
  },
  {
    name: 'huge ranges in substr',
    needs: ['substr'],
    rule: [{ substr: [{ var: 't' }, -1e300, 1e300] }, { substr: [{ var: 't' }, 9007199254740991] },
      { substr: [{ var: 't' }, 0, -9007199254740991] }],
    data: JSON.stringify({ t: 'ü'.repeat(100000) }),
    ends: ['InvalidArguments'],
  },
  {
    name: 'huge widths in pad',
    needs: ['pad', 'zeros'],
    rule: [{ pad: [{ zeros: [[2, 2], 'u8'] }, [0, 2 ** 40], [2 ** 40, 0]] }, { pad: [{ zeros: [[2, 0], 'u8'] }, [0, 2 ** 40], [0, 0]] }],
    data: 'null',
    ends: ['InvalidArguments', 'Custom'],
  },
  {
    name: 'long non-ASCII texts through upper and lower',
    needs: ['upper', 'lower'],
    rule: [{ upper: { var: 'a' } }, { lower: { var: 'b' } }, { upper: { lower: { upper: { var: 'a' } } } }],
    data: JSON.stringify({ a: 'ßŉǰΐ'.repeat(50000), b: 'İΣ'.repeat(100000) }),
  },
  {
    name: 'sort of a large array',
    needs: ['sort'],
    rule: { sort: [{ var: 'a' }] },
    data: `{"a":${numbers(100000, (i) => (i * 7919) % 100003)}}`,
  },
  {
    name: 'sort of a large array of texts',
    needs: ['sort'],
    rule: { sort: [{ var: 'a' }] },
    data: `{"a":${numbers(50000, (i) => `"${'x'.repeat(i % 50)}${(i * 7919) % 100003}"`)}}`,
  },
  {
    name: 'group_by of a large array',
    needs: ['group_by'],
    rule: { group_by: [{ var: 'a' }, { var: 'k' }] },
    data: `{"a":${numbers(50000, (i) => `{"k":"g${i % 5000}","v":${i}}`)}}`,
  },
  {
    name: 'distinct of a large array',
    needs: ['distinct'],
    rule: { distinct: [{ var: 'a' }] },
    data: `{"a":${numbers(100000, (i) => i % 70000)}}`,
  },
];

for (const row of ROWS) {
  const missing = row.needs.filter((op) => !built(op));
  const skip = missing.length > 0 ? `not built yet: ${missing.join(', ')}` : false;
  test(`adversarial: ${row.name}`, { skip, todo: row.todo }, (t) => {
    const ruleText = typeof row.rule === 'string' ? row.rule : JSON.stringify(row.rule);
    if (row.compileError !== undefined) {
      assert.throws(() => engine.compile(ruleText), row.compileError);
      return;
    }
    const rule = engine.compile(ruleText);
    const handle = new DataHandle(row.data);
    const session = engine.session();
    assert.strictEqual(session.allocatedBytes(), 0);
    let text = null;
    const started = process.hrtime.bigint();
    try {
      text = session.evaluateDataStr(rule, handle);
    } catch (err) {
      const allowed = ['BudgetExceeded', ...(row.ends || [])];
      assert.ok(allowed.includes(err.errorType), `${err.errorType}: ${err.message}`);
    }
    const millis = Number(process.hrtime.bigint() - started) / 1e6;
    const grown = session.allocatedBytes();
    const ops = opsOf(rule, row.data);
    // Figures for the record, never asserted: time depends on the machine.
    t.diagnostic(`${ops} operations, ${grown} bytes (${(grown / Math.max(ops, 1)).toFixed(1)} a operation), ` +
      `${millis.toFixed(1)} ms, ${text === null ? 'an error' : 'a result'}`);
    assert.ok(ops <= BUDGET + 1 || text === null, `${ops} operations for a result`);
    assert.ok(grown <= allowance(ops), `${grown} bytes for ${ops} operations`);
    if (row.check !== undefined && text !== null) row.check(text);
  });
}

test('adversarial: a trace of a wide rule grows with its steps', () => {
  // Every step records the data in scope: the document grows with steps
  // times that datum, here a few hundred bytes a step.
  const n = 20000;
  const text = engine.evaluateWithTrace(`{"+":[${many(n, '{"var":"a"}')}]}`, JSON.stringify({ a: 1, pad: 'p'.repeat(100) }));
  const doc = JSON.parse(text);
  assert.strictEqual(doc.result, n);
  assert.strictEqual(doc.steps.length, n + 1);
  assert.ok(text.length < 400 * (n + 1), String(text.length));
});
