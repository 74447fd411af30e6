'use strict';
// The date-time operators through `apply`: datetime, timestamp, parse_date,
// format_date, date_diff and now.
const test = require('node:test');
const assert = require('node:assert');
const { apply, Engine } = require('keldra');

// The error `apply` throws for an operator's own InvalidArguments message.
const invalid = (operator, message) => ({
  name: 'EvaluateError', errorType: 'InvalidArguments', operator,
  message: `Invalid arguments: ${message} (in operator: ${operator})`,
});

test('datetime hands back date-time text and wrappers as they came', () => {
  const texts = ['2024-01-15T10:30:00Z', '2024-01-15T10:30:00+02:00', '2024-01-15T10:30:00', '2024-01-15 10:30:00Z'];
  for (const text of texts) {
    assert.strictEqual(apply({ datetime: text }, null), text);
  }
  const wrapper = { datetime: 'not a date' };
  assert.deepStrictEqual(apply({ datetime: { var: 'd' } }, { d: wrapper }), wrapper);
  for (const bad of ['2024-01-15', '', 5, null, [['x']]]) {
    assert.throws(() => apply({ datetime: [bad] }, null), invalid('datetime', 'Invalid datetime format'), String(bad));
  }
  assert.throws(() => apply({ datetime: { var: 'd' } }, { d: { datetime: 'x', y: 1 } }),
    invalid('datetime', 'Invalid datetime format'));
  assert.throws(() => apply({ datetime: [] }, null), invalid('datetime', 'datetime requires an argument'));
});

test('timestamp gives the canonical duration text', () => {
  assert.strictEqual(apply({ timestamp: '90m' }, null), '0d:1h:30m:0s');
  assert.strictEqual(apply({ timestamp: '-90s' }, null), '0d:0h:-1m:-30s');
  assert.strictEqual(apply({ timestamp: '9223372036854775807s' }, null), '106751991167d:7h:12m:55s');
  const wrapper = { timestamp: 'garbage' };
  assert.deepStrictEqual(apply({ timestamp: { var: 'd' } }, { d: wrapper }), wrapper);
  for (const bad of ['+5s', '1.5h', '', 90]) {
    assert.throws(() => apply({ timestamp: [bad] }, null), invalid('timestamp', 'Invalid duration format'),
      String(bad));
  }
  assert.throws(() => apply({ timestamp: [] }, null), invalid('timestamp', 'timestamp requires an argument'));
});

test('parse_date reads by a pattern, in UTC or in a zone', () => {
  const hm = 'yyyy-MM-dd HH:mm';
  assert.strictEqual(apply({ parse_date: ['15/01/2024', 'dd/MM/yyyy'] }, null), '2024-01-15T00:00:00Z');
  const cases = [
    [['2024-01-15 14:30:00', '%Y-%m-%d %H:%M:%S'], '2024-01-15T14:30:00Z'],
    [['Sunday, 10 March 2024', 'EEEE, dd MMMM yyyy'], '2024-03-10T00:00:00Z'],
    [['2024-07-01 12:00', hm, 'America/New_York'], '2024-07-01T16:00:00Z'],
    [['2024-07-01', 'yyyy-MM-dd', 'Europe/Berlin'], '2024-06-30T22:00:00Z'],
    // A local time shown twice is its earlier instant.
    [['2024-11-03 01:30', hm, 'America/New_York'], '2024-11-03T05:30:00Z'],
  ];
  for (const [args, expected] of cases) {
    assert.strictEqual(apply({ parse_date: args }, null), expected, args.join(' | '));
  }
  // One skipped fails.
  assert.throws(() => apply({ parse_date: ['2024-03-10 02:30', hm, 'America/New_York'] }, null),
    invalid('parse_date', 'Nonexistent local time for timezone'));
  assert.throws(() => apply({ parse_date: ['2024-01-15', 'YYYY-MM-DD'] }, null),
    invalid('parse_date', 'Failed to parse date'));
  assert.throws(() => apply({ parse_date: [20240115, 'yyyyMMdd', { throw: 'never' }] }, null),
    invalid('parse_date', 'Failed to parse date'));
  assert.throws(() => apply({ parse_date: ['2024-01-15', 'yyyy-MM-dd', null] }, null),
    invalid('parse_date', 'Timezone must be a string'));
  // A zone from the data must be a name of the database exactly; written in
  // the rule, the call fails as a whole.
  assert.throws(() => apply({ parse_date: ['x', 'yyyy-MM-dd', { var: 'z' }] }, { z: 'america/new_york' }),
    invalid('parse_date', 'Unknown timezone: america/new_york'));
  assert.throws(() => apply({ parse_date: ['2024-01-15', 'yyyy-MM-dd', 'utc'] }, null),
    invalid('parse_date', 'Invalid Arguments'));
  assert.throws(() => apply({ parse_date: ['2024-01-15'] }, null),
    invalid('parse_date', 'parse_date requires date string and format'));
});

