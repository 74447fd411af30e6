#!/usr/bin/env node
// Seed inputs for the fuzz targets, taken from the string literals of the
// C++ tests, so that every operator group's test table seeds the fuzzers
// once it lands:
//
//   node fuzz/seeds.js <out-dir>
//
// writes <out-dir>/{json_reader,compile,evaluate,scalars}/<sha1> files:
//   json_reader  every literal of the JSON reader tests, and every literal
//                elsewhere that is JSON text;
//   compile      every literal that is a JSON object or array;
//   evaluate     per source line, its first object or array literal as the
//                rule, the next object or array literal as the data, and a
//                configuration object literal as the third line;
//   scalars      the literals of the date-time, duration and base64 tests,
//                and a date-time and a duration met on one line, as two
//                lines;
//   text         the literals of the UTF-8, case, search and white space
//                tests and of the string operator tests, each as a text
//                (after a first byte 0: no needle), and the first two
//                literals of their lines as needle and text (after a byte
//                giving the needle's length);
//   date_pattern per line of the date pattern, zone and date operator
//                tests, its first two literals (a text and a pattern) and a
//                zone name met on it, as three lines; each pattern and each
//                zone met alone, with a text and a zone or pattern to go.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const root = path.resolve(__dirname, '..');
const testsDir = path.join(root, 'tests', 'cpp');
const readerTests = /^value\/json_/;
const scalarTests = /^(value\/(datetime|base64|tensor)|operators\/datetime)/;
const patternTests = /^(value\/(date_pattern|timezone)|operators\/datetime)/;
const textTests = /^(value\/(utf8|case_map|byte_search|white_space)|operators\/string)/;
const zoneName = /^([A-Z][A-Za-z_]+(\/[A-Za-z0-9_+-]+)+|UTC|GMT)$/;
const configKeys = new Set(['preset', 'truthy_evaluator', 'missing_var', 'arithmetic_nan_handling',
  'division_by_zero', 'loose_equality_errors', 'numeric_coercion', 'max_recursion_depth', 'ops_budget']);
const dateTime = /^[+-]?\d{4,6}-\d\d-\d\dT\d\d:\d\d:\d\d/;
const duration = /^[+-]?\d+[dhms]/;

// The string literals of a C++ source (read as bytes, one character per
// byte, and written back the same way) with the line each starts on:
// ordinary ones with their escapes read (neighbouring ones joined, as the
// compiler joins them) and raw ones as written. Comments and character
// literals are skipped.
function literals(source) {
  const out = [];
  let line = 1;
  let i = 0;
  let joinable = false;  // only blanks since the end of the last literal
  const push = (text, at) => {
    if (joinable && out.length > 0) out[out.length - 1].text += text;
    else out.push({ text, line: at });
    joinable = true;
  };
  while (i < source.length) {
    const c = source[i];
    if (c === '\n') {
      ++line;
      ++i;
    } else if (c === ' ' || c === '\t' || c === '\r') {
      ++i;
    } else if (source.startsWith('//', i)) {
      while (i < source.length && source[i] !== '\n') ++i;
    } else if (source.startsWith('/*', i)) {
      const end = source.indexOf('*/', i + 2);
      const stop = end < 0 ? source.length : end + 2;
      for (; i < stop; ++i) if (source[i] === '\n') ++line;
    } else if (c === 'R' && source[i + 1] === '"' && !/\w/.test(source[i - 1] || '')) {
      const open = source.indexOf('(', i + 2);
      const delim = source.slice(i + 2, open);
      const close = source.indexOf(')' + delim + '"', open);
      const text = source.slice(open + 1, close);
      push(text, line);
      line += text.split('\n').length - 1;
      i = close + delim.length + 2;
    } else if (c === '"') {
      const start = line;
      let text = '';
      for (++i; i < source.length && source[i] !== '"'; ++i) {
        if (source[i] !== '\\') {
          text += source[i];
          continue;
        }
        const e = source[++i];
        const simple = { n: '\n', t: '\t', r: '\r', '0': '\0', '\\': '\\', '"': '"', "'": "'" };
        if (e === 'x') {
          const hex = /^[0-9a-fA-F]+/.exec(source.slice(i + 1))[0];
          text += String.fromCharCode(parseInt(hex, 16));
          i += hex.length;
        } else if (e === 'u') {
          text += Buffer.from(String.fromCharCode(parseInt(source.slice(i + 1, i + 5), 16)), 'utf8').toString('latin1');
          i += 4;
        } else {
          text += simple[e] !== undefined ? simple[e] : e;
        }
      }
      ++i;
      push(text, start);
    } else if (c === "'") {
      i = source.indexOf("'", source[i + 1] === '\\' ? i + 3 : i + 2) + 1;
      joinable = false;
    } else {
      ++i;
      joinable = false;
    }
  }
  return out;
}

