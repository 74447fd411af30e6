#!/usr/bin/env node
// The module's entry points against their floors, in one run:
//   - the rule written as a JavaScript function, over the same objects;
//   - an empty native call, and a native call of two arguments that returns
//     a boolean (bench/native, built here into build-bench-native);
//   - the same rule's C++ evaluation over the same data, by a native loop in
//     the same process (bench/native), which gives each entry's overhead:
//     its time less the C++ evaluation.
// Every entry's answer is checked against the JavaScript function (or,
// without one, against the C++ evaluation) before anything is timed. A rule
// whose operators are not built yet is reported as such. The machine may be
// noisy: the cases are interleaved in rounds, and each figure is the median
// of the rounds with the quartiles of its spread; ratios are taken within
// each round, then their median.
//
//   npm install && npm run bench [-- --rounds 9 --ms 25 --only comparison,count,handles,arrays,compile]
'use strict';
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const keldra = require('..');
const { buildJobs } = require('../tools/build.js');

const root = path.resolve(__dirname, '..');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}
const ROUNDS = Number(option('rounds', 9));
const MS = Number(option('ms', 25));  // per case and round
const ONLY = option('only', '') ? option('only', '').split(',') : null;

// bench/native, built into build-bench-native (configured on the first run)
// unless `build` is false. The build compiles the engine again: minutes on a
// first run or after the engine's sources changed, so the script says what it
// builds before it starts, and the build's output, Ninja's progress among it,
// goes to stderr as it comes (stdout keeps the figures). It runs as many
// compile jobs as tools/build.js would.
function benchModule({ build = true } = {}) {
  const src = path.join(__dirname, 'native');
  const dir = path.join(root, 'build-bench-native');
  if (build) {
    const configured = fs.existsSync(path.join(dir, 'CMakeCache.txt'));
    const level = process.env.CMAKE_BUILD_PARALLEL_LEVEL;
    const chosen = level ? { jobs: level, reason: `CMAKE_BUILD_PARALLEL_LEVEL=${level} compile jobs at once` } : buildJobs();
    console.error(`module bench: building ${path.relative(root, src)} (the engine and the native floors) into ` +
      `${path.relative(root, dir)}, ${configured ? 'minutes if the engine\'s sources changed since its last build'
        : 'a new build of some minutes'}; ${chosen.reason}`);
    const started = Date.now();
    const steps = [['--build', dir, '--target', 'bench_native', '--parallel', String(chosen.jobs)]];
    if (!configured) steps.unshift(['-S', src, '-B', dir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release']);
    for (const args of steps) {
      const r = spawnSync('cmake', args, { stdio: ['ignore', 2, 'inherit'] });
      if (r.status !== 0) throw new Error(`module bench: building ${src} failed`);
    }
    console.error(`module bench: ${path.relative(root, dir)} built in ${Math.round((Date.now() - started) / 1000)} s`);
  }
  return require(path.join(dir, 'bench_native.node'));
}

// ---- the rules as JavaScript functions, by name (bench/bench_data.h) ----

const COUNTRIES = ['DE', 'FR', 'NL'];
const asFunction = {
  comparison: (d) => (d.country === 'DE' || d.country === 'FR' || d.country === 'NL') && d.age >= 18 &&
    d.tier === 'gold',
  flag: (d) => COUNTRIES.includes(d.country) && d.age >= 18 && d.email.endsWith('@example.com'),
  string: (d) => d.email.toLowerCase().startsWith('ann') && d.email.includes('@'),
  count: (d) => {
    let n = 0;
    for (const x of d.items) if (x.price > 500 && x.qty >= 3) n++;
    return n;
  },
  sum: (d) => {
    let s = 0;
    for (const x of d.items) s += x.price;
    return s;
  },
  all: (d) => d.items.every((x) => x.qty >= 0),
  some: (d) => d.items.some((x) => x.category === 'zulu'),
};

// A rule's JavaScript function is called out of line from its loop, as an
// entry's native function is: through one place that has met every rule's
// function before anything is timed (so V8 calls there and never inlines),
// reading the function from a field that has held several (so V8 cannot
// take it for a constant and inline it all the same). Inlined, the function
// would be timed at a fraction of a nanosecond, its loads hoisted out of the
// loop. (V8 records what a place meets only once the function has run a few
// times: hence the rounds.)
const callJs = (c) => c.fn(c.data);
{
  const c = { fn: null, data: { items: [] } };
  for (let round = 0; round < 100; round++) {
    for (const fn of Object.values(asFunction)) {
      c.fn = fn;
      try {
        callJs(c);
      } catch {
        // a function of other data; the place has met it all the same
      }
    }
  }
}

// ---- timing ----

// ns per call of the case `run` (timed), called in batches for about `ms`
// milliseconds.
function time(run, items = 1, ms = MS) {
  let calls = 0;
  let batch = 1;
  const budget = BigInt(Math.round(ms * 1e6));
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < budget) {
    run(batch);
    calls += batch;
    if (batch < 65536) batch *= 2;
    elapsed = process.hrtime.bigint() - start;
  }
  return Number(elapsed) / calls / items;
}

// V8's collector, for the handles below: exposed by a flag set now and taken
// from a fresh context; null where that does not work.
const collect = (() => {
  try {
    require('node:v8').setFlagsFromString('--expose-gc');
    return require('node:vm').runInNewContext('gc');
  } catch {
    return null;
  }
})();

// ns per call of `fn`, called `batch` times between turns of the event
// loop, the turns' time included, as a service between requests: the module
// frees a collected handle's arena in such a turn, so a loop that never
// yields keeps every handle's memory until it ends and times fresh pages.
// The time ends with a collection of the young generation and two turns,
// so that each case pays for collecting and finalising what it made, not the
// case after it (a 50 MB handle let go in another case's time would cost it
// tens of milliseconds).
async function timeWithTurns(fn, batch = 1, ms = MS) {
  let calls = 0;
  const budget = BigInt(Math.round(ms * 1e6));
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  for (;;) {
    for (let i = 0; i < batch; i++) fn();
    calls += batch;
    await new Promise(setImmediate);
    elapsed = process.hrtime.bigint() - start;
    if (elapsed >= budget && calls >= 2 * batch) break;
  }
  if (collect) collect({ type: 'minor' });
  await new Promise(setImmediate);
  await new Promise(setImmediate);
  return Number(process.hrtime.bigint() - start) / calls;
}

function quantile(sorted, q) {
  const at = (sorted.length - 1) * q;
  const lo = Math.floor(at);
  const hi = Math.ceil(at);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - lo);
}
function summary(values) {
  const s = [...values].sort((a, b) => a - b);
  return { median: quantile(s, 0.5), lo: quantile(s, 0.25), hi: quantile(s, 0.75) };
}
const num = (x) => (x >= 100 ? x.toFixed(0) : x >= 10 ? x.toFixed(1) : x.toFixed(2));
const spread = (s) => `${num(s.median)} [${num(s.lo)}–${num(s.hi)}]`;