test('format_date writes by a pattern, in UTC or in a zone', () => {
  const t = '2024-07-01T16:00:00Z';
  const cases = [
    [['2024-03-10T14:05:09Z', 'EEEE, dd MMMM yyyy'], 'Sunday, 10 March 2024'],
    [['2024-03-10T14:05:09+05:30', 'yyyy-MM-dd HH:mm'], '2024-03-10 08:35'],
    [[t, 'yyyy-MM-dd HH:mm %Z %z', 'America/New_York'], '2024-07-01 12:00 EDT -0400'],
    [[t, 'HH:mm %Z', 'America/Sao_Paulo'], '13:00 -03'],
    // "z" alone is the offset: the text's own, or the zone's.
    [['2024-03-10T14:05:09+05:30', 'z'], '+0530'],
    [['2024-03-10T14:05:09+05:30', '%z'], '+0000'],
    [['1800-01-01T00:00:00Z', 'z', 'America/New_York'], '-0456'],
    [[t, ''], ''],
  ];
  for (const [args, expected] of cases) {
    assert.strictEqual(apply({ format_date: args }, null), expected, args.join(' | '));
  }
  const data = { d: { datetime: t }, z: 'Asia/Kolkata' };
  assert.strictEqual(apply({ format_date: [{ var: 'd' }, 'HH:mm', { var: 'z' }] }, data), '21:30');
  assert.throws(() => apply({ format_date: [t, '100%'] }, null), invalid('format_date', 'Invalid date format'));
  assert.throws(() => apply({ format_date: [t, '%Q'] }, null), invalid('format_date', 'Invalid date format'));
  assert.throws(() => apply({ format_date: ['2024-03-10', 'yyyy', { throw: 'never' }] }, null),
    invalid('format_date', 'Failed to format date'));
  assert.throws(() => apply({ format_date: [t, 'yyyy', 5] }, null),
    invalid('format_date', 'Timezone must be a string'));
  assert.throws(() => apply({ format_date: [t, 'yyyy', { var: 'z' }] }, { z: 'utc' }),
    invalid('format_date', 'Unknown timezone: utc'));
  assert.throws(() => apply({ format_date: [t] }, null),
    invalid('format_date', 'format_date requires datetime and format'));
});

test('date_diff counts whole units, as an integer', () => {
  const a = '2024-01-02T12:00:00Z';
  const b = '2024-01-01T00:00:00Z';
  assert.strictEqual(apply({ date_diff: [a, b, 'days'] }, null), 1);
  assert.strictEqual(apply({ date_diff: [b, a, 'hours'] }, null), -36);
  assert.strictEqual(apply({ date_diff: ['2024-01-01T00:00:00.5Z', '2024-01-01T00:00:01Z', 'milliseconds'] }, null),
    -500);
  const wrapped = { a: { datetime: '2024-01-01T00:01:30Z' } };
  assert.strictEqual(apply({ date_diff: [{ var: 'a' }, b, 'minutes'] }, wrapped), 1);
  assert.strictEqual(new Engine().evalStr({ date_diff: [a, a, 'seconds'] }, null), '0');
  assert.throws(() => apply({ date_diff: [a, '2024-01-01', 'days'] }, null),
    invalid('date_diff', 'Failed to calculate date difference'));
  for (const args of [['x', b, 'weeks'], [a, b, 5]]) {
    assert.throws(() => apply({ date_diff: args }, null), invalid('date_diff', 'Failed to calculate date difference'));
  }
  // An unknown unit is quoted, with control characters escaped.
  const unknown = (unit) =>
    `date_diff: unknown unit ${unit} (expected days, hours, minutes, seconds, or milliseconds)`;
  assert.throws(() => apply({ date_diff: [a, b, 'Days'] }, null), invalid('date_diff', unknown('"Days"')));
  assert.throws(() => apply({ date_diff: [a, b, { var: 'u' }] }, { u: 'we"e\nk' }),
    invalid('date_diff', unknown('"we\\"e\\nk"')));
  assert.throws(() => apply({ date_diff: [a, b, ''] }, null), invalid('date_diff', unknown('""')));
  assert.throws(() => apply({ date_diff: [a, b] }, null),
    invalid('date_diff', 'date_diff requires two dates and a unit'));
  assert.strictEqual(apply({ date_diff: [a, b, 'days', { throw: 'never' }] }, null), 1);
});

test('now is the current second in UTC, read at every evaluation', () => {
  const before = Math.floor(Date.now() / 1000);
  const text = apply({ now: [{ throw: 'never evaluated' }] }, null);
  const after = Math.floor(Date.now() / 1000);
  assert.match(text, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  const secs = Date.parse(text) / 1000;
  assert.ok(secs >= before && secs <= after, `${text} within ${before}..${after}`);
  assert.strictEqual(apply({ datetime: { now: [] } }, null).length, 20);
  const rule = new Engine().compile({ format_date: [{ now: [] }, 'yyyy-MM-dd', 'Pacific/Kiritimati'] });
  assert.match(rule.evaluate(null), /^\d{4}-\d\d-\d\d$/);
  assert.strictEqual(rule.facts().deterministic, false);
  const pure = new Engine().compile({ format_date: ['2024-01-01T00:00:00Z', 'yyyy'] });
  assert.strictEqual(pure.facts().deterministic, true);
});
