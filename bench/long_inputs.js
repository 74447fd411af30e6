#!/usr/bin/env node
'use strict';
// Work and memory against the charge, for every builtin operator: each of
// its argument positions meets each long input below (texts that begin with
// digits, look like date-times or durations, plain, non-ASCII and dotted
// texts; an object with one long key and that key as a path; a wide object
// whose keys share a long prefix; a tensor in its JSON form; a value that
// holds one part many times, made by a `reduce` that pairs its accumulator
// with itself), on two roads: the text road (a handle read from JSON text,
// `Session.evaluateDataStr`) and the value road (`DataHandle.fromValue`,
// `Session.evaluateData`). Rules that take a rule as an argument (map,
// filter, reduce, sort's key, ...) take the long input in their data
// positions and as what their per-item rule gives.
//
// Each row evaluates its operator once per item of a `map` (inside a `try`,
// so that an item that fails costs what a caught failure costs, and under a
// `length`, so that no result is written):
//
//   {length: {map: [[{var: ''}, ...], {try: [{OP: ARGS}, null]}]}}
//
// with the items the root data itself (so that the lookups of `val`, `var`,
// `missing`, `missing_some` and `exists` run over it) and the long input
// read as {val: [[1], 'in']} (one scope deeper in a per-item argument).
//
// Instructions: node runs under callgrind, each counted call dumped alone
// (`--toggle-collect` and `--dump-after` on the session's method over a
// handle), over 1 and 3 items; the difference over the difference of the
// operations `evaluateMetered` charges is the work of an operation charged
// in the steady state, without the call's fixed cost. The baseline is that
// of bench/comparison_charges.js: a `map` that reads one small value per
// item, over 1,000 items, through `Session.evaluateData`.
//
// Memory: without callgrind, over larger inputs, the growth of the
// process's peak resident memory (VmHWM, reset through
// /proc/self/clear_refs) over one evaluation of 2 items, past 8 MB (the
// process's own noise: a chunk, a collection that falls in the call), against the bytes
// the evaluation paid for (64 a charged operation, the rate at which texts
// are charged).
//
// Beside the operators: custom operators (arguments, a long answer, a long
// thrown message), traces and results whose size passes their limits, and
// the texts the host gives (options, operator names, modes, custom
// operators' messages), whose rows give the length of the message instead.
//
// Figures for the record, not a test: tests/js/long_inputs.test.js asserts
// the same bounds on a small sample of every kind of row.
//
//   node bench/long_inputs.js [--only word,word] [--jobs 3] [--module dir] [--kb 256] [--mem-mb 16]
//                             [--parts instructions,memory,host] [--flat] [--bound 200] [--first 50]
//                             [--save file] [--load file]
//
// `--only` keeps the rows whose name contains one of the words (a name is
// "op position <- input (road)"); `--module` loads the package from another
// directory (a copy of its index.js, lib/, package.json and
// build/Release/keldra.node), as bench/comparison_charges.js does; `--kb`
// is the texts' size under callgrind, `--mem-mb` for the memory column;
// `--flat` prints every row and road on a line of its own as well; `--save`
// keeps the figures of a run in a file, which `--load` prints again.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const KB = 1 << 10;
const MB = 1 << 20;

// ---- the long inputs ----

// Sizes under callgrind (`text` from --kb) and for the memory column (from
// --mem-mb): texts, the long key, the prefix the wide object's keys share and
// their number, the tensor's bytes, the steps of the shared value (2^steps
// leaves).
function sizes(textBytes) {
  return {
    text: textBytes,
    key: Math.min(textBytes, MB),
    prefix: textBytes > MB ? 256 * KB : 64 * KB,
    wideKeys: 100,
    tensor: textBytes,
    steps: 20,
  };
}

const INPUTS = ['digits', 'date', 'duration', 'plain', 'non-ASCII', 'dotted', 'key', 'key path', 'wide', 'tensor',
  'shared'];

// The long key, which `key` holds and `key path` names; the wide object's
// keys share their first `prefix` - 1 bytes with `plain`.
const longKey = (s) => 'q'.repeat(s.key);
function wideObject(s) {
  const prefix = 'k'.repeat(s.prefix - 1);
  const o = {};
  for (let i = 0; i < s.wideKeys; i++) o[prefix + String.fromCharCode(48 + (i % 70)) + i] = i;
  return o;
}

function tensorForm(bytes) {
  // {tensor: {dtype, shape, data}}: base64 of `bytes` zero bytes, u8, 1-D.
  return { tensor: { dtype: 'u8', shape: [bytes], data: Buffer.alloc(bytes).toString('base64') } };
}

function inputValue(kind, s) {
  const n = s.text;
  switch (kind) {
    case 'digits': return '0'.repeat(n - 1) + '1';
    case 'date': return '2024-01-01T00:00:00.' + '0'.repeat(n - 21) + 'Z';
    case 'duration': return '0'.repeat(n - 2) + '1d';
    case 'plain': return 'k'.repeat(n);
    case 'non-ASCII': return 'Éß'.repeat(n >> 2);
    case 'dotted': return 'k.'.repeat(n >> 1);
    case 'key': return { [longKey(s)]: 1 };
    case 'key path': return longKey(s);
    case 'wide': return wideObject(s);
    case 'tensor': return tensorForm(s.tensor);
    case 'shared': return undefined;  // made by the rule
    default: throw new Error(`unknown input ${kind}`);
  }
}

// The long input as an argument at `level` scopes above the operator's
// (1 where the operator evaluates it, 2 in a per-item argument).
const ACC = { var: 'accumulator' };
function refAt(kind, level) {
  if (kind === 'shared') return { reduce: [{ val: [[level], 'steps'] }, [ACC, ACC], 0] };
  return { val: [[level], 'in'] };
}

// The data of an input: the input, the steps of the shared value, and for
// the operators that look paths up, the wide object's keys and the long key.
function dataOf(kind, s, lookup) {
  const data = { in: inputValue(kind, s), steps: Array.from({ length: s.steps }, (_, i) => i) };
  if (kind === 'shared') delete data.in;
  if (lookup) Object.assign(data, wideObject(s), { [longKey(s)]: 1 });
  return data;
}

// ---- the operators' argument positions ----

