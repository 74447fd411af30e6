#!/usr/bin/env node
// Configures and builds the engine, the Node module and (with --tests) the
// C++ tests with CMake, and Ninja where it is installed. Used by
// `npm install` (and `npm rebuild keldra`) and by `npm test`. Required as a
// module (by the tests, the benchmarks and CI) it builds nothing and gives
// its count of compile jobs and its reading of a failed build.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const tools = 'cmake, ninja-build (or make) and g++';

// ---- how many compilers at once ----

// What one compile job may hold at its peak: g++ 12 at -O2 holds up to
// 420 MB resident on the module's heaviest sources (src/addon/engine.cpp,
// 435 MB for the heaviest C++ test), clang 14 with the sanitizers 415 MB,
// most sources 250–350 MB; the linker and the build tool need some room
// beside the compilers.
const BYTES_PER_JOB = 450 * 2 ** 20;

// The compile jobs a build may run at once: one a core, but no more than the
// memory available holds (a compiler killed for want of memory fails the
// whole install), and at least one.
function compileJobs(cores, availableBytes) {
  return Math.max(1, Math.min(cores, Math.floor(availableBytes / BYTES_PER_JOB)));
}

function readNumber(file, pattern) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    return null;
  }
  const m = pattern ? pattern.exec(text) : /^\s*(\d+)\s*$/.exec(text);
  return m ? Number(m[1]) : null;
}

// What the memory limits of this process's cgroup leave for the build, in
// bytes, or null where no limit is found: the least that any level of the
// cgroup leaves (a limit may be set on a parent, as systemd-run and container
// runtimes do), under cgroup v2 (memory.max) and v1 (memory.limit_in_bytes).
// A level's use is counted as the kernel's reclaim sees it: without the
// inactive page cache, which a container soon fills with files read once and
// which gives way to the compilers instead of killing them. `fsRoot` is
// where /proc and /sys are found.
function cgroupLeft(fsRoot = '/') {
  let lines;
  try {
    lines = fs.readFileSync(path.join(fsRoot, 'proc/self/cgroup'), 'utf8').split('\n');
  } catch {
    return null;
  }
  let least = null;
  for (const line of lines) {
    const m = /^\d+:([^:]*):(\/.*)$/.exec(line);
    if (!m) continue;
    const v2 = m[1] === '';
    if (!v2 && !m[1].split(',').includes('memory')) continue;
    const top = path.join(fsRoot, 'sys/fs/cgroup', v2 ? '' : 'memory');
    const [limitFile, usageFile, inactive] = v2 ? ['memory.max', 'memory.current', /^inactive_file (\d+)$/m]
      : ['memory.limit_in_bytes', 'memory.usage_in_bytes', /^total_inactive_file (\d+)$/m];
    // From the process's own level up to the top. Inside a container the top
    // is the container's own level, and the path read above may name levels
    // that are not mounted there: those are not found and left out.
    for (let dir = path.resolve(top, `.${m[2]}`); ; dir = path.dirname(dir)) {
      const limit = readNumber(path.join(dir, limitFile));
      // v2 writes "max" for no limit, v1 a number near 2^63.
      if (limit !== null && limit < 2 ** 60) {
        const used = readNumber(path.join(dir, usageFile)) ?? 0;
        const cache = readNumber(path.join(dir, 'memory.stat'), inactive) ?? 0;
        const left = Math.max(0, limit - Math.max(0, used - cache));
        least = least === null ? left : Math.min(least, left);
      }
      if (dir === top || !dir.startsWith(top)) break;
    }
  }
  return least;
}

