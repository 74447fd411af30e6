'use strict';
// Every road that takes data as a JavaScript value against the native
// conversion of the same random values (tests/js/data_roads.js), in child
// processes: a crash fails the test instead of ending the runner.
//
// `npm test` runs fixed seeds; KELDRA_DATA_ROADS_MINUTES=n runs new seeds
// (printed) for about n minutes instead.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const child = path.join(__dirname, 'data_roads.js');

function runChild(seed, values) {
  return new Promise((resolve, reject) => {
    const p = spawn(process.execPath, [child, String(seed), String(values)], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    p.stdout.on('data', (b) => { out += b; });
    p.stderr.on('data', (b) => { err += b; });
    p.on('error', reject);
    p.on('close', (code, signal) => resolve({ seed, code, signal, out, err }));
  });
}

function assertAgreed(r) {
  const what = `seed ${r.seed}: ${r.signal ? `ended by ${r.signal}` : `exit code ${r.code}`}\n${r.out}${r.err}`;
  assert.strictEqual(r.signal, null, what);
  assert.strictEqual(r.code, 0, what);
  const report = JSON.parse(r.out.trim().split('\n').pop());
  assert.ok(report.values > 0 && report.calls > report.values, what);
}

const minutes = Number(process.env.KELDRA_DATA_ROADS_MINUTES || 0);

test('every road that takes data as a value agrees with the native conversion', { skip: minutes > 0 }, async () => {
  const seeds = [1, 2, 3, 4];
  const results = await Promise.all(seeds.map((seed) => runChild(seed, 1000)));
  results.forEach(assertAgreed);
});

test('the roads agree on new seeds for as long as asked', { skip: !(minutes > 0) }, async () => {
  const end = Date.now() + minutes * 60000;
  const parallel = Math.max(1, Math.floor(os.availableParallelism() / 2));
  let seed = Date.now() % 1000000000;
  let runs = 0;
  console.log(`data roads: seeds from ${seed}, ${parallel} at a time`);
  const worker = async () => {
    while (Date.now() < end) {
      assertAgreed(await runChild(seed++, 2000));
      runs++;
    }
  };
  await Promise.all(Array.from({ length: parallel }, worker));
  console.log(`data roads: ${runs} processes of 2000 values agreed`);
});