// For each builtin operator, its positions: [label, args(a, b)] with `a` the
// long input where the operator evaluates it and `b` the same one scope
// deeper (a per-item argument); the other arguments are ordinary ones.
const T = { zeros: [[2, 2], 'f64'] };
const DT = { datetime: '2024-01-01T00:00:00Z' };
const D1 = '2024-01-01T00:00:00Z';
const D2 = '2024-01-02T00:00:00Z';
const twoSides = [['left', (a) => [a, 1]], ['right', (a) => [1, a]]];
const arithmetic = [...twoSides, ['sole', (a) => [a]]];
const sole = [['arg', (a) => [a]]];
const perItem = [['array', (a) => [a, true]], ['item rule', (a, b) => [[1, 2], b]]];
const LOOKUP = new Set(['val', 'var', 'missing', 'missing_some', 'exists']);
const positions = {
  val: [['path', (a) => a]],
  var: [['path', (a) => [a]], ['default', (a) => ['absent', a]]],
  '==': twoSides, '===': twoSides, '!=': twoSides, '!==': twoSides,
  '>': twoSides, '>=': twoSides, '<': twoSides, '<=': twoSides,
  '!': sole, '!!': sole,
  and: [['first', (a) => [a, 1]], ['second', (a) => [1, a]]],
  or: [['first', (a) => [a, 1]], ['second', (a) => [0, a]]],
  if: [['condition', (a) => [a, 1, 2]], ['then', (a) => [true, a, 2]], ['else', (a) => [false, 1, a]]],
  '+': arithmetic, '-': arithmetic, '*': arithmetic, '/': arithmetic, '%': arithmetic,
  max: arithmetic, min: arithmetic,
  cat: [['first', (a) => [a, 'b']], ['second', (a) => ['b', a]]],
  substr: [['text', (a) => [a, 1, 2]], ['start', (a) => ['abcdef', a, 2]], ['length', (a) => ['abcdef', 1, a]]],
  in: [['needle in a text', (a) => [a, 'abc']], ['text', (a) => ['k', a]], ['needle in an array', (a) => [a, ['b', 'c']]]],
  merge: [['first', (a) => [a, [1]]], ['second', (a) => [[1], a]]],
  filter: perItem, all: perItem, some: perItem, none: perItem,
  map: [['array', (a) => [a, 1]], ['item rule', (a, b) => [[1, 2], b]]],
  reduce: [['array', (a) => [a, { '+': [ACC, 1] }, 0]], ['item rule', (a, b) => [[1, 2], b, 0]],
    ['initial', (a) => [[1, 2], ACC, a]]],
  missing: [['path', (a) => [a]]],
  missing_some: [['minimum', (a) => [a, ['absent']]], ['paths', (a) => [1, a]], ['a path', (a) => [1, ['absent', a]]]],
  datetime: sole, timestamp: sole,
  parse_date: [['text', (a) => [a, '%Y-%m-%d']], ['format', (a) => ['2024-01-01', a]],
    ['time zone', (a) => ['2024-01-01', '%Y-%m-%d', a]]],
  format_date: [['date-time', (a) => [a, '%Y']], ['format', (a) => [DT, a]], ['time zone', (a) => [DT, '%Y', a]]],
  date_diff: [['first', (a) => [a, D2, 'days']], ['second', (a) => [D1, a, 'days']], ['unit', (a) => [D1, D2, a]]],
  now: [],
  length: sole, upper: sole, lower: sole, trim: sole,
  starts_with: [['text', (a) => [a, 'k']], ['affix', (a) => ['kkk', a]]],
  ends_with: [['text', (a) => [a, 'k']], ['affix', (a) => ['kkk', a]]],
  split: [['text', (a) => [a, ',']], ['separator', (a) => ['a,b', a]]],
  sort: [['array', (a) => [a]], ['direction', (a) => [[3, 1, 2], a]], ['key', (a, b) => [[3, 1, 2], true, b]]],
  slice: [['array', (a) => [a, 1, 3]], ['start', (a) => [[1, 2, 3], a]], ['end', (a) => [[1, 2, 3], 0, a]],
    ['step', (a) => [[1, 2, 3], 0, 3, a]]],
  group_by: [['array', (a) => [a, { var: '' }]], ['key', (a, b) => [[1, 2], b]]],
  distinct: [['array', (a) => [a]], ['key', (a, b) => [[1, 2], b]]],
  keys: sole, values: sole, entries: sole,
  exists: [['path', (a) => [a]], ['second segment', (a) => ['k', a]]],
  '??': [['first', (a) => [a, 1]], ['second', (a) => [null, a]]],
  switch: [['subject', (a) => [a, [['k', 1]], 0]], ['case value', (a) => [1, [[a, 1]], 0]],
    ['case result', (a) => [1, [[1, a]], 0]], ['default', (a) => [2, [[1, 1]], a]]],
  type: sole,
  try: [['body', (a) => [a]], ['fallback', (a, b) => [{ throw: 'x' }, b]], ['thrown', (a) => [{ throw: a }, 0]]],
  throw: [['value', (a) => [a]]],
  abs: [['first', (a) => [a]], ['second', (a) => [1, a]]],
  ceil: [['first', (a) => [a]], ['second', (a) => [1, a]]],
  floor: [['first', (a) => [a]], ['second', (a) => [1, a]]],
  tensor: [['data', (a) => [a, 'u8']], ['sole', (a) => [a]], ['dtype', (a) => [[1, 2], a]]],
  zeros: [['shape', (a) => [a, 'u8']], ['dtype', (a) => [[2], a]]],
  full: [['shape', (a) => [a, 'u8', 1]], ['dtype', (a) => [[2], a, 1]], ['value', (a) => [[2], 'u8', a]]],
  scatter: [['points', (a) => [a, [2, 2], 'f64']], ['shape', (a) => [[[0, 1]], a, 'f64']],
    ['dtype', (a) => [[[0, 1]], [2, 2], a]], ['values', (a) => [[[0, 1]], [2, 2], 'f64', a]]],
  rle_expand: [['runs', (a) => [a, [3], 'u8']], ['shape', (a) => [[1, 3], a, 'u8']], ['dtype', (a) => [[1, 3], [3], a]]],
  one_hot: [['indices', (a) => [a, 3, 'u8']], ['depth', (a) => [[0, 1], a, 'u8']], ['dtype', (a) => [[0, 1], 3, a]]],
  stack: [['tensors', (a) => [a, 0]], ['a tensor', (a) => [[a, a], 0]], ['axis', (a) => [[T, T], a]]],
  concat: [['tensors', (a) => [a, 0]], ['a tensor', (a) => [[a, a], 0]], ['axis', (a) => [[T, T], a]]],
  unstack: [['tensor', (a) => [a, 0]], ['axis', (a) => [T, a]]],
  reshape: [['tensor', (a) => [a, [4]]], ['tensor to its own shape', (a) => [a, { shape: a }]], ['shape', (a) => [T, a]]],
  transpose: [['tensor', (a) => [a]], ['axes', (a) => [T, a]]],
  pad: [['tensor', (a) => [a, [1], [1], 0]], ['before', (a) => [T, a, [1, 1], 0]], ['after', (a) => [T, [1, 1], a, 0]],
    ['value', (a) => [T, [1, 1], [1, 1], a]]],
  crop: [['tensor', (a) => [a, [0], [1]]], ['start', (a) => [T, a, [1, 1]]], ['end', (a) => [T, [0, 0], a]]],
  cast: [['tensor', (a) => [a, 'f32']], ['dtype', (a) => [T, a]]],
  normalize: [['tensor', (a) => [a, 0, 1]], ['mean', (a) => [T, a, 1]], ['scale', (a) => [T, 0, a]]],
  argmax: [['tensor', (a) => [a, 0]], ['axis', (a) => [T, a]]],
  gather: [['tensor', (a) => [a, [0], 0]], ['indices', (a) => [T, a, 0]], ['axis', (a) => [T, [0], a]]],
  to_list: [['tensor', (a) => [a]]], shape: [['tensor', (a) => [a]]], dtype: [['tensor', (a) => [a]]],
  fractional: [['key', (a) => [a, ['x', 50], ['y', 50]]], ['variant', (a) => ['k', [a, 50], ['y', 50]]],
    ['weight', (a) => ['k', ['x', a], ['y', 50]]]],
  sem_ver: [['version', (a) => [a, '=', '1.2.3']], ['operator', (a) => ['1.2.3', a, '1.2.3']],
    ['other', (a) => ['1.2.3', '=', a]]],
  // custom operators: one that answers its arguments' text
  echo: sole,
};
// Names that are another name of an operator above: one position each.
const ALIASES = { '?:': 'if', match: 'switch' };
const CUSTOM = new Set(['echo']);

