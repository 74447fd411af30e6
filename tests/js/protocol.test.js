'use strict';
// The protocol's table (src/addon/protocol.h) as the one source of the
// numbers the scripts and the native side share: the typings written from
// it are up to date and name what the native side hands the scripts, and
// neither side writes one of its numbers by hand.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { read, render, header, output } = require('../../tools/gen_protocol.js');
const { scriptArguments } = require('./script_copy.js');

const root = path.join(__dirname, '..', '..');
const table = read(fs.readFileSync(header, 'utf8'));

test('lib/protocol.d.ts is what tools/gen_protocol.js writes from the table', () => {
  assert.strictEqual(fs.readFileSync(output, 'utf8'), render(fs.readFileSync(header, 'utf8')),
    'lib/protocol.d.ts is not up to date: run `node tools/gen_protocol.js`');
});

test('the scripts get every number of the table, under its names, and a hidden call for each group', (t) => {
  const { natives, realm } = scriptArguments(t);
  const { protocol } = realm.fast;
  assert.deepStrictEqual(Object.keys(protocol).sort(), table.numbers.map((n) => n.name).sort());
  // Each number as the table writes it: a number, or a sum of names and numbers before it.
  const byCpp = {};
  for (const { name, cpp, value } of table.numbers) {
    const terms = value.split(/\s*\+\s*/).map((term) => (/^-?\d+$/.test(term) ? Number(term) : byCpp[term]));
    assert.ok(terms.every((x) => typeof x === 'number'), `${name} = ${value}`);
    byCpp[cpp] = terms.reduce((a, b) => a + b, 0);
    assert.strictEqual(protocol[name], byCpp[cpp], name);
  }
  assert.deepStrictEqual(natives.groups.map((g) => g.shape).sort(), table.calls.map((c) => c.group).sort());
});

// ---- no number of the table by hand ----

// Source text without its comments, and with each string and template
// literal emptied, so that only code is left where it was.
function code(text) {
  return text.replace(/\/\*[\s\S]*?\*\/|\/\/[^\n]*|'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"|`(?:\\.|[^`\\])*`/g,
    (m) => (m[0] === '/' ? m.replace(/[^\n]/g, ' ') : m[0] + ' '.repeat(Math.max(0, m.length - 2)) + m.at(-1)));
}

// The numbers a line of code writes: decimal (with a fraction or exponent)
// and hexadecimal literals, not the digits of a name.
const numbersOf = (line) => [...line.matchAll(/(?<![\w$.])(0[xX][0-9a-fA-F]+|\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)(?![\w$])/g)]
  .map((m) => Number(m[1]));

// The scripts' own numbers, which the native side neither reads nor writes.
const scriptNumbers = {
  'walk.js': {
    2: 'a tape grows to twice its room; two frame slots a level; a short text\'s radix is 2 to the table\'s bits',
    3: 'the read places of the first members; the slots\' hash; four frame numbers a level',
    4: 'the same', 5: 'the same', 6: 'the same', 7: 'the same', 8: 'the same',
    11: 'the slots\' hash',
    15: 'the walk\'s text goes in parts of 2^15 units',
    16: 'the levels of nested walks whose frames are kept',
    19: 'a spare tape is kept up to 2^19 slots',
    64: 'the first tape of a nested walk',
    512: 'the most code units of a shape\'s keys',
    4294967295: 'the longest array length, the language\'s',
  },
  'methods.js': { 2: 'a nested batch\'s ids grow to twice their room', 64: 'the first ids of a nested batch' },
  'helpers.js': { 2: 'the places of settleable\'s list' },
  'install.js': {},
};

// A shared buffer's slot named by a number, or a number stored in one.
const scriptBuffers = 'idSlots|tape|sharedTape|asideTape|shapeAcks|batchIds|batchEnds|ids|stamps';
const scriptBufferByNumber = new RegExp(`\\b(?:${scriptBuffers})\\[\\s*-?\\d|\\b(?:${scriptBuffers})\\[[^\\]]*\\]\\s*=\\s*-?\\d`);

test('the scripts write no number of the table by hand', () => {
  const dir = path.join(root, 'lib');
  const scripts = fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
  assert.deepStrictEqual(scripts, Object.keys(scriptNumbers).sort());
  const found = [];
  for (const file of scripts) {
    const lines = code(fs.readFileSync(path.join(dir, file), 'utf8')).split('\n');
    lines.forEach((line, i) => {
      if (scriptBufferByNumber.test(line)) found.push(`lib/${file}:${i + 1}: ${line.trim()}`);
      for (const n of numbersOf(line)) {
        if (n !== 0 && n !== 1 && !(n in scriptNumbers[file])) found.push(`lib/${file}:${i + 1}: ${n}`);
      }
    });
  }
  assert.deepStrictEqual(found, [], 'take these from the table (realm.fast.protocol), or name them as the script\'s own');
});

// A line of the native side that speaks the protocol: one that names a
// constant of the table, a refusal, or a buffer it shares with the scripts.
const buffers = 'ids|shape_acks|batch_ids|batch_ends|ends|stamps|tape';
const tableNames = table.numbers.filter((n) => n.table !== 'KELDRA_REFUSALS').map((n) => n.cpp);
const protocolLine = new RegExp(`\\b(?:${tableNames.join('|')}|protocol::\\w+|Refusal::\\w+|calls::\\w+)\\b|` +
  `\\b(?:${buffers}|brand)\\b`);
// A buffer's slot named by a number, or a number stored in one: a 0 or a 1
// is a number of the table there too.
const bufferByNumber = new RegExp(`\\b(?:${buffers})(?:_\\[|\\[)\\s*-?\\d|\\b(?:${buffers})_?\\[[^\\]]*\\]\\s*=\\s*-?\\d`);
// Numbers of the native side's own on such lines.
const nativeNumbers = {
  32: 'bits: the absent members of a shape are marked in a word of 32',
  64: 'bits: the slots a read used are marked in a word of 64',
  4294967295: 'the longest array length, the language\'s',
};

test('the native side writes no number of the table by hand', () => {
  const dir = path.join(root, 'src', 'addon');
  const found = [];
  for (const file of fs.readdirSync(dir).filter((f) => /\.(h|cpp)$/.test(f) && f !== 'protocol.h').sort()) {
    const lines = code(fs.readFileSync(path.join(dir, file), 'utf8')).split('\n');
    lines.forEach((line, i) => {
      if (!protocolLine.test(line)) return;
      if (bufferByNumber.test(line)) found.push(`src/addon/${file}:${i + 1}: ${line.trim()}`);
      for (const n of numbersOf(line)) {
        if (n !== 0 && n !== 1 && !(n in nativeNumbers)) found.push(`src/addon/${file}:${i + 1}: ${n}`);
      }
    });
  }
  assert.deepStrictEqual(found, [], 'take these from the table (addon/protocol.h), or name them as the reader\'s own');
});
