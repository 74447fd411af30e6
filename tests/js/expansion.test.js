'use strict';
// Results that hold one value many times. Values share their parts, so a
// `reduce` whose body pairs its accumulator with itself makes, in k steps
// charged a few operations each, k arrays that stand for a tree of 2^k
// leaves: its text, its JavaScript value and its trace grow with 2^k. Each
// row is one road that writes, converts or reads such a value, and must end
// with its limit's error (or its result) in a process of its own under a
// memory limit, so that a regression fails the row instead of taking the
// machine. Rows assert errors, results and bytes, never times.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');

// A limit on virtual memory cannot hold a process whose sanitizer runtime
// reserves terabytes of address space (CI's run against the sanitizer build).
const sanitized = (process.env.LD_PRELOAD || '').includes('asan');

const TOO_LONG = {
  name: 'EvaluateError', errorType: 'ConfigurationError', code: 'GenericFailure',
  message: "Configuration error: the result's text would be longer than 268435456 bytes",
};
const TOO_MANY = { name: 'Error', code: 'InvalidArg', message: 'Exceeded maximum JSON value count' };
// The arena's bound under a budget of 10000 operations (as the adversarial rows allow).
const ARENA_BOUND = 2 * 256 * 10000 + 64 * 1024;

// What the child shares with each row's script: an engine under a budget,
// the doubling rule, its data as a handle, and `outcome`, which describes
// what a call gave.
const prelude = `
  const k = require(${JSON.stringify(require.resolve('keldra'))});
  const engine = new k.Engine({ config: { ops_budget: 10000 } });
  const doubling = (init) => ({ reduce: [{ var: 'items' }, [{ var: 'accumulator' }, { var: 'accumulator' }], init] });
  const itemsText = (n) => JSON.stringify({ items: Array.from({ length: n }, (_, i) => i) });
  const handleOf = (n) => new k.DataHandle(itemsText(n));
  const describe = (e) => {
    const d = { name: e.name, message: e.message };
    for (const f of ['errorType', 'code', 'spent', 'tag']) if (e[f] !== undefined) d[f] = typeof e[f] === 'bigint' ? Number(e[f]) : e[f];
    return d;
  };
  const outcome = (f) => {
    try {
      const v = f();
      return { value: typeof v === 'string' ? 'text of ' + v.length : v };
    } catch (e) {
      return { error: describe(e) };
    }
  };
`;

