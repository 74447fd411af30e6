'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { Worker } = require('node:worker_threads');
const keldra = require('keldra');
const { dataRoads, refusalOf, forms, makers } = require('./module_objects.js');

const SHAPES = {
  Engine: ['check', 'compile', 'compileChecked', 'compileStrict', 'compileTemplate', 'customOperatorNames',
    'eval', 'evalMetered', 'evalStr', 'evaluateWithTrace', 'operators', 'session', 'truthy'],
  Rule: ['evaluate', 'evaluateData', 'evaluateDataStr', 'evaluateMetered', 'evaluateStr', 'evaluateStrAsync',
    'facts'],
  Session: ['allocatedBytes', 'evaluate', 'evaluateBatch', 'evaluateBool', 'evaluateData', 'evaluateDataStr',
    'evaluateFloat', 'evaluateInt', 'evaluateMany', 'evaluateNumber', 'evaluateStr', 'evaluateTruthy', 'reset'],
};

test('exports the four classes and two functions', () => {
  assert.deepStrictEqual(Object.keys(keldra).sort(),
    ['DataHandle', 'Engine', 'Rule', 'Session', 'apply', 'builtinOperatorNames']);
  for (const name of ['DataHandle', 'Engine', 'Rule', 'Session', 'apply', 'builtinOperatorNames']) {
    assert.strictEqual(typeof keldra[name], 'function', name);
  }
  assert.strictEqual(keldra.Engine.name, 'Engine');
  assert.ok(!('installScripts' in keldra), 'index.js removes the installer of the module\'s scripts');
});

test('prototype methods are writable, enumerable and configurable', () => {
  for (const [cls, methods] of Object.entries(SHAPES)) {
    const proto = keldra[cls].prototype;
    assert.deepStrictEqual(Object.getOwnPropertyNames(proto).sort(), ['constructor', ...methods].sort(), cls);
    assert.deepStrictEqual(Object.keys(proto).sort(), [...methods].sort(), cls);
    for (const m of methods) {
      const d = Object.getOwnPropertyDescriptor(proto, m);
      assert.strictEqual(typeof d.value, 'function', `${cls}.${m}`);
      assert.ok(d.writable && d.enumerable && d.configurable, `${cls}.${m}`);
    }
  }
});

test('DataHandle has a getter allocatedBytes and a static fromValue', () => {
  const g = Object.getOwnPropertyDescriptor(keldra.DataHandle.prototype, 'allocatedBytes');
  assert.strictEqual(typeof g.get, 'function');
  assert.strictEqual(g.set, undefined);
  const s = Object.getOwnPropertyDescriptor(keldra.DataHandle, 'fromValue');
  assert.strictEqual(typeof s.value, 'function');
  assert.ok(!s.writable && !s.enumerable && !s.configurable);
  assert.ok(!('fromValue' in keldra.DataHandle.prototype));
});

test('Rule and Session cannot be constructed from JavaScript', () => {
  for (const cls of [keldra.Rule, keldra.Session]) {
    assert.throws(() => new cls(), (e) => {
      assert.ok(e instanceof Error);
      assert.strictEqual(e.message, 'Class contains no `constructor`, can not new it!');
      assert.strictEqual(e.code, undefined);
      return true;
    });
  }
});

test('Engine and DataHandle called without new throw and leave the receiver alone', () => {
  const cases = [
    [keldra.Engine, [], keldra.Engine.prototype.operators],
    [keldra.DataHandle, ['1'], Object.getOwnPropertyDescriptor(keldra.DataHandle.prototype, 'allocatedBytes').get],
  ];
  for (const [cls, args, member] of cases) {
    const receiver = {};
    assert.throws(() => cls.call(receiver, ...args), {
      name: 'TypeError', message: `Class constructor ${cls.name} cannot be invoked without 'new'`,
    });
    assert.throws(() => cls(...args), TypeError);
    assert.throws(() => member.call(receiver), { message: new RegExp(`Failed to unwrap .*\`${cls.name}\``) });
    assert.ok(new cls(...args) instanceof cls);
  }
  assert.throws(() => keldra.Engine.prototype.operators.call(keldra), /Failed to unwrap/);
});

