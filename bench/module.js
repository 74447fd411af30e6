#!/usr/bin/env node
// Nanoseconds per call of the module's evaluation entry points on a small
// feature-flag rule over a five-key object, side by side with an empty
// Node-API call (bench/empty_call, built here on first use) and the same
// rule written as a JavaScript function. Batches are reported per item.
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
if (sink === undefined) console.log('');
