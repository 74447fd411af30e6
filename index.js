'use strict';
// CommonJS entry of keldra: loads the native module built by the package's
// install script (`npm install`, or `npm rebuild keldra` after an install
// with --ignore-scripts).
const path = require('node:path');

const candidates = [
  path.join(__dirname, 'build', 'Release', 'keldra.node'),
];

let binding = null;
let lastError = null;
for (const file of candidates) {
  try {
    binding = require(file);
    break;
  } catch (err) {
    if (err && err.code !== 'MODULE_NOT_FOUND') throw err;
    lastError = err;
  }
}
if (binding === null) {
  const err = new Error(
    'keldra: the native module is missing (looked for build/Release/keldra.node); ' +
    'the package\'s install script builds it: run `npm rebuild keldra` in the application ' +
    '(needed after `npm install --ignore-scripts`), or `npm install` in a keldra checkout');
  err.cause = lastError;
  throw err;
}

// The module's JavaScript (lib/), handed to the native module once per
// environment with the module's object, whose `apply` it may replace; a
// copy of the module loaded again finds it installed.
const { installScripts } = binding;
if (typeof installScripts === 'function') {
  delete binding.installScripts;
  installScripts(require('./lib/install.js'), binding);
}

module.exports = binding;