// Custom operators of every row's engine: `echo` answers its arguments; the
// others answer or throw a long text of their own (rows of their own).
function customOperators(s) {
  const answer = JSON.stringify('a'.repeat(s.text));
  const message = 'E'.repeat(s.message);
  return {
    echo: (args) => args,
    long_answer: () => answer,
    long_throw: () => { throw new Error(message); },
  };
}

// ---- the rows ----

const rowRule = (op, args, items) => ({
  length: { map: [Array.from({ length: items }, () => ({ var: '' })), { try: [{ [op]: args }, null] }] },
});

// Every row: {name, op, position, input, road, lookup, rule(items, s)}.
function operatorRows(names) {
  const rows = [];
  for (const name of names) {
    const primary = ALIASES[name] || name;
    let list = positions[primary];
    if (list === undefined) throw new Error(`no argument positions for operator ${name}`);
    if (ALIASES[name]) list = list.slice(0, 1);
    for (const [position, args] of list) {
      for (const input of INPUTS) {
        for (const road of ['text', 'value']) {
          rows.push({
            name: `${name} ${position} <- ${input} (${road})`, op: name, position, input, road,
            lookup: LOOKUP.has(primary),
            rule: (items) => rowRule(name, args(refAt(input, 1), refAt(input, 2)), items),
          });
        }
      }
    }
  }
  return rows;
}

// Rows of their own: a custom operator's long answer and long thrown
// message, a trace and results whose size passes their limits.
function specialRows() {
  const rows = [];
  const add = (name, input, extra) => {
    for (const road of extra.roads || ['text', 'value']) rows.push({ name: `${name} (${road})`, op: name, position: '', input, road, ...extra });
  };
  add('custom operator answering a long text', 'own', { rule: (items) => rowRule('long_answer', [], items) });
  add('custom operator throwing a long message', 'own', { rule: (items) => rowRule('long_throw', [], items) });
  // A trace of a value that stands for 2^26 leaves, and of a long text read
  // 4,096 times: both past the trace's limit, at every size of the text
  // (its steps hold the text a few times a read). A trace within its limit
  // is output, as a result is, and bounded by that limit alone.
  add('trace of a value shared 2^26 times', 'own', {
    roads: ['trace'], trace: true, budget: 10000,
    rule: () => ({ reduce: [Array.from({ length: 26 }, (_, i) => i), [ACC, ACC], 0] }),
  });
  add('trace of a long text read 4,096 times', 'plain', {
    roads: ['trace'], trace: true, rule: () => ({ map: [Array(4096).fill(0), { val: [[1], 'in'] }] }),
  });
  // Results refused by their measure: objects a template makes, whose two
  // keys share the long key's bytes, 4,096 of them.
  add('result of 4,096 objects with two long keys', 'own', {
    templating: true, resultRow: true,
    rule: (items, s) => ({ map: [Array(4096 * items).fill(0), { [longKey(s) + 'a']: { var: '' }, [longKey(s) + 'b']: 1 }] }),
  });
  return rows;
}

// ---- rows for texts the host gives: the length of the message ----

