'use strict';
// An operation's work and memory are bounded by a constant plus what it
// charges: the bound of bench/long_inputs.js, asserted on a small sample of
// each kind of its rows by counts alone. Work that reads a long input shows
// as the operations charged for it (one per 64 bytes read), memory as the
// bytes of a session's arena and the process's peak resident memory, and a
// text the host gives as the length of the message that quotes it.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { Engine, DataHandle } = require('keldra');

const N = 1 << 16;  // the long inputs' bytes: 1,024 operations' worth
const per64 = (n) => Math.floor(n / 64);

// Texts of n bytes that a reader must read whole to know what they stand for.
const texts = {
  digits: (n) => '0'.repeat(n - 1) + '1',
  date: (n) => '2024-01-01T00:00:00.' + '0'.repeat(n - 21) + 'Z',
  duration: (n) => '0'.repeat(n - 2) + '1d',
  plain: (n) => 'k'.repeat(n),
  nonAscii: (n) => 'Éß'.repeat(n >> 2),
};
const D1 = '2024-01-01T00:00:00Z';
const D2 = '2024-01-02T00:00:00Z';
const a = { var: 'a' };
const ACC = { var: 'accumulator' };

// What evaluateMetered charges for `rule` over `data`, and what it gives
// (its result, or null when it fails: a failure inside `try` costs what
// was charged until it failed).
function opsOf(engine, rule, data) {
  const r = engine.compile({ try: [rule, null] }).evaluateMetered(data);
  return { ops: r.ops - 1, result: r.result };
}

// The process's resident memory and its peak since the last reset (Linux).
function memory() {
  const status = fs.readFileSync('/proc/self/status', 'utf8');
  return { rss: Number(/VmRSS:\s+(\d+)/.exec(status)[1]) << 10, peak: Number(/VmHWM:\s+(\d+)/.exec(status)[1]) << 10 };
}
function peakGrowth(call) {
  fs.writeFileSync('/proc/self/clear_refs', '5');
  const before = memory().rss;
  call();
  return memory().peak - before;
}

// ---- a text read whole: charged by its bytes ----

// [name, rule, text kind, engine options]: the rule reads the text `a`
// whole (to know whether it is a number, a date-time or a duration, or to
// work on it), and charges its bytes / 64 more than a text of 32 bytes that
// stands for the same costs; or it refuses the long text, and gives what it
// does not give for the short one.
const strict = { config: { preset: 'strict' } };
const wholeReads = [
  ['+ of a digit text', { '+': [a, 1] }, 'digits', {}],
  ['+ of a digit text, strict preset', { '+': [a, 1] }, 'digits', strict],
  ['- of a digit text', { '-': [1, a] }, 'digits', {}],
  ['* of a digit text', { '*': [a, 2] }, 'digits', {}],
  ['/ of a digit text', { '/': [a, 1] }, 'digits', {}],
  ['% of a digit text, strict preset', { '%': [a, 7] }, 'digits', strict],
  ['+ of a duration-like text', { '+': [a, 1] }, 'duration', {}],
  ['a date-time + a duration-like text', { '+': [{ datetime: D1 }, a] }, 'duration', {}],
  ['ceil of a digit text', { ceil: a }, 'digits', {}],
  ['abs of a duration-like text', { abs: a }, 'duration', {}],
  ['type of a digit text', { type: a }, 'digits', {}],
  ['type of a date-like text', { type: a }, 'date', {}],
  ['type of a duration-like text', { type: a }, 'duration', {}],
  ['datetime of a date-like text', { format_date: [{ datetime: a }, '%Y'] }, 'date', {}],
  ['timestamp of a duration-like text', { timestamp: a }, 'duration', {}],
  ['date_diff of a date-like text', { date_diff: [a, D2, 'days'] }, 'date', {}],
  ['format_date of a date-like text', { format_date: [a, '%Y'] }, 'date', {}],
  ['< of a number and a digit text', { '<': [0, a] }, 'digits', {}],
  ['== of a number and a duration-like text', { '==': [1, a] }, 'duration', {}],
  ['upper of a non-ASCII text', { upper: a }, 'nonAscii', {}],
  ['length of a text', { length: a }, 'plain', {}],
  ['in of a text', { in: ['x', a] }, 'plain', {}],
  ['split of a text', { split: [a, ','] }, 'plain', {}],
  ['sem_ver of a digit text', { sem_ver: [a, '=', '1.0.0'] }, 'digits', {}],
  ['fractional of a long key', { fractional: [a, ['x', 50], ['y', 50]] }, 'plain', {}],
  ['a custom operator given a long text', { echo: [a] }, 'plain', {}],
  // Paths computed at run time are looked up whole (hashed, compared).
  ['var of a computed path', { var: [a] }, 'plain', {}],
  ['var of a computed path with a default', { var: [a, 0] }, 'plain', {}],
  ['val of a computed path', { val: a }, 'plain', {}],
  // The first component found, so that the long one is looked up in it.
  ['val of computed components', { val: ['a', a] }, 'plain', {}],
  ['missing of a computed path', { missing: [a] }, 'plain', {}],
  ['missing_some of a computed path', { missing_some: [1, ['x', a]] }, 'plain', {}],
  ['exists of a computed path', { exists: [a] }, 'plain', {}],
];

