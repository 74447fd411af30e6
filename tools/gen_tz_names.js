#!/usr/bin/env node
// Writes src/value/tz_data.inc: the IANA time-zone database as the engine
// embeds it. The engine never reads zone files itself; rerun this by hand when
// the system's tzdata changes:
//   node tools/gen_tz_names.js [tzdata.zi] [output]
//
// Input: the zone ("Z") and link ("L") lines of tzdata.zi for the names and
// the link targets, and each zone's compiled TZif file (version 2 or later,
// found beside tzdata.zi) for its transitions, its local time types and its
// footer rule. Leap-second ("right/") data is refused.
//
// Output, for timezone.cpp:
// - the tzdata version;
// - the abbreviations and the (offset, abbreviation) types, each stored once;
// - per zone its types (type 0 first), its transitions as 64-bit times with a
//   one-byte index into its types, and its footer rule, parsed;
// - every name, zones and links, sorted in byte order, with its zone.
// Trailing transitions that the footer rule reproduces exactly (the same
// times, offsets and abbreviations) are dropped: the engine evaluates the
// rule after a zone's last stored transition, so they add nothing.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const input = process.argv[2] || '/usr/share/zoneinfo/tzdata.zi';
const output = process.argv[3] || path.join(__dirname, '..', 'src', 'value', 'tz_data.inc');
const zoneinfo = path.dirname(input);

function fail(message) {
  console.error(`gen_tz_names: ${message}`);
  process.exit(1);
}

// ---- names ----

let version = null;
const zoneNames = [];
const linkTargets = new Map();  // link name -> target name
for (const line of fs.readFileSync(input, 'utf8').split('\n')) {
  const versionMatch = /^# version (\S+)/.exec(line);
  if (versionMatch) version = versionMatch[1];
  const fields = line.trim().split(/\s+/);
  // "Z name stdoff ..." defines a zone; "L target name" makes an alias.
  if (fields[0] === 'Z' && fields.length >= 2) zoneNames.push(fields[1]);
  else if (fields[0] === 'L' && fields.length >= 3) linkTargets.set(fields[2], fields[1]);
}
if (!version) fail(`no version line in ${input}`);
if (zoneNames.length === 0) fail(`no zone lines in ${input}`);
// Names, abbreviations and the version go into C++ string literals unescaped.
const nameBytes = /^[A-Za-z0-9_+\-/.]+$/;
for (const name of [...zoneNames, ...linkTargets.keys(), version]) {
  if (!nameBytes.test(name)) fail(`unexpected byte in ${JSON.stringify(name)}`);
}
const zoneSet = new Set(zoneNames);
if (zoneSet.size !== zoneNames.length) fail('a zone is defined twice');
function resolveLink(name) {
  const seen = new Set();
  while (!zoneSet.has(name)) {
    if (seen.has(name) || !linkTargets.has(name)) fail(`link ${name} leads to no zone`);
    seen.add(name);
    name = linkTargets.get(name);
  }
  return name;
}
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

// ---- TZif ----