const MESSAGE_BOUND = 5 * KB;
function hostRows() {
  // [name, bound kind, run(L, keldra) -> {message} | {length}] with L a long text.
  const thrown = (fn) => { try { fn(); } catch (err) { return { message: String(err.message) }; } return { message: '' }; };
  const engineWith = (options, custom) => (L, k) => thrown(() => new k.Engine(options(L), custom && custom(L)));
  return [
    ['families', engineWith((L) => ({ families: [L] }))],
    ['config key (object)', engineWith((L) => ({ config: { [L]: 1 } }))],
    ['config key (JSON text)', engineWith((L) => ({ config: JSON.stringify({ [L]: 1 }) }))],
    ['config text that does not parse', engineWith((L) => ({ config: '{"' + L }))],
    ['preset', engineWith((L) => ({ config: { preset: L } }))],
    ['missing_var', engineWith((L) => ({ config: { missing_var: L } }))],
    ['truthy_evaluator', engineWith((L) => ({ config: { truthy_evaluator: L } }))],
    ['arithmetic_nan_handling', engineWith((L) => ({ config: { arithmetic_nan_handling: L } }))],
    ['division_by_zero', engineWith((L) => ({ config: { division_by_zero: L } }))],
    ['numeric_coercion key', engineWith((L) => ({ config: { numeric_coercion: { [L]: true } } }))],
    ['templateKeyEscape', engineWith((L) => ({ templateKeyEscape: L }))],
    ['custom operator that is no function', engineWith(() => ({}), (L) => ({ [L]: 1 }))],
    ['check mode', (L, k) => thrown(() => new k.Engine().check(1, L))],
    ['trace mode', (L, k) => thrown(() => new k.Engine().evaluateWithTrace('1', '{}', L))],
    ['unknown operator, evaluated', (L, k) => thrown(() => new k.Engine().eval({ [L]: [] }, {}))],
    ['unknown operator, compileChecked', (L, k) => thrown(() => new k.Engine().compileChecked({ [L]: [] }))],
    ['unknown operator, check diagnostics', (L, k) => {
      const d = new k.Engine().check({ [L]: [] });
      return { message: d.map((x) => x.message).join('\n'), count: d.length };
    }],
    ['unknown operator, trace document', (L, k) => {
      const doc = new k.Engine().evaluateWithTrace(JSON.stringify({ [L]: [] }), '{}');
      return { length: doc.length, bound: L.length + 64 * KB };
    }],
    ['custom operator thrown message', (L, k) => {
      const e = new k.Engine({}, { f: () => { throw new Error(L); } });
      return thrown(() => e.eval({ f: [] }, {}));
    }],
    ['custom operator thrown text, not an Error', (L, k) => {
      const e = new k.Engine({}, { f: () => { throw L; } });  // eslint-disable-line no-throw-literal
      return thrown(() => e.eval({ f: [] }, {}));
    }],
    ['custom operator answer that is no JSON', (L, k) => {
      const e = new k.Engine({}, { f: () => L });
      return thrown(() => e.eval({ f: [] }, {}));
    }],
    ['custom operator failure nested 100 deep', (L, k) => {
      let depth = 0;
      const e = new k.Engine({}, {
        rec: () => {
          depth += 1;
          try {
            if (depth >= 100) throw new Error('INNER' + L);
            return e.evalStr({ rec: [] }, {});
          } finally {
            depth -= 1;
          }
        },
      });
      const r = thrown(() => e.eval({ rec: [] }, {}));
      return { ...r, marker: /nested \d+ deep/.test(r.message) && r.message.includes('INNER') };
    }],
    ['missing_var "error" on a long path', (L, k) => thrown(() => new k.Engine({ config: { missing_var: 'error' } }).eval({ var: L }, {}))],
    ['date unit', (L, k) => thrown(() => new k.Engine().eval({ date_diff: [D1, D2, L] }, {}))],
    ['time zone', (L, k) => thrown(() => new k.Engine().eval({ format_date: [DT, '%Y', L] }, {}))],
    ['dtype', (L, k) => thrown(() => new k.Engine().eval({ zeros: [[1], L] }, {}))],
  ];
}

// ---- children ----

const RUNNING = new Set();  // the process groups of the children running

function vm() {
  const s = fs.readFileSync('/proc/self/status', 'utf8');
  return { hwm: Number(/VmHWM:\s+(\d+)/.exec(s)[1]) * KB, rss: Number(/VmRSS:\s+(\d+)/.exec(s)[1]) * KB };
}

// Two turns of the event loop, in which Node runs the finalisers of what was
// collected (the arenas of sessions, rules and handles let go).
const turns = async () => {
  global.gc();
  for (let i = 0; i < 2; i++) await new Promise((resolve) => setImmediate(resolve));
};