test('a method called on a foreign this names its class', () => {
  const cases = [
    [keldra.Engine.prototype.eval, {}, 'Engine'],
    [keldra.Engine.prototype.operators, 5, 'Engine'],
    [keldra.Rule.prototype.facts, null, 'Rule'],
    [keldra.Session.prototype.reset, { reset() {} }, 'Session'],
  ];
  for (const [fn, self, cls] of cases) {
    assert.throws(() => fn.call(self, 1, null), {
      message: `Failed to unwrap exclusive reference of \`${cls}\` type from napi value`,
      code: 'InvalidArg',
    });
  }
});

test('the module loads and works in a Worker', async () => {
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const k = require(${JSON.stringify(require.resolve('keldra'))});
    parentPort.postMessage({
      keys: Object.keys(k).sort(),
      applied: k.apply({ var: 'a' }, { a: 42 }),
      names: k.builtinOperatorNames().length,
    });
  `, { eval: true });
  const msg = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  await worker.terminate();
  assert.deepStrictEqual(msg.keys, Object.keys(keldra).sort());
  assert.strictEqual(msg.applied, 42);
  assert.strictEqual(msg.names, 87);
  // the main thread's classes still work after the Worker has gone
  assert.throws(() => new keldra.Rule(), /can not new it/);
});

// A copy of the module's file loads as a module of its own, with classes and
// state of its own.
function loadCopy(t) {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-copy-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'keldra.node');
  fs.copyFileSync(path.join(path.dirname(require.resolve('keldra')), 'build', 'Release', 'keldra.node'), file);
  return require(file);
}

test('objects of a second copy of the module are accepted by their type tags', (t) => {
  const other = loadCopy(t);
  assert.notStrictEqual(other.Rule, keldra.Rule);

  const rule = new other.Engine().compile({ '>': [{ var: 'n' }, 1] });
  const handle = other.DataHandle.fromValue({ n: 2 });
  const session = new keldra.Engine().session();
  assert.strictEqual(session.evaluateBool(rule, handle), true);
  assert.strictEqual(keldra.Rule.prototype.evaluateData.call(rule, handle), true);
  assert.deepStrictEqual(session.evaluateBatch(rule, [handle, keldra.DataHandle.fromValue({ n: 0 })]),
    [{ status: 'fulfilled', value: 'true' }, { status: 'fulfilled', value: 'false' }]);
  assert.throws(() => session.evaluateBool(handle, handle),
    { code: 'InvalidArg', message: 'Value is not an instance of class `Rule`' });
  assert.throws(() => session.evaluateBatch(rule, [rule]),
    { code: 'InvalidArg', message: 'Value is not an instance of class `keldra_node::data::DataHandle`' });
});

test('engines of two copies of the module are told apart although both count from 1', (t) => {
  // The first engine of each fresh copy: their serial numbers are equal.
  const a = loadCopy(t);
  const b = loadCopy(t);
  const ea = new a.Engine(null, { fa: () => '"fa ran"' });
  const eb = new b.Engine(null, { fb: () => '"fb ran"' });
  const fb = eb.compile({ fb: [] });
  const invalid = { errorType: 'InvalidOperator', message: 'Invalid operator: fb (in operator: fb)' };
  assert.throws(() => ea.session().evaluate(fb, {}), invalid);
  assert.throws(() => ea.session().evaluate(new a.Engine(null, { fb: () => '1' }).compile({ fb: [] }), {}), invalid);
  assert.strictEqual(eb.session().evaluate(fb, {}), 'fb ran');
  assert.strictEqual(new a.Engine(null, { fb: () => '"a\'s fb ran"' }).session().evaluate(fb, {}), "a's fb ran");
});

// Another build of the module: `npm test` builds it beside the module, from
// the same sources and version with other flags, so its identity differs.
const otherBuild = require('node:path').join(__dirname, '..', '..', 'build', 'other-build', 'keldra.node');
function loadOtherBuild(t) {
  if (require('node:fs').existsSync(otherBuild)) return require(otherBuild);
  t.skip(`${otherBuild} is built by \`npm test\` (node tools/build.js --tests)`);
  return null;
}

