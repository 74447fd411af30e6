#!/usr/bin/env node
// What making one of the module's objects costs: instructions per
// `new DataHandle(text)` of the flag rule's 51-byte data, per
// `DataHandle.fromValue` of the same three keys, per `Engine.compile` of the
// flag rule's text and per `Engine.session()`; and, for the walk's share of
// the ordinary calls, per `rule.evaluate(userObject)` of the flag rule over
// those keys and per walk of 24 small objects of 6 shapes (24 look-ups of
// a mark, at sites that meet many maps); counted under callgrind for the
// whole process.
//
// Each case runs in processes of its own with N, 2N, 3N and 4N objects, made
// in batches of 1,000 with a turn of the event loop after each, so that the
// objects let go are collected and finalised as they go, and that work
// counts; the figure is the difference of two neighbours over N, the median
// of the three spans with their range. The processes run with fixed hash and
// random seeds and V8 on one thread, so a count repeats to about 0.01 %.
//
//   node bench/making.js [--scale 1] [--only fromValue,compile] [--module dir] [--jobs n]
//
// `--module` takes a package directory (a checkout with its build) other
// than this one, so that two builds are compared under the same harness.
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const text = '{"country":"NL","age":41,"email":"ann@example.com"}';
const ruleText = '{"and":[{"in":[{"var":"country"},["DE","FR","NL"]]},{">=":[{"var":"age"},18]},' +
  '{"ends_with":[{"var":"email"},"@example.com"]}]}';

// Each case: what it makes or calls once, given the module; objects at scale 1.
const cases = {
  'new DataHandle(text), 51 bytes': { count: 20000, make: (k) => { const { DataHandle } = k; return () => new DataHandle(text); } },
  'DataHandle.fromValue, 3 keys': {
    count: 20000,
    make: (k) => { const { DataHandle } = k; const value = JSON.parse(text); return () => DataHandle.fromValue(value); },
  },
  'Engine.compile(ruleText)': { count: 4000, make: (k) => { const e = new k.Engine(); return () => e.compile(ruleText); } },
  'Engine.session()': { count: 20000, make: (k) => { const e = new k.Engine(); return () => e.session(); } },
  'rule.evaluate(userObject)': {
    count: 40000,
    make: (k) => { const r = new k.Engine().compile(ruleText); const value = JSON.parse(text); return () => r.evaluate(value); },
  },
  'rule.evaluate of 24 objects of 6 shapes': {
    count: 20000,
    make: (k) => {
      const r = new k.Engine().compile({ var: 'items.23.f' });
      const names = ['a', 'b', 'c', 'd', 'e', 'f'];
      const value = { items: Array.from({ length: 24 }, (_, i) => ({ [names[i % 6]]: i, n: 'x' })) };
      return () => r.evaluate(value);
    },
  },
};

// ---- a child: one case's objects, then it exits ----

if (process.argv[2] === '--child') {
  const [, , , dir, name, count] = process.argv;
  const one = cases[name].make(require(dir));
  let left = Number(count);
  const step = () => {
    for (let n = Math.min(1000, left); n > 0; n--) one();
    left -= 1000;
    if (left > 0) setImmediate(step);
  };
  step();
  return;
}

// ---- the parent ----

const dir = path.resolve(option('module', path.resolve(__dirname, '..')));
const scale = Number(option('scale', 1));
const jobs = Number(option('jobs', Math.max(1, Math.floor(os.cpus().length / 2))));
const only = option('only', '') ? option('only', '').split(',') : null;
const chosen = Object.keys(cases).filter((name) => !only || only.some((o) => name.includes(o)));
const SPANS = 3;

// Every case once outside callgrind: each makes what it should.
{
  const k = require(dir);
  const whole = new k.Engine().compile({ var: '' });
  const made = new k.Engine().compile(ruleText);
  const want = JSON.parse(text);
  for (const name of chosen) {
    const got = cases[name].make(k)();
    const ok = got instanceof k.DataHandle ? isDeepStrictEqual(whole.evaluateData(got), want)
      : got instanceof k.Rule ? got.evaluate(want) === made.evaluate(want)
        : got instanceof k.Session ? got.evaluate(made, want) === true : got === true || got === 23;
    if (!ok) throw new Error(`${name} made ${String(got)}`);
  }
}

let files = 0;
const running = new Set();
function instructions(name, count) {
  const out = path.join(os.tmpdir(), `making-${process.pid}-${++files}.cg`);
  const args = ['--tool=callgrind', `--callgrind-out-file=${out}`, process.execPath,
    '--hash-seed=1', '--random-seed=1', '--no-concurrent-recompilation', '--single-threaded',
    __filename, '--child', dir, name, String(count)];
  return new Promise((resolve, reject) => {
    const p = spawn('valgrind', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    running.add(p);
    let err = '';
    p.stderr.on('data', (b) => { err += b; });
    p.on('error', reject);
    p.on('close', (code) => {
      running.delete(p);
      const counted = code === 0 ? /^summary: (\d+)/m.exec(fs.readFileSync(out, 'utf8')) : null;
      fs.rmSync(out, { force: true });
      if (counted === null) return reject(new Error(`${name}: ${err}`));
      resolve(Number(counted[1]));
    });
  });
}

async function all(tasks) {
  const results = new Array(tasks.length);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const i = next++;
      results[i] = await tasks[i]();
    }
  };
  await Promise.all(Array.from({ length: Math.min(jobs, tasks.length) }, worker));
  return results;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const figure = (x) => Math.round(x).toLocaleString('en-US');

(async () => {
  const counts = Object.fromEntries(chosen.map((name) => [name, Math.max(1000, Math.round(cases[name].count * scale / 1000) * 1000)]));
  const tasks = [];
  for (const name of chosen) for (let k = 1; k <= SPANS + 1; k++) tasks.push(() => instructions(name, k * counts[name]));
  const totals = await all(tasks);
  console.log(`${dir}, node ${process.version}, scale ${scale}: instructions an object made (a call), the median of ${SPANS} spans [range]\n`);
  console.log('| case | instructions |\n|---|---|');
  chosen.forEach((name, r) => {
    const c = totals.slice(r * (SPANS + 1), (r + 1) * (SPANS + 1));
    const xs = c.slice(1).map((x, k) => (x - c[k]) / counts[name]);
    console.log(`| \`${name}\` | ${figure(median(xs))} [${figure(Math.min(...xs))}–${figure(Math.max(...xs))}] |`);
  });
})().catch((e) => {
  for (const p of running) p.kill();
  console.error(e);
  process.exit(1);
});