async function child() {
  const [, , , moduleDir, mode, prefix, sizeText, rowsFile] = process.argv;
  const keldra = require(moduleDir);
  const s = { ...sizes(Number(sizeText)), message: mode === 'instructions' ? 16 * MB : 16 * MB };
  const wanted = JSON.parse(fs.readFileSync(rowsFile, 'utf8'));
  const all = allRows(keldra);
  const out = (o) => fs.writeSync(1, JSON.stringify(o) + '\n');
  const engines = new Map();
  const engineFor = (row) => {
    const key = `${row.templating ? 't' : ''}${row.budget || ''}`;
    if (!engines.has(key)) {
      const options = { templating: Boolean(row.templating), config: row.budget ? { ops_budget: row.budget } : {} };
      const engine = new keldra.Engine(options, customOperators(s));
      engines.set(key, { engine, session: engine.session() });
    }
    return engines.get(key);
  };
  let dumps = 0;
  const counted = (call) => {
    let outcome = 'ok';
    try {
      const v = call();
      outcome = typeof v === 'string' && v.length > 40 ? `text of ${v.length}` : JSON.stringify(v);
    } catch (err) {
      outcome = `${err.errorType || err.name}: ${String(err.message).slice(0, 80)}`;
    }
    const file = `${prefix}.${dumps + 1}`;
    if (!fs.existsSync(file)) return { instructions: NaN, outcome: `${outcome} (not counted)` };
    dumps += 1;
    const text = fs.readFileSync(file, 'utf8');
    fs.rmSync(file, { force: true });
    return { instructions: Number(/^summary: (\d+)/m.exec(text)[1]), outcome };
  };
  const metered = (rule, data) => {
    try {
      return rule.evaluateMetered(data).ops;
    } catch (err) {
      if (err.spent !== undefined) return Number(err.spent);
      meteredError = `${err.errorType || err.name}: ${String(err.message).slice(0, 60)}`;
      return null;
    }
  };
  let meteredError = null;

  // The datasets, one per input (and for the lookups, with the wide keys).
  let current = null;
  const dataset = (row) => {
    const key = `${row.input}|${row.lookup ? 1 : 0}`;
    if (current && current.key === key) return current;
    current = null;
    const obj = row.input === 'own' ? {} : dataOf(row.input, s, row.lookup);
    const text = JSON.stringify(obj);
    current = { key, obj, text, textHandle: new keldra.DataHandle(text), valueHandle: keldra.DataHandle.fromValue(obj) };
    return current;
  };

  if (mode === 'instructions') {
    // The baseline of bench/comparison_charges.js, on both roads.
    const engine = new keldra.Engine();
    const session = engine.session();
    const rule = engine.compile({ map: [{ var: 'xs' }, { val: [[1], 'x'] }] });
    const obj = { xs: Array(1000).fill(0), x: 1 };
    const ops = rule.evaluateMetered(obj).ops;
    const h = keldra.DataHandle.fromValue(obj);
    const t = new keldra.DataHandle(JSON.stringify(obj));
    rule.evaluateData(h);
    counted(() => session.evaluateData(rule, h));
    const value = counted(() => session.evaluateData(rule, h)).instructions;
    counted(() => session.evaluateDataStr(rule, t));
    const text = counted(() => session.evaluateDataStr(rule, t)).instructions;
    out({ baseline: { ops, value, text } });
  }

  for (const id of wanted) {
    await turns();
    const row = all[id];
    out({ start: id });
    meteredError = null;
    const { engine, session } = engineFor(row);
    const ds = dataset(row);
    const handle = row.road === 'text' ? ds.textHandle : ds.valueHandle;
    const input = row.road === 'value' ? ds.obj : ds.text;
    const evaluate = row.road === 'text' ? (r) => session.evaluateDataStr(r, handle) : (r) => session.evaluateData(r, handle);
    // A trace or a result past its limits fails before it is written: its
    // operations are those of the rule under a `!!`, which writes nothing.
    const opsUnder = (rule) => metered(engine.compile({ '!!': [rule] }), input) - 1;
    if (row.trace) {
      const ruleText = JSON.stringify(row.rule(1, s));
      const ops = opsUnder(row.rule(1, s));
      if (mode === 'instructions') {
        const one = counted(() => engine.evaluateWithTrace(ruleText, ds.text));
        out({ id, i1: 0, i3: one.instructions, o1: 0, o3: ops, outcome: one.outcome });
      } else {
        global.gc();
        fs.writeFileSync('/proc/self/clear_refs', '5');
        const before = vm().rss;
        let outcome;
        try {
          const doc = engine.evaluateWithTrace(ruleText, ds.text);
          outcome = `document of ${doc.length}`;
        } catch (err) {
          outcome = `${err.errorType || err.name}: ${String(err.message).slice(0, 80)}`;
        }
        out({ id, ops, growth: vm().hwm - before, arena: 0, outcome });
      }
      continue;
    }
    if (mode === 'instructions') {
      const r1 = engine.compile(row.rule(1, s));
      const r3 = engine.compile(row.rule(3, s));
      try {
        if (row.road === 'text') r1.evaluateDataStr(handle); else r1.evaluateData(handle);
      } catch (err) {
        // the first run, uncounted: its failure is counted below
      }
      const one = counted(() => evaluate(r1));
      const three = counted(() => evaluate(r3));
      const ops = row.resultRow ? (items) => opsUnder(row.rule(items, s)) : (items) => metered(items === 1 ? r1 : r3, input);
      const [o1, o3] = [ops(1), ops(3)];
      out({ id, i1: one.instructions, i3: three.instructions, o1, o3, outcome: meteredError ? `${three.outcome}; metered: ${meteredError}` : three.outcome });
    } else {
      // A session of its own, whose arena starts empty: a session keeps its
      // newest chunk, whose pages would hide what the row takes.
      const rule = engine.compile(row.rule(MEMORY_ITEMS, s));
      const ops = row.resultRow ? opsUnder(row.rule(MEMORY_ITEMS, s)) : metered(rule, input);
      const fresh = engine.session();
      const evaluateFresh = row.road === 'text' ? (r) => fresh.evaluateDataStr(r, handle) : (r) => fresh.evaluateData(r, handle);
      global.gc();
      fs.writeFileSync('/proc/self/clear_refs', '5');
      const before = vm().rss;
      let outcome;
      try {
        outcome = JSON.stringify(evaluateFresh(rule)).slice(0, 80);
      } catch (err) {
        outcome = `${err.errorType || err.name}: ${String(err.message).slice(0, 80)}`;
      }
      const peak = vm().hwm;
      out({ id, ops, growth: peak - before, arena: fresh.allocatedBytes(), outcome: meteredError ? `${outcome}; metered: ${meteredError}` : outcome });
    }
  }
  process.exit(0);
}

async function hostChild() {
  const [, , , moduleDir, , , sizeText, rowsFile] = process.argv;
  const keldra = require(moduleDir);
  const L = 'x'.repeat(Number(sizeText));
  const rows = hostRows();
  const wanted = JSON.parse(fs.readFileSync(rowsFile, 'utf8'));
  for (const id of wanted) {
    fs.writeSync(1, JSON.stringify({ start: id }) + '\n');
    const [name, run] = rows[id];
    await turns();
    fs.writeFileSync('/proc/self/clear_refs', '5');
    const before = vm().rss;
    let r;
    try {
      r = run(L, keldra);
    } catch (err) {
      r = { message: `(the row failed: ${String(err.message).slice(0, 200)})` };
    }
    const growth = vm().hwm - before;
    const length = r.length !== undefined ? r.length : Buffer.byteLength(r.message || '');
    fs.writeSync(1, JSON.stringify({
      id, name, length, bound: r.bound || MESSAGE_BOUND * (r.count || 1), growth, marker: r.marker,
      head: r.message !== undefined ? r.message.slice(0, 100) : '',
    }) + '\n');
  }
  process.exit(0);
}

function allRows(keldra) {
  const names = [...keldra.builtinOperatorNames(), ...CUSTOM];
  return [...operatorRows(names), ...specialRows()];
}

// ---- the parent: rows in chunks, children in parallel ----