// Reads the version 2+ block of a TZif file (RFC 8536).
function readTzif(file) {
  const b = fs.readFileSync(file);
  const where = path.relative(zoneinfo, file);
  if (b.length < 44 || b.toString('latin1', 0, 4) !== 'TZif') fail(`${where}: not a TZif file`);
  if (b[4] < 0x32) fail(`${where}: TZif version 1 has no 64-bit data`);
  const header = (o) => {
    if (o + 44 > b.length) fail(`${where}: truncated header`);
    const n = (i) => b.readUInt32BE(o + 20 + 4 * i);
    return { isut: n(0), isstd: n(1), leap: n(2), time: n(3), type: n(4), char: n(5) };
  };
  const h1 = header(0);
  const v2 = 44 + h1.time * 5 + h1.type * 6 + h1.char + h1.leap * 8 + h1.isstd + h1.isut;
  const h = header(v2);
  if (h.leap !== 0) fail(`${where}: leap-second data is not used`);
  if (h.type === 0 || h.type > 256) fail(`${where}: ${h.type} local time types`);
  let o = v2 + 44;
  const end = o + h.time * 9 + h.type * 6 + h.char + h.isstd + h.isut;
  if (end > b.length) fail(`${where}: truncated data`);
  const times = [];
  for (let i = 0; i < h.time; i++) times.push(Number(b.readBigInt64BE(o + 8 * i)));
  o += 8 * h.time;
  const indices = [...b.subarray(o, o + h.time)];
  o += h.time;
  const rawTypes = [];
  for (let i = 0; i < h.type; i++) rawTypes.push({ offset: b.readInt32BE(o + 6 * i), abbr: b[o + 6 * i + 5] });
  o += 6 * h.type;
  const chars = b.toString('latin1', o, o + h.char);
  o = end;
  for (let i = 0; i < times.length; i++) {
    if (!Number.isSafeInteger(times[i]) || (i > 0 && times[i] <= times[i - 1])) fail(`${where}: transition times out of order`);
    if (indices[i] >= h.type) fail(`${where}: transition type out of range`);
  }
  const types = rawTypes.map((t) => {
    const stop = chars.indexOf('\0', t.abbr);
    if (t.abbr >= chars.length || stop < 0) fail(`${where}: abbreviation out of range`);
    const abbr = chars.slice(t.abbr, stop);
    if (!/^[A-Za-z0-9+\-]{1,16}$/.test(abbr)) fail(`${where}: unexpected abbreviation ${JSON.stringify(abbr)}`);
    return { offset: t.offset, abbr };
  });
  if (b[o] !== 0x0a) fail(`${where}: no footer`);
  const stop = b.indexOf(0x0a, o + 1);
  if (stop < 0) fail(`${where}: unterminated footer`);
  return { times, indices, types, footer: b.toString('latin1', o + 1, stop) };
}

// ---- footer rules (POSIX TZ strings with the RFC 8536 extensions) ----

// The rule text "std offset [dst [offset] ,start[/time],end[/time]]", with
// offsets turned to seconds east of UTC.
function parseFooter(text, where) {
  let i = 0;
  const bad = () => fail(`${where}: footer ${JSON.stringify(text)} not understood`);
  const name = () => {
    let n;
    if (text[i] === '<') {
      const close = text.indexOf('>', i);
      if (close < 0) bad();
      n = text.slice(i + 1, close);
      i = close + 1;
      if (!/^[A-Za-z0-9+\-]{3,}$/.test(n)) bad();
    } else {
      const m = /^[A-Za-z]{3,}/.exec(text.slice(i));
      if (!m) bad();
      n = m[0];
      i += n.length;
    }
    return n;
  };
  // [+-]hh[:mm[:ss]] as seconds, hours up to `maxHours`.
  const clock = (maxHours) => {
    const m = /^([+-]?)(\d{1,3})(?::(\d{2}))?(?::(\d{2}))?/.exec(text.slice(i));
    if (!m) bad();
    i += m[0].length;
    const h = Number(m[2]), mi = Number(m[3] || 0), s = Number(m[4] || 0);
    if (h > maxHours || mi > 59 || s > 59) bad();
    return (m[1] === '-' ? -1 : 1) * (h * 3600 + mi * 60 + s);
  };
  const date = () => {
    let d;
    let m;
    if ((m = /^M(\d{1,2})\.(\d)\.(\d)/.exec(text.slice(i)))) {
      d = { form: 'kMonthWeekDay', month: +m[1], week: +m[2], weekday: +m[3], day: 0 };
      if (d.month < 1 || d.month > 12 || d.week < 1 || d.week > 5 || d.weekday > 6) bad();
    } else if ((m = /^J(\d{1,3})/.exec(text.slice(i)))) {
      d = { form: 'kJulianNoLeap', month: 0, week: 0, weekday: 0, day: +m[1] };
      if (d.day < 1 || d.day > 365) bad();
    } else if ((m = /^(\d{1,3})/.exec(text.slice(i)))) {
      d = { form: 'kDayOfYear', month: 0, week: 0, weekday: 0, day: +m[1] };
      if (d.day > 365) bad();
    } else {
      bad();
    }
    i += m[0].length;
    d.time = 7200;
    if (text[i] === '/') {
      ++i;
      d.time = clock(167);
    }
    return d;
  };
  const rule = { stdAbbr: name(), stdOffset: 0, dst: null };
  rule.stdOffset = -clock(24);
  if (i < text.length) {
    const dstAbbr = name();
    let dstOffset = rule.stdOffset + 3600;
    if (i < text.length && text[i] !== ',') dstOffset = -clock(24);
    if (text[i] !== ',') bad();  // zic always writes the rule
    ++i;
    const start = date();
    if (text[i] !== ',') bad();
    ++i;
    const end = date();
    rule.dst = { abbr: dstAbbr, offset: dstOffset, start, end };
  }
  if (i !== text.length) bad();
  return rule;
}

