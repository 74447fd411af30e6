'use strict';
// Deep rules and data on small native stacks: a Worker whose thread has a
// small stack, and one whose JavaScript has used its stack to just below
// V8's limit before it calls the module. Every call either goes through or
// throws the error that says the thread's stack is too small; nothing
// crashes the process. Just below V8's limit the module's own JavaScript
// (the walk over the argument of a fast entry) may find no room either and
// throw V8's RangeError, as any JavaScript function called there does.
const test = require('node:test');
const assert = require('node:assert');
const { Worker } = require('node:worker_threads');

// Runs in the Worker: prepares rules and data while the stack is still
// shallow, then makes every call (at the bottom of a JavaScript recursion
// when `nearLimit`) and reports each call's outcome: 'ok' or its message.
const body = `
const { workerData, parentPort } = require('node:worker_threads');
const k = require(workerData.module);
const nested = (open, leaf, close, n) => open.repeat(n) + leaf + close.repeat(n);
const nots = nested('{"!":', 'true', '}', 255);
const engine = new k.Engine();
// The deepest rule of unary minus over a variable that compiles here: it is
// evaluated later, where the stack may be short.
let deepRule = null;
for (let n = 254; deepRule === null && n > 0; n = Math.floor(n / 2)) {
  try { deepRule = engine.compile(nested('{"-":', '{"var":"a"}', '}', n)); } catch {}
}
// reduce keeps a second chain of 1000 levels beside its accumulator, which
// it measures from the top at every check.
const deepAccumulator = engine.compile(
  { '!!': [{ reduce: [{ var: 'xs' }, [[{ var: 'accumulator.0' }], { var: 'accumulator.0' }], [[]]] }] });
const thousand = { xs: new Array(1000).fill(0) };
let deepData = 1;  // 128 levels: as deep as a conversion goes
for (let i = 0; i < 64; ++i) deepData = { a: [deepData] };
// Each call, and for those that answer with a document or findings, how
// to read a failure out of the answer (later, with the stack at rest).
const traceError = (doc) => /,"error":"([^"]*)","structured_error"/.exec(doc)?.[1];
const stackFinding = (findings) => findings.map((d) => d.message).find((m) => m.includes('stack'));
const calls = {
  'apply (compile)': [() => k.apply(nots, null)],
  'compile': [() => engine.compile(nots)],
  'evaluateWithTrace': [() => engine.evaluateWithTrace(nots, 'null'), traceError],
  'check': [() => engine.check(nots), stackFinding],
  'evaluate': [() => deepRule.evaluate({ a: 1 })],
  'facts': [() => deepRule.facts()],
  'reduce (accumulator depth)': [() => deepAccumulator.evaluate(thousand)],
  'data in': [() => k.apply({ var: 'a.0.a.0' }, deepData)],
  'data in and out': [() => k.apply({ var: '' }, deepData)],
  'data handle': [() => engine.compile({ var: '' }).evaluateData(k.DataHandle.fromValue(deepData))],
  // Made by the module's script, then wrapped where a native method first meets them.
  'objects made here, met natively': [() => engine.session().evaluateMany([engine.compile({ var: 'a' })],
    new k.DataHandle('{"a":1}'))],
};
const attempt = (call) => {
  try {
    return { value: call() };
  } catch (e) {
    return { error: e };
  }
};
function atDepth(n, f) { return n === 0 ? f() : atDepth(n - 1, f); }
// The deepest recursion of atDepth that does not overflow, once V8 has
// compiled it; the calls run at 95 % of it, which leaves the few KB that
// entering a native call takes (the frames there are not quite the probe's).
function usableDepth() {
  let lo = 0, hi = 1 << 20;
  while (lo + 1 < hi) {
    const mid = (lo + hi) >> 1;
    try { atDepth(mid, () => 0); lo = mid; } catch { hi = mid; }
  }
  return lo;
}
let depth = 0;
if (workerData.nearLimit) {
  for (let i = 0; i < 3; ++i) usableDepth();
  depth = Math.floor(usableDepth() * 0.995);
}
// A call as deep as it fits, from that depth up in steps of 0.5 %: where
// the recursion itself does not fit (its frames vary as V8 recompiles it),
// or the call meets V8's own limit (its RangeError, on the way into the
// module or while the module builds its error), the next step is tried. So
// each call reports the first outcome met on the way up from V8's limit,
// in steps far smaller than the band in which the module must refuse the
// deep rules: a module that answered them there, or crashed, fails as
// before, whatever room V8 needs for itself on this version.
const atLimit = (call) => {
  for (let at = depth; ; at = Math.floor(at * 0.995)) {
    let r;
    try {
      r = atDepth(at, () => attempt(call));
    } catch (e) {
      if (!(e instanceof RangeError) || at === 0) throw e;
      continue;
    }
    if (!(r.error instanceof RangeError) || at === 0) return r;
  }
};
const out = {};
for (const [name, [call, failure]] of Object.entries(calls)) {
  const r = atLimit(call);
  out[name] = r.error ? (r.error instanceof RangeError ? 'RangeError: ' : '') + r.error.message
    : (failure && failure(r.value)) || 'ok';
}
deepRule.evaluateStrAsync('{"a": 2}').then((r) => {
  out['evaluateStrAsync'] = r === '2' || r === '-2' ? 'ok' : r;
  parentPort.postMessage(out);
}, (e) => {
  out['evaluateStrAsync'] = e.message;
  parentPort.postMessage(out);
});
`;