function json(text) {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return null;
  }
}

const isContainer = (v) => v !== null && typeof v === 'object';
const isConfig = (v) => isContainer(v) && !Array.isArray(v) && Object.keys(v).length > 0 &&
  Object.keys(v).every((k) => configKeys.has(k));

// The date pattern seeds of one line's literals.
function patternSeeds(texts, out) {
  const texts1 = texts.filter((t) => !t.includes('\n'));
  const zone = texts1.find((t) => zoneName.test(t));
  const rest = texts1.filter((t) => t !== zone);
  if (rest.length >= 2) {
    // The writer's tests put the pattern first, the reader's second.
    const [text, pattern] = rest[0].includes('%') && !rest[1].includes('%') ? [rest[1], rest[0]] : rest;
    out.add([text, pattern, zone || 'Europe/Paris'].join('\n'));
  }
  for (const t of rest) if (t.includes('%')) out.add(`2024-03-31T01:30:00Z\n${t}\nEurope/Paris`);
  if (zone) out.add(`2024-11-03T01:30:00\n%Y-%m-%dT%H:%M:%S\n${zone}`);
}

function* sources(dir, rel = '') {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const name = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) yield* sources(path.join(dir, entry.name), name);
    else if (/\.(cpp|h)$/.test(entry.name)) yield name;
  }
}

function main() {
  const outDir = process.argv[2];
  if (!outDir) {
    process.stderr.write('usage: node fuzz/seeds.js <out-dir>\n');
    process.exit(2);
  }
  const seeds = { json_reader: new Set(), compile: new Set(), evaluate: new Set(), scalars: new Set(),
    text: new Set(), date_pattern: new Set() };
  for (const rel of sources(testsDir)) {
    const found = literals(fs.readFileSync(path.join(testsDir, rel), 'latin1'));
    const byLine = new Map();
    for (const lit of found) {
      const parsed = json(lit.text);
      if (readerTests.test(rel) || parsed) seeds.json_reader.add(lit.text);
      if (parsed && isContainer(parsed.value)) seeds.compile.add(lit.text);
      if (scalarTests.test(rel) || dateTime.test(lit.text) || duration.test(lit.text)) seeds.scalars.add(lit.text);
      if (!byLine.has(lit.line)) byLine.set(lit.line, []);
      byLine.get(lit.line).push({ text: lit.text, parsed });
    }
    for (const row of byLine.values()) {
      const containers = row.filter((l) => l.parsed && isContainer(l.parsed.value));
      const rules = containers.filter((l) => !isConfig(l.parsed.value));
      if (rules.length > 0) {
        const config = containers.find((l) => isConfig(l.parsed.value));
        const lines = [rules[0].text, rules.length > 1 ? rules[1].text : 'null'];
        if (config) lines.push(config.text);
        seeds.evaluate.add(lines.map((t) => t.replace(/\n/g, ' ')).join('\n'));
      }
      const dt = row.find((l) => dateTime.test(l.text));
      const d = row.find((l) => duration.test(l.text) && !dateTime.test(l.text));
      if (dt && d) seeds.scalars.add(`${dt.text}\n${d.text}`);
      if (patternTests.test(rel)) patternSeeds(row.map((l) => l.text), seeds.date_pattern);
      if (textTests.test(rel)) {
        for (const l of row) seeds.text.add(`\0${l.text}`);
        if (row.length >= 2 && Buffer.from(row[0].text, 'latin1').length < 256)
          seeds.text.add(String.fromCharCode(row[0].text.length) + row[0].text + row[1].text);
      }
    }
  }
  for (const [target, set] of Object.entries(seeds)) {
    const dir = path.join(outDir, target);
    fs.mkdirSync(dir, { recursive: true });
    for (const text of set) {
      const bytes = Buffer.from(text, 'latin1');
      const name = crypto.createHash('sha1').update(bytes).digest('hex');
      fs.writeFileSync(path.join(dir, name), bytes);
    }
    process.stdout.write(`${target}: ${set.size} seeds\n`);
  }
}

main();
