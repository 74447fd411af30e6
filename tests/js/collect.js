'use strict';
// The garbage collector on demand, for tests of what outlives what.
const v8 = require('node:v8');
const vm = require('node:vm');

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// Runs `make(track)`, which passes to `track` the object that should become
// unreachable once `make` returns, then collects until it is gone. Resolves
// with whether it was collected; the event loop runs in between, so pending
// work can settle meanwhile.
async function collectedAfter(make) {
  let collected = false;
  const registry = new FinalizationRegistry(() => { collected = true; });
  make((object) => registry.register(object, 'tracked'));
  for (let i = 0; i < 20 && !collected; ++i) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  return collected;
}

module.exports = { collectedAfter };
