'use strict';
// `upper` and `lower` of every Unicode scalar value, alone and around a
// capital sigma, against JavaScript's own toUpperCase and toLowerCase, which
// follow the same default full case mapping with the final sigma rule. The
// two agree only when Node.js's ICU has the engine's Unicode version; on any
// other Node.js the test is skipped and says why.
const test = require('node:test');
const assert = require('node:assert');
const { Engine } = require('keldra');

const UNICODE = '17.0';
const skip = process.versions.unicode === UNICODE ? false
  : `needs Unicode ${UNICODE} in Node.js's ICU; this Node.js has Unicode ${process.versions.unicode}`;

const SIGMA = '\u03A3';

// The places around a sigma where a character decides whether the sigma is
// final: just before it, between a cased letter and it, just after it, and
// between it and a cased letter.
const sigmaContexts = (c) => [c + SIGMA, 'A' + c + SIGMA, 'A' + SIGMA + c, 'A' + SIGMA + c + 'B'];

// The scalar values of one plane (surrogates have none).
function* planeScalars(plane) {
  for (let cp = plane * 0x10000; cp < (plane + 1) * 0x10000; cp++) {
    if (cp < 0xD800 || cp > 0xDFFF) yield cp;
  }
}

// One text of `pieces` between spaces (which are neither cased nor
// case-ignorable, so no piece's sigma sees past its own piece), mapped by the
// rule and by JavaScript; on a difference, the first piece that differs.
function assertSameMapping(rule, pieces, jsMap, what) {
  const text = pieces.join(' ');
  const got = rule.evaluate({ t: text });
  const expected = jsMap(text);
  if (got === expected) return;
  for (const piece of pieces) {
    const mine = rule.evaluate({ t: piece });
    const theirs = jsMap(piece);
    if (mine !== theirs) {
      const cps = (s) => [...s].map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0'));
      assert.fail(`${what} of ${cps(piece).join(' ')}: ${cps(mine).join(' ')}, JavaScript ${cps(theirs).join(' ')}`);
    }
  }
  assert.strictEqual(got, expected, `${what}: the texts differ`);
}

test('upper and lower of every scalar value, alone and around a sigma, equal JavaScript\'s', { skip }, () => {
  const engine = new Engine();
  const upper = engine.compile({ upper: { var: 't' } });
  const lower = engine.compile({ lower: { var: 't' } });
  const toUpper = (s) => s.toUpperCase();
  const toLower = (s) => s.toLowerCase();
  for (let plane = 0; plane <= 16; plane++) {
    const alone = [];
    const aroundSigma = [];
    for (const cp of planeScalars(plane)) {
      const c = String.fromCodePoint(cp);
      alone.push(c);
      aroundSigma.push(...sigmaContexts(c));
    }
    assertSameMapping(upper, alone, toUpper, `upper (plane ${plane})`);
    assertSameMapping(lower, alone, toLower, `lower (plane ${plane})`);
    assertSameMapping(lower, aroundSigma, toLower, `lower around a sigma (plane ${plane})`);
  }
});