// Two copies of the module in one process: a copy of this very build may hand
// its objects over; another build is refused, since its records may be laid
// out differently (reading them in place would crash the process).
test('objects cross between copies of the module only within one build', (t) => {
  const foreign = loadOtherBuild(t);
  if (!foreign) return;
  const same = loadCopy(t);

  const rule = new keldra.Engine().compile({ var: 'x' });
  const handle = new keldra.DataHandle('{"x":2}');
  assert.strictEqual(new same.Engine().session().evaluate(rule, { x: 1 }), 1);
  assert.strictEqual(new same.Engine().session().evaluateData(rule, handle), 2);
  const refused = (fn, cls) => assert.throws(fn, { code: 'InvalidArg', message: `Value is not an instance of class \`${cls}\`` });
  refused(() => new foreign.Engine().session().evaluate(rule, { x: 1 }), 'Rule');
  const foreignRule = new foreign.Engine().compile({ var: 'x' });
  refused(() => foreign.Session.prototype.evaluate.call(new keldra.Engine().session(), foreignRule, {}), 'Session');
  refused(() => new keldra.Engine().session().evaluateData(foreignRule, handle), 'Rule');
  refused(() => rule.evaluateData(new foreign.DataHandle('{"x":3}')), 'DataHandle');
});

// Objects made by a copy's own script are known to it by their ids alone:
// another copy reads them once the first has wrapped and tagged them on
// its asking, whichever copy loaded first; another build still refuses
// them by their tags.
test('objects a copy\'s script made cross to the other copies as native-made ones do', (t) => {
  const fs = require('node:fs');
  const scripts = require('../../lib/install.js');
  const before = new keldra.Engine().compile({ '+': [{ var: 'n' }, 1] });
  const same = loadCopy(t);
  same.installScripts(scripts);
  const rule = new same.Engine().compile({ '*': [{ var: 'n' }, 2] });
  const handle = new same.DataHandle('{"n":20}');
  const session = new same.Engine().session();
  const ours = new keldra.Engine().session();
  assert.strictEqual(ours.evaluateInt(rule, handle), 40);
  assert.strictEqual(ours.evaluateInt(before, same.DataHandle.fromValue({ n: 1 })), 2);
  assert.strictEqual(session.evaluateInt(before, new keldra.DataHandle('{"n":2}')), 3);
  assert.deepStrictEqual(keldra.Rule.prototype.facts.call(rule).reads, [['n']]);
  assert.deepStrictEqual(ours.evaluateMany([rule, before], handle).map((r) => r.value), ['40', '21']);
  assert.throws(() => ours.evaluateInt(session, handle),
    { code: 'InvalidArg', message: 'Value is not an instance of class `Rule`' });
  if (!fs.existsSync(otherBuild)) return;
  const foreign = require(otherBuild);
  if (typeof foreign.installScripts === 'function') foreign.installScripts(scripts);
  const foreignRule = new foreign.Engine().compile({ var: 'n' });
  const refused = (fn, cls) => assert.throws(fn, { code: 'InvalidArg', message: `Value is not an instance of class \`${cls}\`` });
  refused(() => ours.evaluateInt(foreignRule, handle), 'Rule');
  refused(() => new foreign.Engine().session().evaluateInt(rule, new foreign.DataHandle('{"n":1}')), 'Rule');
  refused(() => foreignRule.evaluateData(new keldra.DataHandle('{"n":1}')), 'DataHandle');
});

