#!/usr/bin/env node
// V8's JSON.parse and JSON.stringify on the documents of bench/json.cpp, for
// comparison with the engine's reader and writer. The documents come from
// the C++ benchmark binary, so both measure the same texts:
//
//   node bench/json_v8.js [path/to/bench_json]   (default build-bench/bench_json)
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const bin = path.resolve(process.argv[2] || path.join(__dirname, '..', 'build-bench', 'bench_json'));
if (!fs.existsSync(bin)) {
  console.error(`json_v8: ${bin} not found; build the benchmarks first (see README)`);
  process.exit(1);
}
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-json-'));
execFileSync(bin, ['--write-docs', dir]);

function measure(fn, bytes) {
  for (let i = 0; i < 3; i++) fn();  // warm up
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 1_000_000_000n) {
    fn();
    runs++;
    elapsed = process.hrtime.bigint() - start;
  }
  const seconds = Number(elapsed) / 1e9;
  return { mbps: (bytes * runs) / seconds / 1e6, usPerRun: (seconds / runs) * 1e6 };
}

for (const name of ['mixed', 'records', 'floats']) {
  const text = fs.readFileSync(path.join(dir, `${name}.json`), 'utf8');
  const bytes = Buffer.byteLength(text);
  let value;
  const parse = measure(() => { value = JSON.parse(text); }, bytes);
  let out = '';
  const stringify = measure(() => { out = JSON.stringify(value); }, 0);
  const outBytes = Buffer.byteLength(out);
  const stringifyMbps = (outBytes / (stringify.usPerRun / 1e6)) / 1e6;
  console.log(`${name.padEnd(8)} ${String(bytes).padStart(8)} bytes  JSON.parse ${parse.mbps.toFixed(0).padStart(5)} MB/s` +
    ` (${parse.usPerRun.toFixed(0)} us)  JSON.stringify ${stringifyMbps.toFixed(0).padStart(5)} MB/s` +
    ` (${stringify.usPerRun.toFixed(0)} us)`);
}
fs.rmSync(dir, { recursive: true, force: true });
