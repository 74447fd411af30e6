'use strict';
// Eight Workers load the module at once and evaluate through every entry a
// service uses (rules, sessions, data handles, custom operators and
// evaluateStrAsync), some of them terminated in the middle of evaluating,
// for twenty rounds: no crash, and what a round leaves behind does not pile up.
const test = require('node:test');
const assert = require('node:assert');
const v8 = require('node:v8');
const vm = require('node:vm');
const { Worker } = require('node:worker_threads');

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const WORKERS = 8;
const ROUNDS = 20;

// A Worker's body. `victim` Workers never finish: they post 'busy' and keep
// evaluating, with asynchronous evaluations pending and a custom operator
// called from inside an iteration, until they are terminated.
const body = `
const { parentPort, workerData } = require('node:worker_threads');
const { DataHandle, Engine } = require(workerData.module);
const engine = new Engine({ config: { ops_budget: 10000000 } }, {
  inc: (args) => JSON.stringify(JSON.parse(args)[0] + 1),
});
const items = Array.from({ length: 500 }, (_, i) => i);
const data = { items, name: 'w' + workerData.index, flags: { on: true } };
const text = JSON.stringify(data);
const handle = new DataHandle(text);
const mapped = engine.compile({ map: [{ var: 'items' }, { inc: [{ var: '' }] }] });
const summed = engine.compile({ reduce: [{ var: 'items' }, { '+': [{ var: 'current' }, { var: 'accumulator' }] }, 0] });
const flag = engine.compile({ and: [{ var: 'flags.on' }, { '==': [{ var: 'name' }, 'w' + workerData.index] }] });
const session = engine.session();
async function round() {
  let sum = 0;
  for (let i = 0; i < workerData.count; ++i) {
    sum += session.evaluateData(mapped, handle).length;
    sum += Number(session.evaluateDataStr(summed, handle));
    sum += session.evaluate(flag, data) ? 1 : 0;
    sum += summed.evaluate(text);
    if (i % 10 === 0) session.reset();
  }
  const pending = [];
  for (let i = 0; i < 8; ++i) pending.push(summed.evaluateStrAsync(text), flag.evaluateStrAsync(text));
  for (const r of await Promise.all(pending)) sum += r === 'true' ? 1 : Number(r);
  return sum;
}
(async () => {
  if (!workerData.victim) {
    parentPort.postMessage(await round());
    return;
  }
  parentPort.postMessage('busy');
  for (;;) {
    summed.evaluateStrAsync(text).catch(() => {});
    session.evaluateData(mapped, handle);
    await new Promise((resolve) => setImmediate(resolve));
  }
})();
`;

// What a finishing Worker posts: per pass the mapped length, the sum twice
// and the flag; then the sixteen asynchronous results.
const expectedSum = (count) => count * (500 + 124750 + 1 + 124750) + 8 * (124750 + 1);

async function runWorker(index, victim, count) {
  const worker = new Worker(body, { eval: true, workerData: { module: require.resolve('keldra'), index, victim, count } });
  const exited = new Promise((resolve) => worker.once('exit', resolve));
  const message = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  if (victim) {
    assert.strictEqual(message, 'busy');
    await new Promise((resolve) => setTimeout(resolve, 5 + index));
    await worker.terminate();
  } else {
    assert.strictEqual(message, expectedSum(count));
  }
  const code = await exited;
  assert.strictEqual(code, victim ? 1 : 0);
}

test('8 Workers for 20 rounds, some terminated mid-evaluation: no crash, resident memory settles', async (t) => {
  const rss = [];
  for (let r = 0; r < ROUNDS; ++r) {
    const runs = [];
    for (let w = 0; w < WORKERS; ++w) runs.push(runWorker(w, w % 3 === r % 3, 20));
    await Promise.all(runs);
    for (let i = 0; i < 3; ++i) {
      gc();
      await new Promise((resolve) => setImmediate(resolve));
    }
    rss.push(process.memoryUsage.rss());
  }
  const figures = `resident memory after each round (MB): ${rss.map((b) => (b / 2 ** 20).toFixed(1)).join(' ')}`;
  t.diagnostic(figures);
  // Settled: the last six rounds stay under the ceiling of the six after
  // the first eight (the runtime's own warm-up), give or take 10 % of it. A
  // plain run holds some 65 MB (Node 26 some 130 MB, reached in its first
  // eight rounds) and swings by a few of them; under the sanitizers it
  // holds 250 MB, drops 30–50 MB at times and climbs back to that ceiling.
  // What a round leaves behind would raise the ceiling at each of the six
  // rounds between: a megabyte a round comes to 10 % of a plain run's.
  const { ceilingRise } = require('./collect.js');
  const ceiling = Math.max(...rss.slice(8, 14));
  assert.ok(ceilingRise(rss, 6, 8) <= 0.1 * ceiling, figures);
});

// A Worker that ends while evaluations are queued on the pool and engines
// with custom operators are alive (one collected before, the rest freed with
// the Worker), by terminate() or by its own process.exit(): each round must
// end cleanly; the run against the module built with the sanitizers also
// finds that nothing the module made for them is left behind.
const endingBody = `
const { parentPort, workerData } = require('node:worker_threads');
const { Engine } = require(workerData.module);
const collect = globalThis.gc ?? require('node:vm').runInNewContext('gc');
const inc = (args) => JSON.stringify(JSON.parse(args)[0] + 1);
(() => new Engine(null, { inc, twice: (args) => args }).compile({ inc: [1] }).evaluate(null))();
const engines = [0, 1, 2].map(() => new Engine(null, { inc, other: inc }));
collect();
const text = JSON.stringify({ items: Array.from({ length: 20000 }, (_, i) => i) });
const rule = engines[0].compile({ reduce: [{ var: 'items' }, { '+': [{ var: 'current' }, { var: 'accumulator' }] }, 0] });
// Sixteen always in flight: each settled one queues the next.
const more = () => rule.evaluateStrAsync(text).then(more, more);
for (let i = 0; i < 16; ++i) more();
if (engines[1].compile({ inc: [41] }).evaluate(null) !== 42) throw new Error('wrong result');
if (workerData.exit) process.exit(0);
parentPort.postMessage('queued');
`;

test('Workers ended with evaluations queued and custom operators alive, repeated: each ends cleanly', async () => {
  for (let r = 0; r < 12; ++r) {
    const exit = r % 2 === 1;
    const worker = new Worker(endingBody, { eval: true, workerData: { module: require.resolve('keldra'), exit } });
    const exited = new Promise((resolve) => worker.once('exit', resolve));
    if (!exit) {
      await new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
      });
      await worker.terminate();
    }
    assert.strictEqual(await exited, exit ? 0 : 1);
  }
});
