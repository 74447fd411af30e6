'use strict';
// The build script's count of compile jobs, its reading of what a cgroup
// leaves, and its one-line explanation of a compiler killed for want of
// memory, the last through the script itself with a stand-in for cmake.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const script = path.join(__dirname, '..', '..', 'tools', 'build.js');
const { compileJobs, cgroupLeft, outOfMemory } = require(script);

const MB = 2 ** 20;
const GB = 2 ** 30;

test('compile jobs: one a core, no more than the memory holds at about 450 MB each, at least one', () => {
  const rows = [
    // cores, memory available, jobs
    [15, 22 * GB, 15],
    [4, 2 * GB, 4],
    [4, 1.5 * GB, 3],
    [16, 900 * MB, 2],  // the memory of two compilers
    [16, 899 * MB, 1],
    [8, 300 * MB, 1],  // not even one's: one all the same
    [2, 0, 1],
    [1, 64 * GB, 1],
  ];
  for (const [cores, memory, jobs] of rows) {
    assert.strictEqual(compileJobs(cores, memory), jobs, `${cores} cores, ${memory / MB} MB`);
  }
});

// A file tree that stands for / (proc/self/cgroup and sys/fs/cgroup/...).
function tree(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-cgroup-'));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

test('what a cgroup leaves: the least of its levels, its reclaimable page cache not counted as used', (t) => {
  const v2 = '0::/user.slice/build.scope\n';
  const scope = 'sys/fs/cgroup/user.slice/build.scope';
  const slice = 'sys/fs/cgroup/user.slice';
  const rows = [
    ['v2, a limit on the process\'s own level', {
      'proc/self/cgroup': v2,
      [`${scope}/memory.max`]: `${GB}\n`, [`${scope}/memory.current`]: `${700 * MB}\n`,
      [`${scope}/memory.stat`]: `anon ${400 * MB}\ninactive_file ${300 * MB}\nactive_file 0\n`,
      [`${slice}/memory.max`]: 'max\n', [`${slice}/memory.current`]: `${5 * GB}\n`,
    }, 624 * MB],
    ['v2, a tighter limit on a parent level', {
      'proc/self/cgroup': v2,
      [`${scope}/memory.max`]: 'max\n', [`${scope}/memory.current`]: `${100 * MB}\n`,
      [`${slice}/memory.max`]: `${800 * MB}\n`, [`${slice}/memory.current`]: `${600 * MB}\n`,
    }, 200 * MB],
    ['v2, used past the limit', {
      'proc/self/cgroup': v2,
      [`${scope}/memory.max`]: `${GB}\n`, [`${scope}/memory.current`]: `${GB + MB}\n`,
    }, 0],
    ['v1 in a container: its own level mounted as the top', {
      'proc/self/cgroup': '5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/\n',
      'sys/fs/cgroup/memory/memory.limit_in_bytes': `${2 * GB}\n`,
      'sys/fs/cgroup/memory/memory.usage_in_bytes': `${1.5 * GB}\n`,
      'sys/fs/cgroup/memory/memory.stat': `inactive_file ${MB}\ntotal_inactive_file ${512 * MB}\n`,
    }, GB],
    ['v1 without a limit', {
      'proc/self/cgroup': '4:memory:/a\n',
      'sys/fs/cgroup/memory/a/memory.limit_in_bytes': '9223372036854771712\n',
      'sys/fs/cgroup/memory/memory.limit_in_bytes': '9223372036854771712\n',
    }, null],
    ['v2 without the memory controller', { 'proc/self/cgroup': '0::/\n', 'sys/fs/cgroup/cgroup.procs': '1\n' }, null],
    ['no cgroup file', {}, null],
  ];
  for (const [name, files, left] of rows) {
    const dir = tree(files);
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    assert.strictEqual(cgroupLeft(dir), left, name);
  }
});

test('a killed compiler is told from other failures of a build', () => {
  const killed = [
    'c++: fatal error: Killed signal terminated program cc1plus',
    'g++-12: fatal error: Killed signal terminated program cc1plus\ncompilation terminated.',
    'collect2: fatal error: ld terminated with signal 9 [Killed]',
    'clang++: error: unable to execute command: Killed\nclang++: error: clang frontend command failed due to signal',
    'make[2]: *** [CMakeFiles/keldra_rules.dir/build.make:76: CMakeFiles/keldra_rules.dir/src/rules/a.cpp.o] Killed',
    'virtual memory exhausted: Cannot allocate memory',
    'cc1plus: out of memory allocating 65536 bytes after a total of 2147483648 bytes',
  ];
  const other = [
    "src/rules/a.cpp:3:1: error: 'x' was not declared in this scope",
    'FAILED: CMakeFiles/keldra_rules.dir/src/rules/a.cpp.o\nninja: build stopped: subcommand failed.',
    'make[2]: *** [CMakeFiles/keldra_rules.dir/build.make:76: a.cpp.o] Error 1',
    'c++: fatal error: no input files',
  ];
  for (const output of killed) assert.strictEqual(outOfMemory(output), true, output);
  for (const output of other) assert.strictEqual(outOfMemory(output), false, output);
});

// The script run in a package folder of its own (the script, and the headers
// package it looks for), with `cmake` standing in: it answers --version and
// the configure step, and fails the build step with the given output after
// printing its arguments.
test('a failed build: its output passes through, and a compiler killed or out of memory adds one line naming memory', (t) => {
  const pkg = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-build-'));
  t.after(() => fs.rmSync(pkg, { recursive: true, force: true }));
  const headers = path.join(pkg, 'node_modules', 'node-api-headers');
  const bin = path.join(pkg, 'bin');
  for (const dir of [path.join(pkg, 'tools'), path.join(headers, 'include'), bin]) fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(script, path.join(pkg, 'tools', 'build.js'));
  fs.writeFileSync(path.join(headers, 'package.json'), '{"name": "node-api-headers", "version": "1.9.0"}');
  fs.writeFileSync(path.join(bin, 'cmake'), `#!/bin/sh
case "$1" in
  --version) echo "cmake version 3.25.1" ;;
  --build) echo "arguments: $*"; printf '%s\\n' "$FAKE_BUILD_OUTPUT"; exit 1 ;;
esac
`, { mode: 0o755 });
  const killed = 'FAILED: a.cpp.o\nc++: fatal error: Killed signal terminated program cc1plus\ncompilation terminated.';
  const rows = [
    { level: undefined, output: killed, hint: /^keldra: memory is the likely cause: a compiler was killed or ran out of it \((\d+) compile jobs? at once, up to about 450 MB each\); build with fewer jobs, for instance `CMAKE_BUILD_PARALLEL_LEVEL=[12] npm install`$/ },
    { level: '6', output: killed, hint: /^keldra: memory is the likely cause: a compiler was killed or ran out of it \(CMAKE_BUILD_PARALLEL_LEVEL=6, up to about 450 MB each\); build with fewer jobs, for instance `CMAKE_BUILD_PARALLEL_LEVEL=2 npm install`$/ },
    { level: undefined, output: "a.cpp:1:1: error: 'x' was not declared in this scope", hint: null },
  ];
  for (const { level, output, hint } of rows) {
    const env = { ...process.env, PATH: `${bin}${path.delimiter}${process.env.PATH}`, FAKE_BUILD_OUTPUT: output };
    delete env.CMAKE_BUILD_PARALLEL_LEVEL;
    if (level) env.CMAKE_BUILD_PARALLEL_LEVEL = level;
    const r = spawnSync(process.execPath, [path.join(pkg, 'tools', 'build.js')], { env, encoding: 'utf8' });
    const what = `${level ?? 'no level'}: ${output}\n${r.stdout}${r.stderr}`;
    assert.strictEqual(r.status, 1, what);
    assert.ok(r.stdout.includes(output), what);
    const lines = r.stderr.trim().split('\n');
    const args = /^arguments: --build \S+(.*)$/m.exec(r.stdout)[1].trim();
    if (level) {
      assert.strictEqual(args, '', what);
      assert.ok(lines.includes(`keldra: building with CMAKE_BUILD_PARALLEL_LEVEL=${level} compile jobs at once`), what);
    } else {
      // The count chosen is the count passed, and the line says why.
      const chosen = lines.map((l) => /^keldra: building with (\d+) compile jobs? at once: \d+ cores?, [\d.]+ GB of memory (available|left under the cgroup's memory limit), about 450 MB a compiler \(CMAKE_BUILD_PARALLEL_LEVEL sets the count\)$/.exec(l)).find(Boolean);
      assert.ok(chosen, what);
      assert.strictEqual(args, `--parallel ${chosen[1]}`, what);
      if (hint) assert.strictEqual(hint.exec(lines.at(-1))?.[1], chosen[1], what);
    }
    if (hint) assert.match(lines.at(-1), hint, what);
    else assert.ok(!r.stderr.includes('memory is the likely cause'), what);
  }
});
