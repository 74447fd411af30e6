'use strict';
// The garbage collector on demand, for tests of what outlives what.
const v8 = require('node:v8');
const vm = require('node:vm');

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

// Runs `make(track)`, which passes to `track` the object that should become
// unreachable once `make` returns, then collects until it is gone. Resolves
// with whether it was collected; the event loop runs in between, so pending
// work can settle meanwhile. What `make` returns is awaited first: work on
// other threads that holds the object (an evaluateStrAsync) settles in its
// own time, which a loaded machine can stretch past any count of turns.
async function collectedAfter(make) {
  let collected = false;
  const registry = new FinalizationRegistry(() => { collected = true; });
  await make((object) => registry.register(object, 'tracked'));
  for (let i = 0; i < 20 && !collected; ++i) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  return collected;
}

// How far the highest of the last `window` figures of a series (the
// resident memory after each round of a test) stands above the highest of
// the `window` that follow its first `warmup`. Memory that settles comes
// back under the ceiling earlier rounds reached, whatever steps and releases
// the allocator makes on the way (glibc keeps memory it was given, the
// sanitizers' allocator grows and gives back in a sawtooth of tens of
// megabytes), so that neither one round's figure nor the growth between two
// rounds tells a leak; memory that piles up raises the ceiling by a round's
// leak at every round between. The first rounds are left out where a
// runtime takes them to reach its working size (Node 26 grows for some
// eight rounds of Workers before it holds).
function ceilingRise(series, window, warmup = 0) {
  return Math.max(...series.slice(-window)) - Math.max(...series.slice(warmup, warmup + window));
}

module.exports = { collectedAfter, ceilingRise };