// Two builds in one process, whichever made an object and however: each
// refuses the other's objects as arguments, as `this` and as data (with
// keys of their own too), and neither reads the other's records.
test('two builds refuse each other\'s objects on every road, each way', (t) => {
  const foreign = loadOtherBuild(t);
  if (!foreign) return;
  if (typeof foreign.installScripts === 'function') foreign.installScripts(require('../../lib/install.js'));
  const notAnInstance = (cls) => ({ code: 'InvalidArg', message: `Value is not an instance of class \`${cls}\`` });
  for (const [n, o] of [[keldra, foreign], [foreign, keldra]]) {
    const objects = () => {
      const engine = new o.Engine();
      return { engine, rule: engine.compile({ '+': [{ var: 'a' }, 1] }), session: engine.session(),
        handle: o.DataHandle.fromValue({ a: 1 }), text: new o.DataHandle('{"a":2}') };
    };
    const theirs = objects();
    const ours = new n.Engine();
    const roads = [
      [() => ours.session().evaluate(theirs.rule, { a: 1 }), 'Rule'],
      [() => n.Engine.prototype.compile.call(theirs.engine, { var: 'a' }), 'Engine'],
      [() => n.Rule.prototype.evaluate.call(theirs.rule, { a: 1 }), 'Rule'],
      [() => n.Session.prototype.evaluate.call(theirs.session, ours.compile({ var: 'a' }), {}), 'Session'],
      [() => ours.compile({ var: 'a' }).evaluateData(theirs.handle), 'DataHandle'],
      [() => ours.session().evaluateInt(ours.compile({ var: 'a' }), theirs.text), 'DataHandle'],
      [() => ours.session().evaluateMany([theirs.rule], n.DataHandle.fromValue({})), 'keldra_node::engine::Rule'],
      [() => ours.session().evaluateBatch(ours.compile({ var: 'a' }), [theirs.handle]), 'keldra_node::data::DataHandle'],
    ];
    for (const [road, cls] of roads) assert.throws(road, notAnInstance(cls), `${road}`);
    const dataRoad = dataRoads(n);
    for (const [name, make] of makers(o)) {
      for (const [form, shaped] of Object.entries(forms)) {
        const object = shaped(make());
        for (const [road, f] of Object.entries(dataRoad)) assert.throws(() => f({ x: object }), refusalOf(name), `${road}: ${name} ${form}`);
      }
    }
    // Their objects still work where they belong.
    const fresh = objects();
    assert.strictEqual(fresh.session.evaluate(fresh.rule, { a: 1 }), 2);
    assert.strictEqual(fresh.rule.evaluateData(fresh.text), 3);
  }
});

// Objects of another copy of this build, made by its script or natively,
// and whatever their own keys or prototype, are refused as data too.
test('a copy of the module refuses the other copies\' objects as data, whatever their keys', (t) => {
  const scripts = require('../../lib/install.js');
  const scripted = loadCopy(t);
  scripted.installScripts(scripts);
  const native = loadCopy(t);  // without its scripts: every object made natively
  for (const [a, b] of [[keldra, scripted], [scripted, keldra], [native, scripted], [scripted, native], [keldra, native]]) {
    const roads = dataRoads(a);
    for (const [name, make] of makers(b)) {
      for (const [form, shaped] of Object.entries(forms)) {
        const object = shaped(make());
        for (const [road, f] of Object.entries(roads)) assert.throws(() => f([object]), refusalOf(name), `${road}: ${name} ${form}`);
      }
    }
    const rule = new b.Engine().compile({ var: 'x' });
    rule.x = 1;
    assert.strictEqual(new a.Engine().session().evaluate(rule, { x: 2 }), 2);
  }
});

