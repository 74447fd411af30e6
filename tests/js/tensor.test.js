'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { apply, Engine } = require('keldra');

// A tensor as JavaScript holds it: the object form, data in base64.
function tensorOf(dtype, shape, bytes) {
  return { tensor: { data: Buffer.from(bytes).toString('base64'), dtype, shape } };
}

test('tensors come back as objects with sorted keys and base64 data', () => {
  const made = apply({ tensor: [[[1, 2], [3, 4]], 'u8'] }, null);
  assert.deepStrictEqual(made, tensorOf('u8', [2, 2], [1, 2, 3, 4]));
  assert.deepStrictEqual(Object.keys(made.tensor), ['data', 'dtype', 'shape']);
  assert.deepStrictEqual(apply({ zeros: [[2], 'f32'] }, null), tensorOf('f32', [2], new Uint8Array(8)));
  assert.deepStrictEqual(apply({ full: [[], 'i16', -2] }, null), tensorOf('i16', [], [0xfe, 0xff]));
});

test('a tensor round-trips through JavaScript data', () => {
  const engine = new Engine();
  const made = engine.compile({ tensor: [[[1.5, 2], [3, -4]], 'f64'] }).evaluate(null);
  const back = engine.compile({ tensor: { var: 't' } }).evaluate({ t: made });
  assert.deepStrictEqual(back, made);
  assert.deepStrictEqual(engine.compile({ to_list: { var: 't' } }).evaluate({ t: made }), [[1.5, 2], [3, -4]]);
  // The inner object alone is read too, and so is a tensor in JSON text.
  assert.deepStrictEqual(apply({ to_list: { tensor: [{ var: 't' }] } }, { t: made.tensor }), [[1.5, 2], [3, -4]]);
  assert.deepStrictEqual(apply({ shape: { var: 't' } }, JSON.stringify({ t: made })), [2, 2]);
  const session = engine.session();
  for (let i = 0; i < 3; i++) {
    assert.deepStrictEqual(session.evaluate(engine.compile({ cast: [{ var: 't' }, 'i32'] }), { t: made }),
      tensorOf('i32', [2, 2], [1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xfc, 0xff, 0xff, 0xff]));
  }
});

test('the reading operators through apply', () => {
  const t = tensorOf('u8', [2, 3], [1, 9, 3, 7, 5, 6]);
  assert.deepStrictEqual(apply({ argmax: [{ var: 't' }, 1] }, { t }), [1, 0]);
  assert.deepStrictEqual(apply({ to_list: { gather: [{ var: 't' }, [1, 0]] } }, { t }), [[7, 5, 6], [1, 9, 3]]);
  assert.deepStrictEqual(apply({ to_list: { normalize: [{ var: 't' }, 1, 0.5] } }, { t }), [[0, 4, 1], [3, 2, 2.5]]);
  assert.strictEqual(apply({ dtype: { cast: [{ var: 't' }, 'F64'] } }, { t }), 'f64');
  assert.deepStrictEqual(apply({ to_list: { var: 't' } }, { t: tensorOf('bool', [2], [1, 0]) }), [true, false]);
});

test('integers past 2^53 come back as BigInt; BigInt dimensions go in', () => {
  const huge = 2n ** 63n - 1n;
  assert.deepStrictEqual(apply({ shape: { zeros: [[huge, 0], 'u8'] } }, null), [huge, 0]);
  const u64 = tensorOf('u64', [1], [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f]);
  assert.deepStrictEqual(apply({ to_list: { var: 't' } }, { t: u64 }), [huge]);
  assert.deepStrictEqual(apply({ shape: { var: 't' } }, { t: tensorOf('u8', [2n ** 40n, 0], []) }), [2 ** 40, 0]);
});

test('tensor errors reach JavaScript with their own texts', () => {
  assert.throws(() => apply({ tensor: [[1, 2], 'float32'] }, null),
    { errorType: 'Custom', message: 'unknown dtype float32 (in operator: tensor)' });
  assert.throws(() => apply({ to_list: { var: 't' } }, { t: tensorOf('f16', [1], [0, 0x3c]) }),
    { errorType: 'Custom', message: 'dtype f16 is not supported by this conversion (in operator: to_list)' });
  assert.throws(() => apply({ zeros: [[268435457], 'u8'] }, null),
    { errorType: 'InvalidArguments', operator: 'zeros' });
  assert.throws(() => apply({ shape: [1] }, null), { errorType: 'InvalidArguments' });
});

