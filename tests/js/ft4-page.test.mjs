// Pure logic of the FT8/FT4 page: CQ callers, prefix rules, the record list, CSV, the
// slot collector on the UTC clock, texts and the waterfall colours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MODES, bandOptionText, slotHelpText, utcLabel, cycleText, cqCaller, buildPrefixRules, countryOf,
  isDuplicate, addMessages, retentionText, counterText, emptyText, visibleRecords, csvText, csvFileName,
  createSlotCollector, levelOf, levelText, binForPixel, waterfallColour, errorText,
} from '../../web/pages/ft4/ft4.js';

test('band options and mode texts', () => {
  assert.deepEqual(MODES.FT8.bands.map(([name, hz]) => bandOptionText(name, hz)).slice(0, 6),
    ['160 m · 1.840', '80 m · 3.573', '60 m · 5.357', '40 m · 7.074', '30 m · 10.136', '20 m · 14.074']);
  assert.deepEqual(MODES.FT4.bands.map(([name, hz]) => bandOptionText(name, hz)),
    ['60 m · 5.357', '40 m · 7.047', '30 m · 10.140', '20 m · 14.080', '17 m · 18.104', '15 m · 21.140',
      '12 m · 24.919', '10 m · 28.180', '6 m · 50.318']);
  assert.equal(slotHelpText('FT4'), 'Keep the Windows clock synchronized. A complete 7.5 s UTC slot is ' +
    'collected before decoding (up to 15 seconds for the first result). Stop reception to change mode.');
  assert.match(slotHelpText('FT8'), /complete 15 s UTC slot .*up to 30 seconds/);
  const t = Date.UTC(2026, 11, 15, 6, 20, 3, 400);
  assert.equal(utcLabel(t), '06:20:03');
  for (const [mode, receiving, text] of [['FT8', false, '15 s UTC slots'], ['FT4', false, '7.5 s UTC slots'],
    ['FT8', true, '11.6 s to next slot'], ['FT4', true, '4.1 s to next slot']]) {
    assert.equal(cycleText(t, mode, receiving), text);
  }
});

test('the CQ caller passes over directed words and grids', () => {
  for (const [text, caller] of [
    ['CQ K1ABC FN42', 'K1ABC'],
    ['CQ DX PY2XYZ GG58', 'PY2XYZ'],
    ['CQ POTA K4ABC EM73', 'K4ABC'],
    ['CQ 290 K1ABC FN42', 'K1ABC'], // a number alone is no callsign
    ['  cq   ik2abc   jn45 ', 'IK2ABC'],
    ['CQ FN42', ''], // a grid is never a callsign
    ['CQ <...> FN42', ''], // unresolved hash: no letter, no digit
    ['CQ <PJ4/K1ABC>', '<PJ4/K1ABC>'],
    ['K1ABC W9XYZ -11', ''],
    ['TNX BOB 73 GL', ''],
    ['CQ', ''],
    ['CQ RR73 K1ABC', 'K1ABC'], // RR73 is a 4-character grid form
    ['CQ 3C0W JJ41', '3C0W'],
  ]) {
    assert.equal(cqCaller(text), caller, text);
  }
});

// Entities in list order, with the forms the real list uses.
const ENTITIES = [
  { NomeEntita: 'EQUATORIAL GUINEA', Prefix: '3C' },
  { NomeEntita: 'ANNOBON ISLAND', Prefix: '3C0' },
  { NomeEntita: 'FRANCE', Prefix: 'F#, FA, FB, HW, TO' },
  { NomeEntita: 'ITU HQ', Prefix: '4U1ITU, 4U#ITU' },
  { NomeEntita: 'JUAN DE NOVA, EUROPA', Prefix: ' ft#/j , FR#/J,, FT#/E, FR#/E, TO' },
  { NomeEntita: 'UNITED NATIONS HQ', Prefix: '4U1UN' },
  { NomeEntita: 'BROKEN' }, // no Prefix: ignored
];

test('prefix rules: most specific first, "#" a digit, list order on ties', () => {
  const rules = buildPrefixRules(ENTITIES);
  assert.deepEqual(rules.slice(0, 4).map((r) => r.prefix), ['4U1ITU', '4U#ITU', '4U1UN', 'FT#/J']);
  for (const [call, country] of [
    ['3C0W', 'ANNOBON ISLAND'], // 3C0 is tried before 3C
    ['3C3A', 'EQUATORIAL GUINEA'],
    ['F5ABC', 'FRANCE'],
    ['<F5ABC>', 'FRANCE'],
    ['f5abc', 'FRANCE'],
    ['FA1XY', 'FRANCE'],
    ['FX1AA', ''], // "F#" needs a digit after the F
    ['4U1ITU', 'ITU HQ'],
    ['4U0ITU', 'ITU HQ'],
    ['4UAITU', ''],
    ['4U1UN', 'UNITED NATIONS HQ'],
    ['FT4/J', 'JUAN DE NOVA, EUROPA'],
    ['FR5/E', 'JUAN DE NOVA, EUROPA'],
    ['FT4JA', ''],
    ['TO5X', 'FRANCE'], // "TO" in both entities: the earlier one wins
    ['', ''],
  ]) {
    assert.equal(countryOf(call, rules), country, call);
  }
  assert.deepEqual(buildPrefixRules(null), []);
  assert.equal(countryOf('F5ABC', []), '');
});

