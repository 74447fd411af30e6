'use strict';
// The README's promises: every ```js block runs, with the results its
// comments state, and the operator reference lists what `operators()` says.
//
// Each block runs as a file of its own with `node`, as a reader who copies
// it would run it: in a folder whose node_modules/keldra is this package,
// as an ES module (`.mjs`) when a line begins with `import`, as CommonJS
// (`.js`) otherwise, with nothing added but `assert`. A statement ending in
// `// => <expression>` is checked with assert.deepStrictEqual, one ending
// in `// throws <object>` with assert.throws and one ending in
// `// rejects <object>` with an awaited assert.rejects (so it stands where
// `await` may: in an ES module or an async function). A long expected value
// may stand alone on the next line (`// => <expression>`, and so on).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFile } = require('node:child_process');
const { Engine } = require('keldra');

const readmePath = path.join(__dirname, '..', '..', 'README.md');
const readme = fs.readFileSync(readmePath, 'utf8');

function jsBlocks(text) {
  const blocks = [];
  const fence = /^```js\n([\s\S]*?)^```$/gm;
  for (let m; (m = fence.exec(text)) !== null;) {
    blocks.push({ line: text.slice(0, m.index).split('\n').length, code: m[1] });
  }
  return blocks;
}

// One statement per line: `<statement>; // => <expected>` and the like.
const CHECKED = /^(\s*)(.*?);?\s*\/\/ (=>|throws|rejects) (.+)$/;

const EXPECTED_BELOW = /^\s*\/\/ (=>|throws|rejects) (.+)$/;

function checkedSource(code) {
  const lines = code.split('\n');
  for (let i = 1; i < lines.length; ++i) {
    const m = EXPECTED_BELOW.exec(lines[i]);
    if (m) [lines[i - 1], lines[i]] = [`${lines[i - 1]} // ${m[1]} ${m[2]}`, ''];
  }
  return lines.map((line) => {
    const m = CHECKED.exec(line);
    if (!m) return line;
    const [, indent, statement, kind, expected] = m;
    if (kind === '=>') return `${indent}assert.deepStrictEqual(${statement}, ${expected});`;
    if (kind === 'throws') return `${indent}assert.throws(() => { ${statement}; }, ${expected});`;
    return `${indent}await assert.rejects(async () => { ${statement}; }, ${expected});`;
  }).join('\n');
}

// The block as a file: `assert` comes first on the block's first line, so
// the file's line numbers are the block's.
function blockFile(code) {
  const esm = /^import /m.test(code);
  const assertion = esm ? "import assert from 'node:assert'; " : "const assert = require('node:assert'); ";
  return { name: esm ? 'block.mjs' : 'block.js', source: assertion + checkedSource(code) };
}

test('the checked-comment rewrite reads each form', () => {
  assert.strictEqual(checkedSource("  f(1);  // => 2"), '  assert.deepStrictEqual(f(1), 2);');
  assert.strictEqual(checkedSource('g(); // throws { name: "E" }'),
    'assert.throws(() => { g(); }, { name: "E" });');
  assert.strictEqual(checkedSource('await p; // rejects /x/'), 'await assert.rejects(async () => { await p; }, /x/);');
  assert.strictEqual(checkedSource('x;\n// => [1,\n'), 'assert.deepStrictEqual(x, [1,);\n\n');
  assert.strictEqual(checkedSource('g();\n// throws /x/'), 'assert.throws(() => { g(); }, /x/);\n');
  assert.strictEqual(checkedSource('// plain comment'), '// plain comment');
  assert.deepStrictEqual(blockFile("import { Engine } from 'keldra';\nf(); // => 1"), {
    name: 'block.mjs', source: "import assert from 'node:assert'; import { Engine } from 'keldra';\nassert.deepStrictEqual(f(), 1);",
  });
  assert.strictEqual(blockFile("const { importer } = require('x');").name, 'block.js');
});

const blocks = jsBlocks(readme);
test('the README has JavaScript examples', () => assert.ok(blocks.length >= 10, `${blocks.length} blocks`));

// The application folder the blocks run in, made once and removed at the end.
let appDir = null;
function app() {
  if (appDir === null) {
    appDir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-readme-'));
    fs.mkdirSync(path.join(appDir, 'node_modules'));
    fs.symlinkSync(path.dirname(readmePath), path.join(appDir, 'node_modules', 'keldra'), 'dir');
  }
  return appDir;
}
test.after(() => { if (appDir !== null) fs.rmSync(appDir, { recursive: true, force: true }); });

for (const block of blocks) {
  test(`README example at line ${block.line}`, async () => {
    const { name, source } = blockFile(block.code);
    const file = path.join(app(), `line-${block.line}-${name}`);
    fs.writeFileSync(file, source);
    const stderr = await new Promise((resolve) => {
      execFile(process.execPath, [file], { cwd: app() }, (error, stdout, err) => resolve(error ? err || String(error) : null));
    });
    // Line n of the file is line block.line + n of the README.
    if (stderr !== null) assert.fail(`the block after README line ${block.line} failed as ${name}:\n${stderr}`);
  });
}

// The operator reference: one row per operator between the markers,
// | `name` | `alias`, ... | Family | arguments | description |
function referenceRows(text) {
  const start = text.indexOf('<!-- operator table -->');
  const end = text.indexOf('<!-- end of operator table -->');
  assert.ok(start >= 0 && end > start, 'the README marks its operator table');
  return text.slice(start, end).split('\n').filter((l) => l.startsWith('| `')).map((l) => {
    const cells = l.slice(1, -1).split(' | ').map((c) => c.trim());
    assert.strictEqual(cells.length, 5, l);
    const code = (c) => (c === '' ? [] : c.split(', ').map((n) => n.replace(/^`|`$/g, '')));
    return { name: code(cells[0])[0], aliases: code(cells[1]), family: cells[2], arity: cells[3],
      description: cells[4] };
  });
}

function arityText(o) {
  if (o.max_args === null) return `${o.min_args}+`;
  return o.min_args === o.max_args ? `${o.min_args}` : `${o.min_args}–${o.max_args}`;
}

test('the operator reference lists every operator with its aliases, family and arity', () => {
  const rows = referenceRows(readme);
  const expected = new Engine().operators().map((o) => ({
    name: o.name, aliases: o.aliases, family: o.family, arity: arityText(o),
  }));
  assert.deepStrictEqual(rows.map(({ description, ...row }) => row), expected);
  for (const row of rows) assert.ok(row.description.length > 0, `${row.name} has a description`);
});