// ---- the cases of one rule ----

// Every timed case, floors and entries alike, runs in a loop of its own,
// made here around the call it times (`run(n)` calls `call(arg)` n times),
// so that each pays the same layers of the harness and V8 treats each as a
// caller's hot loop that meets one callee, whatever other cases ran before.
// A loop shared by the cases met them in turn: V8 then inlined the case it
// happened to be optimised for and called the others, and a case's time
// depended on the order of the run (a rule's JavaScript function came out
// at 6, 12 or 22 ns in runs of the same binary).
const sinks = { value: undefined };
const timed = (call, arg) => new Function('call', 'arg', 'sinks',  // eslint-disable-line no-new-func
  'return function run(n = 1) { for (let i = 0; i < n; i++) sinks.value = call(arg); };')(call, arg, sinks);

function checked(name, got, expected) {
  const same = typeof expected === 'number' ? Object.is(got, expected) : got === expected;
  if (!same) throw new Error(`module bench: ${name} answered ${String(got)}, expected ${String(expected)}`);
}

function rowCases(name, ruleText, dataText, native) {
  const engine = new keldra.Engine();
  const data = JSON.parse(dataText);
  let rule;
  try {
    // An operator not built yet fails where it is compiled or where it runs.
    rule = engine.compile(ruleText);
    rule.evaluate(data);
  } catch (e) {
    if (e.errorType === 'InvalidOperator') return { name, missing: e.message };
    throw e;
  }
  const fn = asFunction[name];
  const [, cppText] = native.evaluate(ruleText, dataText, 1);
  const expected = fn ? fn(data) : JSON.parse(cppText);
  checked(`${name}: the C++ evaluation`, JSON.parse(cppText), expected);
  const handle = keldra.DataHandle.fromValue(data);
  const session = engine.session();
  const typed = typeof expected === 'boolean' ? 'evaluateBool' : typeof expected === 'number' ? 'evaluateNumber'
    : 'evaluateData';
  const small = dataText.length < 1000;
  const batch = small ? Array.from({ length: 1000 }, () => keldra.DataHandle.fromValue(data)) : null;
  const cases = [];
  const add = (label, call, items = 1, answer = (r) => r) => {
    checked(`${name}: ${label}`, answer(call()), expected);
    cases.push({ label, call, items });
  };
  if (fn) cases.push({ label: 'JavaScript function', call: callJs, arg: { fn, data }, floor: 'js' });
  if (small) {
    const ruleValue = JSON.parse(ruleText);
    add('apply(rule, data)', () => keldra.apply(ruleText, data));
    add('apply(rule value, data)', () => keldra.apply(ruleValue, data));
  }
  add('Rule.evaluate(data)', () => rule.evaluate(data));
  add('Rule.evaluateStr(text)', () => rule.evaluateStr(dataText), 1, JSON.parse);
  add('Rule.evaluateData(handle)', () => rule.evaluateData(handle));
  // A direct call of the typed method, as a caller writes it: a keyed load
  // of the method's name at one shared site would time the harness instead.
  const typedCall = {
    evaluateBool: () => session.evaluateBool(rule, handle),
    evaluateNumber: () => session.evaluateNumber(rule, handle),
    evaluateData: () => session.evaluateData(rule, handle),
  }[typed];
  add(`Session.${typed}(rule, handle)`, typedCall);
  if (batch) {
    add('Session.evaluateBatch, per item', () => session.evaluateBatch(rule, batch), batch.length,
      (r) => JSON.parse(r[r.length - 1].value));
  }
  for (const c of cases) c.call = timed(c.call, c.arg);
  return { name, ruleText, dataText, fn, cases };
}

