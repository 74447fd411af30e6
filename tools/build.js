#!/usr/bin/env node
// Configures and builds the engine, the Node module and (with --tests) the
// C++ tests with CMake and Ninja. Used by `npm install` and `npm test`.
'use strict';
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const withTests = process.argv.includes('--tests');
// Warnings as errors only when asked (CI sets KELDRA_WERROR=1): an
// application's install must not fail because a newer compiler warns.
const werror = /^(1|on|true|yes)$/i.test(process.env.KELDRA_WERROR ?? '');

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) {
    console.error(`keldra: cannot run ${cmd}: ${r.error.message} (install cmake, ninja-build and g++)`);
    process.exit(1);
  }
  if (r.status !== 0) process.exit(r.status ?? 1);
}

// The headers package is found as Node finds it: installed as a dependency of
// an application, npm hoists it next to this package instead of inside it.
function nodeApiHeaders() {
  try {
    return path.join(path.dirname(require.resolve('node-api-headers/package.json', { paths: [root] })), 'include');
  } catch {
    console.error('keldra: the npm package node-api-headers is missing (run `npm install`)');
    process.exit(1);
  }
}

// The module is asked for explicitly: a build directory configured by hand
// without it (-DKELDRA_ADDON=OFF) would otherwise keep that setting and leave
// the package without its binary.
run('cmake', ['-S', root, '-B', buildDir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
  '-DKELDRA_ADDON=ON', `-DKELDRA_TESTS=${withTests ? 'ON' : 'OFF'}`, `-DKELDRA_WERROR=${werror ? 'ON' : 'OFF'}`,
  `-DNODE_API_HEADERS_DIR=${nodeApiHeaders()}`]);
run('cmake', ['--build', buildDir]);
