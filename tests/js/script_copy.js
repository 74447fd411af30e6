'use strict';
// What the tests that look inside the module share: a copy of the module's
// file, loaded whole by itself, with a script of the test's own in place of
// the package's, which the native side hands its hidden functions, the
// realm's builtins and the protocol's table.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

/** The copy, its scripts installed as `script`; removed once the test `t` ends. */
function loadWithScript(t, script) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'keldra-copy-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'keldra.node');
  fs.copyFileSync(path.join(path.dirname(require.resolve('keldra')), 'build', 'Release', 'keldra.node'), file);
  const copy = require(file);
  copy.installScripts(script);
  return copy;
}

/** What the native side hands the scripts, from a copy of the module: {classes, natives, realm, idSlots}. */
function scriptArguments(t) {
  let handed;
  loadWithScript(t, (classes, natives, realm, idSlots) => {
    handed = { classes, natives, realm, idSlots };
    return { helpers: {}, methods: null };
  });
  return handed;
}

/** The realm the native side hands the scripts. */
const nativeRealm = (t) => scriptArguments(t).realm;

module.exports = { loadWithScript, scriptArguments, nativeRealm };