// The memory available to the build: what the system reports available
// (MemAvailable), or less where a cgroup limit leaves less. Where the cgroup's
// files cannot be read, the limit Node reports (process.constrainedMemory,
// not in every Node 18) stands for what it leaves. Returns the bytes and
// where the figure came from.
function availableMemory() {
  const system = os.freemem();
  let limited = cgroupLeft();
  if (limited === null && typeof process.constrainedMemory === 'function') {
    const constrained = process.constrainedMemory();
    if (constrained > 0 && constrained < os.totalmem()) limited = constrained;
  }
  return limited !== null && limited < system ? { bytes: limited, from: 'left under the cgroup\'s memory limit' }
    : { bytes: system, from: 'available' };
}

// The build's job count, and the line that says how it was chosen.
function buildJobs() {
  const cores = os.availableParallelism?.() ?? os.cpus().length;
  const memory = availableMemory();
  const jobs = compileJobs(cores, memory.bytes);
  const gb = (memory.bytes / 2 ** 30).toFixed(1);
  return {
    jobs,
    reason: `${jobs} compile job${jobs === 1 ? '' : 's'} at once: ${cores} core${cores === 1 ? '' : 's'}, ` +
      `${gb} GB of memory ${memory.from}, about ${BYTES_PER_JOB / 2 ** 20} MB a compiler ` +
      '(CMAKE_BUILD_PARALLEL_LEVEL sets the count)',
  };
}

// ---- reading a failed build ----

// What the compiler drivers, the linker and make print when the kernel
// killed a program of theirs (the out-of-memory killer sends signal 9), and
// what a compiler prints when it ran out of memory by itself.
const MEMORY_FAILURE = new RegExp([
  'Killed signal terminated program',  // g++: fatal error: Killed signal terminated program cc1plus
  'fatal error: Killed',
  'terminated with signal 9',  // collect2: fatal error: ld terminated with signal 9 [Killed]
  'unable to execute command: Killed',  // clang++
  '\\*\\*\\* \\[[^\\]]*\\] (Killed|Error 137)',  // make, when the compiler itself was killed
  'virtual memory exhausted',
  'out of memory allocating',
].join('|'));

const outOfMemory = (output) => MEMORY_FAILURE.test(output);

// The line printed after a build that failed that way, which ran `jobs`
// compile jobs at once (`level`: as CMAKE_BUILD_PARALLEL_LEVEL said).
function memoryHint(jobs, level) {
  const ran = level ? `CMAKE_BUILD_PARALLEL_LEVEL=${level}` : `${jobs} compile job${jobs === 1 ? '' : 's'} at once`;
  return `keldra: memory is the likely cause: a compiler was killed or ran out of it (${ran}, up to ` +
    `about ${BYTES_PER_JOB / 2 ** 20} MB each); build with fewer jobs, for instance ` +
    `\`CMAKE_BUILD_PARALLEL_LEVEL=${jobs > 2 ? 2 : 1} npm install\``;
}

module.exports = { compileJobs, cgroupLeft, availableMemory, buildJobs, outOfMemory, memoryHint };

// ---- the build ----

function fail(message) {
  console.error(`keldra: ${message}`);
  process.exit(1);
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) fail(`cannot run ${cmd}: ${r.error.message} (install ${tools})`);
  if (r.status !== 0) process.exit(r.status ?? 1);
}

