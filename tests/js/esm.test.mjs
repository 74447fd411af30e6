import { test } from 'node:test';
import assert from 'node:assert';
import { createRequire } from 'node:module';
import * as named from '../../index.mjs';

const require = createRequire(import.meta.url);

test('import and require give the same objects', () => {
  const cjs = require('../../index.js');
  assert.strictEqual(named.default, cjs);
  assert.deepStrictEqual(Object.keys(named).filter((k) => k !== 'default').sort(), Object.keys(cjs).sort());
  for (const key of Object.keys(cjs)) assert.strictEqual(named[key], cjs[key], key);
  assert.strictEqual(new named.Engine().compile({ '+': [1, 2] }).evaluate({}), 3);
});