// ---- data handles ----

// `new DataHandle(text)` against `JSON.parse(text)` on documents from 51
// bytes to 50 MB, and `DataHandle.fromValue` on the mixed document. Calls
// come in batches of about 64 KB of text, each followed by a turn of the
// event loop whose time counts (see timeWithTurns): one call a turn for the
// large documents, a tight loop of some thousand calls for the small object.
function handleCases(native) {
  const whole = new keldra.Engine().compile({ var: '' });
  const flag = native.rules().find(([name]) => name === 'flag')[2];
  // Records of three small numbers, as the array paths' {id, price, qty}.
  const narrow = (bytes) => {
    const items = [];
    for (let i = 0, length = 2; length < bytes; i++) {
      items.push(JSON.stringify({ id: i, price: (i * 7919) % 1000, qty: (i * 31) % 7 }));
      length += items[i].length + 1;
    }
    return `[${items.join(',')}]`;
  };
  const docs = [
    { name: 'mixed document', text: native.mixedDocument(), fromValue: true },
    { name: 'small object', text: flag, floor: true },
    { name: 'records, 1 KB', text: native.recordsDocument(1 << 10) },
    { name: 'records, 64 KB', text: native.recordsDocument(64 << 10) },
    { name: 'records, 50 MB', text: native.recordsDocument(50 << 20) },
    { name: '{id, price, qty} records, 64 KB', text: narrow(64 << 10) },
    { name: '{id, price, qty} records, 50 MB', text: narrow(50 << 20) },
  ];
  for (const doc of docs) {
    const { text } = doc;
    doc.bytes = Buffer.byteLength(text);
    doc.batch = Math.max(1, Math.floor((64 << 10) / doc.bytes));
    const value = JSON.parse(text);
    const fromText = new keldra.DataHandle(text);
    // The same data: written back, the generated documents come out as they went in.
    if (doc.fromValue) {
      assert.deepStrictEqual(whole.evaluateData(fromText), value);
    } else {
      assert.strictEqual(whole.evaluateDataStr(fromText), text);
    }
    doc.perByte = { text: fromText.allocatedBytes / doc.bytes };
    doc.cases = [
      { label: 'JSON.parse(text)', call: timed(() => JSON.parse(text)) },
      { label: 'new DataHandle(text)', call: timed(() => new keldra.DataHandle(text)) },
    ];
    if (doc.floor) {
      doc.cases.push({ label: 'Node-API floor: new Wrapped(text)', call: timed(() => new native.Wrapped(text)) });
    }
    if (doc.fromValue) {
      const fromValue = keldra.DataHandle.fromValue(value);
      // Only the order of keys and the marks of integral floats differ.
      assert.deepStrictEqual(whole.evaluateData(fromText), whole.evaluateData(fromValue));
      doc.perByte.value = fromValue.allocatedBytes / doc.bytes;
      doc.cases.push({ label: 'DataHandle.fromValue(value)', call: timed(() => keldra.DataHandle.fromValue(value)) });
    }
  }
  return docs;
}

