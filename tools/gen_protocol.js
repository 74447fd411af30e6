#!/usr/bin/env node
// Writes lib/protocol.d.ts from the protocol's table (src/addon/protocol.h):
// the interface of `realm.fast.protocol`, one member for each number the
// table names for the scripts, the hidden calls with their arguments in the
// table's order, and the scripts' functions that the native side calls with
// theirs, so that `tsc -p lib` refuses a name the table does not have and a
// call or a function whose arguments are not in its order.
//
//   node tools/gen_protocol.js            writes lib/protocol.d.ts
//   node tools/gen_protocol.js --check    fails when it is not up to date
//
// tests/js/protocol.test.js runs the check, and checks what this reads of
// the table against the object the native side makes of it.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const header = path.join(root, 'src', 'addon', 'protocol.h');
const output = path.join(root, 'lib', 'protocol.d.ts');

// The types of the hidden calls' arguments, by the table's names for them.
const hiddenTypes = {
  walked: 'Walked',
  tape: 'Tape | undefined',
  ruleWalked: 'Walked',
  ruleTape: 'Tape | undefined',
  budget: 'unknown',
  self: 'unknown',
  rule: 'unknown',
  handle: 'unknown',
  other: 'unknown',
  made: 'object',
  ids: 'Tape | undefined',
  count: 'number',
  stop: 'number',
  stopped: 'unknown',
  list: 'unknown[]',
  kept: 'unknown[]',
  text: 'unknown',
};

// The same for the scripts' functions, and what each gives back.
const scriptTypes = {
  classes: 'Classes',
  natives: 'MethodNatives',
  realm: 'Realm',
  idSlots: 'Int32Array',
  text: 'string',
  ends: 'Tape | undefined',
  count: 'number',
  rejected: 'unknown[]',
  object: 'object',
  id: 'number',
  result: 'unknown',
  ops: 'unknown',
  error: 'object',
  code: 'unknown',
  name: 'unknown',
  errorType: 'unknown',
  op: 'unknown',
  nodeIds: 'unknown',
  path: 'unknown',
  budget: 'unknown',
  spent: 'unknown',
  rule: 'unknown',
};
const scriptResults = {
  install: 'Installed',
  settle: 'unknown[]',
  stamp: 'void',
  idOf: 'number',
  keysOf: 'boolean | string[]',
  dataKeysOf: 'number | boolean | string[]',
  metered: 'unknown',
  errorFields: 'unknown',
  settleable: 'Settleable',
};

/**
 * The table's macros: each `#define KELDRA_...(X)` with its entries, the
 * arguments of each `X(...)` and the comment on its line.
 * @param {string} text
 */
function tables(text) {
  const found = [];
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    const start = /^#define (KELDRA_\w+)\(X\)/.exec(lines[i]);
    if (!start) continue;
    const entries = [];
    for (let line = lines[i]; ; line = lines[++i]) {
      const m = /\bX\(([^)]*)\)\s*(?:\/\*(.*?)\*\/)?/.exec(line);
      if (m) entries.push({ args: m[1].split(',').map((a) => a.trim()), comment: (m[2] ?? '').trim() });
      if (!line.endsWith('\\')) break;
    }
    found.push({ name: start[1], entries });
  }
  return found;
}

/**
 * The names the scripts see, with their comments, and the hidden calls.
 * @param {string} text the header's text
 */
function read(text) {
  const numbers = [];
  const calls = [];
  const scriptCalls = [];
  for (const table of tables(text)) {
    for (const { args, comment } of table.entries) {
      if (table.name === 'KELDRA_HIDDEN_CALLS') {
        calls.push({ group: args[0], args: args.slice(1) });
      } else if (table.name === 'KELDRA_SCRIPT_CALLS') {
        scriptCalls.push({ group: args[0], args: args.slice(1) });
      } else if (args.length === 3 && /^"[A-Z0-9_]+"$/.test(args[1])) {
        numbers.push({ name: args[1].slice(1, -1), table: table.name, cpp: args[0], value: args[2], comment });
      }
    }
  }
  if (numbers.length === 0 || calls.length === 0 || scriptCalls.length === 0) throw new Error(`${header}: no table found`);
  return { numbers, calls, scriptCalls };
}

/** A call's parameters, typed by `types`. */
function parameters({ group, args }, types) {
  return args.map((a) => {
    if (!(a in types)) throw new Error(`${header}: ${group} has an argument ${a} of no known type`);
    return `${a}: ${types[a]}`;
  }).join(', ');
}

/** @param {string} text the header's text */
function render(text) {
  const { numbers, calls, scriptCalls } = read(text);
  const out = [
    '// Written by tools/gen_protocol.js from src/addon/protocol.h; do not edit.',
    '// `node tools/gen_protocol.js` writes it again.',
    '',
    "import type { Classes, Installed, MethodNatives, Realm, Settleable, Tape, Walked } from './realm';",
    '',
    '/** The numbers the scripts share with the native side, by name (`realm.fast.protocol`). */',
    'export interface Protocol {',
  ];
  for (const { name, cpp, value, comment } of numbers) {
    out.push(`  /** ${cpp} = ${value}${comment ? `: ${comment}` : ''} */`, `  readonly ${name}: number;`);
  }
  out.push('}', '', '/** Each group\'s hidden function, its arguments in the table\'s order. */', 'export interface HiddenCalls {');
  for (const call of calls) {
    out.push(`  ${call.group}(${parameters(call, hiddenTypes)}): ${call.args.includes('made') ? 'number' : 'unknown'};`);
  }
  out.push('}', '', '/** The scripts\' functions that the native side calls, their arguments in the table\'s order. */',
    'export interface ScriptCalls {');
  for (const call of scriptCalls) {
    if (!(call.group in scriptResults)) throw new Error(`${header}: ${call.group} gives back no known type`);
    out.push(`  ${call.group}(${parameters(call, scriptTypes)}): ${scriptResults[call.group]};`);
  }
  out.push('}', '');
  return out.join('\n');
}

module.exports = { read, render, header, output };

if (require.main === module) {
  const text = render(fs.readFileSync(header, 'utf8'));
  if (process.argv.includes('--check')) {
    const written = fs.existsSync(output) ? fs.readFileSync(output, 'utf8') : '';
    if (written !== text) {
      console.error(`${path.relative(root, output)} is not up to date with ${path.relative(root, header)}: ` +
        'run `node tools/gen_protocol.js`');
      process.exit(1);
    }
  } else {
    fs.writeFileSync(output, text);
  }
}
