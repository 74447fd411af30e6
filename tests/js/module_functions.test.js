'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { apply, builtinOperatorNames } = require('keldra');

const NAMES = ['val', 'var', '==', '===', '!=', '!==', '>', '>=', '<', '<=', '!', '!!', 'and', 'or', 'if', '?:',
  '+', '-', '*', '/', '%', 'max', 'min', 'cat', 'substr', 'in', 'merge', 'filter', 'map', 'reduce', 'all', 'some',
  'none', 'missing', 'missing_some', 'datetime', 'timestamp', 'parse_date', 'format_date', 'date_diff', 'now',
  'length', 'starts_with', 'ends_with', 'upper', 'lower', 'trim', 'split', 'sort', 'slice', 'group_by', 'distinct',
  'keys', 'values', 'entries', 'exists', '??', 'switch', 'match', 'type', 'try', 'throw', 'abs', 'ceil', 'floor',
  'tensor', 'zeros', 'full', 'scatter', 'rle_expand', 'one_hot', 'stack', 'concat', 'unstack', 'reshape',
  'transpose', 'pad', 'crop', 'cast', 'normalize', 'argmax', 'gather', 'to_list', 'shape', 'dtype', 'fractional',
  'sem_ver'];

test('builtinOperatorNames lists the 87 names in table order, aliases included', () => {
  const names = builtinOperatorNames('ignored', 42);
  assert.deepStrictEqual(names, NAMES);
  assert.notStrictEqual(builtinOperatorNames(), names);  // a new array per call
});