// ---- compiling, and the memory of rules kept ----

// `Engine.compile` of a rule's JSON text against `JSON.parse` of the same
// text, for the flag rule and the large `and`/`or` rule of bench_data.h,
// as a program compiles the rules it keeps: in a loop that does not yield,
// so every rule compiled in a case's time stays until the case ends (and
// its memory is fresh memory).
function compileCases(native) {
  const flag = native.rules().find(([name]) => name === 'flag')[1];
  const andOr = native.andOrRule();
  const engine = new keldra.Engine();
  const rules = [['flag', flag], ['and/or', andOr]];
  return {
    rules: rules.map(([name, text]) => ({ name, text, nodes: native.compiledNodes(text) })),
    cases: rules.flatMap(([name, text]) => [
      { key: `compile/${name}/parse`, call: timed(() => JSON.parse(text)) },
      { key: `compile/${name}/compile`, call: timed(() => engine.compile(text)) },
      { key: `compile/${name}/C++`, native: () => native.compile(text, MS) },
    ]),
  };
}

// The resident memory that compiled rules keep: a child process of its own
// (`--kept flag|and/or|object count`) compiles `count` rules (or makes as
// many empty objects, the floor), keeps them, and prints the growth of its
// resident set per rule after a full collection.
async function keptChild(which, count) {
  const native = benchModule({ build: false });  // built by the parent
  const text = which === 'flag' || which === 'object' ? native.rules().find(([name]) => name === 'flag')[1]
    : native.andOrRule();
  const engine = new keldra.Engine();
  // The floor: as many empty objects kept by the same loop, which grow V8's heap alone.
  const make = which === 'object' ? () => ({}) : () => engine.compile(text);
  const settle = async () => {
    for (let i = 0; i < 3; i++) {
      global.gc();
      await new Promise(setImmediate);  // finalizers of collected rules run here
    }
  };
  // The code's first run, on a small rule: memory freed here would serve
  // the rules kept below without growing the resident set.
  const flag = native.rules().find(([name]) => name === 'flag')[1];
  for (let i = 0; i < 100; i++) engine.compile(flag);
  await settle();
  const before = process.memoryUsage().rss;
  const kept = [];
  for (let i = 0; i < count; i++) kept.push(make());
  await settle();
  const after = process.memoryUsage().rss;
  console.log(JSON.stringify({ perRule: (after - before) / kept.length, nodes: native.compiledNodes(text) }));
}

