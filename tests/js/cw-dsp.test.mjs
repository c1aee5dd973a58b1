// The Morse decoder on generated audio and on hand-made key timings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CWDecoder, Timing } from '../../web/pages/cw/cw-dsp.js';
import { cwSignal, steadyTone, characterErrorRate } from '../tools/cw-signal.mjs';

const RATE = 48000;
const PANGRAM = 'THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 / ? . , = + @';

// Feeds the audio in capture-sized blocks, as the worker does.
function decode(samples, { rate = RATE, pitch = 700, thresholdDb, block = 2048, onBlock } = {}) {
  const decoder = new CWDecoder(rate, pitch, thresholdDb);
  let text = '';
  let wpm = 0;
  for (let k = 0; k < samples.length; k += block) {
    const result = decoder.process(samples.subarray(k, Math.min(samples.length, k + block)));
    text += result.text;
    wpm = result.wpm;
    onBlock?.(result, decoder, (k + block) / rate);
  }
  return { text, wpm, decoder };
}

// Drives Timing with key edges: [[down, up], ...] in seconds, then lets time run to `until`.
function keyed(edges, until) {
  const timing = new Timing();
  for (const [down, up] of edges) {
    timing.transition(true, down);
    timing.transition(false, up);
  }
  if (until !== undefined) {
    for (let t = edges.at(-1)[1]; t <= until; t += 0.001) timing.advance(t);
  }
  return timing;
}

// Two 60 ms dots 60 ms apart lock the unit at 60 ms (20 WPM).
const LOCK_60 = [[0, 0.06], [0.12, 0.18]];

test('clean keyed tones decode the sent text exactly at 12 to 40 WPM', () => {
  const cases = [
    { wpm: 12, text: 'CQ CQ DE IK2ABC K' },
    { wpm: 20, text: PANGRAM },
    { wpm: 30, text: PANGRAM },
    { wpm: 40, text: PANGRAM },
  ];
  for (const { wpm, text } of cases) {
    const result = decode(cwSignal({ text, wpm, pitch: 650 }), { pitch: 650 });
    assert.equal(result.text, text + ' ', `${wpm} WPM`);
    assert.ok(Math.abs(result.wpm - wpm) / wpm < 0.08, `${wpm} WPM reported as ${result.wpm}`);
  }
});

test('copy is exact at a comfortable SNR with hand-keying jitter (deep noise only reported)', (t) => {
  const text = 'CQ TEST DE OE3XYZ 5NN 599 TU';
  const rows = [];
  for (const wpm of [12, 20, 30, 40]) {
    for (const snrDb of [6, -6]) {
      const errors = [1, 2].map((seed) => {
        const audio = cwSignal({ text, wpm, snrDb, jitter: 0.1, seed });
        return characterErrorRate(text, decode(audio).text.trim());
      });
      const cer = (errors[0] + errors[1]) / 2;
      rows.push(`${wpm} WPM at ${snrDb} dB (2500 Hz): CER ${(100 * cer).toFixed(1)} %`);
      if (snrDb === 6) assert.equal(cer, 0, `${wpm} WPM at ${snrDb} dB`);
    }
  }
  // Only reported: how far copy degrades below the threshold (bench/ has the full table).
  for (const row of rows) t.diagnostic(row);
});

test('a pitch outside 300-900 Hz or missing is refused', () => {
  for (const pitch of [299, 901, undefined, NaN, Infinity, '700']) {
    assert.throws(() => new CWDecoder(RATE, pitch), {
      name: 'RangeError',
      message: 'CW pitch must be explicitly selected (300–900 Hz)',
    }, String(pitch));
  }
  for (const pitch of [300, 900]) assert.equal(new CWDecoder(RATE, pitch).pitch, pitch);
});

test('the reaction threshold sets the required signal-to-noise ratio, clamped to 6-30 dB', () => {
  const cases = [[16, 3], [6, 1.687], [30, 6.716], [0, 1.687], [40, 6.716], [undefined, 3]];
  for (const [db, ratio] of cases) {
    assert.ok(Math.abs(new CWDecoder(RATE, 700, db).minRatio - ratio) < 1e-3, String(db));
  }
});

test('the key never goes down during the first 150 ms, whatever the input', () => {
  let firstDown = null;
  decode(cwSignal({ text: 'TTTT', wpm: 20, lead: 0, amplitude: 0.9 }), {
    block: 48,
    onBlock: (result, _decoder, t) => { if (result.key && firstDown === null) firstDown = t; },
  });
  assert.ok(firstDown !== null, 'the tone is keyed at all');
  assert.ok(firstDown >= 0.15, `key down at ${firstDown} s`);
});

test('a steady tone raises the noise floor within 2 s and then leaves the key up', () => {
  const quiet = cwSignal({ text: 'E', wpm: 20, noiseOnly: true, snrDb: 20, lead: 0, tail: 1 });
  const tone = steadyTone({ seconds: 4 });
  const audio = new Float32Array(quiet.length + tone.length);
  audio.set(quiet);
  audio.set(tone, quiet.length);
  const keyAfter = [];
  const start = quiet.length / RATE;
  const { text, decoder } = decode(audio, {
    onBlock: (result, _d, t) => { if (t > start + 2.1) keyAfter.push(result.key); },
  });
  assert.ok(keyAfter.length > 0 && keyAfter.every((key) => !key), 'key stays up');
  assert.ok(decoder.noise > 0.5 * decoder.env, 'noise floor is at the tone level');
  assert.equal(text, '', 'a carrier is not Morse');
});