for (const [name, rule, kind, options] of wholeReads) {
  test(`a text read whole is charged by its bytes: ${name}`, () => {
    const engine = new Engine(options, { echo: (args) => args });
    const short = opsOf(engine, rule, { a: texts[kind](32) });
    const long = opsOf(engine, rule, { a: texts[kind](N) });
    if (long.result !== short.result && kind !== 'plain' && kind !== 'nonAscii') return;  // refused by its length
    assert.ok(long.ops - short.ops >= per64(N) - 2, `${long.ops} operations against ${short.ops} for 32 bytes`);
  });
}

// Over a wide object whose keys share a long prefix with the path, and a
// long key that the path names: the lookups compare the long bytes.
test('lookups of long computed paths over keys that share them are charged by their bytes', () => {
  const prefix = 'k'.repeat(N - 1);
  const wide = { ['q'.repeat(N)]: 1 };
  for (let i = 0; i < 100; i++) wide[prefix + String.fromCharCode(48 + (i % 70)) + i] = i;
  const data = { ...wide, a: 'k'.repeat(N), b: 'q'.repeat(N), o: wide };
  const engine = new Engine();
  for (const rule of [{ var: [a] }, { var: { var: 'b' } }, { val: [{ var: 'b' }] }, { val: ['o', { var: 'b' }] }]) {
    const { ops } = opsOf(engine, [rule, rule, rule, rule], data);
    assert.ok(ops >= 4 * per64(N), `${JSON.stringify(rule)}: ${ops}`);
  }
});

// ---- values that stand for many more parts than they hold ----

test('a value shared many times is charged by what is read of it', () => {
  // 2^16 leaves in 16 arrays.
  const shared = { reduce: [Array.from({ length: 16 }, (_, i) => i), [ACC, ACC], 0] };
  const engine = new Engine();
  const text = engine.evalStr(shared, {}).length;
  const rows = [
    ['cat', { cat: [shared] }, per64(text)],
    ['===', { '===': [shared, shared] }, 1 << 16],
    ['tensor', { tensor: [shared, 'u8'] }, 1 << 16],
  ];
  for (const [name, rule, least] of rows) {
    const { ops } = opsOf(engine, rule, {});
    assert.ok(ops >= least, `${name}: ${ops} < ${least}`);
  }
});

// ---- memory follows the charge ----

// [name, rule over the item's long input `in`]: over 16 items of a
// 1 MB tensor in its JSON form or of a 64 KB text, the session's arena
// holds at most 128 bytes an operation charged (an operation pays for 64
// bytes; the arena's chunks may be twice what they hold) and 64 KB more.
const tensorBytes = 1 << 20;
const tensorForm = { tensor: { dtype: 'u8', shape: [tensorBytes], data: Buffer.alloc(tensorBytes).toString('base64') } };
const held = [
  ['shape of a tensor\'s JSON form', { shape: [{ val: [[1], 't'] }] }],
  ['dtype of a tensor\'s JSON form', { dtype: [{ val: [[1], 't'] }] }],
  ['reshape of a tensor\'s JSON form', { reshape: [{ val: [[1], 't'] }, [tensorBytes]] }],
  ['tensor of a tensor\'s JSON form', { tensor: [{ val: [[1], 't'] }] }],
  ['cast of a tensor\'s JSON form', { cast: [{ val: [[1], 't'] }, 'u16'] }],
  ['to_list of a tensor\'s JSON form', { to_list: [{ val: [[1], 't'] }] }],
  ['upper of a non-ASCII text', { upper: [{ val: [[1], 's'] }] }],
  ['cat of a text', { cat: [{ val: [[1], 's'] }, 'x'] }],
  ['split of a text into characters', { split: [{ val: [[1], 's'] }, ''] }],
];
for (const [name, body] of held) {
  test(`memory follows the charge: ${name}`, () => {
    const engine = new Engine();
    const rule = engine.compile({ length: { map: [Array(16).fill(0), body] } });
    const data = { t: tensorForm, s: texts.nonAscii(N) };
    const ops = rule.evaluateMetered(data).ops;
    const session = engine.session();
    session.evaluateData(rule, DataHandle.fromValue(data));
    const bytes = session.allocatedBytes();
    assert.ok(bytes <= 128 * ops + (64 << 10), `${bytes} bytes for ${ops} operations`);
  });
}

// ---- custom operators' texts ----

test('a custom operator\'s long answer is charged by its bytes', () => {
  const answer = JSON.stringify('a'.repeat(N));
  const engine = new Engine({}, { long: () => answer });
  assert.ok(opsOf(engine, { long: [] }, {}).ops >= per64(N));
});

