'use strict';
// Comparisons and hashes of long texts, and their readings as numbers,
// date-times and durations, against the budget: instructions per
// charged operation of each rule below, against a `map` that reads one small
// value per item, all through `Session.evaluateData` on one data handle.
// For each rule, node runs under callgrind twice, with 1 and with 3
// evaluations counted (`--toggle-collect` on the session's method over a
// handle), so that the difference over 2 is one evaluation in the steady
// state; the operations are those `evaluateMetered` charges for the same
// rule and data. Figures for the record, not a test.
//
//   node bench/comparison_charges.js [--module dir] [--only name,name] [--jobs 3]
//
// `--module` loads the package from another directory (a copy of index.js,
// lib/, package.json and build/Release/keldra.node of another state), for
// before-and-after tables.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? process.argv[i + 1] : fallback;
}

const KB = 1 << 10;
const MB = 1 << 20;
const ITEMS = 1000;

// Two texts of `n` bytes that differ only in their last byte, so that a
// comparison reads them whole; `c` is their first byte.
const pair = (n, c = 'a') => [c + 'a'.repeat(n - 2) + 'a', c + 'a'.repeat(n - 2) + 'b'];

function data() {
  const [a, b] = pair(MB);
  const [big_a, big_b] = pair(16 * MB);
  // Texts that begin like durations (a digit, then only digits and a `d`
  // at the end), which equality and order read whole for their readings, and
  // a number text: 64 KB, as reading them is slow under callgrind.
  const [da, db] = ['1' + '0'.repeat(64 * KB - 2) + 'd', '1' + '0'.repeat(64 * KB - 3) + '1d'];
  const n = '0'.repeat(64 * KB - 1) + '1';
  // A date-time (with a long fraction) and a duration of 64 KB that read as
  // one, and a short number text.
  const dt = '2024-01-01T00:00:00.' + '0'.repeat(64 * KB - 21) + 'Z';
  const u = '0'.repeat(64 * KB - 2) + '1d';
  // Short texts, whose charges must not change: 16 bytes, and 1,000 of
  // 14 bytes in a scrambled order.
  const [s, t] = pair(16);
  const ts = Array.from({ length: ITEMS }, (_, i) => 'item-' + String((i * 7919) % ITEMS).padStart(9, '0'));
  return { xs: Array(ITEMS).fill(0), x: 1, a, b, big_a, big_b, da, db, list: [b], n, dt, u, s, t, ts, sn: '12.5' };
}

const outer = (key) => ({ val: [[1], key] });
const mapOf = (body) => ({ map: [{ var: 'xs' }, body] });

// name, rule; the first is the baseline.
const rows = [
  ['baseline: map of a small value', mapOf(outer('x'))],
  ['< of two 16 MB texts', { '<': [{ var: 'big_a' }, { var: 'big_b' }] }],
  ['map of < of two 1 MB texts', mapOf({ '<': [outer('a'), outer('b')] })],
  ['map of == of two 1 MB texts', mapOf({ '==': [outer('a'), outer('b')] })],
  ['map of === of two 1 MB texts', mapOf({ '===': [outer('a'), outer('b')] })],
  ['map of != of two 1 MB texts', mapOf({ '!=': [outer('a'), outer('b')] })],
  ['map of !== of two 1 MB texts', mapOf({ '!==': [outer('a'), outer('b')] })],
  ['map of in of a 1 MB text', mapOf({ in: [outer('a'), outer('list')] })],
  ['map of switch on a 1 MB text', mapOf({ switch: [outer('a'), [[outer('b'), 1]], 0] })],
  ['group_by by a 1 MB key', { group_by: [{ var: 'xs' }, outer('a')] }],
  ['distinct by a 1 MB key', { distinct: [{ var: 'xs' }, outer('a')] }],
  ['sort by a 1 MB key', { sort: [{ var: 'xs' }, true, outer('a')] }],
  ['map of == of two 64 KB duration-like texts', mapOf({ '==': [outer('da'), outer('db')] })],
  ['map of < of two 64 KB duration-like texts', mapOf({ '<': [outer('da'), outer('db')] })],
  ['map of < of 1 and a 64 KB number text', mapOf({ '<': [1, outer('n')] })],
  ['map of + of 1 and a 64 KB number text', mapOf({ '+': [1, outer('n')] })],
  ['map of ceil of a 64 KB number text', mapOf({ ceil: outer('n') })],
  ['map of type of a 64 KB number text', mapOf({ type: outer('n') })],
  ['map of a 64 KB date-time text + a 64 KB duration text', mapOf({ '+': [outer('dt'), outer('u')] })],
  ['map of timestamp of a 64 KB duration text', mapOf({ timestamp: outer('u') })],
  ['map of date_diff of two 64 KB date-time texts', mapOf({ date_diff: [outer('dt'), outer('dt'), 'days'] })],
  ['map of == of two 16-byte texts', mapOf({ '==': [outer('s'), outer('t')] })],
  ['map of < of two 16-byte texts', mapOf({ '<': [outer('s'), outer('t')] })],
  ['map of + of a small number and 1', mapOf({ '+': [outer('x'), 1] })],
  ['map of + of a short number text and 1', mapOf({ '+': [outer('sn'), 1] })],
  ['map of ceil of a short number text', mapOf({ ceil: outer('sn') })],
  ['filter of === of 1,000 short texts and one of the rule',
    { filter: [{ var: 'ts' }, { '===': [{ var: '' }, 'item-000000500'] }] }],
  ['map of in of a short text over 1,000 short texts', mapOf({ in: ['item-000000999', { val: [[1], 'ts'] }] })],
  ['distinct of 1,000 short texts', { distinct: [{ var: 'ts' }] }],
  ['sort of 1,000 short texts', { sort: [{ var: 'ts' }] }],
];

