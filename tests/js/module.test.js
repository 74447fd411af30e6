'use strict';
const test = require('node:test');
const assert = require('node:assert');

test('the module loads', () => {
  const keldra = require('keldra');
  assert.strictEqual(typeof keldra, 'object');
});
