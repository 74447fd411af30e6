#!/usr/bin/env node
// Which road to take: instructions per rule evaluated (or per compilation)
// of the module's ways to evaluate, on one small user and 100 flag rules,
// counted under callgrind, each as a ratio to `rule.evaluateData(handle)`.
//
// Every road's answers are first checked against a loop of
// `rule.evaluateData(handle)`, outside callgrind. Then each road runs in
// processes of its own under callgrind, with N, 2N, 3N and 4N rounds: the
// difference between two of them is N rounds in the steady state, without
// start-up and the first, unoptimised calls; the figure is the median of the
// three spans, with their range, which shows what a collection that falls
// in one span and not the next weighs. The processes run with fixed hash and
// random seeds and V8 on one thread, so a count repeats to about 0.01 %. A
// road runs its rounds in turns of the event loop of about 1,000 calls, as a
// service would, so that the objects it lets go are finalised as it goes.
//
//   node bench/roads.js [--rules 100] [--scale 1] [--only evaluateMany,compile] [--module dir] [--jobs n]
//
// `--rules` is the number of rules a datum (and of handles a rule), 100 by
// default: with fewer, what a datum costs once (its conversion, a batch's
// call) weighs more on each rule; N grows as the rules shrink, so that a
// process makes as many calls. `--scale` multiplies every road's N; `--module` takes a package directory
// (a checkout with its build) other than this one; `--jobs` processes run at
// a time, half the machine's processors by default (a count does not depend
// on the machine's load).
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const RULES = Number(option('rules', 100));
const user = { country: 'NL', age: 41, email: 'ann@example.com', plan: 'pro' };
// 100 flag rules, each of its own constants.
const ruleOf = (i) => ({
  and: [{ in: [{ var: 'country' }, ['DE', 'FR', 'NL'].slice(0, 1 + (i % 3))] }, { '>=': [{ var: 'age' }, 18 + (i % 10)] },
    { ends_with: [{ var: 'email' }, i % 2 ? '@example.com' : '.com'] }],
});

function fixture(dir) {
  const { Engine, DataHandle } = require(dir);
  const engine = new Engine();
  const sources = Array.from({ length: RULES }, (_, i) => ruleOf(i));
  const texts = sources.map((r) => JSON.stringify(r));
  const rules = sources.map((r) => engine.compile(r));
  return {
    Engine, DataHandle, engine, sources, texts, rules, user,
    session: engine.session(),
    text: JSON.stringify(user),
    handle: DataHandle.fromValue(user),
    handles: Array.from({ length: RULES }, () => DataHandle.fromValue(user)),
  };
}

// Each road: what a round counts (rules evaluated, handles or compilations),
// its rounds at scale 1, one round, and its answers, one a rule (or, for
// the first rule `overHandles`, one a handle), for the check. Texts named `jsonText` and
// `ruleText` are made beforehand; `JSON.stringify` in a road's name runs in
// its calls. Each round is a function literal of its own, so that V8 learns
// about each road's calls apart.
const settledValues = (list) => list.map((r) => (r.status === 'fulfilled' ? JSON.parse(r.value) : r.reason));
const overRules = (f) => (fx) => fx.rules.map((r) => f(r, fx));
const roads = {
  'rule.evaluateData(handle)': {
    rounds: 400,
    round(fx) { const { rules, handle } = fx; for (let i = 0; i < rules.length; i++) rules[i].evaluateData(handle); },
    answers: overRules((r, fx) => r.evaluateData(fx.handle)),
  },
  'rule.evaluateDataStr(handle)': {
    rounds: 400,
    round(fx) { const { rules, handle } = fx; for (let i = 0; i < rules.length; i++) rules[i].evaluateDataStr(handle); },
    answers: overRules((r, fx) => JSON.parse(r.evaluateDataStr(fx.handle))),
  },
  'session.evaluateData(rule, handle)': {
    rounds: 400,
    round(fx) {
      const { rules, handle, session } = fx;
      for (let i = 0; i < rules.length; i++) session.evaluateData(rules[i], handle);
    },
    answers: overRules((r, fx) => fx.session.evaluateData(r, fx.handle)),
  },
  'session.evaluateMany(rules, handle)': {
    rounds: 400,
    round(fx) { fx.session.evaluateMany(fx.rules, fx.handle); },
    answers: (fx) => settledValues(fx.session.evaluateMany(fx.rules, fx.handle)),
  },
  'rule.evaluateData(h) over 100 handles': {
    rounds: 400,
    per: 'handle',
    round(fx) { const { rules, handles } = fx; for (let i = 0; i < handles.length; i++) rules[0].evaluateData(handles[i]); },
    answers: (fx) => fx.handles.map((h) => fx.rules[0].evaluateData(h)),
    overHandles: true,
  },
  'session.evaluateBatch(rule, handles)': {
    rounds: 400,
    per: 'handle',
    round(fx) { fx.session.evaluateBatch(fx.rules[0], fx.handles); },
    answers: (fx) => settledValues(fx.session.evaluateBatch(fx.rules[0], fx.handles)),
    overHandles: true,
  },
  'rule.evaluate(jsonText)': {
    rounds: 400,
    round(fx) { const { rules, text } = fx; for (let i = 0; i < rules.length; i++) rules[i].evaluate(text); },
    answers: overRules((r, fx) => r.evaluate(fx.text)),
  },
  'rule.evaluate(JSON.stringify(userObject))': {
    rounds: 400,
    round(fx) { const { rules, user: u } = fx; for (let i = 0; i < rules.length; i++) rules[i].evaluate(JSON.stringify(u)); },
    answers: overRules((r, fx) => r.evaluate(JSON.stringify(fx.user))),
  },
  'rule.evaluate(userObject)': {
    rounds: 400,
    round(fx) { const { rules, user: u } = fx; for (let i = 0; i < rules.length; i++) rules[i].evaluate(u); },
    answers: overRules((r, fx) => r.evaluate(fx.user)),
  },
  'new DataHandle(jsonText), then evaluateData': {
    rounds: 400,
    round(fx) {
      const { rules, DataHandle, text } = fx;
      const h = new DataHandle(text);
      for (let i = 0; i < rules.length; i++) rules[i].evaluateData(h);
    },
    answers: overRules((r, fx) => r.evaluateData(new fx.DataHandle(fx.text))),
  },
  'DataHandle.fromValue(userObject), then evaluateData': {
    rounds: 400,
    round(fx) {
      const { rules, DataHandle, user: u } = fx;
      const h = DataHandle.fromValue(u);
      for (let i = 0; i < rules.length; i++) rules[i].evaluateData(h);
    },
    answers: overRules((r, fx) => r.evaluateData(fx.DataHandle.fromValue(fx.user))),
  },
  'compile(ruleObject)': {
    rounds: 40,
    per: 'compilation',
    round(fx) { const { engine, sources } = fx; for (let i = 0; i < sources.length; i++) engine.compile(sources[i]); },
    answers: (fx) => fx.sources.map((s) => fx.engine.compile(s).evaluateData(fx.handle)),
  },
  'compile(ruleText)': {
    rounds: 40,
    per: 'compilation',
    round(fx) { const { engine, texts } = fx; for (let i = 0; i < texts.length; i++) engine.compile(texts[i]); },
    answers: (fx) => fx.texts.map((t) => fx.engine.compile(t).evaluateData(fx.handle)),
  },
  'compile(JSON.stringify(ruleObject))': {
    rounds: 40,
    per: 'compilation',
    round(fx) {
      const { engine, sources } = fx;
      for (let i = 0; i < sources.length; i++) engine.compile(JSON.stringify(sources[i]));
    },
    answers: (fx) => fx.sources.map((s) => fx.engine.compile(JSON.stringify(s)).evaluateData(fx.handle)),
  },
};
const BASE = 'rule.evaluateData(handle)';