const msg = (text, frequency = 1000, offset = 0.5) => ({ text, frequency, offset, score: 20 });

test('duplicates are the same text in one slot within 0.3 s and 30 Hz', () => {
  const rules = buildPrefixRules(ENTITIES);
  const records = [];
  addMessages(records, [msg('CQ F5ABC JN18')], { mode: 'FT8', label: '06:20:00' }, rules);
  for (const [candidate, duplicate] of [
    [{ mode: 'FT8', label: '06:20:00', text: 'CQ F5ABC JN18', frequency: 1029.9, absoluteOffset: 0.79 }, true],
    [{ mode: 'FT8', label: '06:20:00', text: 'CQ F5ABC JN18', frequency: 970.1, absoluteOffset: 0.21 }, true],
    [{ mode: 'FT8', label: '06:20:00', text: 'CQ F5ABC JN18', frequency: 1030, absoluteOffset: 0.5 }, false],
    [{ mode: 'FT8', label: '06:20:00', text: 'CQ F5ABC JN18', frequency: 1000, absoluteOffset: 0.8 }, false],
    [{ mode: 'FT8', label: '06:20:15', text: 'CQ F5ABC JN18', frequency: 1000, absoluteOffset: 0.5 }, false],
    [{ mode: 'FT4', label: '06:20:00', text: 'CQ F5ABC JN18', frequency: 1000, absoluteOffset: 0.5 }, false],
    [{ mode: 'FT8', label: '06:20:00', text: 'CQ F5ABD JN18', frequency: 1000, absoluteOffset: 0.5 }, false],
  ]) {
    assert.equal(isDuplicate(records, candidate), duplicate, JSON.stringify(candidate));
  }
  // posted twice for one slot: one record; the next slot's copy is a record of its own
  let result = addMessages(records, [msg('CQ F5ABC JN18', 1003, 0.56)], { mode: 'FT8', label: '06:20:00' }, rules);
  assert.equal(result.added.length, 0);
  result = addMessages(records, [msg('CQ F5ABC JN18'), msg('CQ FN42', 1500), msg('CQ <...> FN42', 800)],
    { mode: 'FT8', label: '06:20:15' }, rules);
  assert.deepEqual(result.added.map((r) => [r.label, r.callsign, r.country, r.isCQ]),
    [['06:20:15', 'F5ABC', 'FRANCE', true], ['06:20:15', '', '', false], ['06:20:15', '', '', false]]);
  assert.deepEqual(records.map((r) => r.text), ['CQ F5ABC JN18', 'CQ F5ABC JN18', 'CQ FN42', 'CQ <...> FN42']);
  assert.deepEqual(visibleRecords(records, true).map((r) => r.label), ['06:20:00', '06:20:15']);
});

test('the list keeps the 1000 newest records', () => {
  const records = [];
  const slot = (i) => ({ mode: 'FT8', label: `slot ${i}` });
  for (let i = 0; i < 99; i++) {
    const r = addMessages(records, Array.from({ length: 10 }, (_, k) => msg(`K${k}AA W${i}BB -10`, 200 + 100 * k)), slot(i), []);
    assert.equal(r.removed, 0);
  }
  assert.equal(retentionText(records.length), '990 / 1000 stored · oldest messages will be removed at the limit');
  let r = addMessages(records, Array.from({ length: 10 }, (_, k) => msg(`CQ K${k}ZZ`, 200 + 100 * k)), slot(99), []);
  assert.equal(r.removed, 0);
  assert.equal(retentionText(records.length), '1000 / 1000 stored · oldest messages are replaced as new ones arrive');
  r = addMessages(records, [msg('CQ NEW1ST'), msg('CQ NEW2ND', 1500)], slot(100), []);
  assert.equal(r.removed, 2);
  assert.equal(records.length, 1000);
  assert.deepEqual(records.slice(0, 2).map((x) => x.text), ['K2AA W0BB -10', 'K3AA W0BB -10']);
  assert.equal(records.at(-1).text, 'CQ NEW2ND');
  assert.equal(retentionText(records.length), '1000 / 1000 stored · oldest messages are replaced as new ones arrive');
});

test('counters, empty texts and CSV export', () => {
  assert.equal(counterText(12, 12, false), '12');
  assert.equal(counterText(12, 3, true), '3 / 12');
  assert.equal(emptyText(false), 'No decoded messages yet.');
  assert.equal(emptyText(true), 'No CQ messages decoded yet.');
  const csv = csvText([
    { label: '06:20:00', text: 'CQ F5ABC JN18', country: 'FRANCE' },
    { label: '06:20:15', text: 'TNX "BOB" 73', country: '' },
    { label: '06:20:30', text: 'CQ K1ABC FN42', country: 'ST. KITTS, NEVIS' },
  ]);
  assert.equal(csv, 'UTC,Message,Country\r\n"06:20:00","CQ F5ABC JN18","FRANCE"\r\n' +
    '"06:20:15","TNX ""BOB"" 73",""\r\n"06:20:30","CQ K1ABC FN42","ST. KITTS, NEVIS"\r\n');
  assert.equal(csvText([]), 'UTC,Message,Country\r\n');
  assert.equal(csvFileName('FT8'), 'ft8-messages.csv');
  assert.equal(csvFileName('FT4'), 'ft4-messages.csv');
});