// User code may replace, delete or fill the peers property between two
// loads, or put entries in front of what it holds: a copy still finds every
// copy loaded before it, so their objects keep working as arguments and are
// refused as data, never read as plain objects.
test('copies find every copy loaded before them, whatever user code does to the peers property', (t) => {
  const scripts = require('../../lib/install.js');
  const key = Symbol.for('keldra.peers');
  const tampers = {
    replaced: () => { globalThis[key] = []; },
    redefined: () => { Object.defineProperty(globalThis, key, { value: [], writable: true, configurable: true }); },
    deleted: () => { delete globalThis[key]; },
    filled: () => { Array.prototype.fill.call(globalThis[key], null); },
    '64 entries in front': () => {
      Array.prototype.unshift.apply(globalThis[key], Array.from({ length: 64 }, () => function adopt() {}));
    },
  };
  const first = globalThis[key];
  const attempt = (tamper) => {
    try {
      tamper();
    } catch {}  // strict mode: a property that cannot be changed throws
  };
  for (const [name, tamper] of Object.entries(tampers)) {
    attempt(tamper);
    const a = loadCopy(t);
    a.installScripts(scripts);
    attempt(tamper);
    const b = loadCopy(t);
    b.installScripts(scripts);
    attempt(tamper);
    const copies = [keldra, a, b];
    for (const x of copies) {
      for (const y of copies) {
        if (x === y) continue;
        const rule = new x.Engine().compile({ var: 'v' });
        const handle = new x.DataHandle('{"v":3}');
        assert.strictEqual(new y.Engine().session().evaluate(rule, { v: 1 }), 1, name);
        assert.strictEqual(new y.Engine().session().evaluateData(rule, handle), 3, name);
        assert.throws(() => new y.Engine().eval({ var: 'v' }, { v: rule }), refusalOf('Rule'), name);
        rule.tag = 'x';
        assert.throws(() => new y.Engine().compile({ var: 'v' }).evaluate({ v: rule }), refusalOf('Rule'), name);
      }
    }
  }
  assert.strictEqual(globalThis[key], first);
});

// A function put where a copy looks, under any symbol, is never called nor
// taken for a copy's: only the copies' own functions carry their tag.
test('no function that only looks like a copy\'s is ever called or taken for one', (t) => {
  const calls = [];
  const forged = function adopt(...args) { calls.push(args); return [new WeakMap(), () => 13, () => {}]; };
  const keys = [Symbol('keldra.peers'), Symbol.for('keldra.peers.forged')];
  for (const k of keys) globalThis[k] = forged;
  t.after(() => { for (const k of keys) delete globalThis[k]; });
  try {
    Array.prototype.push.call(globalThis[Symbol.for('keldra.peers')], forged);
  } catch {}
  const copy = loadCopy(t);
  copy.installScripts(require('../../lib/install.js'));
  const rule = new copy.Engine().compile({ var: 'v' });
  assert.strictEqual(new keldra.Engine().session().evaluate(rule, { v: 1 }), 1);
  assert.throws(() => keldra.apply({ var: 'v' }, { v: Object.assign(rule, { k: 1 }) }), refusalOf('Rule'));
  assert.deepStrictEqual(calls, []);
});

// Before the first copy loads, user code may hold the registered symbol's
// property or replace Symbol.for: the first copy then takes a symbol of its
// own, where the later ones find it all the same.
test('with the peers property taken or Symbol.for replaced before the first load, copies still find each other', (t) => {
  const fs = require('node:fs');
  const os = require('node:os');
  const path = require('node:path');
  const { spawnSync } = require('node:child_process');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-first-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const copy = path.join(dir, 'keldra.node');
  fs.copyFileSync(path.join(path.dirname(require.resolve('keldra')), 'build', 'Release', 'keldra.node'), copy);
  const before = {
    'the property taken': "Object.defineProperty(globalThis, Symbol.for('keldra.peers'), { value: 'taken' });",
    'Symbol.for replaced': "Symbol.for = (name) => Symbol(name);",
  };
  for (const [name, code] of Object.entries(before)) {
    const script = `${code}
      const k = require(${JSON.stringify(require.resolve('keldra'))});
      const c = require(${JSON.stringify(copy)});
      c.installScripts(require(${JSON.stringify(require.resolve('../../lib/install.js'))}));
      const out = [];
      for (const [x, y] of [[k, c], [c, k]]) {
        const rule = new x.Engine().compile({ var: 'v' });
        out.push(new y.Engine().session().evaluate(rule, { v: 1 }));
        rule.v = 2;
        try { y.apply({ var: 'v' }, { v: rule }); out.push('read'); } catch (e) { out.push(e.message); }
      }
      process.stdout.write(JSON.stringify(out));`;
    const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
    assert.strictEqual(r.status, 0, `${name}: ${r.stderr}`);
    const refused = refusalOf('Rule').message;
    assert.deepStrictEqual(JSON.parse(r.stdout), [1, refused, 1, refused], name);
  }
});

