'use strict';
// The value walk: a JavaScript value written as a tape of numbers and one
// text, which the native side reads back in one call (TapeReader,
// src/addon/convert.cpp) instead of a Node-API call per value.
//
// It does what the native conversion (src/addon/convert.h) does, in the same
// order and with the same refusals: the same reads (getters and Proxy traps
// run once each, in the same order), the same limits, and a refusal code
// where the native conversion names its failure. It uses no builtin but the
// realm's own ones handed to it (`realm`), so code that replaces builtins
// before or after the module loads changes nothing here; it runs no
// iterator and reads no global.
//
// The module's invariant (src/addon/fast_calls.h states it too): after load,
// no code of the module calls a builtin, iterator or accessor that user code
// can replace; and no object of the module's (tables, hidden functions,
// marks, the peers' answer, operator lists, errors' fields) is stored where a
// prototype's accessor can see it. The scripts use only what they took at
// install: no spread, `for…of`, destructuring or default derived constructor
// over arrays after load (`Bare` and the classes that define errors' fields
// have constructors of their own), and sizes from what the walk made, not
// from a typed array's `length`; they keep their lists in typed arrays or in
// arrays whose prototype is an empty object of their own with none (`Bare`,
// below), fill a list they hand out before it gets its prototype, and give an
// error its fields as class fields, which are defined, not assigned
// (lib/helpers.js). The native side stores by definition only (define_named
// and define_index, src/addon/runtime.h, or napi_define_properties),
// everywhere in src/addon: an error's `code` too, which napi_create_error
// would assign; and the lists it hands over have no holes. So code that
// replaces a builtin after the load changes nothing, and an accessor put on a
// prototype (`Array.prototype[0]`, `Object.prototype.errorType`), before the
// load or after, sees nothing of the module's.
//
// The tape, in depth-first order, after a header of HEADER_SLOTS slots:
// for each value its kind, then its content (src/addon/protocol.h, which
// holds every number the walk and the native side share: kinds, header,
// forms, refusals). Every string not short enough to go on the tape itself
// and every key joins the text, and its slot on the tape holds its length
// in UTF-16 code units: the native side reads the whole text at once.
//
// Shapes: an object of at most SHAPE_KEYS keys whose keys hash to a
// slot that holds its very keys (compared one by one) names the slot
// (shaped) and sends its members in the order of the keys, `undefined`
// ones as absent; another one defines its keys in its slot (shaping) and
// then goes as a shaped one, unless the walk has used that slot already,
// and then goes as an object. So objects with the keys of one met before,
// in this walk or an earlier one, send none of them, nor need them sorted
// again. The slots' invariant (src/addon/fast_calls.h, WalkShape): a walk
// never defines a slot it has used (defined or named) and names one only
// when it defined it earlier in the walk or the reader has acknowledged its
// last definition (`shapeAcks`, which a definition clears and the reader
// sets once it has accepted the tape that holds it): so a slot's keys never
// change while a tape is read, and a walk refused, never read, or read and
// refused leaves no slot that the two sides see differently. Walks nested
// in another (a getter that evaluates) use no shapes: the walk around them
// has not been read yet; nor do walks aside (asideArgument), written while
// another walk's tape waits to be read.
//
// What the scripts share from call to call (the tapes, frames and shape
// slots here, the ids and batch buffers of lib/methods.js), and who writes
// each when, the native side's buffers with them: the table of buffers in
// src/addon/fast_calls.h, which has a row for each, `apply`'s too.
//
// Lists the scripts keep or hand over are typed arrays or `Bare` lists,
// arrays whose prototype is an empty object of this script's with none: an
// accessor that code puts on `Array.prototype` or `Object.prototype`
// reaches none of them, and `settle` gives its list Array.prototype only
// once it is full.

/** @typedef {import('./realm').WalkRealm} WalkRealm */
/** @typedef {import('./realm').WalkNatives} WalkNatives */
/** @typedef {import('./realm').Tape} Tape */

/**
 * @param {WalkNatives} natives
 * @param {WalkRealm} realm
 */
