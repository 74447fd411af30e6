'use strict';
// The measure of results whose parts recur: a shared part beside other
// values, long texts, wide arrays and a long key that a result holds many
// times. Each case is one call, timed alone in a child process of its own
// (under a limit on its address space and a time limit), after the rule and
// the data are made; beside the refusals stand the calls that write the
// distinct parts once. Rounds interleave the modules and rotate the cases;
// the figures are the medians of the rounds with their range. Figures for
// the record, not a test.
//
//   node bench/measure.js [--modules dir,dir] [--rounds 5] [--only name,name] [--cap-mb 4096] [--timeout-s 60]
//
// `--modules` takes package directories (a checkout with its build), this
// one by default: give an older checkout first to compare.
const { spawnSync } = require('node:child_process');
const path = require('node:path');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const modules = option('modules', path.resolve(__dirname, '..')).split(',').map((m) => path.resolve(m));
const rounds = Number(option('rounds', '5'));
const only = option('only', '');
const capMb = Number(option('cap-mb', '4096'));
const timeoutS = Number(option('timeout-s', '60'));

// Each case: `setup` makes what the call needs (not timed), `call` is timed.
const huge = `{ reduce: [{ var: 'xs' }, [{ var: 'accumulator' }, { var: 'accumulator' }], null] }`;
const shared = `
  const e = new k.Engine({ config: { ops_budget: 100000 }, templating: true });
  const huge = ${huge};
  const data = JSON.stringify({ xs: Array.from({ length: 70 }, (_, i) => i) });`;
const texts = `
  const e = new k.Engine({ config: { ops_budget: 1000000 } });
  const copies = (n) => e.compile(Array.from({ length: n }, () => ({ var: 'strs' })));
  const strs = (s, l) => k.DataHandle.fromValue({ strs: Array.from({ length: s }, (_, i) => 'ab'[i % 2].repeat(l) + i) });`;
const arrays = `
  const e = new k.Engine({ config: { ops_budget: 100000 } });
  const copies = (n) => e.compile(Array.from({ length: n }, () => ({ var: 'strs' })));
  const arrays = new k.DataHandle(JSON.stringify({ strs: Array.from({ length: 600 }, (_, i) => Array(20000).fill(i)) }));`;
const keyed = `
  const e = new k.Engine({ config: { ops_budget: 1000000 }, templating: true });
  const key = 'k'.repeat(1 << 20);
  const map = (k) => ({ map: [{ var: 'xs' }, { [k]: { var: '' } }] });
  const xs = (n) => JSON.stringify({ xs: Array(n).fill(0) });`;
const cases = [
  { name: 'evalStr [huge, null]', setup: shared, call: 'e.evalStr([huge, null], data)' },
  { name: 'evalStr [null, huge]', setup: shared, call: 'e.evalStr([null, huge], data)' },
  { name: 'eval [huge, null]', setup: shared, call: 'e.eval([huge, null], data)' },
  { name: 'eval [null, huge]', setup: shared, call: 'e.eval([null, huge], data)' },
  { name: 'split [huge, null]', setup: shared, call: "e.evalStr({ split: [[huge, null], ','] }, data)" },
  { name: 'split [null, huge]', setup: shared, call: "e.evalStr({ split: [[null, huge], ','] }, data)" },
  { name: 'throw {a: huge, b: 1}', setup: shared, call: 'e.evalStr({ throw: { a: huge, b: 1 } }, data)' },
  { name: 'starts_with [huge, null]', setup: shared, call: "e.evalStr({ starts_with: [[huge, null], '[[[[['] }, data)" },
  { name: 'ends_with [huge, null]', setup: shared, call: "e.evalStr({ ends_with: [[huge, null], ']]],null]'] }, data)" },
  { name: 'texts: 1 copy (written once)', setup: `${texts} const r = copies(1), d = strs(600, 262144);`,
    call: 'r.evaluateDataStr(d)' },
  { name: 'texts: 200 copies', setup: `${texts} const r = copies(200), d = strs(600, 262144);`,
    call: 'r.evaluateDataStr(d)' },
  { name: 'texts: 131072 copies of one', setup: `${texts} const r = copies(131072), d = strs(1, 262144);`,
    call: 'r.evaluateDataStr(d)' },
  { name: 'arrays: 1 copy as text (written once)', setup: `${arrays} const r = copies(1);`,
    call: 'r.evaluateDataStr(arrays)' },
  { name: 'arrays: 200 copies', setup: `${arrays} const r = copies(200);`, call: 'r.evaluateData(arrays)' },
  { name: 'key: evaluateStr', setup: `${keyed} const r = e.compile(map(key)), d = xs(65536);`,
    call: 'r.evaluateStr(d)' },
  { name: 'key: evaluate', setup: `${keyed} const r = e.compile(map(key)), d = xs(65536);`, call: 'r.evaluate(d)' },
  { name: 'key: its parts written once',
    setup: `${keyed} const r = e.compile(map('k')), one = e.compile({ [key]: 0 }), d = xs(65536);`,
    call: "r.evaluateStr(d).length + one.evaluateStr('{}').length" },
  { name: 'key: starts_with', setup: `${keyed} const r = e.compile({ starts_with: [map(key), '[{"kkk'] }), d = xs(16384);`,
    call: 'r.evaluateStr(d)' },
  { name: 'key: !!', setup: `${keyed} const r = e.compile({ '!!': map(key) }), d = xs(16384);`, call: 'r.evaluateStr(d)' },
].filter((c) => !only || only.split(',').some((o) => c.name.includes(o)));