test('DataHandle is one class however its handles are made, and can be extended', () => {
  const { DataHandle } = keldra;
  const made = [new DataHandle('{"a":1}'), DataHandle.fromValue({ a: 1 })];
  for (const h of made) {
    assert.strictEqual(Object.getPrototypeOf(h), DataHandle.prototype);
    assert.strictEqual(h.constructor, DataHandle);
    assert.ok(h instanceof DataHandle);
  }
  assert.strictEqual(DataHandle.length, 0);
  assert.strictEqual(DataHandle.name, 'DataHandle');
  assert.strictEqual(Object.getOwnPropertyDescriptor(DataHandle, 'prototype').writable, false);
  class Named extends DataHandle {
    constructor(text) {
      super(text);
      this.label = 'named';
    }
  }
  const named = new Named('{"a":2}');
  assert.ok(named instanceof DataHandle && named instanceof Named);
  assert.strictEqual(new keldra.Engine().compile({ var: 'a' }).evaluateData(named), 2);
  assert.strictEqual(named.allocatedBytes, made[0].allocatedBytes);
});

// Objects made by the module's script are known by an id in a private field
// until a native method first meets them; what merely looks like one (made
// on a class's prototype, inheriting from a real object, a Proxy of one, a
// copy by structured clone, an object of another realm or thread) holds no
// such field and is refused on every road as before, however the real one
// was made and whether or not it is still alive.
test('what looks like an object of the module is refused on every road', async () => {
  const vm = require('node:vm');
  const { collectedAfter } = require('./collect.js');
  const engine = new keldra.Engine();
  const session = engine.session();
  const rule = engine.compile({ var: 'a' });
  const handle = new keldra.DataHandle('{"a":1}');
  const fromWorker = await new Promise((resolve, reject) => {
    const worker = new Worker(`
      const { parentPort } = require('node:worker_threads');
      const k = require(${JSON.stringify(require.resolve('keldra'))});
      const engine = new k.Engine();
      parentPort.postMessage({ rule: engine.compile({ var: 'a' }), handle: new k.DataHandle('{"a":3}'),
        session: engine.session(), engine });
    `, { eval: true });
    worker.once('message', (m) => worker.terminate().then(() => resolve(m)));
    worker.once('error', reject);
  });
  // Copies of objects whose originals are gone, the ids of which new objects may carry now.
  const orphans = {};
  assert.ok(await collectedAfter((track) => {
    const r = new keldra.Engine().compile({ var: 'a' });
    const h = keldra.DataHandle.fromValue({ a: 4 });
    assert.strictEqual(r.evaluateData(h), 4);
    Object.assign(orphans, { rule: structuredClone(r), handle: structuredClone(h) });
    track(r);
  }));
  const fresh = [engine.compile({ var: 'a' }), new keldra.DataHandle('{"a":5}')];
  const lookalikes = (real, proto, orphan, posted) => ({
    'made on the prototype': Object.create(proto),
    'inheriting from a real one': Object.create(real),
    'a Proxy of a real one': new Proxy(real, {}),
    'a structured clone': structuredClone(real),
    'a clone whose original was collected': orphan,
    'of another realm': vm.runInNewContext('Object.create(p)', { p: proto }),
    'posted by a Worker': posted,
    'a plain object': { id: 0, '#id': 0 },
  });
  const unwrap = (cls) => ({ code: 'InvalidArg', message: `Failed to unwrap exclusive reference of \`${cls}\` type from napi value` });
  const recover = (cls) => ({ code: 'InvalidArg', message: `Failed to recover \`${cls}\` type from napi value` });
  const element = (path) => ({ code: 'InvalidArg', message: `Unwrap value [${path}] from class failed` });
  const roads = {
    Rule: [
      [(v) => keldra.Rule.prototype.evaluate.call(v, { a: 1 }), unwrap('Rule')],
      [(v) => keldra.Rule.prototype.facts.call(v), unwrap('Rule')],
      [(v) => session.evaluate(v, { a: 1 }), recover('Rule')],
      [(v) => session.evaluateData(v, handle), recover('Rule')],
      [(v) => session.evaluateMany([v], handle), element('keldra_node::engine::Rule')],
    ],
    DataHandle: [
      [(v) => rule.evaluateData(v), recover('DataHandle')],
      [(v) => session.evaluateData(rule, v), recover('DataHandle')],
      [(v) => session.evaluateBatch(rule, [handle, v]), element('keldra_node::data::DataHandle')],
      [(v) => Object.getOwnPropertyDescriptor(keldra.DataHandle.prototype, 'allocatedBytes').get.call(v),
        unwrap('DataHandle')],
    ],
    Session: [[(v) => keldra.Session.prototype.evaluate.call(v, rule, {}), unwrap('Session')]],
    Engine: [[(v) => keldra.Engine.prototype.compile.call(v, { var: 'a' }), unwrap('Engine')]],
  };
  const reals = {
    Rule: [rule, keldra.Rule.prototype, orphans.rule, fromWorker.rule],
    DataHandle: [handle, keldra.DataHandle.prototype, orphans.handle, fromWorker.handle],
    Session: [session, keldra.Session.prototype, structuredClone(session), fromWorker.session],
    Engine: [engine, keldra.Engine.prototype, structuredClone(engine), fromWorker.engine],
  };
  for (const [cls, [real, proto, orphan, posted]] of Object.entries(reals)) {
    for (const [name, value] of Object.entries(lookalikes(real, proto, orphan, posted))) {
      for (const [road, error] of roads[cls]) assert.throws(() => road(value), error, `${cls}: ${name}, ${road}`);
      // Given as data, such an object is an object without keys of its own.
      assert.strictEqual(rule.evaluate(value), null, `${cls}: ${name} as data`);
    }
  }
  // The real ones, and those made since with the ids of the collected, still work.
  assert.strictEqual(session.evaluateData(fresh[0], fresh[1]), 5);
  assert.strictEqual(session.evaluateMany([rule, fresh[0]], handle).map((r) => r.value).join(), '1,1');
  assert.deepStrictEqual(fresh[0].facts().reads, [['a']]);
  assert.strictEqual(new keldra.Engine().session().evaluate(rule, { a: 6 }), 6);
});