test('text kept in the decoder is cut to the last 1000 characters past 10000', () => {
  const decoder = new CWDecoder(RATE, 700);
  decoder.timing.text = 'A'.repeat(9999) + 'B';
  decoder.process(new Float32Array(2048));
  assert.equal(decoder.timing.text.length, 10000, 'exactly 10000 is kept');
  decoder.timing.text += 'C';
  decoder.process(new Float32Array(2048));
  assert.equal(decoder.timing.text, 'A'.repeat(998) + 'BC');
});

test('first marks: a lone 100 ms mark is a dash, two similar marks lock the unit', () => {
  const single = new Timing();
  single.learn(0.1, true);
  assert.ok(Math.abs(single.dot - 0.1 / 3) < 1e-9, 'shorter of two equal-score candidates');
  single.pending.push({ start: 0, duration: 0.1 });
  single.finish();
  assert.equal(single.text, 'T');

  const locked = new Timing();
  locked.learn(0.06, true);
  locked.learn(0.066, true);
  assert.ok(Math.abs(locked.dot - 0.063) < 1e-9);
  assert.equal(locked.dotLocked, true);
  for (const mark of [0.19, 0.2, 0.18]) locked.learn(mark, true);
  assert.ok(Math.abs(locked.dot - 0.063) < 1e-9, 'marks 3 to 5 leave the unit alone');
  assert.equal(locked.dotLocked, true);
  assert.equal(locked.boundary(), 2.5 * locked.dot);
  locked.learn(0.063, true);
  assert.equal(locked.dotLocked, false, 'the sixth mark releases the lock');
});

test('leading-element rules on generated audio', () => {
  const cases = [
    // Four equal dots at the start stay dots (the lone first mark fixes 60 ms, not 20 ms).
    { text: 'H', wpm: 20, expect: 'H ' },
    // A lone E then a long pause gives one blank, however long the pause.
    { text: 'E', wpm: 20, expect: 'E ', tail: 3 },
    // At 12 WPM the first dot is taken as a dash of a 33 ms unit; the unit is right from then on.
    { text: 'EEE', wpm: 12, expect: 'T EE ' },
  ];
  for (const { text, wpm, expect, tail = 1.5 } of cases) {
    const result = decode(cwSignal({ text, wpm, tail }));
    assert.equal(result.text, expect, `${text} at ${wpm} WPM`);
  }
});

test('key timings: dropouts, carriers, clicks, word spaces and unknown codes', () => {
  const cases = [
    {
      name: 'a key-up under 0.42 units merges two key-downs into one dash',
      edges: [...LOCK_60, [0.3, 0.38], [0.39, 0.48]],
      expect: 'U',
    },
    {
      name: 'without the dropout the same marks are four dots',
      edges: [...LOCK_60, [0.3, 0.38], [0.44, 0.53]],
      expect: 'H',
    },
    {
      name: 'a 0.5 s key-down clears the pending elements and emits nothing',
      edges: [...LOCK_60, [0.3, 0.8]],
      expect: '',
    },
    {
      name: 'a 10 ms key-down is not an element',
      edges: [...LOCK_60, [0.3, 0.31]],
      expect: 'I',
      marks: 2,
    },
    {
      name: 'a pattern not in the table is "?"',
      edges: [[0, 0.06], [0.12, 0.18], [0.24, 0.42], [0.48, 0.66], [0.72, 0.78]],
      expect: '?',
    },
  ];
  for (const { name, edges, expect, marks } of cases) {
    const timing = keyed(edges, edges.at(-1)[1] + 0.2);
    assert.equal(timing.text, expect, name);
    if (marks !== undefined) assert.equal(timing.marks.length, marks, name);
  }
});

test('one blank after 5 units of silence, and no second one for a longer pause', () => {
  const timing = keyed([[0, 0.06], [0.12, 0.18]], 0.18 + 0.29);
  assert.equal(timing.text, 'I', 'the character closes before the word space');
  timing.advance(0.18 + 0.3);
  assert.equal(timing.text, 'I ');
  for (let t = 0.5; t < 3; t += 0.01) timing.advance(t);
  timing.transition(true, 3);
  timing.transition(false, 3.06);
  assert.equal(timing.text, 'I ', 'a key-down after the pause adds no second blank');
  for (let t = 3.06; t < 4; t += 0.01) timing.advance(t);
  assert.equal(timing.text, 'I E ');
});

test('the gap statistics split element gaps from character gaps once enough are known', () => {
  const timing = new Timing();
  timing.dot = 0.06;
  for (const gap of [0.06, 0.062, 0.058, 0.06, 0.061, 0.059, 0.06, 0.18, 0.18, 0.185]) {
    timing.gaps.push(gap);
  }
  const boundary = timing.boundary();
  assert.ok(Math.abs(boundary - Math.sqrt(0.06 * 0.18)) < 1e-3, `boundary ${boundary}`);
  timing.gaps = timing.gaps.slice(0, 8);
  assert.equal(timing.boundary(), 1.75 * 0.06, 'fewer than 9 gaps fall back to 1.75 units');
  assert.equal(new Timing().boundary(), Infinity);
});