// Runs the build tool with its output passed on as it comes, and read on the
// way for a killed compiler; resolves with its exit status and whether one
// was seen. Ninja, which writes to a pipe here, writes its progress as a line
// a step: on a terminal each such line replaces the last one, as Ninja itself
// does when it writes to a terminal.
function runBuild(cmd, args) {
  return new Promise((resolve) => {
    const child = spawn(cmd, args, { cwd: root, stdio: ['inherit', 'pipe', 'pipe'] });
    const terminal = process.stdout.isTTY;
    let killed = false;
    let tail = '';  // the end of the output read so far: a match may straddle two chunks
    let partial = '';  // stdout's unfinished line
    let statusShown = false;  // a progress line stands unfinished on the terminal
    const seen = (text) => {
      tail = (tail + text).slice(-4096);
      if (!killed && outOfMemory(tail)) killed = true;
    };
    const endStatus = () => {
      if (statusShown) process.stdout.write('\n');
      statusShown = false;
    };
    child.stdout.on('data', (chunk) => {
      const text = chunk.toString();
      seen(text);
      if (!terminal) {
        process.stdout.write(chunk);
        return;
      }
      const lines = (partial + text).split('\n');
      partial = lines.pop();
      for (const line of lines) {
        if (/^\[\d+\/\d+\] /.test(line)) {
          const width = Math.max(20, (process.stdout.columns || 80) - 1);
          process.stdout.write(`\r\x1b[K${line.length > width ? `${line.slice(0, width - 3)}...` : line}`);
          statusShown = true;
        } else {
          endStatus();
          process.stdout.write(`${line}\n`);
        }
      }
    });
    child.stderr.on('data', (chunk) => {
      seen(chunk.toString());
      endStatus();
      process.stderr.write(chunk);
    });
    child.on('error', (err) => fail(`cannot run ${cmd}: ${err.message} (install ${tools})`));
    child.on('close', (status) => {
      if (partial) process.stdout.write(partial);
      endStatus();
      resolve({ status: status ?? 1, killed });
    });
  });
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
    return fail('the npm package node-api-headers is missing (run `npm install`)');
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
    if (cached === 'Ninja' && !runs('ninja')) fail(`ninja not found: install ninja-build (${buildDir} was configured for Ninja)`);
    return { args: [], ninja: cached === 'Ninja' };
  }
  if (runs('ninja')) return { args: ['-G', 'Ninja'], ninja: true };
  if (runs('make')) {
    console.error('keldra: ninja not found, building with make (install ninja-build for a faster build)');
    return { args: ['-G', 'Unix Makefiles'], ninja: false };
  }
  return fail('no build tool found: install ninja-build (or make)');
}

async function main() {
  const withTests = process.argv.includes('--tests');
  // Warnings as errors only when asked (CI sets KELDRA_WERROR=1): an
  // application's install must not fail because a newer compiler warns.
  const werror = /^(1|on|true|yes)$/i.test(process.env.KELDRA_WERROR ?? '');
  if (!runs('cmake')) fail(`cmake not found: install cmake (3.20 or later); the build needs ${tools}`);
  const gen = generator();
  if (!process.env.CXX && !['c++', 'g++', 'clang++'].some(runs)) {
    fail('no C++ compiler found: install g++ (12 or later), or clang 14 or later with libstdc++ 12');
  }

  // The module is asked for explicitly: a build directory configured by hand
  // without it (-DKELDRA_ADDON=OFF) would otherwise keep that setting and
  // leave the package without its binary.
  run('cmake', ['-S', root, '-B', buildDir, ...gen.args, '-DCMAKE_BUILD_TYPE=Release',
    '-DKELDRA_ADDON=ON', `-DKELDRA_TESTS=${withTests ? 'ON' : 'OFF'}`, `-DKELDRA_WERROR=${werror ? 'ON' : 'OFF'}`,
    `-DNODE_API_HEADERS_DIR=${nodeApiHeaders()}`]);
  // Left to themselves, Ninja runs two jobs more than there are cores and
  // make one job; CMAKE_BUILD_PARALLEL_LEVEL, when set, tells both.
  const level = process.env.CMAKE_BUILD_PARALLEL_LEVEL;
  let jobs = Number(level) || 1;
  let parallel = [];
  if (level) {
    console.error(`keldra: building with CMAKE_BUILD_PARALLEL_LEVEL=${level} compile jobs at once`);
  } else {
    const chosen = buildJobs();
    jobs = chosen.jobs;
    parallel = ['--parallel', String(jobs)];
    console.error(`keldra: building with ${chosen.reason}`);
  }
  const built = await runBuild('cmake', ['--build', buildDir, ...parallel]);
  if (built.status !== 0) {
    if (built.killed) console.error(memoryHint(jobs, level));
    process.exit(built.status);
  }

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
}

if (require.main === module) main();
