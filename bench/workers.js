#!/usr/bin/env node
// Throughput of evaluations in Worker threads: one Worker against eight
// evaluating at once, each with its own engine, session and data handle, on
// a feature-flag rule and an array rule. Rounds of one and of eight Workers
// alternate; the figures are the median over the rounds of evaluations per
// second (all Workers together) and of the ratio eight to one within a
// round pair, with the lowest and highest ratio. On a machine busy with
// other work the Workers get fewer cores than they ask for, so each also
// reports the processor time of its own thread: evaluations per second of
// processor time, eight Workers against one, show whether the Workers slow
// each other down (a ratio near 1) apart from sharing the cores.
//
//   npm install && node bench/workers.js [rounds=7] [milliseconds=1000]
'use strict';
const { Worker } = require('node:worker_threads');

const rounds = Number(process.argv[2] || 7);
const millis = Number(process.argv[3] || 1000);

const body = `
const { parentPort, workerData } = require('node:worker_threads');
const fs = require('node:fs');
// This thread's processor time in clock ticks (a synchronous read runs on
// the calling thread).
const ticks = () => {
  const fields = fs.readFileSync('/proc/thread-self/stat', 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
};
const { DataHandle, Engine } = require(workerData.module);
const engine = new Engine();
const rules = [
  engine.compile({ and: [{ '==': [{ var: 'plan' }, 'pro'] }, { '>=': [{ var: 'age' }, 18] }, { '!': { var: 'banned' } }] }),
  engine.compile({ reduce: [{ map: [{ var: 'items' }, { '*': [{ var: '' }, 2] }] }, { '+': [{ var: 'current' }, { var: 'accumulator' }] }, 0] }),
];
const handle = new DataHandle(JSON.stringify({ plan: 'pro', age: 30, banned: false, items: Array.from({ length: 20 }, (_, i) => i) }));
const session = engine.session();
parentPort.once('message', (start) => {
  // All Workers start together, when the parent says so, and stop after the same time.
  while (Date.now() < start) {}
  let calls = 0;
  const before = ticks();
  const stop = start + workerData.millis;
  while (Date.now() < stop) {
    for (let i = 0; i < 200; ++i) {
      session.evaluateDataStr(rules[i & 1], handle);
    }
    calls += 200;
  }
  parentPort.postMessage({ calls, ticks: ticks() - before });
});
parentPort.postMessage('ready');
`;

async function run(workers) {
  const all = [];
  for (let i = 0; i < workers; ++i) {
    all.push(new Worker(body, { eval: true, workerData: { module: require.resolve('..'), millis } }));
  }
  await Promise.all(all.map((w) => new Promise((resolve) => w.once('message', resolve))));
  const start = Date.now() + 50;
  const counts = all.map((w) => new Promise((resolve) => w.once('message', resolve)));
  for (const w of all) w.postMessage(start);
  const done = await Promise.all(counts);
  await Promise.all(all.map((w) => w.terminate()));
  const calls = done.reduce((a, d) => a + d.calls, 0);
  const ticks = done.reduce((a, d) => a + d.ticks, 0);
  return { rate: calls / (millis / 1000), perCpu: calls / Math.max(ticks, 1) * 100 };  // 100 ticks a second
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

(async () => {
  const one = [];
  const eight = [];
  const ratios = [];
  const cpuRatios = [];
  for (let r = 0; r < rounds; ++r) {
    const a = await run(1);
    const b = await run(8);
    one.push(a.rate);
    eight.push(b.rate);
    ratios.push(b.rate / a.rate);
    cpuRatios.push(b.perCpu / a.perCpu);
  }
  const fmt = (x) => `${(x / 1e6).toFixed(2)} M/s`;
  const spread = (xs) => `median ${median(xs).toFixed(2)}x (${Math.min(...xs).toFixed(2)}x to ` +
    `${Math.max(...xs).toFixed(2)}x over ${rounds} round pairs)`;
  console.log(`1 Worker:  ${fmt(median(one))} evaluations`);
  console.log(`8 Workers: ${fmt(median(eight))} evaluations`);
  console.log(`8 to 1, evaluations a second: ${spread(ratios)}`);
  console.log(`8 to 1, evaluations a second of processor time: ${spread(cpuRatios)}`);
})();
