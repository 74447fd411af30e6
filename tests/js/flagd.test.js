'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { apply, Engine } = require('keldra');

// "usep-12c" hashes to 2^31 (the pick is half the total); "-12c" hashes below it.
const HALF = 'usep-12c';
const TWO = [['a', 1], ['b', 1]];

test('fractional picks a bucket by the key and the weights', () => {
  assert.strictEqual(apply({ fractional: [HALF, ['a', 50], ['b', 50]] }, null), 'b');
  assert.strictEqual(apply({ fractional: [HALF, ['a', 51], ['b', 49]] }, null), 'a');
  const split = { fractional: [{ var: 'user' }, ['a', 50], ['b', 30], ['c', 20]] };
  assert.strictEqual(apply(split, { user: 'user-1' }), 'c');
  assert.strictEqual(apply(split, { user: 'user-3' }), 'a');
  // BigInt weights count as integers; malformed buckets answer null.
  assert.strictEqual(apply({ fractional: [HALF, ['a', 51n], ['b', 49n]] }, null), 'a');
  assert.strictEqual(apply({ fractional: [HALF, 'a'] }, null), null);
  assert.strictEqual(apply({ fractional: [] }, null), null);
});

test('fractional takes its default key from the data', () => {
  const rule = { fractional: TWO };
  assert.strictEqual(apply(rule, { targetingKey: '-12c', $flagd: { flagKey: 'usep' } }), 'b');
  assert.strictEqual(apply(rule, { targetingKey: '-12c' }), 'a');
  assert.strictEqual(apply(rule, '{"targetingKey":"-12c","$flagd":{"flagKey":""}}'), 'a');
  assert.strictEqual(apply(rule, { targetingKey: 42 }), null);
  assert.strictEqual(apply({ fractional: [null, ...TWO] }, { targetingKey: HALF }), 'b');
  // A key in the rule is never combined with the flag key.
  assert.strictEqual(apply({ fractional: ['-12c', ...TWO] }, { targetingKey: 'x', $flagd: { flagKey: 'usep' } }), 'a');
});

test('fractional answers the same in a session, which keeps only the data the rule reads', () => {
  const engine = new Engine();
  const rule = engine.compile({ fractional: TWO });
  const session = engine.session();
  const noise = Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`k${i}`, i]));
  for (let i = 0; i < 3; i++) {
    const flagd = { flagKey: 'usep', x: 1 };
    assert.strictEqual(session.evaluate(rule, { ...noise, targetingKey: '-12c', $flagd: flagd }), 'b');
    assert.strictEqual(session.evaluate(rule, { ...noise, targetingKey: '-12c' }), 'a');
  }
});

test('facts list the two data paths that fractional may read', () => {
  const facts = new Engine().compile({ fractional: [{ var: 'user.id' }, ['on', 1], ['off', 1]] }).facts();
  assert.deepStrictEqual(facts.reads, [['$flagd', 'flagKey'], ['targetingKey'], ['user', 'id']]);
  assert.deepStrictEqual(facts.operators, ['fractional', 'val']);
  assert.strictEqual(facts.deterministic, true);
  assert.strictEqual(facts.reads_data, true);
});

test('sem_ver compares versions', () => {
  const cases = [
    [['1.2.3', '=', 'v1.2.3'], true],
    [['1.2.3-beta', '<', '1.2.3'], true],
    [['1.0.0-b.20', '>', '1.0.0-b.3'], true],
    [['1.2', '=', '1.2.0+build.7'], true],
    [['1.9.9', '^', '1.0.0'], true],
    [['1.3.0', '~', '1.2.0'], false],
    [[1.5, '>=', '1.5.0'], true],
    [[2n, '=', '2.0.0'], true],
    [['01.2.3', '=', '1.2.3'], null],
    [['1.2.3', '==', '1.2.3'], null],
    [[true, '=', '1.0.0'], null],
  ];
  for (const [args, expected] of cases) {
    assert.strictEqual(apply({ sem_ver: args }, null), expected, args.map(String).join(' '));
  }
});

test('sem_ver with a wrong argument count evaluates nothing; with three it evaluates all', () => {
  assert.strictEqual(apply({ sem_ver: ['1.0.0', { throw: 'boom' }] }, null), null);
  assert.throws(() => apply({ sem_ver: ['bad', '=', { throw: 'boom' }] }, null), (e) => {
    assert.strictEqual(e.name, 'EvaluateError');
    assert.strictEqual(e.errorType, 'Thrown');
    return true;
  });
  const rule = new Engine().compile({ sem_ver: [{ var: 'v' }, '<', '2.0.0'] });
  assert.deepStrictEqual(rule.evaluateMetered({ v: '1.0.0' }), { result: 'true', ops: 2 });
});