function keptRuns() {
  const runs = { flag: [], object: [], 'and/or': [] };
  const counts = { flag: 20000, object: 20000, 'and/or': 32 };
  for (let r = 0; r < 3; r++) {
    for (const which of Object.keys(runs)) {
      const child = spawnSync(process.execPath, ['--expose-gc', __filename, '--kept', which, String(counts[which])],
        { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
      if (child.status !== 0) throw new Error(`module bench: the memory child for ${which} failed`);
      runs[which].push(JSON.parse(child.stdout.trim().split('\n').pop()));
    }
  }
  return { runs, counts };
}

function printCompile(compiling, figures) {
  const us = (key) => summary(figures.get(key).map((ns) => ns / 1000));
  console.log('');
  console.log('compiling: Engine.compile(text) against JSON.parse(text), µs per call, in loops that keep ' +
    'what they make until the case ends:');
  console.log(`  ${'rule'.padEnd(10)} ${'bytes'.padEnd(7)} ${'nodes'.padEnd(7)} ${'JSON.parse'.padEnd(22)} ` +
    `${'Engine.compile'.padEnd(22)} ${'× JSON.parse'.padEnd(18)} ${'µs per node'.padEnd(22)} C++ compile × JSON.parse`);
  for (const rule of compiling.rules) {
    const key = (what) => `compile/${rule.name}/${what}`;
    const parse = figures.get(key('parse'));
    const ratio = summary(figures.get(key('compile')).map((v, r) => v / parse[r]));
    const perNode = summary(figures.get(key('compile')).map((ns) => ns / 1000 / rule.nodes));
    const cpp = summary(figures.get(key('C++')).map((v, r) => v / parse[r]));
    console.log(`  ${rule.name.padEnd(10)} ${String(rule.text.length).padEnd(7)} ${String(rule.nodes).padEnd(7)} ` +
      `${spread(us(key('parse'))).padEnd(22)} ${spread(us(key('compile'))).padEnd(22)} ` +
      `${spread(ratio).padEnd(18)} ${spread(perNode).padEnd(22)} ${spread(cpp)}`);
  }
  const { runs, counts } = keptRuns();
  const range = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return `${s[1].toFixed(0)} [${s[0].toFixed(0)}–${s[2].toFixed(0)}]`;
  };
  console.log('rules kept: growth of the resident set after a full collection, median [range] of 3 child processes:');
  console.log(`  flag rule, ${counts.flag} kept: ${range(runs.flag.map((x) => x.perRule))} bytes a rule ` +
    `(empty objects kept alike: ${range(runs.object.map((x) => x.perRule))} bytes each)`);
  console.log(`  and/or rule (${runs['and/or'][0].nodes} nodes), ${counts['and/or']} kept: ` +
    `${range(runs['and/or'].map((x) => x.perRule / x.nodes))} bytes a node`);
}

// ---- the run ----

// The figures of the run: each case's ns per round, under a key of its own.
// Ratios pair the figures of one round across keys, so a key must hold
// exactly one measurement a round: one recorded twice in a round (two cases
// under one name) or a series that misses a round fails the run instead of
// printing a mixed ratio.
class Figures {
  constructor(rounds) {
    this.rounds = rounds;
    this.series = new Map();
  }

  record(key, round, ns) {
    const series = this.series.get(key) ?? [];
    if (series.length !== round) {
      throw new Error(`module bench: "${key}" has ${series.length} figures at round ${round}: two cases share the key`);
    }
    series.push(ns);
    this.series.set(key, series);
  }

  has(key) { return this.series.has(key); }

  get(key) {
    const series = this.series.get(key);
    if (!series || series.length !== this.rounds) {
      throw new Error(`module bench: "${key}" has ${series ? series.length : 'no'} figures, not ${this.rounds}`);
    }
    return series;
  }
}

async function main() {
  const native = benchModule();
  const items = native.itemsDocument();
  const rows = native.rules()
    .filter(([name]) => !ONLY || ONLY.includes(name))
    .map(([name, ruleText, dataText]) => rowCases(name, ruleText, dataText ?? items, native));
  const handles = !ONLY || ONLY.includes('handles') ? handleCases(native) : null;
  const compiling = !ONLY || ONLY.includes('compile') ? compileCases(native) : null;

  // The floors are taken at the start and at the end of every round; a
  // round's floor is the mean of the two.
  const empty = [];
  const two = [];
  const figures = new Figures(ROUNDS);
  const emptyCall = timed(() => native.empty());
  const twoCall = timed(() => native.two(1, 2));
  const floorsNow = () => [time(emptyCall), time(twoCall)];
  for (let round = 0; round < ROUNDS; round++) {
    const before = floorsNow();
    for (const row of rows) {
      if (row.missing) continue;
      const [cpp] = native.evaluate(row.ruleText, row.dataText, MS);
      figures.record(`${row.name}/C++`, round, cpp);
      // Rotate the order within the row from round to round.
      for (let i = 0; i < row.cases.length; i++) {
        const c = row.cases[(i + round) % row.cases.length];
        figures.record(`${row.name}/${c.label}`, round, time(c.call, c.items));
      }
    }
    for (const doc of handles ?? []) {
      for (let i = 0; i < doc.cases.length; i++) {
        const c = doc.cases[(i + round) % doc.cases.length];
        figures.record(`handles/${doc.name}/${c.label}`, round, await timeWithTurns(c.call, doc.batch));
      }
    }
    if (compiling) {
      for (let i = 0; i < compiling.cases.length; i++) {
        const c = compiling.cases[(i + round) % compiling.cases.length];
        figures.record(c.key, round, c.native ? c.native() : time(c.call));
      }
      // The rules compiled in this round are freed here, outside the timing.
      await new Promise(setImmediate);
    }
    const after = floorsNow();
    empty.push((before[0] + after[0]) / 2);
    two.push((before[1] + after[1]) / 2);
  }
  const perRound = (key, f) => figures.get(key).map((v, r) => f(v, r));

  const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`node ${process.version}, ${os.cpus()[0].model}, ${os.cpus().length} cpus, load ${load}`);
  console.log(`${ROUNDS} rounds of ${MS} ms per case; median [quartiles] of the rounds; ratios within each round`);
  console.log(`floors: empty native call ${spread(summary(empty))} ns, two-argument call returning true ` +
    `${spread(summary(two))} ns`);

  for (const row of rows) {
    console.log('');
    if (row.missing) {
      console.log(`${row.name}: not built yet (${row.missing})`);
      continue;
    }
    const cpp = figures.get(`${row.name}/C++`);
    const js = row.fn ? figures.get(`${row.name}/JavaScript function`) : null;
    console.log(`${row.name}  ${row.ruleText}`);
    console.log(`  ${'entry'.padEnd(36)} ${'ns per call'.padEnd(24)} ${'× JS fn'.padEnd(16)} ` +
      `${'× two-arg call'.padEnd(18)} overhead × two-arg call`);
    console.log(`  ${'C++ evaluation'.padEnd(36)} ${spread(summary(cpp)).padEnd(24)}` +
      `${js ? ` ${spread(summary(perRound(`${row.name}/C++`, (v, r) => v / js[r]))).padEnd(16)}` : ''}`);
    for (const c of row.cases) {
      const key = `${row.name}/${c.label}`;
      const ns = summary(figures.get(key));
      const vsJs = js && c.floor !== 'js' ? spread(summary(perRound(key, (v, r) => v / js[r]))) : '';
      const vsTwo = c.floor !== 'js' ? spread(summary(perRound(key, (v, r) => v / two[r]))) : '';
      const over = c.floor !== 'js' ? spread(summary(perRound(key, (v, r) => (v - cpp[r]) / two[r]))) : '';
      console.log(`  ${c.label.padEnd(36)} ${spread(ns).padEnd(24)} ${vsJs.padEnd(16)} ${vsTwo.padEnd(18)} ${over}`);
    }
    const evaluated = figures.get(`${row.name}/Rule.evaluate(data)`);
    for (const label of ['apply(rule, data)', 'apply(rule value, data)']) {
      if (!figures.has(`${row.name}/${label}`)) continue;
      const ratio = summary(perRound(`${row.name}/${label}`, (v, r) => v / evaluated[r]));
      console.log(`  ${label} × Rule.evaluate(data): ${spread(ratio)}`);
    }
  }

  if (handles) {
    console.log('');
    console.log('data handles: MB/s, time × JSON.parse\'s, allocatedBytes per byte of JSON text ' +
      '(calls in batches of about 64 KB of text, a turn of the event loop after each batch, its time included)');
    for (const doc of handles) {
      const mb = (key) => summary(figures.get(key).map((ns) => doc.bytes / ns * 1e3));
      const parse = figures.get(`handles/${doc.name}/JSON.parse(text)`);
      console.log(`  ${doc.name} (${doc.bytes} bytes, ${doc.batch} a batch)`);
      for (const c of doc.cases) {
        const key = `handles/${doc.name}/${c.label}`;
        const ratio = c.label.startsWith('JSON') ? '' : spread(summary(perRound(key, (v, r) => v / parse[r])));
        const perByte = c.label.startsWith('new') ? doc.perByte.text : c.label.startsWith('DataHandle')
          ? doc.perByte.value : null;
        console.log(`    ${c.label.padEnd(34)} ${spread(mb(key)).padEnd(24)} ${ratio.padEnd(20)} ` +
          `${perByte === null ? '' : perByte.toFixed(2)}`);
      }
    }
  }
  if (compiling) printCompile(compiling, figures);
  if (!ONLY || ONLY.includes('arrays')) arrayPaths();
  if (sinks.value === Symbol.for('never')) console.log('');
}