async function runChunks(kind, ids, { chunk, timeoutS, spawnChild }) {
  const results = new Map();
  const queue = [];
  for (let i = 0; i < ids.length; i += chunk) queue.push(ids.slice(i, i + chunk));
  const jobs = Number(option('jobs', '3'));
  let done = 0;
  const total = ids.length;
  async function worker() {
    while (queue.length > 0) {
      const list = queue.shift();
      const left = await new Promise((resolve) => {
        const { child, cleanup } = spawnChild(list);
        let buffer = '';
        let started = null;
        const finished = new Set();
        let timer = null;
        const arm = () => {
          clearTimeout(timer);
          timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch (e) { /* gone */ } }, timeoutS * 1000);
        };
        arm();
        let stderr = '';
        child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-2000); });
        child.stdout.on('data', (d) => {
          buffer += d;
          let nl;
          while ((nl = buffer.indexOf('\n')) >= 0) {
            const line = buffer.slice(0, nl);
            buffer = buffer.slice(nl + 1);
            if (!line.startsWith('{')) continue;
            const o = JSON.parse(line);
            if (o.start !== undefined) { started = o.start; arm(); continue; }
            if (o.baseline) { results.set(`baseline:${results.size}`, o.baseline); continue; }
            results.set(o.id, o);
            finished.add(o.id);
            started = null;
            done += 1;
            if (process.stderr.isTTY) process.stderr.write(`\r${kind}: ${done}/${total} `);
          }
        });
        child.on('close', (code, signal) => {
          clearTimeout(timer);
          cleanup();
          if (started !== null && !finished.has(started)) {
            const last = stderr.trim().split('\n').filter((l) => /rror|abort|memory/i.test(l)).slice(-1)[0] || '';
            results.set(started, { id: started, failed: signal ? `ended by ${signal}${signal === 'SIGKILL' ? ` (${timeoutS} s without an answer, or out of memory)` : ''}` : `ended with ${code}: ${last.slice(0, 100)}` });
            finished.add(started);
            done += 1;
          }
          resolve(list.filter((id) => !finished.has(id)));
        });
      });
      if (left.length > 0) queue.unshift(left);
    }
  }
  await Promise.all(Array.from({ length: jobs }, worker));
  if (process.stderr.isTTY) process.stderr.write('\n');
  return results;
}

function spawner(mode, moduleDir, sizeText, tmp) {
  let spawned = 0;
  return (list) => {
    const n = ++spawned;
    const rowsFile = path.join(tmp, `${mode}.${n}.rows.json`);
    fs.writeFileSync(rowsFile, JSON.stringify(list));
    const prefix = path.join(tmp, `${mode}.${n}.cg`);
    const nodeArgs = ['--no-concurrent-recompilation', '--expose-gc', __filename, '--child', moduleDir, mode, prefix,
      String(sizeText), rowsFile];
    let command;
    let args;
    if (mode === 'instructions') {
      command = 'valgrind';
      args = ['--tool=callgrind', '--toggle-collect=*fast_over_handle*', '--toggle-collect=*engine_evaluate_with_trace*',
        '--dump-after=napi_value__* keldra::addon::*fast_over_handle*',
        '--dump-after=keldra::addon::engine_evaluate_with_trace*',
        `--callgrind-out-file=${prefix}`, process.execPath, ...nodeArgs];
    } else {
      // Under a limit on the address space, so that a row that takes memory
      // without bound ends its child and not the machine.
      command = '/bin/sh';
      args = ['-c', `ulimit -v ${Number(option('cap-mb', '6144')) * 1024}; exec "$@"`, 'sh', process.execPath, ...nodeArgs];
    }
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    RUNNING.add(child.pid);
    return {
      child,
      cleanup: () => {
        RUNNING.delete(child.pid);
        fs.rmSync(rowsFile, { force: true });
        for (const f of fs.readdirSync(tmp)) if (f.startsWith(`${mode}.${n}.cg`)) fs.rmSync(path.join(tmp, f), { force: true });
      },
    };
  };
}

// ---- what each row over the first bound comes from ----
//
// [test on a row, cause]: the first that matches names a row's cause; a row
// over the bound that none matches is printed as of unknown cause, to be
// looked at with callgrind_annotate (--only the row, and a callgrind run of
// its own).
const NUMERIC = new Set(['+', '-', '*', '/', '%', 'abs', 'ceil', 'floor', 'max', 'min', 'type', 'datetime', 'timestamp',
  'date_diff', 'format_date', 'parse_date']);
const TEMPORAL = new Set(['digits', 'date', 'duration']);
const causes = [
  ['fault 1', (r) => NUMERIC.has(r.op) && TEMPORAL.has(r.input) && !/unit|format|time zone/.test(r.position),
    'a text read whole as a number, date-time or duration for one operation: can_coerce_to_number '
    + '(operators/numeric_reading.cpp), looks_temporal and value_to_temporal (operators/control.cpp, '
    + 'operators/datetime/arith.cpp), parse_datetime and parse_duration (value/datetime.cpp); numtext'],
  ['fault 2', (r) => ['shape', 'dtype', 'reshape'].includes(r.op) && r.input === 'tensor',
    'a tensor\'s JSON form decoded into the arena for one or two operations (operators/tensor); tensorform'],
  ['fault 3', (r) => ['missing', 'missing_some'].includes(r.op),
    'a long path read (hashed by key_hash, value/key_index.cpp, and split at dots) for one operation '
    + '(collect_missing, operators/missing.cpp); measure'],
  ['exists', (r) => r.op === 'exists',
    'a long computed path hashed by the lookup (key_hash, value/key_index.cpp) for one operation: eval_exists '
    + '(operators/control.cpp); new, in a file numtext changes'],
  ['fault 4', (r) => r.op.startsWith('custom operator throwing'),
    'the thrown Error\'s joined text flattened whole before it is cut (take_exception_text, '
    + 'addon/js_custom_operator.cpp); hosttext'],
  ['fault 5', (r) => r.trace,
    'the trace document written up to its 256 MiB limit before it is refused (rules/trace.cpp); measure'],
  ['fault 6', (r) => r.resultRow,
    'the measure of the converted result compares the shared keys in full (keys_ascending, append_kept_entries, '
    + 'value/written_size.cpp); measure'],
  ['quoting', (r) => r.op === 'date_diff' && r.position === 'unit',
    'the message quotes the unit\'s first 4,096 bytes (append_quoted_keeping_marks, rules/engine/quote.cpp): '
    + 'a constant a failure'],
];