// A handle or rule made by the script, wrapped or not when it is collected,
// is freed once: memory made and dropped round after round stays level.
test('objects made by the script are freed once, whether or not a native method or a copy met them', async (t) => {
  const { collectedAfter, ceilingRise } = require('./collect.js');
  const same = loadCopy(t);
  const text = JSON.stringify({ rows: Array.from({ length: 8000 }, (_, i) => ({ id: i, name: `row ${i}`, on: i % 2 === 0 })) });
  const engine = new keldra.Engine();
  const rss = [];
  let bytes = 0;
  for (let round = 0; round < 12; round++) {
    const collected = await collectedAfter((track) => {
      const made = [];
      for (let i = 0; i < 24; i++) {
        const handle = new keldra.DataHandle(text);
        const rule = engine.compile({ var: 'rows.1.id' });
        if (i % 2 === 0) {
          // Met by the copy and by a native method: wrapped and tagged now.
          assert.strictEqual(new same.Engine().session().evaluateData(rule, handle), 1);
          assert.deepStrictEqual(rule.facts().reads, [['rows', '1', 'id']]);
        } else {
          assert.strictEqual(rule.evaluateData(handle), 1);
        }
        bytes = handle.allocatedBytes * 24;
        made.push(handle, rule);
      }
      track(made);
    });
    assert.ok(collected, `round ${round}`);
    rss.push(process.memoryUsage().rss);
  }
  // The last three rounds stay under the ceiling of the first three, give or
  // take two rounds' worth: an allocator may keep a round's worth more at
  // once (glibc's kept 29 MB more from one round to the next in a plain run,
  // and no more after). Half the handles never freed would raise the ceiling
  // half a round's worth a round, four and a half from the third round to
  // the twelfth.
  const rise = ceilingRise(rss, 3);
  assert.ok(rise <= 2 * bytes, `the ceiling of resident memory rose by ${rise} bytes (a round holds ${bytes}): ${rss}`);
});