// The fastest of seven runs of `calls(n)` (each call may throw) with the
// dimensions n = 1000 and with `huge`, interleaved: a loaded machine slows
// both alike, and the fastest run of each leaves out the moments it was kept
// from running. Work that grew with the dimensions, even one step per outer
// position, would make the huge runs a million times the small ones.
function fastestRuns(calls, huge) {
  const run = (n) => {
    const started = process.hrtime.bigint();
    for (const call of calls(n)) {
      try {
        call();
      } catch {
        // the budget's error: its own assertions are below
      }
    }
    return Number(process.hrtime.bigint() - started);
  };
  const fastest = { small: Infinity, huge: Infinity };
  for (let i = 0; i < 7; i++) {
    fastest.small = Math.min(fastest.small, run(1000));
    fastest.huge = Math.min(fastest.huge, run(huge));
  }
  return fastest;
}

test('tensors without elements but with huge dimensions cost what they make, at once', () => {
  const engine = new Engine({ config: { ops_budget: 1000000 } });
  const calls = (n) => [
    () => engine.eval({ to_list: { zeros: [[n, 0], 'u8'] } }, null),
    () => engine.eval({ argmax: [{ zeros: [[1, n, 0], 'u8'] }, 0] }, null),
    () => engine.eval({ shape: { gather: [{ zeros: [[n, 1, 0], 'u8'] }, [0, 0], 1] } }, null),
  ];
  const fastest = fastestRuns(calls, 2 ** 40);
  assert.ok(fastest.huge < 50 * fastest.small, `${fastest.huge} ns with dimensions of 2^40, ${fastest.small} with 1000`);
  assert.throws(() => engine.eval({ to_list: { zeros: [[1000000000, 0], 'u8'] } }, null),
    { errorType: 'BudgetExceeded', budget: 1000000, spent: 1000000004 });
  assert.throws(() => engine.eval({ argmax: [{ zeros: [[1, 1000000000, 0], 'u8'] }, 0] }, null),
    { errorType: 'BudgetExceeded' });
  // Nothing to copy, however many outer positions.
  assert.deepStrictEqual(engine.eval({ shape: { gather: [{ zeros: [[2 ** 40, 1, 0], 'u8'] }, [0, 0], 1] } }, null),
    [2 ** 40, 2, 0]);
});

test('building, joining and reshaping through apply', () => {
  const t = tensorOf('u8', [2, 3], [1, 2, 3, 4, 5, 6]);
  assert.deepStrictEqual(apply({ to_list: { scatter: [[[0, 1], [1, 2, 9]], [2, 3], 'i32'] } }, null),
    [[0, 1, 0], [0, 0, 9]]);
  assert.deepStrictEqual(apply({ rle_expand: [[1, 2, 0, 3], [5], 'u8'] }, null), tensorOf('u8', [5], [1, 1, 0, 0, 0]));
  assert.deepStrictEqual(apply({ to_list: { one_hot: [[2, 0, 5], 3, 'bool'] } }, null),
    [[false, false, true], [true, false, false], [false, false, false]]);
  assert.deepStrictEqual(apply({ to_list: { stack: [[{ var: 't' }, { var: 't' }], 2] } }, { t }),
    [[[1, 1], [2, 2], [3, 3]], [[4, 4], [5, 5], [6, 6]]]);
  assert.deepStrictEqual(apply({ concat: [[{ var: 't' }, { var: 't' }], 1] }, { t }),
    tensorOf('u8', [2, 6], [1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6]));
  assert.deepStrictEqual(apply({ unstack: [{ var: 't' }, 1] }, { t }),
    [tensorOf('u8', [2], [1, 4]), tensorOf('u8', [2], [2, 5]), tensorOf('u8', [2], [3, 6])]);
  assert.deepStrictEqual(apply({ reshape: [{ var: 't' }, [3, 2]] }, { t }), tensorOf('u8', [3, 2], [1, 2, 3, 4, 5, 6]));
  assert.deepStrictEqual(apply({ to_list: { transpose: [{ var: 't' }] } }, { t }), [[1, 4], [2, 5], [3, 6]]);
  assert.deepStrictEqual(apply({ to_list: { pad: [{ var: 't' }, [0, 1], [1, 0], 7] } }, { t }),
    [[7, 1, 2, 3], [7, 4, 5, 6], [7, 7, 7, 7]]);
  assert.deepStrictEqual(apply({ to_list: { crop: [{ var: 't' }, [0, 1], [2, 2]] } }, { t }), [[2, 3], [5, 6]]);
});