function child(dir, c) {
  return `
    const k = require(${JSON.stringify(dir)});
    ${c.setup}
    let outcome;
    const started = process.hrtime.bigint();
    try {
      const v = ${c.call};
      outcome = typeof v === 'string' && v.length > 40 ? 'text of ' + v.length : JSON.stringify(v);
    } catch (err) {
      outcome = (err.errorType || err.code || err.name) + ': ' + err.message.slice(0, 60);
    }
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    process.stdout.write(JSON.stringify({ ms, outcome }));`;
}

// A child that ends abnormally (out of memory in V8, or killed at the time
// limit) is timed from its start: the figure includes making its data.
function run(dir, c) {
  const started = process.hrtime.bigint();
  const r = spawnSync('/bin/sh', ['-c', `ulimit -v ${capMb * 1024}; exec "$0" -e "$1"`, process.execPath, child(dir, c)],
    { encoding: 'utf8', timeout: timeoutS * 1000, maxBuffer: 1 << 20 });
  if (r.status === 0) return JSON.parse(r.stdout);
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (r.error && r.error.code === 'ETIMEDOUT') return { ms, outcome: `killed after ${timeoutS} s` };
  const last = (r.stderr || '').trim().split('\n').filter((l) => /error|Error|abort/.test(l)).slice(-1)[0] || '';
  return { ms, outcome: `ended by ${r.signal || r.status}: ${last.slice(0, 60)}` };
}

const results = new Map();  // `${module}|${case}` -> [{ms, outcome}]
for (let round = 0; round < rounds; ++round) {
  for (let i = 0; i < cases.length; ++i) {
    const c = cases[(i + round) % cases.length];
    for (const dir of round % 2 ? [...modules].reverse() : modules) {
      const key = `${dir}|${c.name}`;
      if (!results.has(key)) results.set(key, []);
      results.get(key).push(run(dir, c));
    }
  }
}

const figure = (list) => {
  const ms = list.map((r) => r.ms).sort((a, b) => a - b);
  const f = (x) => (x >= 100 ? x.toFixed(0) : x.toPrecision(2));
  return `${f(ms[Math.floor((ms.length - 1) / 2)])} [${f(ms[0])}–${f(ms[ms.length - 1])}]`;
};
console.log(`ms per call, median [range] of ${rounds} rounds; address space ${capMb} MB, ${timeoutS} s at most`);
console.log(`| case | ${modules.map((m) => `${path.basename(m)}: ms | outcome`).join(' | ')} |`);
console.log(`|---|${modules.map(() => '---|---').join('|')}|`);
for (const c of cases) {
  const cells = modules.map((dir) => {
    const list = results.get(`${dir}|${c.name}`);
    const outcomes = [...new Set(list.map((r) => r.outcome))].join('; ');
    return `${figure(list)} | ${outcomes}`;
  });
  console.log(`| ${c.name} | ${cells.join(' | ')} |`);
}