// Feeds `seconds` of 2048-sample blocks from context time 0 into a collector whose epoch puts
// context time 0 at `startInSlot` seconds into a slot; returns what it handed on.
function collect({ rate, slotMs, startInSlot, seconds, gapAt = null }) {
  const slotStart = Date.UTC(2026, 11, 15, 6, 20, 0);
  const epoch = slotStart + startInSlot * 1000;
  const done = [];
  const collector = createSlotCollector({
    rate, slotMs, epoch, complete: (samples, startMs) => done.push({ n: samples.length, startMs, first: samples[0], last: samples.at(-1) }),
  });
  let position = 0;
  while (position < seconds * rate) {
    const block = new Float32Array(2048);
    for (let i = 0; i < block.length; i++) block[i] = (position + i) / rate; // sample = its own time
    if (gapAt === null || Math.abs(position / rate - gapAt) > 0.2) collector.push(block, position / rate);
    position += 2048;
  }
  return { done, slotStart, collector };
}

test('slots on the UTC clock: the slot reception began in is never decoded', () => {
  for (const [rate, size] of [[48000, 720000], [44100, 661500], [12000, 180000]]) {
    const { done, slotStart } = collect({ rate, slotMs: 15000, startInSlot: 3, seconds: 43 });
    // 3 s into a slot: the first boundary comes after 12 s, the first decoded slot ends at 27 s
    assert.deepEqual(done.map((d) => [d.n, d.startMs - slotStart]), [[size, 15000], [size, 30000]], `rate ${rate}`);
    // samples are stored in order from the slot's first sample (context time 12 s)
    assert.ok(Math.abs(done[0].first - 12) < 1 / rate + 1e-6, `first ${done[0].first}`);
    assert.ok(Math.abs(done[0].last - (27 - 1 / rate)) < 1e-4, `last ${done[0].last}`);
  }
  // FT4 slots of 7.5 s
  const ft4 = collect({ rate: 48000, slotMs: 7500, startInSlot: 7, seconds: 16.5 });
  assert.deepEqual(ft4.done.map((d) => [d.n, d.startMs - ft4.slotStart]), [[360000, 7500], [360000, 15000]]);
  // audio missing for 0.4 s inside a slot: that slot is incomplete and not handed on
  const gap = collect({ rate: 48000, slotMs: 15000, startInSlot: 3, seconds: 43, gapAt: 20 });
  assert.deepEqual(gap.done.map((d) => d.startMs - gap.slotStart), [30000]);
});

test('level, waterfall bins and colours', () => {
  assert.deepEqual(levelOf(new Float32Array(100)), { db: -100, clipping: false });
  const loud = Float32Array.from({ length: 1000 }, (_, i) => (i % 2 ? 0.5 : -0.5));
  assert.equal(levelText(levelOf(loud)), '-6.0 dBFS');
  loud[10] = 0.99;
  assert.equal(levelText(levelOf(loud)), '-6.0 dBFS · CLIPPING');
  // pixel 0 is 200 Hz, the last pixel 3000 Hz, capped at the last bin
  assert.equal(binForPixel(0, 1000, 48000, 2048), 17);
  assert.equal(binForPixel(999, 1000, 48000, 2048), 256);
  assert.equal(binForPixel(999, 1000, 4000, 2048), 2047);
  for (const [db, rgb] of [
    [-120, [0, 0, 35]], [-100, [0, 0, 35]], [-85, [0, 20, 95]], [-81.25, [0, 70, 130]],
    [-70, [0, 145, 93]], [-58, [9, 220, 0]], [-50, [105, 220, 0]], [-39, [255, 213, 7]],
    [-30, [255, 147, 67]], [-25, [255, 110, 100]], [0, [255, 110, 100]],
  ]) {
    assert.deepEqual(waterfallColour(db), rgb, String(db));
  }
});

test('error texts of failed opens', () => {
  const named = (name, message = 'x') => Object.assign(new Error(message), { name });
  assert.match(errorText(named('NotAllowedError')), /^Audio access denied\./);
  assert.equal(errorText(named('NotFoundError')), 'No audio input found. Connect the radio USB codec and refresh devices.');
  assert.equal(errorText(named('NotReadableError')), 'Cannot open this codec. Check whether another application has exclusive access.');
  assert.equal(errorText(named('OverconstrainedError')), 'The selected codec is no longer available. Refresh devices.');
  assert.equal(errorText(new Error('Decoder busy')), 'Decoder busy');
  assert.equal(errorText('plain text'), 'plain text');
});