// ---- a child: one road's rounds, then it exits ----

if (process.argv[2] === '--child') {
  const [, , , dir, name, count] = process.argv;
  const fx = fixture(dir);
  const road = roads[name];
  // Turns of about 1,000 calls.
  const turn = Math.max(1, Math.round(1000 / RULES));
  let left = Number(count);
  const step = () => {
    for (let n = Math.min(turn, left); n > 0; n--) road.round(fx);
    left -= turn;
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
const chosen = Object.keys(roads).filter((name) => name === BASE || !only || only.some((o) => name.includes(o)));

// Spans of N rounds counted after the first N.
const SPANS = 3;

// Every road's answers, before anything is counted, against those of the
// rules compiled from their text over the user's text, a road apart from
// every other.
{
  const fx = fixture(dir);
  const want = fx.texts.map((t) => fx.engine.compile(t).evaluate(fx.text));
  for (const name of chosen) {
    const road = roads[name];
    const got = JSON.stringify(road.answers(fx));
    const expected = JSON.stringify(road.overHandles ? fx.handles.map(() => want[0]) : want);
    if (got !== expected) throw new Error(`${name} answers ${got}, not ${expected}`);
  }
}

// The instructions of one process under callgrind.
function instructions(name, rounds) {
  const out = path.join(os.tmpdir(), `roads-${process.pid}-${++made}.cg`);
  const args = ['--tool=callgrind', `--callgrind-out-file=${out}`, process.execPath,
    '--hash-seed=1', '--random-seed=1', '--no-concurrent-recompilation', '--single-threaded',
    __filename, '--child', dir, name, String(rounds), '--rules', String(RULES)];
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
let made = 0;
// The processes running, ended when one fails.
const running = new Set();

// The tasks' results, `jobs` of them running at a time.
async function all(tasks, jobs) {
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

// A road's N: its rounds at scale 1 are of 100 rules.
const roundsOf = (name) => Math.max(1, Math.round(roads[name].rounds * scale * 100 / RULES));

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const count = (x) => Math.round(x).toLocaleString('en-US');

(async () => {
  const tasks = [];
  for (const name of chosen) {
    const n = roundsOf(name);
    for (let k = 1; k <= SPANS + 1; k++) tasks.push(() => instructions(name, k * n));
  }
  const totals = await all(tasks, jobs);
  const figures = {};
  chosen.forEach((name, r) => {
    const n = roundsOf(name);
    const c = totals.slice(r * (SPANS + 1), (r + 1) * (SPANS + 1));
    figures[name] = c.slice(1).map((x, k) => (x - c[k]) / (n * RULES));
  });
  const base = median(figures[BASE]);
  console.log(`${dir}, node ${process.version}, ${RULES} rules a datum, scale ${scale}: ` +
    `instructions a call, the median of ${SPANS} spans [range]\n`);
  console.log('| road | instructions | × `rule.evaluateData(handle)` |\n|---|---|---|');
  for (const name of chosen) {
    const xs = figures[name], m = median(xs);
    console.log(`| \`${name}\` | ${count(m)} [${count(Math.min(...xs))}–${count(Math.max(...xs))}] a ${roads[name].per ?? 'rule'} | ${(m / base).toFixed(2)} |`);
  }
})().catch((e) => {
  for (const p of running) p.kill();
  console.error(e);
  process.exit(1);
});
