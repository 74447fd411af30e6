'use strict';
// The typings declare what the module has: the same exports, and per class
// the same instance and static members. `tsc` checks the usage file against
// the typings; this checks the typings against the module.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const keldra = require('keldra');

const typings = fs.readFileSync(path.join(__dirname, '..', '..', 'index.d.ts'), 'utf8');

function declaredMembers(cls) {
  const start = typings.indexOf(`export class ${cls} {`);
  assert.ok(start >= 0, `index.d.ts declares class ${cls}`);
  const body = typings.slice(start, typings.indexOf('\n}\n', start));
  const members = { instance: [], static: [] };
  for (const m of body.matchAll(/^ {2}(static |readonly )?([A-Za-z]+)[(:]/gm)) {
    if (m[2] !== 'constructor') members[m[1] === 'static ' ? 'static' : 'instance'].push(m[2]);
  }
  return { instance: members.instance.sort(), static: members.static.sort() };
}

test('index.d.ts declares every export', () => {
  const declared = [...typings.matchAll(/^export (?:class|function) ([A-Za-z]+)/gm)].map((m) => m[1]).sort();
  assert.deepStrictEqual(declared, Object.keys(keldra).sort());
});

test('index.d.ts declares each class with its members', () => {
  for (const cls of ['Engine', 'Rule', 'Session', 'DataHandle']) {
    // A native constructor also has a sloppy function's `arguments` and `caller`.
    const own = (o) => Object.getOwnPropertyNames(o)
      .filter((n) => !['constructor', 'length', 'name', 'prototype', 'arguments', 'caller'].includes(n)).sort();
    assert.deepStrictEqual(declaredMembers(cls),
      { instance: own(keldra[cls].prototype), static: own(keldra[cls]) }, cls);
  }
});