test('a custom operator\'s long thrown message is charged by its bytes', () => {
  const message = 'E'.repeat(N);
  const engine = new Engine({}, { f: () => { throw new Error(message); } });
  const { ops } = opsOf(engine, { f: [] }, {});
  assert.ok(ops >= per64(N), `${ops} operations`);
});

// ---- traces and results past their limits ----

test('a trace past its limit is refused before it is written', () => {
  // A value of 2^26 leaves in 26 arrays: its trace passes the document's limit.
  const rule = JSON.stringify({ reduce: [Array.from({ length: 26 }, (_, i) => i), [ACC, ACC], 0] });
  const engine = new Engine({ config: { ops_budget: 10000 } });
  let doc;
  const growth = peakGrowth(() => { doc = JSON.parse(engine.evaluateWithTrace(rule, '{}')); });
  assert.match(doc.error, /exceeds/);
  assert.ok(growth < 64 << 20, `${growth} bytes`);
});

test('a result past its limit is refused alike as text and as a value', () => {
  // Objects a template makes share their keys' bytes.
  const engine = new Engine({ templating: true });
  const [k1, k2] = ['k'.repeat(N) + 'a', 'k'.repeat(N) + 'b'];
  const rule = engine.compile({ map: [{ var: 'xs' }, { [k1]: { var: '' }, [k2]: 1 }] });
  const handle = DataHandle.fromValue({ xs: Array.from({ length: 8192 }, (_, i) => i) });
  const session = engine.session();
  assert.throws(() => session.evaluateDataStr(rule, handle), { errorType: 'ConfigurationError' });
  assert.throws(() => session.evaluateData(rule, handle), { errorType: 'ConfigurationError' });
});

// ---- texts the host gives: quoted cut ----

const MESSAGE_BOUND = 5 << 10;  // a quoted text's 4,096 bytes and the message around them
const L = 'x'.repeat(N);
function messageOf(call) {
  try {
    call();
  } catch (err) {
    return String(err.message);
  }
  assert.fail('no error');
}
// [name, call that fails quoting L]
const hostTexts = [
  ['an unknown family', () => new Engine({ families: [L] })],
  ['an unknown configuration key', () => new Engine({ config: { [L]: 1 } })],
  ['an unknown configuration key in JSON text', () => new Engine({ config: JSON.stringify({ [L]: 1 }) })],
  ['a bad preset', () => new Engine({ config: { preset: L } })],
  ['a bad missing_var', () => new Engine({ config: { missing_var: L } })],
  ['a bad truthy_evaluator', () => new Engine({ config: { truthy_evaluator: L } })],
  ['a bad check mode', () => new Engine().check(1, L)],
  ['a bad trace mode', () => new Engine().evaluateWithTrace('1', '{}', L)],
  ['an unknown operator, evaluated', () => new Engine().eval({ [L]: [] }, {})],
  ['an unknown operator, compileChecked', () => new Engine().compileChecked({ [L]: [] })],
  ['a custom operator\'s thrown message', () => new Engine({}, { f: () => { throw new Error(L); } }).eval({ f: [] }, {})],
  ['a missing variable', () => new Engine({ config: { missing_var: 'error' } }).eval({ var: L }, {})],
  ['an unknown date unit', () => new Engine().eval({ date_diff: [D1, D2, L] }, {})],
];
for (const [name, call] of hostTexts) {
  test(`a message quotes a long text cut: ${name}`, () => {
    const message = messageOf(call);
    assert.ok(Buffer.byteLength(message) <= MESSAGE_BOUND, `${Buffer.byteLength(message)} bytes`);
  });
}

test('check diagnostics and traces quote an unknown long operator name cut', () => {
  const engine = new Engine();
  for (const d of engine.check({ [L]: [] })) assert.ok(Buffer.byteLength(d.message) <= MESSAGE_BOUND);
  // The rule itself, with the name once, and the rest of the document cut.
  const doc = engine.evaluateWithTrace(JSON.stringify({ [L]: [] }), '{}');
  assert.ok(doc.length <= L.length + (64 << 10), `${doc.length} bytes`);
});

test('a custom operator failure nested deep keeps its marker and innermost text', () => {
  let depth = 0;
  const engine = new Engine({}, {
    rec: () => {
      depth += 1;
      try {
        if (depth >= 5) throw new Error('INNER' + 'x'.repeat(4100));
        return engine.evalStr({ rec: [] }, {});
      } finally {
        depth -= 1;
      }
    },
  });
  const message = messageOf(() => engine.eval({ rec: [] }, {}));
  assert.match(message, /nested \d+ deep/);
  assert.match(message, /INNER/);
  assert.ok(Buffer.byteLength(message) <= MESSAGE_BOUND, `${Buffer.byteLength(message)} bytes`);
});