const MEMORY_SLACK = 8 * MB;
// A result refused as a value may cost this many times its refusal as text.
const VALUE_OVER_TEXT = 10;
const MEMORY_ITEMS = 2;
const fmt = (x) => (x === null || x === undefined || Number.isNaN(x) ? '–'
  : x >= 100 ? Math.round(x).toLocaleString('en-US') : x >= 10 ? x.toFixed(1) : x.toFixed(2));

async function main() {
  const moduleDir = path.resolve(option('module', path.join(__dirname, '..')));
  const keldra = require(moduleDir);
  const only = option('only', '') ? option('only', '').split(',') : null;
  const parts = new Set(option('parts', 'instructions,memory,host').split(','));
  const bound = Number(option('bound', '200'));
  const first = Number(option('first', '50'));
  const cgBytes = Number(option('kb', '256')) * KB;
  const memBytes = Number(option('mem-mb', '16')) * MB;
  const rows = allRows(keldra);
  // Rows of one input run one after the other, over the same data.
  const ids = rows.map((_, i) => i).filter((i) => !only || only.some((w) => rows[i].name.includes(w)));
  const dataKey = (i) => `${rows[i].input}|${rows[i].lookup ? 1 : 0}`;
  const order = [...new Set(ids.map(dataKey))];
  const grouped = order.flatMap((k) => ids.filter((i) => dataKey(i) === k));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'long-inputs-'));
  const started = Date.now();

  const hosts = hostRows();
  const hostIds = hosts.map((_, i) => i).filter((i) => !only || only.some((w) => hosts[i][0].includes(w)));
  let cg = new Map();
  let mem = new Map();
  let host = new Map();
  if (option('load', '')) {
    // The figures of an earlier run (--save), printed again.
    const saved = JSON.parse(fs.readFileSync(option('load', ''), 'utf8'));
    [cg, mem, host] = [new Map(saved.cg), new Map(saved.mem), new Map(saved.host)];
  } else {
    if (parts.has('instructions') && ids.length > 0) {
      cg = await runChunks('instructions', grouped, { chunk: 150, timeoutS: 900, spawnChild: spawner('instructions', moduleDir, cgBytes, tmp) });
    }
    if (parts.has('memory') && ids.length > 0) {
      mem = await runChunks('memory', grouped, { chunk: 150, timeoutS: 120, spawnChild: spawner('memory', moduleDir, memBytes, tmp) });
    }
    if (parts.has('host') && hostIds.length > 0) {
      host = await runChunks('host', hostIds, { chunk: hostIds.length, timeoutS: 120, spawnChild: spawner('host', moduleDir, memBytes, tmp) });
    }
    if (option('save', '')) fs.writeFileSync(option('save', ''), JSON.stringify({ cg: [...cg], mem: [...mem], host: [...host] }));
  }
  fs.rmSync(tmp, { recursive: true, force: true });

  const baselines = [...cg.entries()].filter(([k]) => String(k).startsWith('baseline:')).map(([, v]) => v);
  const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor((s.length - 1) / 2)]; };
  const base = baselines.length ? median(baselines.map((b) => b.value / b.ops)) : NaN;
  const baseText = baselines.length ? median(baselines.map((b) => b.text / b.ops)) : NaN;

  // Each row's figures.
  const figures = new Map();
  for (const id of ids) {
    const row = rows[id];
    const c = cg.get(id);
    const m = mem.get(id);
    const f = { row };
    if (c) {
      if (c.failed) f.cgFailed = c.failed;
      else {
        f.opsPerItem = row.trace ? c.o3 : (c.o3 - c.o1) / 2;
        f.perOp = (c.i3 - c.i1) / (c.o3 - c.o1);
        f.times = f.perOp / base;
        f.outcome = c.outcome;
      }
    }
    if (m) {
      if (m.failed) f.memFailed = m.failed;
      else {
        f.growth = Math.max(0, m.growth);
        f.memOps = m.ops;
        // What the row took past the process's own noise (8 MB: a chunk, a
        // collection that fell in the call), per 64 bytes charged.
        f.memTimes = m.ops === null ? NaN : Math.max(0, f.growth - MEMORY_SLACK) / (64 * Math.max(1, m.ops));
        f.memOutcome = m.outcome;
      }
    }
    f.memOver = f.memFailed ? Infinity : f.memTimes || 0;
    f.worst = Math.max(f.cgFailed ? Infinity : f.times || 0, f.memOver || 0);
    figures.set(id, f);
  }

  const minutes = ((Date.now() - started) / 60000).toFixed(1);
  console.log(`module: ${moduleDir}; texts of ${cgBytes / KB} KB under callgrind, ${memBytes / MB} MB for memory; ${minutes} min`);
  console.log(`baseline (bench/comparison_charges.js): ${fmt(base)} instructions per operation (value road), ` +
    `${fmt(baseText)} (text road)`);
  console.log('');

  const causeOf = (row) => causes.find(([, test]) => test(row));
  // A result refused as a value costs a small multiple of its refusal as text.
  for (const f of figures.values()) {
    if (!f.row.resultRow || f.row.road !== 'value') continue;
    const text = [...figures.values()].find((g) => g.row.resultRow && g.row.op === f.row.op && g.row.road === 'text');
    if (text && text.perOp) f.vsText = f.perOp / text.perOp;
  }
  const isOver = (f) => f.worst > first || f.vsText > VALUE_OVER_TEXT;
  // The rows over the first bound, both roads of a position and input on one line.
  const groups = new Map();
  for (const f of figures.values()) {
    const key = f.row.name.replace(/ \((text|value|trace)\)$/, '');
    if (!groups.has(key)) groups.set(key, {});
    groups.get(key)[f.row.road] = f;
  }
  const worstOf = (g) => Math.max(...Object.values(g).map((f) => (f.vsText > VALUE_OVER_TEXT ? f.vsText : f.worst)));
  const over = [...groups.entries()].filter(([, g]) => Object.values(g).some(isOver))
    .sort((a, b) => worstOf(b[1]) - worstOf(a[1]));
  const cellOf = (f, x, failed) => (!f ? '' : failed ? 'failed' : fmt(x));
  console.log(`## Rows over ${first}× (instructions per operation × baseline, or peak memory per 64 bytes charged), worst first`);
  console.log('');
  console.log('| row | ops per item | × baseline, text | × baseline, value | memory ×, text | memory ×, value | cause |');
  console.log('|---|---|---|---|---|---|---|');
  const seen = new Set();
  for (const [key, g] of over) {
    const any = g.text || g.value || g.trace;
    const c = causeOf(any.row);
    if (c) seen.add(c[0]);
    const t = g.text || g.trace;
    const v = g.value;
    const vs = v && v.vsText > VALUE_OVER_TEXT ? ` (${fmt(v.vsText)}× the text road)` : '';
    console.log(`| ${key}${g.trace ? ' (trace)' : ''} | ${fmt(any.opsPerItem)} | ${cellOf(t, t && t.times, t && t.cgFailed)} | ` +
      `${cellOf(v, v && v.times, v && v.cgFailed)}${vs} | ${cellOf(t, t && t.memTimes, t && t.memFailed)} | ` +
      `${cellOf(v, v && v.memTimes, v && v.memFailed)} | ${c ? c[0] : 'unknown'} |`);
  }
  console.log('');
  const rowsOver = [...figures.values()].filter(isOver);
  console.log(`${rowsOver.length} rows over ${first}×, ${rowsOver.filter((f) => f.worst > bound).length} over ${bound}× ` +
    `(of ${figures.size}).`);
  console.log('');
  for (const [key, , text] of causes) if (seen.has(key)) console.log(`- ${key}: ${text}`);
  console.log('');

  // The full table: an operator position a line, an input a column; each
  // cell the worse of the two roads: instructions × baseline / memory × charged.
  console.log('## Every operator position × input: instructions per operation × baseline / peak memory × 64 bytes charged (worse road)');
  console.log('');
  console.log(`| operator | position | ${INPUTS.join(' | ')} |`);
  console.log(`|---|---|${INPUTS.map(() => '---').join('|')}|`);
  const byLine = new Map();
  for (const f of figures.values()) {
    if (f.row.input === 'own' || f.row.trace || f.row.resultRow) continue;
    const key = `${f.row.op}\u0000${f.row.position}`;
    if (!byLine.has(key)) byLine.set(key, new Map());
    const cells = byLine.get(key);
    const prev = cells.get(f.row.input) || { i: undefined, m: undefined };
    const worse = (a, b) => (a === undefined ? b : b === undefined ? a : Math.max(a, b));
    cells.set(f.row.input, {
      i: worse(prev.i, f.cgFailed ? Infinity : f.times),
      m: worse(prev.m, f.memFailed ? Infinity : f.memTimes),
    });
  }
  const cell = (x) => (x === Infinity ? 'failed' : fmt(x));
  for (const [key, cells] of byLine) {
    const [op, position] = key.split('\u0000');
    console.log(`| ${op} | ${position} | ${INPUTS.map((k) => (cells.has(k) ? `${cell(cells.get(k).i)} / ${cell(cells.get(k).m)}` : '')).join(' | ')} |`);
  }
  console.log('');

  const special = [...figures.values()].filter((f) => f.row.input === 'own' || f.row.trace || f.row.resultRow);
  if (special.length > 0) {
    console.log('## Custom operators, traces and results past their limits');
    console.log('');
    console.log('| row | ops | instructions per op | × baseline | peak growth | × charged | outcome |');
    console.log('|---|---|---|---|---|---|---|');
    for (const f of special) {
      const vs = f.vsText ? ` (${fmt(f.vsText)}× the text road)` : '';
      console.log(`| ${f.row.name} | ${fmt(f.memOps)} | ${f.cgFailed || fmt(f.perOp)} | ${f.cgFailed ? '–' : fmt(f.times)}${vs} | ` +
        `${f.memFailed || (f.growth !== undefined ? `${(f.growth / MB).toFixed(1)} MB` : '–')} | ${fmt(f.memTimes)} | ` +
        `${(f.outcome || f.memOutcome || '').replace(/\|/g, '\\|').slice(0, 60)} |`);
    }
    console.log('');
  }

  if (host.size > 0) {
    console.log(`## Texts the host gives, ${memBytes / MB} MB long: the message's length`);
    console.log('');
    console.log('| row | message bytes | bound | peak growth | within | message begins |');
    console.log('|---|---|---|---|---|---|');
    for (const id of hostIds) {
      const h = host.get(id);
      if (!h || h.failed) { console.log(`| ${hosts[id][0]} | ${h ? h.failed : 'not run'} | | | no | |`); continue; }
      const ok = h.length <= h.bound && h.marker !== false;
      console.log(`| ${h.name} | ${h.length.toLocaleString('en-US')} | ${h.bound.toLocaleString('en-US')} | ` +
        `${(h.growth / MB).toFixed(1)} MB | ${ok ? 'yes' : 'no'}${h.marker === false ? ' (no nesting marker)' : ''} | ` +
        `${JSON.stringify(h.head.slice(0, 60)).replace(/\|/g, '\\|')} |`);
    }
    console.log('');
  }

  if (process.argv.includes('--flat')) {
    console.log('## Every row');
    console.log('');
    console.log('| row | ops per item | instructions per op | × baseline | peak growth | × charged | outcome |');
    console.log('|---|---|---|---|---|---|---|');
    for (const f of figures.values()) {
      console.log(`| ${f.row.name} | ${fmt(f.opsPerItem)} | ${f.cgFailed || fmt(f.perOp)} | ${f.cgFailed ? '–' : fmt(f.times)} | ` +
        `${f.memFailed || (f.growth !== undefined ? `${(f.growth / MB).toFixed(1)} MB` : '–')} | ${fmt(f.memTimes)} | ` +
        `${(f.outcome || f.memOutcome || '').replace(/\|/g, '\\|').slice(0, 60)} |`);
    }
  }
}

if (require.main !== module) {
  // required for its tables (tests/js/long_inputs.test.js)
} else if (process.argv[2] === '--child') {
  (process.argv[4] === 'host' ? hostChild() : child()).catch((err) => {
    console.error(err.stack);
    process.exit(1);
  });
} else {
  // Children run in process groups of their own: end them with the run.
  const end = () => {
    for (const pid of RUNNING) { try { process.kill(-pid, 'SIGKILL'); } catch (e) { /* gone */ } }
  };
  process.on('exit', end);
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => { end(); process.exit(130); });
  main().catch((err) => {
    console.error(err.stack);
    process.exitCode = 1;
  });
}

module.exports = { positions, INPUTS, ALIASES, CUSTOM, LOOKUP };
