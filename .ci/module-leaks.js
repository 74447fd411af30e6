#!/usr/bin/env node
// Reads the LeakSanitizer reports that the JavaScript tests left in a
// directory (ASAN_OPTIONS=log_path=<dir>/lsan, one file per process) and
// fails when a leak was allocated from the module: a stack with a frame in
// keldra.node. Leaks of Node and V8 alone (what they keep until exit) are
// counted apart and never fail the run; lsan-node.supp keeps the known ones
// out of the reports altogether.
//
//   node .ci/module-leaks.js <dir>
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const dir = process.argv[2];
if (!dir) {
  console.error('usage: node .ci/module-leaks.js <dir>');
  process.exit(2);
}

const moduleFrame = /keldra\.node\+0x|\/src\/(value|rules|bind|addon)\//;
// A leak is the module's when a frame of the module made the allocation:
// the frames from the allocator up to the first of the module's pass
// through no part of V8's own heap (`v8::internal::`, its builtins). What
// V8 allocates for its heap while the module calls it (a function made, a
// property defined, the scripts run at load: remembered sets, descriptors)
// is V8's to keep, and held only from V8's pages, which LeakSanitizer does
// not scan; a reference or wrapper the module forgets is allocated by
// Node-API itself, outside V8's heap, and stays the module's.
function fromModule(block) {
  const frames = block.split('\n').filter((line) => /^\s+#\d+ /.test(line));
  const first = frames.findIndex((frame) => moduleFrame.test(frame));
  if (first < 0) return false;
  return !frames.slice(0, first).some((frame) => /v8::internal::|Builtins_/.test(frame));
}

const ours = [];
let theirs = 0;
let reports = 0;
let errors = 0;
for (const name of fs.readdirSync(dir)) {
  const text = fs.readFileSync(path.join(dir, name), 'utf8');
  ++reports;
  // Any sanitizer error besides leaks already failed its test; list it too.
  if (/ERROR: AddressSanitizer|runtime error:/.test(text)) {
    ++errors;
    console.log(`${name}: a sanitizer error\n${text}`);
  }
  // A leak record runs from its "Direct/Indirect leak of" line to the next
  // blank line.
  for (const record of text.split(/\n(?=(?:Direct|Indirect) leak of )/)) {
    if (!/^(Direct|Indirect) leak of /.test(record)) continue;
    const block = record.split('\n\n')[0];
    if (fromModule(block)) ours.push(`${name}:\n${block}`);
    else ++theirs;
  }
}
console.log(`leaks: ${reports} report(s), ${ours.length} from the module, ${theirs} of Node or V8 alone`);
for (const r of ours) console.log(r);
process.exit(ours.length > 0 || errors > 0 ? 1 : 0);