function runWorker(options) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(body, {
      eval: true,
      workerData: { module: require.resolve('keldra'), nearLimit: options.nearLimit === true },
      resourceLimits: options.stackSizeMb ? { stackSizeMb: options.stackSizeMb } : undefined,
    });
    let report = null;
    worker.once('message', (m) => { report = m; });
    worker.once('error', reject);
    worker.once('exit', (code) => {
      if (code === 0 && report) resolve(report);
      else reject(new Error(`worker exited with ${code}`));
    });
  });
}

// As the engine reports it ("Configuration error: ...", with the operator
// after it when evaluation stopped), as a finding of `check`, and as the
// conversions of the module report it.
const tooSmall =
  /^(Configuration error: )?the thread's stack is too small for the (rule|data)'s nesting( \(in operator: [^)]*\))?$/;

const jsStackFull = 'RangeError: Maximum call stack size exceeded';

// `short`: the stack has no room for compiling the 255 levels, so those
// calls must have met the bound. A default Worker's stack holds them, and
// so does a 0.5 MB one. Smaller stacks come first: the C library may hand a
// new thread the larger stack a finished one left behind.
const configurations = [
  { options: { stackSizeMb: 0.3 }, short: true },
  { options: { stackSizeMb: 0.5 }, short: false },
  { options: { stackSizeMb: 1, nearLimit: true }, short: true },
  { options: { nearLimit: true }, short: false },
];

// Under the sanitizer runtime (CI's run against the sanitizer build) frames
// are several times larger: a 0.3 MB stack has no room for the set-up itself.
const sanitized = (process.env.LD_PRELOAD || '').includes('asan');

for (const { options, short } of configurations) {
  const skip = sanitized && options.stackSizeMb === 0.3 && 'under the sanitizer runtime';
  test(`deep rules and data in a Worker: ${JSON.stringify(options)}`, { skip }, async () => {
    const report = await runWorker(options);
    const all = JSON.stringify(report, null, 1);
    for (const [name, outcome] of Object.entries(report)) {
      const accepted = outcome === 'ok' || tooSmall.test(outcome) || (options.nearLimit && outcome === jsStackFull);
      assert.ok(accepted, `${name}: ${outcome} in ${all}`);
    }
    if (short) {
      for (const name of ['apply (compile)', 'compile', 'evaluateWithTrace'])
        assert.match(report[name], tooSmall, `${name}: ${report[name]}`);
    }
  });
}
