// Pure helpers of the CW page: formats, peak choice, tone tracking, advice, waterfall scale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatFrequency, saveFileName, parabolicOffset, choosePeak, trackTone, newTracker, alignment,
  toneReadoutText, adviceText, waterfallColour, waterfallScale, signalInRectangle,
} from '../../web/pages/cw/cw.js';

const BIN = 5; // Hz per bin in the synthetic spectra below

// A spectrum of `bins` bins at `floor` dB with peaks {hz: dB} three bins wide.
function spectrumWith(peaks, { bins = 400, floor = -90 } = {}) {
  const s = new Float32Array(bins).fill(floor);
  for (const [hz, db] of Object.entries(peaks)) {
    const k = Math.round(Number(hz) / BIN);
    s[k] = db;
    s[k - 1] = Math.max(s[k - 1], db - 6);
    s[k + 1] = Math.max(s[k + 1], db - 6);
  }
  return s;
}

test('dial frequency and file name formats', () => {
  for (const [hz, shown] of [[14025500, '14.025.500 MHz'], [7000000, '7.000.000 MHz'],
    [1810050.4, '1.810.050 MHz'], [50313999.6, '50.314.000 MHz']]) {
    assert.equal(formatFrequency(hz), shown);
  }
  assert.equal(saveFileName(new Date('2026-12-15T06:20:30.123Z')), 'cw-2026-12-15T06-20-30-123Z.txt');
});

test('parabolic refinement moves toward the stronger neighbour, within half a bin', () => {
  const cases = [
    [[-10, 0, -10], 0], [[-4, 0, -10], -3 / 14], [[-10, 0, -4], 3 / 14],
    [[0, 0, 0], 0], [[5, 0, -10], -0.5], [[-20, 0, 15], 0.5], [[-Infinity, 0, -10], 0], [[NaN, 0, -3], 0],
  ];
  for (const [[a, b, c], offset] of cases) {
    assert.ok(Math.abs(parabolicOffset(a, b, c) - offset) < 1e-12, `${a},${b},${c}`);
  }
});

test('peak choice per mode', () => {
  const spectrum = spectrumWith({ 740: -40, 705: -60 });
  const common = { lo: 110, hi: 170, bin: BIN, floor: -90, threshold: 16, pitch: 700 };
  const hz = (k) => (k < 0 ? null : k * BIN);
  assert.equal(hz(choosePeak(spectrum, { ...common, mode: 'plain' })), 740, 'the strongest bin');
  assert.equal(hz(choosePeak(spectrum, { ...common, mode: 'decoding' })), 705, 'a signal at the pitch is preferred');
  assert.equal(hz(choosePeak(spectrum, { ...common, mode: 'sync' })), 705, 'the one nearest the pitch');
  assert.equal(hz(choosePeak(spectrum, { ...common, mode: 'selected', expected: [745], width: 8 })), 740);
  assert.equal(hz(choosePeak(spectrum, { ...common, mode: 'selected', expected: [780], width: 8 })), null,
    'nothing near the selected signal');
  const weakNear = { ...common, threshold: 35 };
  assert.equal(hz(choosePeak(spectrum, { ...weakNear, mode: 'decoding' })), 740, 'too weak to be preferred');
  assert.equal(hz(choosePeak(spectrum, { ...weakNear, mode: 'sync' })), 740);
});

test('the tone tracker needs two agreeing measurements, then follows within 25 Hz for 800 ms', () => {
  const t = newTracker();
  trackTone(t, 712, 0);
  assert.equal(t.tone, null, 'one measurement is not a tone');
  trackTone(t, 740, 80);
  assert.equal(t.tone, null, 'a second one 28 Hz away restarts the count');
  trackTone(t, 745, 160);
  assert.equal(t.tone, 745);
  trackTone(t, 765, 240);
  assert.equal(t.tone, 745 + 0.45 * 20, 'follows 45 % of the way');
  trackTone(t, null, 320);
  assert.equal(t.count, 0);
  trackTone(t, 700, 400);
  assert.equal(t.tone, 754, 'a jump of more than 25 Hz is a new candidate');
  trackTone(t, 755, 1100);
  assert.equal(t.tone, 754, 'stale after 800 ms: counting starts again');
  trackTone(t, 757, 1180);
  assert.equal(t.tone, 757);
});