test('their errors name the operator; huge empty shapes fail or finish at once', () => {
  assert.throws(() => apply({ rle_expand: [[1, 2 ** 53], [4], 'u8'] }, null),
    { errorType: 'InvalidArguments', operator: 'rle_expand' });
  assert.throws(() => apply({ rle_expand: [[1, 2n ** 63n - 1n], [4], 'u8'] }, null),
    { errorType: 'InvalidArguments', message: /runs decode to more elements than the shape holds/ });
  assert.throws(() => apply({ pad: [{ zeros: [[0, 1], 'u8'] }, [0, 2n ** 63n - 1n], [0, 2n ** 63n - 1n]] }, null),
    { errorType: 'Custom', message: 'tensor shape overflows usize (in operator: pad)' });
  const huge = { zeros: [[2n ** 63n - 1n, 0], 'u8'] };
  assert.throws(() => apply({ concat: [[huge, huge], 0] }, null),
    { errorType: 'Custom', message: 'tensor shape overflows usize (in operator: concat)' });
  const engine = new Engine({ config: { ops_budget: 1000000 } });
  const calls = (n) => [
    () => engine.eval({ unstack: [{ zeros: [[n, 0], 'u8'] }, 0] }, null),
    () => engine.eval({ shape: { stack: [[{ zeros: [[n, 0], 'u8'] }, { zeros: [[n, 0], 'u8'] }], 1] } }, null),
    () => engine.eval({ shape: { concat: [[{ zeros: [[n, 0], 'u8'] }, { zeros: [[n, 0], 'u8'] }], 1] } }, null),
  ];
  const fastest = fastestRuns(calls, 2 ** 40);
  assert.ok(fastest.huge < 50 * fastest.small, `${fastest.huge} ns with dimensions of 2^40, ${fastest.small} with 1000`);
  assert.throws(() => engine.eval({ unstack: [{ zeros: [[1000000000, 0], 'u8'] }, 0] }, null),
    { errorType: 'BudgetExceeded', budget: 1000000, spent: 1000000004 });
  const wide = { zeros: [[2 ** 40, 0], 'u8'] };
  assert.deepStrictEqual(engine.eval({ shape: { stack: [[wide, wide], 1] } }, null), [2 ** 40, 2, 0]);
  assert.deepStrictEqual(engine.eval({ shape: { concat: [[wide, wide], 1] } }, null), [2 ** 40, 0]);
});

// A tensor's object form in the data is read for the bytes of its data text,
// one operation per 64, before a character of it is read: `shape` and
// `dtype` only check the text, the other readers decode it, and `tensor`
// charges its elements before it decodes. The same on the JavaScript value
// and the text roads.
test('readers of a tensor object form pay for its data text before they read it', () => {
  const t = new Engine().eval({ zeros: [[1 << 16], 'u8'] }, {});
  const read = Math.floor(t.tensor.data.length / 64);
  assert.strictEqual(read, 1365);
  const engine = new Engine({ config: { ops_budget: 10000 } });
  const item = { val: [[1], 't'] };
  const data = { xs: [0, 0, 0], t };
  // Each reader, its answer and what an item costs besides the read: `map`'s
  // one, the nodes and the cores' one each.
  const rows = [
    [{ shape: item }, [1 << 16], 4],
    [{ dtype: item }, 'u8', 4],
    [{ shape: { reshape: [item, [256, 256]] } }, [256, 256], 6],
  ];
  for (const input of [data, JSON.stringify(data)]) {
    for (const [reader, answer, nodes] of rows) {
      const rule = engine.compile({ map: [{ var: 'xs' }, reader] });
      const perItem = nodes + read;
      assert.deepStrictEqual(rule.evaluateMetered(input),
        { result: JSON.stringify([answer, answer, answer]), ops: 1 + 3 * perItem });
    }
    // The read crosses a budget the nodes left less room: spent is where it
    // crossed, and the core's one comes after it.
    const shape = engine.compile({ shape: { var: 't' } });
    assert.throws(() => shape.evaluateMetered(input, 100), { errorType: 'BudgetExceeded', budget: 100, spent: 2 + read });
    assert.throws(() => shape.evaluateMetered(input, 2 + read), { errorType: 'BudgetExceeded', spent: 3 + read });
    assert.deepStrictEqual(shape.evaluateMetered(input, 3 + read), { result: '[65536]', ops: 3 + read });
    const made = engine.compile({ tensor: [{ var: 't' }] });
    assert.throws(() => made.evaluateMetered(input), { errorType: 'BudgetExceeded', spent: 2 + (1 << 16) });
  }
});
