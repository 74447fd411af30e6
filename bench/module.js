#!/usr/bin/env node
// Nanoseconds per call of the module's evaluation entry points on a small
// feature-flag rule over a five-key object, side by side with an empty
// Node-API call (bench/empty_call, built here on first use) and the same
// rule written as a JavaScript function. Batches are reported per item.
// Then the array operators over 10,000 records, with their fast ways and on
// their general path.
//
//   npm install && node bench/module.js
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const keldra = require('..');

const root = path.resolve(__dirname, '..');

function emptyCallModule() {
  const src = path.join(__dirname, 'empty_call');
  const build = path.join(root, 'build-bench-empty-call');
  const file = path.join(build, 'empty_call.node');
  if (!fs.existsSync(file)) {
    for (const args of [['-S', src, '-B', build, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release'], ['--build', build]]) {
      const r = spawnSync('cmake', args, { stdio: 'inherit' });
      if (r.status !== 0) throw new Error(`module bench: building ${src} failed`);
    }
  }
  return require(file);
}

const rule = {
  and: [
    { '==': [{ var: 'plan' }, 'pro'] },
    { '>=': [{ var: 'age' }, 18] },
    { '!': { var: 'banned' } },
  ],
};
const data = { plan: 'pro', age: 30, banned: false, country: 'DE', id: 4711 };
const dataText = JSON.stringify(data);
const asFunction = (d) => d.plan === 'pro' && d.age >= 18 && !d.banned;

// Calls `fn` in batches until about half a second has passed; ns per call.
function measure(fn) {
  for (let i = 0; i < 10000; i++) fn();
  let calls = 0;
  let batch = 1000;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 500_000_000n) {
    for (let i = 0; i < batch; i++) fn();
    calls += batch;
    batch = Math.min(batch * 2, 100000);
    elapsed = process.hrtime.bigint() - start;
  }
  return Number(elapsed) / calls;
}

const engine = new keldra.Engine();
const compiled = engine.compile(rule);
const handle = keldra.DataHandle.fromValue(data);
const session = engine.session();
const batchHandles = Array.from({ length: 1000 }, (_, i) => keldra.DataHandle.fromValue({ ...data, id: i }));
const { empty } = emptyCallModule();

let sink = null;
const cases = [
  ['empty native call', () => { sink = empty(data); }],
  ['JavaScript function', () => { sink = asFunction(data); }],
  ['apply(rule, data)', () => { sink = keldra.apply(rule, data); }],
  ['Rule.evaluate(data)', () => { sink = compiled.evaluate(data); }],
  ['Rule.evaluateStr(data)', () => { sink = compiled.evaluateStr(data); }],
  ['Rule.evaluateStr(dataText)', () => { sink = compiled.evaluateStr(dataText); }],
  ['Rule.evaluateData(handle)', () => { sink = compiled.evaluateData(handle); }],
  ['Session.evaluate(rule, data)', () => { sink = session.evaluate(compiled, data); }],
  ['Session.evaluateBool(rule, handle)', () => { sink = session.evaluateBool(compiled, handle); }],
  ['Session.evaluateBatch, per item', () => { sink = session.evaluateBatch(compiled, batchHandles); },
    batchHandles.length],
];

if (compiled.evaluate(data) !== true || asFunction(data) !== true) throw new Error('module bench: the rule must hold');
console.log(`node ${process.version}, ${Object.keys(data).length}-key object, rule ${JSON.stringify(rule)}`);
for (const [name, fn, items = 1] of cases) {
  console.log(`${name.padEnd(36)} ${(measure(fn) / items).toFixed(1).padStart(9)} ns/call`);
}

// ---- the array operators over 10,000 records in a DataHandle ----
// Each rule with the fast ways and on the general path, which an engine with
// `missing_var` "error" takes for every array operator (the data is complete,
// so only the path changes). Both must give the same value and charge the
// same `evaluateMetered` ops, except a shared map that a fused fold does not
// memoise (its ops are printed both ways). Rounds alternate between the two;
// the median of the rounds is printed with their spread.
const records = Array.from({ length: 10000 }, (_, i) => ({
  id: i, price: (i * 7919) % 1000, qty: (i * 31) % 7, name: `item ${i}`, tags: ['a', 'b'],
}));
const recordsText = JSON.stringify({ items: records });
const recordsHandle = new keldra.DataHandle(recordsText);
const generalEngine = new keldra.Engine({ config: { missing_var: 'error' } });
const kept = { filter: [{ var: 'items' }, { and: [{ '>': [{ var: 'price' }, 500] }, { '>=': [{ var: 'qty' }, 3] }] }] };
const sum = (body) => ({ '+': [{ var: 'accumulator' }, body] });
const byPrice = { map: [{ var: 'items' }, { var: 'price' }] };
const arrayRules = [
  ['filter + count', { reduce: [kept, sum(1), 0] }],
  ['reduce sum of the filtered prices', { reduce: [kept, sum({ var: 'current.price' }), 0] }],
  ['reduce sum of all prices', { reduce: [{ var: 'items' }, sum({ var: 'current.price' }), 0] }],
  ['map of an item path', byPrice],
  ['map price * qty', { map: [{ var: 'items' }, { '*': [{ var: 'price' }, { var: 'qty' }] }] }],
  ['reduce over map price * qty (fused)',
    { reduce: [{ map: [{ var: 'items' }, { '*': [{ var: 'price' }, { var: 'qty' }] }] }, sum({ var: 'current' }), 0] }],
  ['a shared map folded twice', [{ reduce: [byPrice, sum({ var: 'current' }), 0] },
    { reduce: [byPrice, { '-': [{ var: 'accumulator' }, { var: 'current' }] }, 0] }]],
];

function rounds(fns, count, ns) {
  const times = fns.map(() => []);
  for (let r = 0; r < count; r++) fns.forEach((fn, i) => times[i].push(measureFor(fn, ns)));
  return times.map((t) => {
    t.sort((a, b) => a - b);
    return { median: t[t.length >> 1], low: t[0], high: t[t.length - 1] };
  });
}

// As `measure`, for about `ns` nanoseconds.
function measureFor(fn, ns) {
  fn();
  let calls = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < BigInt(ns)) {
    fn();
    calls += 1;
    elapsed = process.hrtime.bigint() - start;
  }
  return Number(elapsed) / calls;
}

