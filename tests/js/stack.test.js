'use strict';
// Deep rules and data on small native stacks: a Worker whose thread has a
// small stack, and one whose JavaScript has used its stack to just below
// V8's limit before it calls the module. Every call either goes through or
// throws the error that says the thread's stack is too small; nothing
// crashes the process.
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
let deepData = 1;  // 128 levels: as deep as a conversion goes
for (let i = 0; i < 64; ++i) deepData = { a: [deepData] };
// A trace document or a list of findings that reports a failure throws it.
const failed = (message) => { if (message) throw new Error(message); };
const calls = {
  'apply (compile)': () => k.apply(nots, null),
  'compile': () => engine.compile(nots),
  'evaluateWithTrace': () => failed(/,"error":"([^"]*)","structured_error"/.exec(engine.evaluateWithTrace(nots, 'null'))?.[1]),
  'check': () => failed(engine.check(nots).map((d) => d.message).find((m) => m.includes('stack'))),
  'evaluate': () => deepRule.evaluate({ a: 1 }),
  'facts': () => deepRule.facts(),
  'data in': () => k.apply({ var: 'a.0.a.0' }, deepData),
  'data in and out': () => k.apply({ var: '' }, deepData),
  'data handle': () => engine.compile({ var: '' }).evaluateData(k.DataHandle.fromValue(deepData)),
};
const outcome = (call) => {
  try {
    call();
    return 'ok';
  } catch (e) {
    return e.message;
  }
};
function atDepth(n, f) { return n === 0 ? f() : atDepth(n - 1, f); }
// The deepest recursion of atDepth that does not overflow, less a few
// frames for the call into the module.
function usableDepth() {
  let lo = 0, hi = 1 << 20;
  while (lo + 1 < hi) {
    const mid = (lo + hi) >> 1;
    try { atDepth(mid, () => 0); lo = mid; } catch { hi = mid; }
  }
  return Math.max(0, lo - 20);
}
const depth = workerData.nearLimit ? usableDepth() : 0;
const out = {};
for (const [name, call] of Object.entries(calls)) out[name] = atDepth(depth, () => outcome(call));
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
    worker.once('exit', (code) => (code === 0 && report ? resolve(report) : reject(new Error(`worker exited with ${code}`))));
  });
}

const tooSmall = /^Configuration error: the thread's stack is too small for the (rule|data)'s nesting$|^the thread's stack is too small for the data's nesting$/;

// `short`: the stack has no room for compiling the 255 levels, so those
// calls must have met the bound. A default Worker's JavaScript stops short
// of the end of its larger stack, leaving room enough.
const configurations = [
  { options: { stackSizeMb: 0.5 }, short: true },
  { options: { stackSizeMb: 0.3 }, short: true },
  { options: { stackSizeMb: 1, nearLimit: true }, short: true },
  { options: { nearLimit: true }, short: false },
];

for (const { options, short } of configurations) {
  test(`deep rules and data in a Worker: ${JSON.stringify(options)}`, async () => {
    const report = await runWorker(options);
    for (const [name, outcome] of Object.entries(report)) {
      assert.ok(outcome === 'ok' || tooSmall.test(outcome), `${name}: ${outcome}`);
    }
    if (short) {
      for (const name of ['apply (compile)', 'compile', 'evaluateWithTrace']) assert.match(report[name], tooSmall, name);
    }
  });
}