// Runs `body` (which ends by writing its JSON with `done(x)`) in a child
// under a limit of 3 GB of address space and a V8 heap of 512 MB.
function inChild(body) {
  const script = `${prelude}
    const done = (x) => process.stdout.write(JSON.stringify(x));
    (async () => { ${body} })();`;
  const limited = sanitized ? 'exec "$0" --max-old-space-size=512 -e "$1"'
    : 'ulimit -v 3000000 && exec "$0" --max-old-space-size=512 -e "$1"';
  const r = spawnSync('sh', ['-c', limited, process.execPath, script], { encoding: 'utf8' });
  assert.strictEqual(r.status, 0, `${r.signal || ''} ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// The length of the text of the doubling rule's result after `n` steps from
// a leaf whose text is `leaf` bytes: each step writes two copies, a comma
// and brackets.
const textLength = (n, leaf) => (leaf + 3) * 2 ** n - 3;

test('a result text of 2^28 leaves is refused on every text road', () => {
  const got = inChild(`
    const rule = engine.compile(doubling(0));
    const data = itemsText(28);
    const session = engine.session();
    const out = {
      evaluateStr: outcome(() => rule.evaluateStr(data)),
      evaluateMetered: outcome(() => rule.evaluateMetered(data)),
      evaluateDataStr: outcome(() => rule.evaluateDataStr(handleOf(28))),
      evalStr: outcome(() => engine.evalStr(doubling(0), data)),
      evalMetered: outcome(() => engine.evalMetered(doubling(0), data, 1000)),
      sessionEvaluateStr: outcome(() => session.evaluateStr(rule, data)),
      sessionEvaluateDataStr: outcome(() => session.evaluateDataStr(rule, handleOf(28))),
    };
    try { await rule.evaluateStrAsync(data); out.evaluateStrAsync = { value: 'resolved' }; }
    catch (e) { out.evaluateStrAsync = { error: describe(e) }; }
    const [item] = session.evaluateBatch(rule, [handleOf(28)]);
    const [one] = session.evaluateMany([rule], handleOf(28));
    out.batch = [item.status, item.reason, one.status, one.reason];
    out.fitting = outcome(() => rule.evaluateStr(itemsText(20)));
    done(out);
  `);
  const { batch, fitting, ...roads } = got;
  for (const [road, o] of Object.entries(roads)) assert.deepStrictEqual(o, { error: TOO_LONG }, road);
  const reason = { message: TOO_LONG.message, tag: 'ConfigurationError' };
  assert.deepStrictEqual(batch, ['rejected', reason, 'rejected', reason]);
  assert.deepStrictEqual(fitting, { value: `text of ${textLength(20, 1)}` });
});

test("a batch's texts together keep within the limit: the items past it are rejected", () => {
  // Four texts of 2^24 leaves fit in 256 MiB, a fifth does not.
  const got = inChild(`
    const rule = engine.compile(doubling(0));
    const session = engine.session();
    const settled = (list) => list.map((s) => s.status === 'fulfilled' ? s.value.length : s.reason);
    done({
      batch: settled(session.evaluateBatch(rule, Array.from({ length: 6 }, () => handleOf(24)))),
      many: settled(session.evaluateMany(Array.from({ length: 6 }, () => rule), handleOf(24))),
      after: settled(session.evaluateBatch(rule, [handleOf(24)])),
    });
  `);
  const length = textLength(24, 1);
  const reason = { message: "Configuration error: the batch's text would be longer than 268435456 bytes",
    tag: 'ConfigurationError' };
  const expected = [length, length, length, length, reason, reason];
  assert.deepStrictEqual(got, { batch: expected, many: expected, after: [length] });
});

test('a result value of 2^26 leaves is refused on every value road before it is converted', () => {
  const got = inChild(`
    const rule = engine.compile(doubling(0));
    const data = itemsText(26);
    const session = engine.session();
    done({
      evaluate: outcome(() => rule.evaluate(data)),
      evaluateObject: outcome(() => rule.evaluate(JSON.parse(data))),
      evaluateData: outcome(() => rule.evaluateData(handleOf(26))),
      eval: outcome(() => engine.eval(doubling(0), data)),
      apply: outcome(() => k.apply(doubling(0), data)),
      sessionEvaluate: outcome(() => session.evaluate(rule, data)),
      sessionEvaluateData: outcome(() => session.evaluateData(rule, handleOf(26))),
      // A tree of 2^18 leaves (2^19 - 1 values) still converts.
      fitting: outcome(() => JSON.stringify(rule.evaluate(itemsText(18)))),
    });
  `);
  const { fitting, ...roads } = got;
  for (const [road, o] of Object.entries(roads)) assert.deepStrictEqual(o, { error: TOO_MANY }, road);
  assert.deepStrictEqual(fitting, { value: `text of ${textLength(18, 1)}` });
});

test('a trace of 2^24 leaves is the document that says it is too long', () => {
  const got = inChild(`
    const doc = engine.evaluateWithTrace(JSON.stringify(doubling(0)), itemsText(24));
    done({ doc: doc.length < 1000 ? JSON.parse(doc) : 'text of ' + doc.length });
  `);
  assert.deepStrictEqual(got.doc, {
    error: 'the trace could not be serialised: trace document exceeds 268435456 bytes',
    expression_tree: { children: [], expression: '', id: 0 },
    result: null,
    steps: [],
  });
});

test('few values holding long texts: the bytes of their strings are refused, as a value and as text', () => {
  // 3000 items each the same text of 1 MB: 3001 values, 3 GB of text.
  const got = inChild(`
    const rule = engine.compile({ map: [{ var: 'items' }, { val: [[-1], 'big'] }] });
    const data = new k.DataHandle(JSON.stringify({ items: Array(3000).fill(0), big: 'x'.repeat(1 << 20) }));
    done({
      value: outcome(() => rule.evaluateData(data)),
      text: outcome(() => rule.evaluateDataStr(data)),
      metered: outcome(() => engine.session().evaluateDataStr(rule, data)),
    });
  `);
  assert.deepStrictEqual(got, { value: { error: TOO_LONG }, text: { error: TOO_LONG }, metered: { error: TOO_LONG } });
});

// Operators that make text or tensors of what they read: the charge that
// passes the budget is made before the text or the elements exist, and is
// the charge they always made (the operations before it, one for the
// operator's own node, and its text's bytes / 64 or its elements).
test('text and tensor operators charge a shared value before they make anything of it', () => {
  const got = inChild(`
    const rows = {
      upper: { upper: doubling(null) },
      lower: { lower: doubling(null) },
      cat: { cat: [doubling(null)] },
      substr: { substr: [doubling(null), 0, 1] },
      tensor: { tensor: [doubling(0), 'f64'] },
      ends_with: { ends_with: [doubling(null), doubling(0)] },
    };
    const out = {};
    const handle = handleOf(24);
    // The operations the doubling itself is charged: a length reads an array's count for nothing.
    out.ops = { null: engine.compile({ length: doubling(null) }).evaluateMetered(itemsText(24)).ops - 1,
      zero: engine.compile({ length: doubling(0) }).evaluateMetered(itemsText(24)).ops - 1 };
    for (const [name, rule] of Object.entries(rows)) {
      const session = engine.session();
      const r = outcome(() => session.evaluateDataStr(engine.compile(rule), handle));
      out[name] = { ...r, bytes: session.allocatedBytes() };
    }
    done(out);
  `);
  const textOf = (n) => textLength(n, 4);  // leaves of null
  const spent = {
    upper: got.ops.null + 1 + Math.floor(textOf(24) / 64),
    lower: got.ops.null + 1 + Math.floor(textOf(24) / 64),
    // One array argument: its count, then its first element's text.
    cat: got.ops.null + 1 + 2 + Math.floor(textOf(23) / 64),
    substr: got.ops.null + 1 + Math.floor(textOf(24) / 64),
    tensor: got.ops.zero + 1 + 2 ** 24,
    // Both texts are measured; the shorter is charged.
    ends_with: got.ops.null + got.ops.zero + 1 + Math.floor(textLength(24, 1) / 64),
  };
  for (const [name, want] of Object.entries(spent)) {
    const row = got[name];
    assert.strictEqual(row.error && row.error.errorType, 'BudgetExceeded', `${name}: ${JSON.stringify(row)}`);
    assert.strictEqual(row.error.spent, want, name);
    assert.ok(row.bytes <= ARENA_BOUND, `${name}: ${row.bytes} bytes`);
  }
});

test('texts compared with a shared value make only what the comparison reads', () => {
  const got = inChild(`
    const handle = handleOf(40);
    const rows = {
      starts: { starts_with: [doubling(0), '['.repeat(40) + '0,0],[0,0]'] },
      ends: { ends_with: [doubling(0), '0,0' + ']'.repeat(40)] },
      other: { ends_with: [doubling(0), '1]'] },
      longer: { starts_with: ['[[', doubling(0)] },
      split: { split: ['a,b', doubling(0)] },
    };
    const out = {};
    for (const [name, rule] of Object.entries(rows)) {
      const session = engine.session();
      out[name] = { ...outcome(() => session.evaluateDataStr(engine.compile(rule), handle)), bytes: session.allocatedBytes() };
    }
    done(out);
  `);
  const want = { starts: 'true', ends: 'true', other: 'false', longer: 'false', split: '["a,b"]' };
  for (const [name, text] of Object.entries(want)) {
    assert.strictEqual(got[name].value, `text of ${text.length}`, `${name}: ${JSON.stringify(got[name])}`);
    assert.ok(got[name].bytes <= ARENA_BOUND, `${name}: ${got[name].bytes} bytes`);
  }
});

test('custom operators, thrown values and messages keep a shared value within the limits of a result', () => {
  const got = inChild(`
    const custom = new k.Engine({ config: { ops_budget: 10000 }, templating: true }, { echo: (args) => args });
    const strict = new k.Engine({ config: { ops_budget: 10000, missing_var: 'error' } });
    const twice = { reduce: [{ var: 'items' }, { a: { var: 'accumulator' }, b: { var: 'accumulator' } }, 0] };
    done({
      args: outcome(() => custom.evalStr({ echo: [doubling(0)] }, itemsText(28))),
      fits: outcome(() => custom.evalStr({ echo: [doubling(0)] }, itemsText(3))),
      thrown: outcome(() => custom.evalStr({ throw: twice }, itemsText(30))),
      caught: outcome(() => custom.evalStr({ try: [{ throw: twice }, { var: 'type' }] }, itemsText(30))),
      missing: outcome(() => strict.evalStr({ var: doubling('x') }, itemsText(40))),
    });
  `);
  assert.deepStrictEqual(got.args, { error: { ...TOO_LONG, message: `${TOO_LONG.message} (in operator: echo)` } });
  assert.deepStrictEqual(got.fits, { value: `text of ${textLength(3, 1) + 2}` });
  assert.deepStrictEqual(got.thrown, {
    error: {
      name: 'EvaluateError', errorType: 'ConfigurationError', code: 'GenericFailure',
      message: 'Configuration error: the thrown value would hold more than 1000000 values or 268435456 bytes of text' +
        ' (in operator: throw)',
    },
  });
  // Inside a `try` the value is not copied: the handler reads it where it is.
  assert.deepStrictEqual(got.caught, { value: 'text of 4' });
  // A path of 2^40 components is named by its first 4096 bytes.
  const path = Array(2048).fill('x').join('.');
  assert.strictEqual(got.missing.error.message, `Variable not found: ${path}.... (in operator: val)`);
});

// A message that names a text from the data quotes its first 4096 bytes and
// "...": a `try` handler keeps one such message per failing item, so a long
// text read by every item costs the arena a few KB an item, not its length.
test('messages quote a bounded prefix of a long text, also where a try keeps them', () => {
  const got = inChild(`
    const big = 'Z'.repeat(1 << 20);
    // The thrown text is charged by its length (16384 operations): room for one throw.
    const custom = new k.Engine({ config: { ops_budget: 20000 } }, { f: () => { throw big; } });
    const z = { val: [[1], 'z'] };
    const rows = {
      format_date: { format_date: ['2024-01-01T00:00:00Z', 'yyyy', z] },
      parse_date: { parse_date: ['2024-01-15', 'yyyy-MM-dd', z] },
      date_diff: { date_diff: ['2024-01-02T00:00:00Z', '2024-01-01T00:00:00Z', z] },
      zeros: { zeros: [1, z] },
      cast: { cast: [{ zeros: [1, 'u8'] }, z] },
      val: { val: [[1], 'xs', z] },
      custom: { f: [] },
    };
    const handle = new k.DataHandle(JSON.stringify({ xs: Array(3000).fill(0), z: big }));
    const out = {};
    for (const [name, failing] of Object.entries(rows)) {
      // A path given at run time is charged its bytes: room for one read of the key.
      const budget = name === 'val' ? 20000 : 10000;
      const e = name === 'custom' ? custom : new k.Engine({ config: { ops_budget: budget, missing_var: 'error' } });
      const session = e.session();
      const each = e.compile({ map: [{ var: 'xs' }, { try: [failing, { var: '' }] }] });
      const r = outcome(() => session.evaluateDataStr(each, handle));
      // One evaluation, with room for the charge of a long path's lookup.
      const once = name === 'custom' ? custom : new k.Engine({ config: { ops_budget: 20000, missing_var: 'error' } });
      const message = once.compile({ try: [failing, { var: 'type' }] }).evaluateData(handle);
      out[name] = { ...r, bytes: session.allocatedBytes(), message };
    }
    // With room for every item, each keeps its cut message.
    out.fits = outcome(() => new k.Engine({ config: { ops_budget: 20000 } })
      .compile({ map: [{ var: 'xs' }, { try: [rows.format_date, { var: '' }] }] }).evaluateDataStr(handle));
    done(out);
  `);
  const cut = 'Z'.repeat(4096) + '...';
  const messages = {
    format_date: `Unknown timezone: ${cut}`,
    parse_date: `Unknown timezone: ${cut}`,
    date_diff: `date_diff: unknown unit "${cut.slice(0, 4096)}"... ` +
      '(expected days, hours, minutes, seconds, or milliseconds)',
    zeros: `unknown dtype ${cut}`,
    cast: `unknown dtype ${cut}`,
    val: `Variable not found: xs.${cut.slice(3)}`,
    custom: `custom operator 'f' threw: GenericFailure, ${cut}`,
  };
  // A failing item charges at least 3 operations (the try, the failing call,
  // its handler) and keeps one message of under 4400 bytes; the arena's
  // chunks at most double what it holds.
  const bound = 2 * Math.ceil(10000 / 3) * 4400 + 64 * 1024;
  for (const [name, message] of Object.entries(messages)) {
    const row = got[name];
    assert.strictEqual(row.error && row.error.errorType, 'BudgetExceeded', `${name}: ${JSON.stringify(row).slice(0, 300)}`);
    assert.ok(row.bytes <= bound, `${name}: ${row.bytes} bytes`);
    assert.ok(row.message === message, `${name}: ${row.message.length} bytes: ${row.message.slice(0, 80)}`);
  }
  const item = `{"type":"Unknown timezone: ${cut}"}`;
  assert.deepStrictEqual(got.fits, { value: `text of ${3000 * item.length + 2999 + 2}` });
});

// The JSON text of a custom operator's arguments and the text it answers are
// charged as the text operators charge theirs, one operation per 64 bytes
// before the text is made: a shared value or a long answer meets the budget
// at the first call.
test('texts crossing to and from a custom operator are charged by their length before they are made', () => {
  const got = inChild(`
    const acc = { var: 'accumulator' };
    const dag = (n) => ({ reduce: [Array.from({ length: n }, (_, i) => i), [acc, acc], 0] });
    const shared = new k.Engine({ config: { ops_budget: 10000 } }, { f: () => 'true' });
    const long = new k.Engine({ config: { ops_budget: 100000 } }, { f: () => 'x'.repeat(1 << 20) });
    const echo = new k.Engine({}, { echo: (args) => args });
    const run = (e, rule, data) => {
      const session = e.session();
      return { ...outcome(() => session.evaluateStr(e.compile(rule), data)), bytes: session.allocatedBytes() };
    };
    done({
      args: run(shared, { '!!': { reduce: [Array.from({ length: 10 }, (_, i) => i),
        { if: [{ f: [acc] }, acc, acc] }, dag(25)] } }, '{}'),
      answer: run(long, { map: [{ var: 'xs' }, { try: [{ f: [] }, 0] }] }, JSON.stringify({ xs: Array(3000).fill(0) })),
      spent: [0, 59, 60, 1000, 1 << 20].map((n) =>
        echo.compile({ echo: [{ var: 's' }] }).evaluateMetered({ s: 'a'.repeat(n) }).ops),
    });
  `);
  // The argument text [tree] of 2^25 leaves, charged on top of the few
  // operations of the nodes before the call.
  const argBytes = textLength(25, 1) + 2;
  assert.strictEqual(got.args.error && got.args.error.errorType, 'BudgetExceeded', JSON.stringify(got.args));
  const before = got.args.error.spent - Math.floor(argBytes / 64);
  assert.ok(before > 0 && before < 200, `${before} operations besides the text`);
  assert.ok(got.args.bytes <= ARENA_BOUND, `${got.args.bytes} bytes`);
  // Answers of 1 MB: the budget of 100000 operations lets through 6 of them.
  assert.strictEqual(got.answer.error && got.answer.error.errorType, 'BudgetExceeded', JSON.stringify(got.answer));
  assert.ok(got.answer.bytes <= 2 * 64 * 100000 + 64 * 1024, `${got.answer.bytes} bytes`);
  // Two nodes, then the argument text ["a…"] and the same answer, each
  // n + 4 bytes: nothing under 64 bytes.
  assert.deepStrictEqual(got.spent, [0, 59, 60, 1000, 1 << 20].map((n) => 2 + 2 * Math.floor((n + 4) / 64)));
});

// The measure of a value adds what stands beside a shared part to the part's
// count, which may be the largest there is: it must stay there, in whatever
// order the parts come, or the value would be written or converted whole.
test('a shared part is refused on every road whatever stands before or after it', () => {
  const got = inChild(`
    const e = new k.Engine({ config: { ops_budget: 100000 }, templating: true });
    const huge = doubling(null);
    const data = itemsText(70);
    const handle = handleOf(70);
    const roads = (rule) => ({
      evalStr: outcome(() => e.evalStr(rule, data)),
      eval: outcome(() => e.eval(rule, data)),
      evaluateDataStr: outcome(() => e.compile(rule).evaluateDataStr(handle)),
      evaluateData: outcome(() => e.compile(rule).evaluateData(handle)),
    });
    const affix = (op, affix) => [61, 62, 70].map((n) => outcome(() => e.evalStr({ [op]: [[huge, null], affix] }, itemsText(n))));
    done({
      after: roads([huge, null]),
      before: roads([null, huge]),
      text: roads([huge, 's']),
      // Under templating an object of two keys is built from its values.
      object: roads({ a: huge, b: 1 }),
      split: [outcome(() => e.evalStr({ split: [[huge, null], ','] }, data)),
        outcome(() => e.evalStr({ split: [[null, huge], ','] }, data))],
      separator: outcome(() => e.evalStr({ split: ['a,b', [huge, null]] }, data)),
      thrown: outcome(() => e.evalStr({ throw: { a: huge, b: 1 } }, data)),
      starts: affix('starts_with', '[[[[['),
      ends: affix('ends_with', ']]],null]'),
    });
  `);
  const refused = { evalStr: { error: TOO_LONG }, eval: { error: TOO_MANY },
    evaluateDataStr: { error: TOO_LONG }, evaluateData: { error: TOO_MANY } };
  for (const shape of ['after', 'before', 'text', 'object']) assert.deepStrictEqual(got[shape], refused, shape);
  // Charged for the whole text before any of it is made, in either order.
  const [after, before] = got.split;
  assert.strictEqual(after.error && after.error.errorType, 'BudgetExceeded', JSON.stringify(after));
  assert.deepStrictEqual(after, before);
  // A separator longer than the text is not made.
  assert.deepStrictEqual(got.separator, { value: 'text of 7' });
  assert.deepStrictEqual(got.thrown, {
    error: {
      name: 'EvaluateError', errorType: 'ConfigurationError', code: 'GenericFailure',
      message: 'Configuration error: the thrown value would hold more than 1000000 values or 268435456 bytes of text' +
        ' (in operator: throw)',
    },
  });
  // 61, 62 and 70 doublings: the text begins with more brackets than the affix.
  const yes = { value: 'text of 4' };
  assert.deepStrictEqual(got.starts, [yes, yes, yes]);
  assert.deepStrictEqual(got.ends, [yes, yes, yes]);
});

// Long texts, wide arrays and a long key that recur in a result: refused as
// the values whose parts they are, and read by starts_with where they are.
test('a result whose long texts, wide arrays or long key recur is refused', () => {
  const got = inChild(`
    const e = new k.Engine({ config: { ops_budget: 1000000 }, templating: true });
    const copies = (n) => e.compile(Array.from({ length: n }, () => ({ var: 'strs' })));
    const strs = Array.from({ length: 600 }, (_, i) => 'ab'[i % 2].repeat(4096) + i);
    const texts = k.DataHandle.fromValue({ strs });
    const arrays = new k.DataHandle(JSON.stringify({ strs: Array.from({ length: 600 }, (_, i) => Array(256).fill(i)) }));
    const keyed = { map: [{ var: 'xs' }, { ['k'.repeat(1 << 20)]: { var: '' } }] };
    const xs = (n) => JSON.stringify({ xs: Array(n).fill(0) });
    done({
      once: outcome(() => copies(1).evaluateDataStr(texts)),
      onceLength: JSON.stringify([strs]).length,
      texts: outcome(() => copies(200).evaluateDataStr(texts)),
      arrays: outcome(() => copies(200).evaluateData(arrays)),
      keyText: outcome(() => e.compile(keyed).evaluateStr(xs(65536))),
      keyValue: outcome(() => e.compile(keyed).evaluate(xs(65536))),
      starts: outcome(() => e.compile({ starts_with: [keyed, '[{"kkk'] }).evaluateStr(xs(16384))),
    });
  `);
  const { onceLength, ...rows } = got;
  assert.deepStrictEqual(rows, {
    once: { value: `text of ${onceLength}` },
    texts: { error: TOO_LONG },
    arrays: { error: TOO_MANY },
    keyText: { error: TOO_LONG },
    keyValue: { error: TOO_LONG },
    starts: { value: 'text of 4' },
  });
});