// ---- the array operators over 10,000 records in a DataHandle ----
// Each rule with the fast ways and on the general path, which an engine with
// `missing_var` "error" takes for every array operator (the data is complete,
// so only the path changes). Both must give the same value and charge the
// same `evaluateMetered` ops, except a shared map that a fused fold does not
// memoise (its ops are printed both ways). Rounds alternate between the two.
function arrayPaths() {
  const records = Array.from({ length: 10000 }, (_, i) => ({
    id: i, price: (i * 7919) % 1000, qty: (i * 31) % 7, name: `item ${i}`, tags: ['a', 'b'],
  }));
  const recordsText = JSON.stringify({ items: records });
  const recordsHandle = new keldra.DataHandle(recordsText);
  const engine = new keldra.Engine();
  const generalEngine = new keldra.Engine({ config: { missing_var: 'error' } });
  const kept = {
    filter: [{ var: 'items' }, { and: [{ '>': [{ var: 'price' }, 500] }, { '>=': [{ var: 'qty' }, 3] }] }],
  };
  const sum = (body) => ({ '+': [{ var: 'accumulator' }, body] });
  const byPrice = { map: [{ var: 'items' }, { var: 'price' }] };
  const arrayRules = [
    ['filter + count', { reduce: [kept, sum(1), 0] }],
    ['reduce sum of the filtered prices', { reduce: [kept, sum({ var: 'current.price' }), 0] }],
    ['reduce sum of all prices', { reduce: [{ var: 'items' }, sum({ var: 'current.price' }), 0] }],
    ['map of an item path', byPrice],
    ['map price * qty', { map: [{ var: 'items' }, { '*': [{ var: 'price' }, { var: 'qty' }] }] }],
    ['reduce over map price * qty (fused)', {
      reduce: [{ map: [{ var: 'items' }, { '*': [{ var: 'price' }, { var: 'qty' }] }] }, sum({ var: 'current' }), 0],
    }],
    ['a shared map folded twice', [{ reduce: [byPrice, sum({ var: 'current' }), 0] },
      { reduce: [byPrice, { '-': [{ var: 'accumulator' }, { var: 'current' }] }, 0] }]],
  ];
  const ROUNDS_MS = 100;
  const rounds = (fns) => {
    const times = fns.map(() => []);
    for (let r = 0; r < 5; r++) fns.forEach((fn, i) => times[i].push(time(fn, 1, ROUNDS_MS)));
    return times.map(summary);
  };
  const us = (t) => `${spread({ median: t.median / 1000, lo: t.lo / 1000, hi: t.hi / 1000 })} us`;
  console.log(`\n${records.length} records in a DataHandle: fast ways | general path (missing_var "error") | ratio`);
  const [loop] = rounds([timed(() => records.filter((r) => r.price > 500 && r.qty >= 3).length)]);
  console.log(`  ${'filter + count as a JavaScript loop'.padEnd(40)} ${us(loop)}`);
  for (const [name, rule] of arrayRules) {
    const fast = engine.compile(rule);
    const general = generalEngine.compile(rule);
    const a = fast.evaluateMetered(recordsText);
    const b = general.evaluateMetered(recordsText);
    if (a.result !== b.result) throw new Error(`module bench: ${name}: the fast ways and the general path disagree`);
    const ops = a.ops === b.ops ? `${a.ops} ops` : `${a.ops} ops, ${b.ops} on the general path`;
    const [f, g] = rounds([timed(() => fast.evaluateData(recordsHandle)), timed(() => general.evaluateData(recordsHandle))]);
    console.log(`  ${name.padEnd(40)} ${us(f)} | ${us(g)} | ${(g.median / f.median).toFixed(2)}x  (${ops})`);
  }
}

(option('kept', null) ? keptChild(option('kept', null), Number(process.argv[process.argv.indexOf('--kept') + 2]))
  : main()).catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
