'use strict';
// Key lookups in wide objects that are not read from data: a rule whose
// object of W keys is written in it (a literal once compiled, or a template
// computed by every evaluation where one of its values reads the data) or
// given in the data, and 5,000 keys from the data looked up in it:
//
//   {map: [[obj], {length: {map: [{val: [[2], 'look']}, {val: [[1], {var: ''}]}]}}]}
//
// (the object in the data: `[{var: 'obj'}]` in place of `[obj]`). Each road
// gives the rule and the data its own way. Rounds time every case in turn,
// in an order that rotates, each also without lookups (`look` empty). A
// case's figures, median [quartiles] of the rounds: its time per lookup (the
// call's time over 5,000), the same less the call without lookups (what
// the road costs besides: reading the data, computing the object), and the
// ratios of both to the same road at 200 keys in the same round (the median
// of those ratios). Figures, not a test.
//
//   node bench/wide_objects.js [--rounds 9] [--ms 200] [--wide 100000] [--present]
const { Engine, DataHandle } = require('..');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const rounds = Number(option('rounds', '9'));
const ms = Number(option('ms', '200'));
const widths = [200, Number(option('wide', '100000'))];
const present = process.argv.includes('--present');
const kLooks = 5000;

// The object's keys in a scrambled order, each holding its position; the
// keys looked up, absent from it (or, with --present, some of its own).
function keysOf(w) {
  const keys = Array.from({ length: w }, (_, i) => `k${(i * 7919) % 1000003}`);
  for (let i = w - 1; i > 0; --i) {
    const j = (i * 48271) % (i + 1);
    [keys[i], keys[j]] = [keys[j], keys[i]];
  }
  return keys;
}

function objectOf(keys, computed) {
  const obj = {};
  keys.forEach((k, i) => { obj[k] = i; });
  if (computed) obj[keys[0]] = { var: 'x' };
  return obj;
}

function looksOf(keys) {
  return Array.from({ length: kLooks }, (_, i) => (present ? keys[(i * 31) % keys.length] : `q${i}`));
}

const lookups = (source) => ({ map: [[source], { length: { map: [{ val: [[2], 'look'] }, { val: [[1], { var: '' }] }] } }] });

const engine = new Engine({ templating: true });

// Each road: how the object comes (`where`), and a function of (rule, data
// value) that makes the call to time.
const roads = [
  { name: 'literal, rule and data as values', where: 'rule', make: (r, d) => { const p = engine.compile(r); return () => p.evaluate(d); } },
  { name: 'literal, rule and data as JSON text', where: 'rule', make: (r, d) => { const p = engine.compile(JSON.stringify(r)); const t = JSON.stringify(d); return () => p.evaluate(t); } },
  { name: 'literal, data as a handle', where: 'rule', make: (r, d) => { const p = engine.compile(JSON.stringify(r)); const h = new DataHandle(JSON.stringify(d)); return () => p.evaluateData(h); } },
  { name: 'literal, in a session', where: 'rule', make: (r, d) => { const p = engine.compile(r); const s = engine.session(); return () => s.evaluate(p, d); } },
  { name: 'computed, rule and data as values', where: 'computed', make: (r, d) => { const p = engine.compile(r); return () => p.evaluate(d); } },
  { name: 'computed, rule as JSON text', where: 'computed', make: (r, d) => { const p = engine.compile(JSON.stringify(r)); const h = DataHandle.fromValue(d); return () => p.evaluateData(h); } },
  { name: 'in the data, as a value', where: 'data', make: (r, d) => { const p = engine.compile(r); return () => p.evaluate(d); } },
  { name: 'in the data, as JSON text', where: 'data', make: (r, d) => { const p = engine.compile(r); const t = JSON.stringify(d); return () => p.evaluate(t); } },
  { name: 'in the data, a value in a session', where: 'data', make: (r, d) => { const p = engine.compile(r); const s = engine.session(); return () => s.evaluate(p, d); } },
  { name: 'in the data, from a value to a handle', where: 'data', make: (r, d) => { const p = engine.compile(r); const h = DataHandle.fromValue(d); return () => p.evaluateData(h); } },
];

const cases = [];
for (const road of roads) {
  for (const w of widths) {
    const keys = keysOf(w);
    const obj = objectOf(keys, road.where === 'computed');
    const rule = lookups(road.where === 'data' ? { var: 'obj' } : obj);
    const calls = [looksOf(keys), []].map((look) => {
      const call = road.make(rule, road.where === 'data' ? { look, obj } : { look, x: 0 });
      const got = call();
      if (got.length !== 1 || got[0] !== look.length) throw new Error(`${road.name} at ${w}: ${JSON.stringify(got)}`);
      return call;
    });
    cases.push({ road: road.name, w, calls, times: [[], []] });
  }
}

// Calls for about `ms` milliseconds; the time per call in nanoseconds.
function timeCall(call) {
  let calls = 0;
  const start = process.hrtime.bigint();
  let now = start;
  while (Number(now - start) < ms * 1e6) {
    call();
    ++calls;
    now = process.hrtime.bigint();
  }
  return Number(now - start) / calls;
}

for (let r = 0; r < rounds; ++r) {
  for (let i = 0; i < cases.length; ++i) {
    const c = cases[(i + r) % cases.length];
    c.times[0].push(timeCall(c.calls[0]));
    c.times[1].push(timeCall(c.calls[1]));
  }
}

const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (s.length - 1) * q;
  const lo = Math.floor(at);
  return s[lo] + (s[Math.min(lo + 1, s.length - 1)] - s[lo]) * (at - lo);
};
const fmt = (x) => (Math.abs(x) >= 100 ? x.toFixed(0) : x.toFixed(1));
const cell = (xs) => `${fmt(quantile(xs, 0.5))} [${fmt(quantile(xs, 0.25))}–${fmt(quantile(xs, 0.75))}]`;
const whole = (c) => c.times[0].map((t) => t / kLooks);
const less = (c) => c.times[0].map((t, i) => (t - c.times[1][i]) / kLooks);

console.log(`${present ? 'present' : 'absent'} keys, ${rounds} rounds of ${ms} ms a call`);
console.log(`| road | keys | ns a lookup | ratio | ns a lookup, less the call without | ratio |`);
console.log('|---|---|---|---|---|---|');
for (const road of roads) {
  const [narrow, wide] = cases.filter((c) => c.road === road.name);
  for (const c of [narrow, wide]) {
    const ratio = (f) => (c === narrow ? '' : quantile(f(c).map((t, i) => t / f(narrow)[i]), 0.5).toFixed(2));
    console.log(`| ${c === narrow ? road.name : ''} | ${c.w} | ${cell(whole(c))} | ${ratio(whole)} | ${cell(less(c))} | ${ratio(less)} |`);
  }
}
