'use strict';
// Results that hold one value many times: `reduce` whose body pairs the
// accumulator with itself makes, in k steps, a value of k distinct arrays
// whose written form has 2^k leaves. For each k, one child process (under a
// limit on its address space) compiles the rule under `ops_budget` 10000 and
// evaluates it through one road, printing what it was charged, the length of
// the result's text (or the error it ended with), the time and the process's
// peak resident memory. Figures for the record, not a test.
//
//   node bench/expansion.js [--road metered|evaluate|trace] [--k 22,24,26,28,30] [--cap-mb 4096]
const { spawnSync } = require('node:child_process');
const path = require('node:path');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const road = option('road', 'metered');
const ks = option('k', '22,24,26,28,30').split(',').map(Number);
const capMb = Number(option('cap-mb', '4096'));

const child = `
  const { Engine } = require(${JSON.stringify(path.resolve(__dirname, '..'))});
  const k = Number(process.argv[1]);
  const engine = new Engine({ config: { ops_budget: 10000 } });
  const rule = { reduce: [{ var: 'items' }, [{ var: 'accumulator' }, { var: 'accumulator' }], 0] };
  const data = JSON.stringify({ items: Array.from({ length: k }, (_, i) => i) });
  const started = process.hrtime.bigint();
  let ops = '';
  let outcome;
  try {
    if (${JSON.stringify(road)} === 'metered') {
      const r = engine.compile(rule).evaluateMetered(data);
      ops = r.ops;
      outcome = (r.result.length / 1e6).toFixed(1) + ' MB';
    } else if (${JSON.stringify(road)} === 'evaluate') {
      const v = engine.compile(rule).evaluate(data);
      outcome = 'a value of ' + JSON.stringify(v).length + ' bytes';
    } else {
      const doc = engine.evaluateWithTrace(JSON.stringify(rule), data);
      outcome = 'a document of ' + (doc.length / 1e6).toFixed(1) + ' MB' +
        (doc.length < 300 ? ': ' + JSON.parse(doc).error : '');
    }
  } catch (e) {
    if (e.spent !== undefined) ops = String(e.spent);
    outcome = (e.name || 'Error') + ' ' + (e.errorType || e.code || '') + ': ' + e.message;
  }
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const rss = process.resourceUsage().maxRSS / 1024;
  console.log([k, ops, outcome, ms.toFixed(0) + ' ms', rss.toFixed(0) + ' MB'].join(' | '));
`;

console.log(`road: ${road}, address space cap ${capMb} MB`);
console.log('k | operations | result | time | peak memory');
for (const k of ks) {
  const r = spawnSync('/bin/sh', ['-c', `ulimit -v ${capMb * 1024}; exec "$0" -e "$1" "$2"`, process.execPath, child, String(k)],
    { encoding: 'utf8' });
  const out = (r.stdout || '').trim();
  console.log(out || `${k} | | the process ended: ${r.signal || r.status} ${(r.stderr || '').trim().split('\n').slice(-1)[0]} | |`);
}
