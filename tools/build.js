#!/usr/bin/env node
// Configures and builds the engine, the Node module and (with --tests) the
// C++ tests with CMake, and Ninja where it is installed. Used by
// `npm install` (and `npm rebuild keldra`) and by `npm test`.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const withTests = process.argv.includes('--tests');
// Warnings as errors only when asked (CI sets KELDRA_WERROR=1): an
// application's install must not fail because a newer compiler warns.
const werror = /^(1|on|true|yes)$/i.test(process.env.KELDRA_WERROR ?? '');
const tools = 'cmake, ninja-build (or make) and g++';

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) {
    console.error(`keldra: cannot run ${cmd}: ${r.error.message} (install ${tools})`);
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status ?? 1);
}

function missing(message) {
  console.error(`keldra: ${message}`);
  process.exit(1);
}

// Whether a program can be started: asked as CMake would start it, so a
// missing build tool or compiler is named here with the package that brings
// it, instead of CMake's own errors about a generator it cannot find.
function runs(cmd) {
  const r = spawnSync(cmd, ['--version'], { stdio: 'ignore' });
  return !r.error && r.status === 0;
}

// The headers package is found as Node finds it: installed as a dependency of
// an application, npm hoists it next to this package instead of inside it.
function nodeApiHeaders() {
  try {
    return path.join(path.dirname(require.resolve('node-api-headers/package.json', { paths: [root] })), 'include');
  } catch {
    return missing('the npm package node-api-headers is missing (run `npm install`)');
  }
}

// The generator: the one the build directory was configured with (CMake
// refuses to switch), else Ninja, else CMake's Makefiles. Returns the -G
// arguments and whether it is Ninja.
function generator() {
  let cached;
  try {
    cached = /^CMAKE_GENERATOR:INTERNAL=(.*)$/m.exec(fs.readFileSync(path.join(buildDir, 'CMakeCache.txt'), 'utf8'))?.[1];
  } catch {}
  if (cached) {
    if (cached === 'Ninja' && !runs('ninja')) missing(`ninja not found: install ninja-build (${buildDir} was configured for Ninja)`);
    return { args: [], ninja: cached === 'Ninja' };
  }
  if (runs('ninja')) return { args: ['-G', 'Ninja'], ninja: true };
  if (runs('make')) {
    console.error('keldra: ninja not found, building with make (install ninja-build for a faster build)');
    return { args: ['-G', 'Unix Makefiles'], ninja: false };
  }
  return missing('no build tool found: install ninja-build (or make)');
}

if (!runs('cmake')) missing(`cmake not found: install cmake (3.20 or later); the build needs ${tools}`);
const gen = generator();
if (!process.env.CXX && !['c++', 'g++', 'clang++'].some(runs)) {
  missing('no C++ compiler found: install g++ (12 or later), or clang 14 or later with libstdc++ 12');
}

// The module is asked for explicitly: a build directory configured by hand
// without it (-DKELDRA_ADDON=OFF) would otherwise keep that setting and leave
// the package without its binary.
run('cmake', ['-S', root, '-B', buildDir, ...gen.args, '-DCMAKE_BUILD_TYPE=Release',
  '-DKELDRA_ADDON=ON', `-DKELDRA_TESTS=${withTests ? 'ON' : 'OFF'}`, `-DKELDRA_WERROR=${werror ? 'ON' : 'OFF'}`,
  `-DNODE_API_HEADERS_DIR=${nodeApiHeaders()}`]);
// Ninja runs as many jobs as there are cores by itself; make runs one unless
// told (CMAKE_BUILD_PARALLEL_LEVEL, when set, tells both).
const parallel = gen.ninja || process.env.CMAKE_BUILD_PARALLEL_LEVEL
  ? [] : ['--parallel', String(os.availableParallelism?.() ?? os.cpus().length)];
run('cmake', ['--build', buildDir, ...parallel]);

// Installed as a dependency (the package folder lies inside a node_modules
// folder), the package keeps only what index.js loads: the objects, static
// libraries and CMake's files are many times the module's size and nothing
// reads them. A checkout keeps them for its incremental builds; a later
// `npm rebuild keldra` builds afresh.
if (!withTests && root.split(path.sep).includes('node_modules')) {
  const keep = path.join(buildDir, 'Release', 'keldra.node');
  for (const dir of [buildDir, path.dirname(keep)]) {
    for (const entry of fs.readdirSync(dir)) {
      const file = path.join(dir, entry);
      if (file !== keep && file !== path.dirname(keep)) fs.rmSync(file, { recursive: true, force: true });
    }
  }
}