module.exports = function makeWalk(natives, realm) {
  const { keyless, marks, markGet } = natives;
  const { keys, isArray, charCodeAt, F64, Array: KeepList, setPrototypeOf, sharedTape, shapeAcks, protocol: P } = realm;
  const sharedSlots = P.TAPE_SLOTS, kMaxDepth = P.MAX_DEPTH, kMaxValues = P.MAX_VALUES;
  // The text goes as a list of strings of at most this many code units
  // where it is longer: each is flattened on its own when the native side
  // reads it, into a string of the young generation's size.
  const kTextLimit = 1 << 15;
  const NULL = P.NULL, FALSE = P.FALSE, TRUE = P.TRUE, NUMBER = P.NUMBER, STRING = P.STRING, BIGINT = P.BIGINT,
    ARRAY = P.ARRAY, OBJECT = P.OBJECT, ABSENT = P.ABSENT, SHAPED = P.SHAPED, SHAPING = P.SHAPING, SHORT = P.SHORT;
  // Strings of at most this many code units, each below the radix (ASCII),
  // go on the tape itself, packed in one number: no text to join and read
  // for them.
  const kShortUnits = P.SHORT_UNITS, kShortRadix = 2 ** P.SHORT_BITS;
  // The slots and the most keys of a shape; the number of slots is a power of two.
  const kShapes = P.SHAPE_SLOTS, kShapeKeys = P.SHAPE_KEYS;
  const ACKNOWLEDGED = P.ACKNOWLEDGED, UNACKNOWLEDGED = P.UNACKNOWLEDGED;
  // Slots of tape a round of the walk may write: a shaping object's header
  // and keys; and the most code units of keys a shape may have.
  const kRoom = P.ROOM, kShapeUnits = 512;
  // Refusals, by the native conversion's codes; keyless(v) answers with them too.
  const UNDEFINED = P.UNDEFINED, SYMBOL = P.SYMBOL, FUNCTION = P.FUNCTION, EXTERNAL = P.EXTERNAL, NAN = P.NAN,
    INFINITE = P.INFINITE, NEGATIVE_INFINITE = P.NEGATIVE_INFINITE, TOO_DEEP = P.TOO_DEEP, TOO_MANY = P.TOO_MANY,
    LENGTH_NOT_A_NUMBER = P.LENGTH_NOT_A_NUMBER, BAD_LENGTH = P.BAD_LENGTH, UNKNOWN = P.UNKNOWN;
  const HEAD_USED = P.HEAD_USED, HEAD_UNITS = P.HEAD_UNITS, HEAD_PARTS = P.HEAD_PARTS, HEAD_VALUES = P.HEAD_VALUES,
    kHeader = P.HEADER_SLOTS;

  // An array no accessor of a prototype reaches: its prototype, an empty
  // object without one, is this script's alone (until a list handed out
  // gets Array.prototype, once it is full).
  // Its constructor is its own: a derived class's default one spreads its
  // arguments through the realm's array iterator as it is at the call.
  class Bare extends KeepList {
    /** @param {number} n */
    constructor(n) {
      super(n);
    }
  }
  setPrototypeOf(Bare.prototype, null);

  // By slot: the keys last defined there and the last walk that used it.
  /** @type {(string[] | null)[]} */
  const shapeKeys = new Bare(kShapes);
  const shapeWalks = new F64(kShapes);
  for (let i = 0; i < kShapes; i++) shapeKeys[i] = null;
  let walks = 0;  // never repeats (a double once past the small integers)
  // The tape of the last walk that outgrew the shared one, for the next such
  // walk: its call has read it by then. Kept up to 4 MiB.
  const kSpareSlots = 1 << 19;
  /** @type {Tape | null} */
  let spare = null;
  let spareSlots = 0;
  let busy = false;
  // The last walk's tape (undefined for the shared one) and form: the shared
  // tape, a tape of its own, or minus a refusal's code; TEXT_FORM for data
  // given as JSON text (dataArgument).
  const SHARED_TAPE_FORM = P.SHARED_TAPE_FORM, OWN_TAPE_FORM = P.OWN_TAPE_FORM, TEXT_FORM = P.TEXT_FORM;
  const last = { tape: /** @type {Tape | undefined} */ (undefined), form: 0 };

  /**
   * @typedef {object} Frames
   * The containers of a walk that enclose the innermost open one, by depth:
   * each container and its keys (null for an array) at 2d and 2d + 1 of
   * `o`; the next index, the length, the tape slot of its member count (-1
   * for a shaped object) and the members written at 4d to 4d + 3 of `s`.
   * @property {unknown[]} o
   * @property {Tape} s
   * @property {string[]} p the walk's text, where it is long, in parts before the last
   * @property {number} parts the parts in `p`
   * @property {number} units the code units in `p`
   */
  /** @returns {Frames} */
  const newFrames = () => ({ o: new Bare(2 * kMaxDepth), s: new F64(4 * kMaxDepth), p: new Bare(0), parts: 0, units: 0 });
  const frames = newFrames();  // shared by walks that are not nested
  // What the next walk neither nested in another is (walkedAs): data,
  // data aside or a rule. A walk aside (asideArgument) goes on a tape and
  // frames of its own, kept from call to call, and names no shape. The data
  // of `apply` goes so: it is walked after the rule and before either tape
  // is read, and the shapes' invariant holds for one walk in flight. A walk
  // of a rule (ruleArgument) reads members at places of its own, so that the
  // operators' keys of the rules a program compiles do not meet its data's
  // keys at the places that read the data.
  const DATA = 0, ASIDE = 1, RULE = 2;
  let upcoming = DATA;
  let asideTape = new F64(sharedSlots), asideSlots = sharedSlots;
  const asideFrames = newFrames();
  // The frames of walks nested in others, by how deep they are nested, kept
  // from call to call: a nested walk ends before the walk around it goes on.
  const kKeptLevels = 16;
  const nestedFrames = new Bare(kKeptLevels);
  let level = 0;  // walks nested in others, now

  // The slots of the tape grown last made: a tape's size is what the walk
  // made it, never its `length`, an accessor of %TypedArray%.prototype.
  let grownSlots = 0;

  /**
   * `tape` with room for twice its slots, or more (`grownSlots`): the first `at` copied.
   * @param {Tape} tape @param {number} slots @param {number} at @param {boolean} nested
   * @returns {Tape}
   */
  function grown(tape, slots, at, nested) {
    let next, room = slots * 2;
    if (!nested && spare !== null && spareSlots >= room) {
      next = spare;
      room = spareSlots;
      spare = null;
    } else {
      next = new F64(room);
    }
    for (let j = 0; j < at; j++) next[j] = tape[j];
    grownSlots = room;
    return next;
  }

  /**
   * The walk's text so far, `text`, kept in `parts` (of the walk's frames);
   * answers the empty text the walk goes on with.
   * @param {Frames} f @param {string} text
   */
  const partOf = (f, text) => {
    f.p[f.parts++] = text;
    f.units += text.length;
    return '';
  };

  /**
   * A short ASCII string as the one number it goes as, else -1.
   * @param {string} s
   */
  const packed = (s) => {
    const n = s.length;
    if (n > kShortUnits) return -1;
    let w = 0, seen = 0;
    for (let j = 0; j < n; j++) {
      const c = charCodeAt(s, j);
      seen |= c;
      w = w * kShortRadix + c;
    }
    return seen < kShortRadix ? w : -1;
  };

  /**
   * The text of `root` (a string, or a list of strings when it is long),
   * its tape and form in `last`; undefined after a refusal. One loop, no
   * recursion, the innermost container's state in locals. Exceptions of
   * getters and traps pass on.
   * @param {unknown} root
   * @returns {string | string[] | undefined}
   */
  function encode(root) {
    const nested = busy, apart = !nested && upcoming === ASIDE, rule = !nested && upcoming === RULE;
    // Walks nested in another, and those aside, take no spare tape.
    const own = nested || apart;
    let tape = nested ? new F64(64) : apart ? asideTape : sharedTape;
    let slots = nested ? 64 : apart ? asideSlots : sharedSlots;
    let at = kHeader;
    let text = '', left = kMaxValues, depth = 0;
    /** @type {Frames} */
    let f = apart ? asideFrames : frames;
    if (nested) {
      f = level < kKeptLevels ? nestedFrames[level] : newFrames();
      if (f === undefined) f = nestedFrames[level] = newFrames();
      level++;
    }
    const fo = f.o, fs = f.s;
    f.units = 0;
    // The innermost open container: depth > 0.
    /** @type {any} */
    let container = null;
    /** @type {string[] | null} */
    let names = null;
    let index = 0, length = 0, countAt = 0, members = 0;
    const walk = own ? -1 : ++walks;
    busy = true;
    try {
      /** @type {unknown} */
      let v = root;
      let code = 0;
      walk: for (;;) {
        // One value, `v`, then the next one found.
        if (at + kRoom > slots) {
          tape = grown(tape, slots, at, own);
          slots = grownSlots;
        }
        if (left === 0) {
          code = TOO_MANY;
          break;
        }
        left--;
        /** @type {string | null} */
        let s = null;
        if (typeof v === 'string') {
          const w = packed(v);
          if (w >= 0) {
            tape[at++] = SHORT + v.length;
            tape[at++] = w;
          } else {
            tape[at++] = STRING;
            s = v;
          }
        } else if (typeof v === 'number') {
          if (v - v !== 0) {
            code = v !== v ? NAN : v > 0 ? INFINITE : NEGATIVE_INFINITE;
            break;
          }
          tape[at++] = NUMBER;
          tape[at++] = v;
        } else if (typeof v === 'boolean') {
          tape[at++] = v ? TRUE : FALSE;
        } else if (typeof v === 'object') {
          if (v === null) {
            tape[at++] = NULL;
          } else if (depth === kMaxDepth) {
            code = keyless(v) === EXTERNAL ? EXTERNAL : TOO_DEEP;
            break;
          } else {
            // A container, opened with its members from `from` on, unless
            // read whole here (`from` -1). `e`, when `carried`, is the
            // member before them, read already.
            const o = /** @type {any} */ (v);
            let n = 0, from = 0, countSlot = -1, carried = false;
            /** @type {string[] | null} */
            let list = null;
            /** @type {unknown} */
            let e;
            if (isArray(o)) {
              n = o.length;
              if (typeof n !== 'number') {
                code = LENGTH_NOT_A_NUMBER;
                break;
              }
              if (!(n >= 0 && n <= 4294967295 && n % 1 === 0)) {
                code = BAD_LENGTH;
                break;
              }
              tape[at++] = ARRAY;
              tape[at++] = n;
            } else {
              // An object of this module, of any copy, is no data, whatever
              // its keys or prototype: its mark is its refusal.
              const mark = markGet(marks, o);
              if (mark !== undefined) {
                code = mark;
                break;
              }
              list = keys(o);
              n = list.length;
              // An external, or an object of a copy that shares no marks.
              if (n === 0 && (code = keyless(o)) !== 0) break;
              let shape = -1;
              if (walk >= 0 && n !== 0 && n <= kShapeKeys) {
                const slot = (n * 7 + list[0].length * 3 + list[n - 1].length * 5 + depth * 11) & (kShapes - 1);
                const known = shapeKeys[slot];
                let same = known !== null && known.length === n;
                for (let j = 0; same && j < n; j++) same = /** @type {string[]} */ (known)[j] === list[j];
                const used = shapeWalks[slot] === walk;
                if (same && (used || shapeAcks[slot] === ACKNOWLEDGED)) {
                  shapeWalks[slot] = walk;
                  tape[at++] = SHAPED;
                  tape[at++] = slot;
                  shape = slot;
                } else if (!used) {
                  let units = 0;
                  for (let j = 0; j < n; j++) units += list[j].length;
                  if (units <= kShapeUnits) {
                    if (text.length + units > kTextLimit) text = partOf(f, text);
                    shapeKeys[slot] = list;
                    shapeWalks[slot] = walk;
                    shapeAcks[slot] = UNACKNOWLEDGED;  // until the reader accepts this definition
                    tape[at++] = SHAPING;
                    tape[at++] = slot;
                    tape[at++] = n;
                    for (let j = 0; j < n; j++) {
                      const k = list[j];
                      text += k;
                      tape[at++] = k.length;
                    }
                    shape = slot;
                  }
                }
              }
              if (shape < 0) {
                tape[at++] = OBJECT;
                countSlot = at++;  // the member count, once known
              } else {
                // A shaped object's members, each read at a place of its own
                // (while the object's keys stay the same from call to call,
                // each place meets one key and its load stays monomorphic; the
                // root's places are apart from the others'), and scalars
                // written here: the object is done without opening it, unless
                // a member is another value, which opens it from there on.
                let j = 0, written = 0;
                if (left < n) {
                  j = -1;  // opened from the first: each value counted as it comes
                } else {
                  // Room for every member as a scalar.
                  while (at + 2 * n + kRoom > slots) {
                    tape = grown(tape, slots, at, own);
                    slots = grownSlots;
                  }
                  for (; j < n; j++) {
                    const k = list[j];
                    e = rule ? o[k] : depth === 0
                      ? j === 0 ? o[k] : j === 1 ? o[k] : j === 2 ? o[k] : j === 3 ? o[k] : j === 4 ? o[k]
                        : j === 5 ? o[k] : j === 6 ? o[k] : j === 7 ? o[k] : o[k]
                      : j === 0 ? o[k] : j === 1 ? o[k] : j === 2 ? o[k] : j === 3 ? o[k] : j === 4 ? o[k]
                        : j === 5 ? o[k] : j === 6 ? o[k] : j === 7 ? o[k] : o[k];
                    if (e === undefined) {
                      tape[at++] = ABSENT;
                      continue;
                    }
                    if (typeof e === 'number') {
                      if (e - e !== 0) break;
                      tape[at++] = NUMBER;
                      tape[at++] = e;
                    } else if (typeof e === 'string') {
                      const w = packed(e);
                      if (w >= 0) {
                        tape[at++] = SHORT + e.length;
                        tape[at++] = w;
                      } else {
                        const m = e.length;
                        if (text.length + m > kTextLimit) text = partOf(f, text);
                        text += e;
                        tape[at++] = STRING;
                        tape[at++] = m;
                      }
                    } else if (typeof e === 'boolean') {
                      tape[at++] = e ? TRUE : FALSE;
                    } else if (e === null) {
                      tape[at++] = NULL;
                    } else {
                      break;
                    }
                    written++;
                  }
                  left -= written;
                }
                from = j === n ? -1 : j + 1;
                carried = j >= 0;
              }
            }
            if (from >= 0) {
              if (depth > 0) {
                const d = depth - 1;
                fo[2 * d] = container;
                fo[2 * d + 1] = names;
                fs[4 * d] = index;
                fs[4 * d + 1] = length;
                fs[4 * d + 2] = countAt;
                fs[4 * d + 3] = members;
              }
              container = o;
              names = list;
              index = from;
              length = n;
              countAt = countSlot;
              members = 0;
              depth++;
              if (carried) {
                v = e;
                continue walk;
              }
            }
          }
        } else if (typeof v === 'undefined') {
          code = UNDEFINED;
          break;
        } else if (typeof v === 'bigint') {
          tape[at++] = BIGINT;
          s = '' + v;
        } else if (typeof v === 'symbol') {
          code = SYMBOL;
          break;
        } else if (typeof v === 'function') {
          code = FUNCTION;
          break;
        } else {
          code = UNKNOWN;
          break;
        }
        if (s !== null) {
          // Other strings join the text, which the native side reads at
          // once; the tape holds their length in UTF-16 code units.
          const n = s.length;
          if (text.length + n > kTextLimit) text = partOf(f, text);
          text += s;
          tape[at++] = n;
        }
        // The next value: of the innermost open container, closing those done.
        while (depth > 0) {
          if (names === null) {
            if (index < length) {
              v = container[index++];
              continue walk;
            }
          } else if (countAt < 0) {
            // Shaped: each key has its place, an undefined member too.
            while (index < length) {
              const k = names[index++];
              const e = rule ? container[k] : index === 1 ? container[k] : index === 2 ? container[k]
                : index === 3 ? container[k]
                : index === 4 ? container[k] : index === 5 ? container[k] : index === 6 ? container[k]
                  : index === 7 ? container[k] : index === 8 ? container[k] : container[k];
              if (e !== undefined) {
                v = e;
                continue walk;
              }
              if (at === slots) {
                tape = grown(tape, slots, at, own);
                slots = grownSlots;
              }
              tape[at++] = ABSENT;
            }
          } else {
            while (index < length) {
              const k = names[index++];
              // The root's first members are each read at a place of their
              // own; deeper members share one place.
              const e = rule ? container[k] : depth === 1
                ? index === 1 ? container[k] : index === 2 ? container[k] : index === 3 ? container[k]
                  : index === 4 ? container[k] : index === 5 ? container[k] : index === 6 ? container[k]
                    : index === 7 ? container[k] : index === 8 ? container[k] : container[k]
                : container[k];
              if (e === undefined) continue;
              members++;
              if (at + kRoom > slots) {
                tape = grown(tape, slots, at, own);
                slots = grownSlots;
              }
              const n = k.length;
              if (text.length + n > kTextLimit) text = partOf(f, text);
              text += k;
              tape[at++] = n;
              v = e;
              continue walk;
            }
            tape[countAt] = members;
          }
          depth--;
          if (depth > 0) {
            const d = depth - 1;
            container = fo[2 * d];
            names = /** @type {string[] | null} */ (fo[2 * d + 1]);
            index = fs[4 * d];
            length = fs[4 * d + 1];
            countAt = fs[4 * d + 2];
            members = fs[4 * d + 3];
            fo[2 * d] = undefined;
            fo[2 * d + 1] = null;
          }
        }
        break;
      }
      if (code !== 0) {
        last.form = -code;
        return undefined;
      }
      tape[HEAD_USED] = at;
      const n = f.parts;
      tape[HEAD_UNITS] = f.units + text.length;
      tape[HEAD_PARTS] = n === 0 ? 0 : n + 1;
      tape[HEAD_VALUES] = kMaxValues - left;
      last.tape = tape === sharedTape ? undefined : tape;
      last.form = tape === sharedTape ? SHARED_TAPE_FORM : OWN_TAPE_FORM;
      if (n === 0) return text;
      // The parts themselves, a Bare list, whose elements the native side
      // reads with no prototype in reach; the frames take a new one.
      const parts = f.p;
      parts[n] = text;
      return parts;
    } finally {
      for (let d = 0; d < depth - 1; d++) {
        fo[2 * d] = undefined;
        fo[2 * d + 1] = null;
      }
      if (f.parts !== 0) {
        f.p = new Bare(0);
        f.parts = 0;
      }
      if (apart) {
        if (slots <= kSpareSlots) {
          asideTape = tape;
          asideSlots = slots;
        }
      } else if (!nested && tape !== sharedTape && slots <= kSpareSlots && (spare === null || slots > spareSlots)) {
        spare = tape;
        spareSlots = slots;
      }
      if (nested) level--;
      busy = nested;
    }
  }

  /**
   * A data argument as the hidden functions take it: a string is JSON text,
   * handed on as it is (the form 4); any other value is walked (encode).
   * @param {unknown} data
   */
  function dataArgument(data) {
    if (typeof data !== 'string') return encode(data);
    last.tape = undefined;
    last.form = TEXT_FORM;
    return data;
  }

  /**
   * An argument as dataArgument takes it, walked as `kind` says.
   * @param {number} kind @param {unknown} v
   */
  function walkedAs(kind, v) {
    upcoming = kind;
    try {
      return dataArgument(v);
    } finally {
      upcoming = DATA;
    }
  }
  /**
   * A rule argument: as dataArgument takes data, its members read at the
   * rules' own places.
   * @param {unknown} rule
   */
  const ruleArgument = (rule) => walkedAs(RULE, rule);
  /**
   * A data argument as dataArgument takes it, walked aside.
   * @param {unknown} data
   */
  const asideArgument = (data) => walkedAs(ASIDE, data);

  return { encode, dataArgument, ruleArgument, asideArgument, last, Bare };
};