// The proleptic Gregorian calendar in whole numbers (Date.UTC maps years 0-99 to 19xx).
const isLeap = (y) => y % 4 === 0 && (y % 100 !== 0 || y % 400 === 0);
const monthLength = (y, m) => (m === 2 ? (isLeap(y) ? 29 : 28) : [31, 0, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]);
function daysFromCivil(y, m, d) {
  y -= m <= 2 ? 1 : 0;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1;
  return era * 146097 + yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy - 719468;
}
function yearOf(t) {
  const z = Math.floor(t / 86400) + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

// Days since 1970-01-01 of the day a rule date names in year y.
function ruleDay(d, y) {
  if (d.form === 'kJulianNoLeap') return daysFromCivil(y, 1, 1) + d.day - 1 + (isLeap(y) && d.day >= 60 ? 1 : 0);
  if (d.form === 'kDayOfYear') return daysFromCivil(y, 1, 1) + d.day;
  const first = daysFromCivil(y, d.month, 1);
  const firstWeekday = (((first + 4) % 7) + 7) % 7;
  let day = 1 + ((d.weekday - firstWeekday + 7) % 7) + (d.week - 1) * 7;
  while (day > monthLength(y, d.month)) day -= 7;
  return first + day - 1;
}

// The rule's changes of years y0..y1 in time order; at equal times the change
// into daylight time comes last, so it wins.
function footerChanges(rule, y0, y1) {
  const changes = [];
  for (let y = y0; y <= y1; y++) {
    const { start, end } = rule.dst;
    changes.push({ time: ruleDay(start, y) * 86400 + start.time - rule.stdOffset, dst: true });
    changes.push({ time: ruleDay(end, y) * 86400 + end.time - rule.dst.offset, dst: false });
  }
  return changes.sort((a, b) => a.time - b.time || a.dst - b.dst);
}

const stateOf = (rule, dst) => (dst ? { offset: rule.dst.offset, abbr: rule.dst.abbr } : { offset: rule.stdOffset, abbr: rule.stdAbbr });
const sameState = (a, b) => a.offset === b.offset && a.abbr === b.abbr;

// The rule's offset and abbreviation at instant t, as the engine computes it.
function footerAt(rule, t) {
  if (!rule.dst) return stateOf(rule, false);
  const y = yearOf(t);
  let last = null;
  for (const c of footerChanges(rule, y - 2, y + 1)) if (c.time <= t) last = c;
  if (!last) fail(`footer rule without a change in the two years before ${t}`);
  return stateOf(rule, last.dst);
}

// How many leading transitions to keep: the rule must reproduce every later
// one (and nothing else) from the last kept transition on. The first
// transition is always kept, since times before it take type 0.
function keptTransitions(zone, rule) {
  const n = zone.times.length;
  const typeAt = (i) => zone.types[zone.indices[i]];
  const reproducedAfter = (k) => {
    // The rule gives the last kept type right after the last kept transition...
    if (!sameState(footerAt(rule, zone.times[k - 1] + 1), typeAt(k - 1))) return false;
    // ...and changes exactly where the dropped transitions change anything.
    const expected = [];
    for (let i = k; i < n; i++) if (!sameState(typeAt(i), typeAt(i - 1))) expected.push(i);
    const changes = rule.dst
      ? footerChanges(rule, yearOf(zone.times[k - 1]) - 1, yearOf(zone.times[n - 1]) + 1).filter(
          (c) => c.time > zone.times[k - 1] && c.time <= zone.times[n - 1])
      : [];
    if (changes.length !== expected.length) return false;
    return changes.every((c, j) => c.time === zone.times[expected[j]] && sameState(stateOf(rule, c.dst), typeAt(expected[j])));
  };
  let k = n;
  while (k > 1 && reproducedAfter(k - 1)) --k;
  return k;
}

// ---- collect ----

// A numeric abbreviation is written as the engine labels an offset: the sign,
// two digits of hours and, when not zero, two of minutes ("-03", "+0545");
// "-00" stands for a zone with no local time yet.
function checkNumeric(offset, text, where) {
  if (!/^[+-]\d/.test(text) || text === '-00') return;
  const minutes = Math.floor(Math.abs(offset) / 60);
  const pad = (n) => String(n).padStart(2, '0');
  const label = (offset < 0 ? '-' : '+') + pad(Math.floor(minutes / 60)) + (minutes % 60 ? pad(minutes % 60) : '');
  if (label !== text) fail(`${where}: abbreviation ${text} for offset ${offset}, expected ${label}`);
}

const abbreviations = [];
const abbreviationIndex = new Map();
const abbr = (text) => {
  if (!abbreviationIndex.has(text)) {
    abbreviationIndex.set(text, abbreviations.length);
    abbreviations.push(text);
  }
  return abbreviationIndex.get(text);
};
const types = [];
const typeIndex = new Map();
const type = (t) => {
  const key = `${t.offset} ${t.abbr}`;
  if (!typeIndex.has(key)) {
    typeIndex.set(key, types.length);
    types.push({ offset: t.offset, abbr: abbr(t.abbr) });
  }
  return typeIndex.get(key);
};
const footers = [];
const footerIndex = new Map();

const zones = [];
let storedTransitions = 0;
let fileTransitions = 0;
for (const name of [...zoneNames].sort(byteOrder)) {
  const zone = readTzif(path.join(zoneinfo, name));
  let rule = null;
  if (zone.footer !== '') rule = parseFooter(zone.footer, name);
  for (const t of zone.types) checkNumeric(t.offset, t.abbr, name);
  if (rule) checkNumeric(rule.stdOffset, rule.stdAbbr, name);
  if (rule && rule.dst) checkNumeric(rule.dst.offset, rule.dst.abbr, name);
  const keep = rule ? keptTransitions(zone, rule) : zone.times.length;
  fileTransitions += zone.times.length;
  // The zone's own types, in first use after type 0, without duplicates.
  const local = [];
  const localIndex = new Map();
  const localType = (i) => {
    const g = type(zone.types[i]);
    if (!localIndex.has(g)) {
      localIndex.set(g, local.length);
      local.push(g);
    }
    return localIndex.get(g);
  };
  localType(0);
  const transitions = [];
  for (let i = 0; i < keep; i++) transitions.push({ time: zone.times[i], type: localType(zone.indices[i]) });
  storedTransitions += transitions.length;
  let footer = 'kNoFooter';
  if (rule) {
    const key = zone.footer;
    if (!footerIndex.has(key)) {
      footerIndex.set(key, footers.length);
      footers.push(rule);
      abbr(rule.stdAbbr);
      if (rule.dst) abbr(rule.dst.abbr);
    }
    footer = footerIndex.get(key);
  }
  zones.push({ name, types: local, transitions, footer });
}
for (const [link, target] of linkTargets) {
  const zoneName = resolveLink(target);
  // A link's compiled file, where there is one, is its zone's.
  const file = path.join(zoneinfo, link);
  if (fs.existsSync(file) && !fs.readFileSync(file).equals(fs.readFileSync(path.join(zoneinfo, zoneName)))) {
    fail(`${link} differs from its zone ${zoneName}`);
  }
}
const zoneNumber = new Map(zones.map((z, i) => [z.name, i]));
const names = [...zoneNames, ...linkTargets.keys()];
if (new Set(names).size !== names.length) fail('a name is both a zone and a link');
names.sort(byteOrder);

// ---- write ----

const out = [];
const rows = (items, perLine) => {
  for (let i = 0; i < items.length; i += perLine) out.push(items.slice(i, i + perLine).join(', ') + ',');
};
const zoneTypes = [];
const transitionTimes = [];
const transitionTypes = [];
const zoneRows = [];
for (const z of zones) {
  if (z.transitions.length > 0xffff || z.types.length > 256) fail(`${z.name}: too many transitions or types`);
  zoneRows.push(`{${transitionTimes.length}, ${z.transitions.length}, ${zoneTypes.length}, ${z.types.length}, ${z.footer}},`);
  zoneTypes.push(...z.types);
  for (const t of z.transitions) {
    transitionTimes.push(t.time);
    transitionTypes.push(t.type);
  }
}
const ruleDate = (d) => `{RuleDate::${d.form}, ${d.month}, ${d.week}, ${d.weekday}, ${d.day}, ${d.time}}`;

out.push(`// Generated by tools/gen_tz_names.js from tzdata ${version}: ${zones.length} zones, ${linkTargets.size} links,`);
out.push(`// ${storedTransitions} of ${fileTransitions} transitions (the footer rules give the rest). Do not edit.`);
out.push('');
out.push(`constexpr std::string_view kVersion = "${version}";`);
out.push('');
out.push('constexpr std::string_view kAbbreviations[] = {');
rows(abbreviations.map((a) => `"${a}"`), 12);
out.push('};');
out.push('');
out.push('// {offset east of UTC in seconds, abbreviation}');
out.push('constexpr TimeType kTimeTypes[] = {');
rows(types.map((t) => `{${t.offset}, ${t.abbr}}`), 8);
out.push('};');
out.push('');
out.push('// Each zone\'s types (indices into kTimeTypes), type 0 first.');
out.push('constexpr uint16_t kZoneTypes[] = {');
rows(zoneTypes, 20);
out.push('};');
out.push('');
out.push('// Transition times, seconds since 1970-01-01T00:00:00Z, ascending within each zone.');
out.push('constexpr int64_t kTransitionTimes[] = {');
rows(transitionTimes, 10);
out.push('};');
out.push('');
out.push('// The type each transition leads to, as an index into its zone\'s types.');
out.push('constexpr uint8_t kTransitionTypes[] = {');
rows(transitionTypes, 32);
out.push('};');
out.push('');
out.push('// {standard offset, abbreviation, daylight offset, abbreviation, has daylight time, start, end}');
out.push('constexpr FooterRule kFooters[] = {');
for (const f of footers) {
  if (f.dst) {
    out.push(`{${f.stdOffset}, ${abbr(f.stdAbbr)}, ${f.dst.offset}, ${abbr(f.dst.abbr)}, true, ${ruleDate(f.dst.start)}, ${ruleDate(f.dst.end)}},`);
  } else {
    out.push(`{${f.stdOffset}, ${abbr(f.stdAbbr)}, 0, 0, false, {}, {}},`);
  }
}
out.push('};');
out.push('');
out.push('// {first transition, transitions, first type, types, footer rule}, in name order.');
out.push('constexpr ZoneData kZones[] = {');
out.push(...zoneRows);
out.push('};');
out.push('');
out.push('// Zone and link names in byte order, each with its zone.');
out.push('constexpr ZoneName kZoneNames[] = {');
for (const n of names) out.push(`{"${n}", ${zoneNumber.get(zoneSet.has(n) ? n : resolveLink(n))}},`);
out.push('};');
out.push('');
fs.writeFileSync(output, out.join('\n'));
console.log(`gen_tz_names: tzdata ${version}: ${zones.length} zones, ${linkTargets.size} links, ` +
  `${storedTransitions} of ${fileTransitions} transitions, ${types.length} types, ${footers.length} rules ` +
  `-> ${path.relative(process.cwd(), output)} (${fs.statSync(output).size} bytes)`);