const us = (t) => `${(t.median / 1000).toFixed(0).padStart(6)} us [${(t.low / 1000).toFixed(0)}..${(t.high / 1000).toFixed(0)}]`;
console.log(`\n${records.length} records in a DataHandle: fast ways | general path (missing_var "error") | ratio`);
const asLoop = () => records.filter((r) => r.price > 500 && r.qty >= 3).length;
const [loop] = rounds([asLoop], 5, 100_000_000);
console.log(`${'filter + count as a JavaScript loop'.padEnd(40)} ${us(loop)}`);
for (const [name, rule] of arrayRules) {
  const fast = engine.compile(rule);
  const general = generalEngine.compile(rule);
  const a = fast.evaluateMetered(recordsText);
  const b = general.evaluateMetered(recordsText);
  if (a.result !== b.result) throw new Error(`module bench: ${name}: the fast ways and the general path disagree`);
  const ops = a.ops === b.ops ? `${a.ops} ops` : `${a.ops} ops, ${b.ops} on the general path`;
  const [f, g] = rounds([() => { sink = fast.evaluateData(recordsHandle); },
    () => { sink = general.evaluateData(recordsHandle); }], 5, 100_000_000);
  console.log(`${name.padEnd(40)} ${us(f)} | ${us(g)} | ${(g.median / f.median).toFixed(2)}x  (${ops})`);
}
if (sink === undefined) console.log('');
