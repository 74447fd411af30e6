'use strict';
// The module's JavaScript: index.js hands this function to the native
// module once per environment (`installScripts`, src/addon/fast_calls.h),
// which calls it with the classes, its hidden functions, the builtins it
// found to be the realm's own (`realm`; `realm.fast` only when every one
// the methods need is) and the slots of a call's ids.

const makeHelpers = require('./helpers.js');
const installMethods = require('./methods.js');

/** @typedef {import('./realm').ScriptCalls} ScriptCalls */

/**
 * The helpers, and the methods' stamps and `settle` when they are installed;
 * its arguments and what it gives back as the protocol's table has them
 * (src/addon/protocol.h).
 * @type {ScriptCalls['install']}
 */
module.exports = function install(classes, natives, realm, idSlots) {
  return {
    helpers: makeHelpers(realm),
    methods: realm.fast === undefined ? null : installMethods(classes, natives, realm.fast, idSlots),
  };
};
