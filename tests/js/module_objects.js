'use strict';
// What the tests of the module's objects given as data share: every road
// that converts data, and the refusal of an object of each class.

/**
 * The roads of `k` (the module, or a copy of it) that convert a value `d`
 * given as data, or as a rule given as a value, by name.
 */
function dataRoads(k) {
  const engine = new k.Engine();
  const rule = engine.compile({ var: 'x' });
  const session = engine.session();
  return {
    'Rule.evaluate': (d) => rule.evaluate(d),
    'Rule.evaluateStr': (d) => rule.evaluateStr(d),
    'Rule.evaluateMetered': (d) => rule.evaluateMetered(d),
    'Session.evaluate': (d) => session.evaluate(rule, d),
    'Session.evaluateStr': (d) => session.evaluateStr(rule, d),
    'DataHandle.fromValue': (d) => k.DataHandle.fromValue(d),
    apply: (d) => k.apply({ var: 'x' }, d),
    'apply, as the rule': (d) => k.apply(d, {}),
    'Engine.eval': (d) => engine.eval({ var: 'x' }, d),
    'Engine.evalStr': (d) => engine.evalStr({ var: 'x' }, d),
    'Engine.evalMetered': (d) => engine.evalMetered({ var: 'x' }, d),
    'Engine.compile': (d) => engine.compile(d),
  };
}

/** The error of an object of the class `name` given as data. */
function refusalOf(name) {
  const article = name === 'Engine' ? 'an' : 'a';
  return {
    code: 'InvalidArg',
    message: `${article} \`${name}\` object cannot be represented as a JSON value (data held in a \`DataHandle\` is ` +
      'evaluated with `evaluateData`)',
  };
}

/** The forms an object can be given in, whatever it holds: as made, with keys of its own, of another prototype. */
const forms = {
  'as made': (o) => o,
  'with a key of its own': (o) => Object.assign(o, { x: 5 }),
  'of another prototype, with a key': (o) => Object.assign(Object.setPrototypeOf(o, Object.prototype), { x: 5 }),
  'without a prototype, with a symbol key': (o) => Object.assign(Object.setPrototypeOf(o, null), { [Symbol('x')]: 5 }),
};

/** Objects of every class that `k` makes, by a maker each: [class name, make]. */
function makers(k) {
  const engine = new k.Engine();
  return [
    ['Engine', () => new k.Engine()],
    ['Rule', () => engine.compile({ var: 'x' })],
    ['Session', () => engine.session()],
    ['DataHandle', () => k.DataHandle.fromValue({ x: 1 })],
    ['DataHandle', () => new k.DataHandle('{"x":1}')],
  ];
}

module.exports = { dataRoads, refusalOf, forms, makers };