test('alignment, readout and advice texts', () => {
  const tracked = (tone, time = 0) => ({ ...newTracker(), tone, time });
  const cases = [
    { tone: 712, m: 712, readout: '712 Hz · +12 Hz', advice: 'TONE TOO HIGH — lower the audio tone by 12 Hz' },
    { tone: 686, m: 686, readout: '686 Hz · -14 Hz', advice: 'TONE TOO LOW — raise the audio tone by 14 Hz' },
    { tone: 695.4, m: 696, readout: '695 Hz · -5 Hz', advice: 'CENTERED — hold the VFO here', aligned: true },
    { tone: 700.2, m: null, readout: '700 Hz · +0 Hz', advice: 'CENTERED — hold the VFO here', aligned: true },
    { tone: 708, m: 712, readout: '708 Hz · +8 Hz', advice: 'TONE TOO HIGH — lower the audio tone by 8 Hz' },
    { tone: 860, m: 860, readout: 'Waiting near 700 Hz', advice: 'SEARCHING — tune a CW tone into the displayed range or try the SYNC PITCH button' },
    { tone: 705, m: null, time: -800, readout: 'Waiting near 700 Hz', advice: 'SEARCHING — tune a CW tone into the displayed range or try the SYNC PITCH button' },
  ];
  for (const c of cases) {
    const tracker = tracked(c.tone, c.time);
    const state = alignment(tracker, c.m, 700, 0);
    assert.equal(state.aligned, !!c.aligned, `aligned at ${c.tone}`);
    assert.equal(toneReadoutText(tracker, state, 700), c.readout);
    assert.equal(adviceText(state), c.advice);
  }
});

test('waterfall colours and scale', () => {
  assert.deepEqual(waterfallColour(-50, -100, 50), [255, 245, 157]);
  assert.deepEqual(waterfallColour(-120, -100, 50), [0, 0, 12]);
  assert.deepEqual(waterfallColour(null, -100, 50), [0, 0, 12]);
  const v = Math.pow(0.5, 1.25);
  assert.deepEqual(waterfallColour(-75, -100, 50), [0, Math.round(245 * v), Math.round(12 + 145 * v)]);

  const quiet = waterfallScale(new Float32Array(400).fill(-130), BIN, 700);
  assert.deepEqual(quiet, { floor: -130, base: -110, range: 24 }, 'never below -110 dB, at least 24 dB');
  const loud = waterfallScale(spectrumWith({ 700: -30 }, { floor: -80 }), BIN, 700);
  assert.deepEqual(loud, { floor: -80, base: -74, range: 47 });
  const empty = waterfallScale(new Float32Array(400).fill(-Infinity), BIN, 700);
  assert.equal(empty.floor, -120);
});

test('a rectangle on the waterfall finds the strongest signal of the rows it covers', () => {
  const row = (peaks, dial = 14025500) => ({ spectrum: spectrumWith(peaks), bin: BIN, floor: -90, dial });
  // Ten canvas rows, eight records: the top two rows have no record.
  const history = [row({ 720: -50 }), row({ 720: -50 }), row({ 760: -20 }, 14025600),
    row({ 720: -45 }), row({}), row({}), row({ 640: -30 }), row({})];
  const context = { pitch: 700, dial: 14025500, threshold: 16 };
  const cases = [
    { rect: { left: 0.5, right: 0.9, top: 0, bottom: 1 }, tone: 720, why: 'the other dial is skipped' },
    { rect: { left: 0.1, right: 0.9, top: 0.75, bottom: 0.95 }, tone: 640 },
    { rect: { left: 0.1, right: 0.4, top: 0, bottom: 0.5 }, tone: null, why: 'nothing there' },
  ];
  for (const { rect, tone, why } of cases) {
    const found = signalInRectangle(history, 10, rect, context);
    assert.equal(found.tone, tone, why);
  }
  assert.equal(signalInRectangle(history, 10, { left: 0.5, right: 0.505, top: 0, bottom: 1 }, context).ignored,
    true, 'narrower than 3 Hz');
  assert.equal(signalInRectangle(history, 10, { left: 0.1, right: 0.9, top: 0.5, bottom: 0.55 }, context).ignored,
    true, 'a single row');
});