// ---- one row, in a child under callgrind ----

if (process.argv[2] === '--child') {
  const keldra = require(process.argv[3]);
  const [name, rule] = rows[Number(process.argv[4])];
  const times = Number(process.argv[5]);
  const engine = new keldra.Engine();
  const compiled = engine.compile(rule);
  const value = data();
  const handle = keldra.DataHandle.fromValue(value);
  const session = engine.session();
  const ops = compiled.evaluateMetered(value).ops;
  compiled.evaluateData(handle);  // the rule's first run, uncounted
  for (let i = 0; i < times; i++) session.evaluateData(compiled, handle);
  process.stdout.write(JSON.stringify({ name, ops }));
  process.exit(0);
}

// ---- the table ----

const moduleDir = path.resolve(option('module', path.join(__dirname, '..')));
const only = option('only', '');
const jobs = Number(option('jobs', '3'));
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'comparison-charges-'));

function counted(index, times) {
  const out = path.join(tmp, `cg.${index}.${times}`);
  const args = ['--tool=callgrind', '--toggle-collect=*fast_over_handle*', `--callgrind-out-file=${out}`,
    process.execPath, '--no-concurrent-recompilation', __filename, '--child', moduleDir, String(index), String(times)];
  return new Promise((resolve, reject) => {
    const child = spawn('valgrind', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => {
      const summary = fs.existsSync(out) ? /^summary: (\d+)/m.exec(fs.readFileSync(out, 'utf8')) : null;
      if (code !== 0 || summary === null) {
        reject(new Error(`row ${index} (${times}): ${code} ${stderr.trim().split('\n').slice(-3).join(' | ')}`));
        return;
      }
      resolve({ ...JSON.parse(stdout), instructions: Number(summary[1]) });
    });
  });
}

async function measure(index) {
  const one = await counted(index, 1);
  const three = await counted(index, 3);
  return { name: one.name, ops: one.ops, perCall: (three.instructions - one.instructions) / 2 };
}

async function main() {
  const chosen = rows.map((_, i) => i).filter((i) => i === 0 || !only || only.split(',').some((w) => rows[i][0].includes(w)));
  const results = new Array(rows.length);
  let next = 0;
  await Promise.all(Array.from({ length: Math.min(jobs, chosen.length) }, async () => {
    while (next < chosen.length) {
      const i = chosen[next++];
      results[i] = await measure(i).catch((err) => ({ name: rows[i][0], error: err.message }));
    }
  }));
  const base = results[0].perCall / results[0].ops;
  const fmt = (x) => Math.round(x).toLocaleString('en-US');
  console.log(`module: ${moduleDir}`);
  console.log('| rule | operations | instructions per evaluation | per operation | × baseline |');
  console.log('|---|---|---|---|---|');
  for (const i of chosen) {
    const r = results[i];
    if (r.error) {
      console.log(`| ${r.name} | ${r.error} | | | |`);
      continue;
    }
    const perOp = r.perCall / r.ops;
    console.log(`| ${r.name} | ${fmt(r.ops)} | ${fmt(r.perCall)} | ${fmt(perOp)} | ${(perOp / base).toFixed(1)} |`);
  }
  fs.rmSync(tmp, { recursive: true, force: true });
}

main().catch((err) => {
  console.error(err.message);
  process.exitCode = 1;
});
