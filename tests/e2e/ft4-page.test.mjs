// The FT8/FT4 page in Chromium against the real program: a generated FT8 recording played
// by the WAV-folder audio backend through the page audio source, decoded by the program's
// own decode service. The page clock is set by the test (Playwright's clock), so reception
// starts at a chosen point of a UTC slot.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTavOS, launchChromium } from './helpers.mjs';
import { loopRecording } from '../tools/ftx-signal.mjs';
import { wavBytes } from '../tools/wav.mjs';

const shots = process.env.TAV_SHOTS;
const DEVICE = 'PC output / SDR: ft8-band';

// Every transmission starts 12 s into the 15 s loop and wraps round its end. The page opens
// the device 3 s into a UTC slot, so each lands about 0.3-0.8 s after a slot boundary
// (the source's 0.25 s prebuffer plus the audio path).
const SIGNALS = [
  { text: 'CQ IK2ABC JN45', frequency: 500, snr: -6, country: 'ITALY' },
  { text: 'CQ DX JA1XYZ PM95', frequency: 800, snr: -9, country: 'JAPAN' },
  { text: 'CQ POTA K4ABC EM73', frequency: 1100, snr: -4, country: 'UNITED STATES OF AMERICA' },
  { text: 'CQ 3C0W JJ41', frequency: 1400, snr: -10, country: 'ANNOBON ISLAND' },
  { text: 'CQ F5ABC JN18', frequency: 1700, snr: -7, country: 'FRANCE' },
  { text: 'IK2ABC JA1XYZ -12', frequency: 2000, snr: -8, country: '' },
  { text: 'K4ABC W9XYZ RR73', frequency: 2300, snr: -5, country: '' },
  { text: 'CQ FN42', frequency: 2600, snr: -6, country: '' },
  { text: 'TNX BOB 73 GL', frequency: 2850, snr: -8, country: '' },
].map((s) => ({ ...s, start: 12 }));

let tav, browser, folder;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'tav-ft8-wav-'));
  const samples = loopRecording({ signals: SIGNALS, mode: 'FT8', rate: 48000, seconds: 15, sigma: 0.05, seed: 11 });
  writeFileSync(join(folder, 'ft8-band.wav'), wavBytes({ rate: 48000, channels: 1, bits: 16, samples }));
  tav = await startTavOS({ env: { TAV_AUDIO_WAV_DIR: folder } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await tav?.stop();
  rmSync(folder, { recursive: true, force: true });
});

// a failed test must not leave a page receiving during the next one
afterEach(async () => {
  for (const page of browser.context.pages()) await page.close();
});

const SLOT = Date.UTC(2026, 11, 15, 6, 30, 0); // a slot boundary of both modes
const label = (ms) => new Date(ms).toISOString().slice(11, 19);

// A page whose audio contexts run at 48,000 Hz (the platform default of a typical Windows
// codec) and which records its offline renders and decode posts.
async function openPage({ storage = {}, clockAt = SLOT - 20000 } = {}) {
  const page = await browser.context.newPage();
  await page.clock.install({ time: clockAt });
  await page.addInitScript((storage) => {
    if (!sessionStorage.getItem('seeded')) {
      localStorage.clear();
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      sessionStorage.setItem('seeded', '1');
    }
    const Context = window.AudioContext;
    window.AudioContext = class extends Context {
      constructor(options = {}) { super({ sampleRate: 48000, ...options }); }
    };
    window.offlineRenders = [];
    const Offline = window.OfflineAudioContext;
    window.OfflineAudioContext = class extends Offline {
      constructor(channels, length, rate) {
        super(channels, length, rate);
        window.offlineRenders.push({ channels, length, rate });
      }
    };
    window.decodePosts = [];
    const plainFetch = window.fetch;
    window.fetch = (url, init) => {
      if (String(url).endsWith('/decode')) {
        window.decodePosts.push({ url: String(url), at: Date.now(), bytes: init.body.byteLength,
          type: init.headers['Content-Type'] });
      }
      return plainFetch(url, init);
    };
  }, storage);
  await page.goto(tav.url + 'ft4.html');
  await page.waitForFunction(() => / audio input\(s\) available\./.test(document.getElementById('status').textContent));
  return page;
}

async function until(condition, timeout) {
  const end = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > end) throw new Error('timed out waiting for ' + condition);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const text = (page, id) => page.locator('#' + id).innerText();
// The page audio source ends the track when the program's stream underruns, which a heavily
// loaded machine can cause at any moment (the source keeps only 0.25 s in hand). Such a run
// says nothing about the page: the scenario is run again, up to three times, and reported.
class AudioLost extends Error {}

async function withRetries(t, scenario) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await scenario();
    } catch (err) {
      if (!(err instanceof AudioLost) || attempt === 3) throw err;
      t.diagnostic(`attempt ${attempt}: the audio stream underran; starting again`);
      for (const page of browser.context.pages()) await page.close();
    }
  }
}

async function waitStatus(page, pattern, timeout = 45000) {
  try {
    await page.waitForFunction((p) => new RegExp(p).test(document.getElementById('status').textContent),
      pattern.source, { timeout });
  } catch (err) {
    const now = await text(page, 'status');
    if (now === 'Audio codec disconnected. Reconnect it and refresh devices.' ||
        now.startsWith('No audio from the selected source')) throw new AudioLost(now);
    throw new Error(`status "${now}" never matched ${pattern}: ${err.message}`);
  }
}

// Starts reception `into` ms after a slot boundary of the page clock.
async function startAt(page, slotStart, into) {
  await page.selectOption('#device', { label: DEVICE });
  await page.clock.setSystemTime(slotStart + into);
  await page.click('#start');
  await waitStatus(page, /^Receiving from /, 10000);
}

const visibleRows = (page) => page.$$eval('#rows tr', (rows) => rows.filter((r) => !r.hidden)
  .map((r) => [...r.cells].map((c) => c.textContent).concat(r.title)));

test('an FT8 recording: the started slot is skipped, the next one decoded with countries', (t) => withRetries(t, async () => {
  const page = await openPage();
  assert.equal(await text(page, 'receiverTitle'), 'FT8 receiver');
  const labels = await page.locator('#device option').allInnerTexts();
  assert.equal(labels[0], 'Computer audio / SDR (default output)');
  assert.ok(labels.includes(DEVICE), labels.join(', '));

  const replies = [];
  page.on('response', (r) => { if (r.url().endsWith('/ft8/decode')) replies.push(r.json()); });
  await startAt(page, SLOT, 3000);
  assert.equal(await text(page, 'status'), `Receiving from ${DEVICE} · 48000 Hz · waiting for the next UTC slot`);
  assert.equal(await page.evaluate(() => localStorage.getItem('ft4-device')), await page.inputValue('#device'));
  await page.waitForFunction(() => / s to next slot$/.test(document.getElementById('cycle').textContent));
  const toNext = parseFloat(await text(page, 'cycle'));
  assert.ok(toNext > 5 && toNext <= 12, `${toNext} s to the next slot`);
  for (const id of ['mode', 'device', 'inputChannel', 'refresh', 'start']) {
    assert.equal(await page.locator('#' + id).isDisabled(), true, id);
  }
  assert.equal(await page.locator('#ft4Band').isDisabled(), false);

  // changing the mode while receiving is refused: the selector snaps back
  const after = await page.evaluate(() => {
    const mode = document.getElementById('mode');
    mode.value = 'FT4';
    mode.dispatchEvent(new Event('change'));
    return [mode.value, localStorage.getItem('ftx-mode'), document.title];
  });
  assert.deepEqual(after, ['FT8', 'FT8', 'FT8 receiver · tav-OS']);

  await waitStatus(page, /message\(s\) decoded · receiving FT8$/);
  const posts = await page.evaluate(() => window.decodePosts);
  assert.equal(posts.length, 1);
  assert.equal(posts[0].url, '/ft8/decode');
  assert.equal(posts[0].type, 'application/octet-stream');
  assert.equal(posts[0].bytes, 180000 * 4);
  // the slot begun 3 s in was skipped; the next complete one ended 27 s after the start
  assert.ok(posts[0].at >= SLOT + 30000 && posts[0].at < SLOT + 36000, `posted at +${posts[0].at - SLOT} ms`);
  assert.deepEqual(await page.evaluate(() => window.offlineRenders),
    [{ channels: 1, length: 720000, rate: 48000 }, { channels: 1, length: 180000, rate: 12000 }]);

  const rows = await visibleRows(page);
  const expected = SIGNALS.map((s) => [label(SLOT + 15000), s.text, s.country, 'FT8']);
  assert.deepEqual([...rows].sort(), [...expected].sort());
  // newest row on top: the table shows the reply's order reversed
  const reply = await replies[0];
  assert.deepEqual(rows.map((r) => r[1]), reply.messages.map((m) => m.text).reverse());
  assert.equal(await text(page, 'count'), String(SIGNALS.length));
  assert.equal(await text(page, 'retention'), `${SIGNALS.length} / 1000 stored · oldest messages will be removed at the limit`);
  assert.equal(await page.locator('#empty').isHidden(), true);
  assert.match(await text(page, 'levelText'), /^-\d+\.\d dBFS$/);

  // CQ ONLY hides rows without a CQ caller ("CQ FN42" has only a grid)
  await page.check('#cqOnly');
  const cqRows = await visibleRows(page);
  const callers = SIGNALS.filter((s) => s.country);
  assert.deepEqual(cqRows.map((r) => r[1]).sort(), callers.map((s) => s.text).sort());
  assert.equal(await text(page, 'count'), `${callers.length} / ${SIGNALS.length}`);

  // CSV of the visible rows, oldest first
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export')]);
  assert.equal(download.suggestedFilename(), 'ft8-messages.csv');
  const csv = readFileSync(await download.path(), 'utf8');
  const lines = csv.split('\r\n');
  assert.equal(lines[0], 'UTC,Message,Country');
  assert.equal(lines.at(-1), '');
  assert.deepEqual(lines.slice(1, -1).sort(),
    callers.map((s) => `"${label(SLOT + 15000)}","${s.text}","${s.country}"`).sort());

  if (shots) {
    await page.uncheck('#cqOnly');
    mkdirSync(shots, { recursive: true });
    await page.setViewportSize({ width: 1100, height: 1100 });
    await page.screenshot({ path: join(shots, 'ft4-page-ft8-decoding.png'), fullPage: true });
  }
  await page.click('#stop');
  assert.equal(await text(page, 'status'), 'Stopped. Audio device released.');
  assert.equal(await page.locator('#mode').isDisabled(), false);
  assert.equal(await page.evaluate(() => window.decodePosts.length), 1);
  await page.close();
}));

test('FT4: a slot ending while the previous decode runs is skipped; refusals are shown', (t) => withRetries(t, async () => {
  const page = await openPage({ storage: { 'ftx-mode-default': 'FT8', 'ftx-mode': 'FT4' } });
  assert.equal(await page.inputValue('#mode'), 'FT4');
  assert.equal(await text(page, 'slotHelp'), 'Keep the Windows clock synchronized. A complete 7.5 s UTC slot ' +
    'is collected before decoding (up to 15 seconds for the first result). Stop reception to change mode.');
  const held = [];
  await page.route('**/ft4/decode', (route) => { held.push(route); });
  await startAt(page, SLOT, 5000);
  // 2.5 s to the boundary, then one whole slot: its decode is held by the test
  await waitStatus(page, /^Decoding \d\d:\d\d:\d\d UTC…$/, 20000);
  assert.equal(await text(page, 'status'), `Decoding ${label(SLOT + 7500)} UTC…`);
  await page.waitForFunction(() => window.decodePosts.length === 1);
  assert.equal((await page.evaluate(() => window.decodePosts[0])).bytes, 90000 * 4);
  await waitStatus(page, /^Previous decode still running; one slot skipped\.$/, 15000);
  assert.equal(held.length, 1);
  await held[0].fulfill({ contentType: 'application/json',
    body: JSON.stringify({ messages: [{ text: 'CQ F5ABC JN18', frequency: 1200, offset: 0.3, score: 30 },
      { text: 'CQ F5ABC JN18', frequency: 1212.5, offset: 0.35, score: 21 }] }) });
  await waitStatus(page, /^1 message\(s\) decoded · receiving FT4$/, 5000);
  assert.deepEqual(await visibleRows(page), [[label(SLOT + 7500), 'CQ F5ABC JN18', 'FRANCE', 'FT4']]);
  // the next slot is posted again; the service's refusal is shown as it came
  await until(() => held.length === 2, 15000);
  await held[1].fulfill({ status: 429, contentType: 'text/plain; charset=utf-8', body: 'Decoder busy\n' });
  await waitStatus(page, /^Decoder busy$/, 5000);
  await page.click('#stop');
  await page.close();
}));

test('start-up, stored preferences and band tuning over CAT', async () => {
  // the first visit starts in FT8 whatever mode was stored
  let page = await openPage({ storage: { 'ftx-mode': 'FT4' } });
  assert.equal(await page.inputValue('#mode'), 'FT8');
  assert.equal(await page.evaluate(() => localStorage.getItem('ftx-mode-default')), 'FT8');
  assert.equal(await page.locator('#start').getAttribute('class'), 'attention');
  assert.equal(await text(page, 'bandLabel'), 'FT8 band / CAT frequency');
  const options = await page.locator('#ft4Band option').allInnerTexts();
  assert.equal(options.length, 12);
  assert.deepEqual([options[0], options[6], options[11]], ['Select band', '20 m · 14.074', '6 m · 50.313']);
  assert.match(await text(page, 'utc'), /^06:29:\d\d UTC$/);
  assert.equal(await text(page, 'cycle'), '15 s UTC slots');

  // no radio connected: the band is stored, nothing tuned
  await page.selectOption('#ft4Band', '14074000');
  await waitStatus(page, /CAT/, 5000);
  assert.equal(await text(page, 'status'), '20 m FT8 selected · CAT is not connected');
  assert.equal(await page.evaluate(() => localStorage.getItem('ft8-band')), '14074000');

  // FT4 has its own table and stored band; the FT8 band comes back with FT8
  await page.selectOption('#mode', 'FT4');
  assert.equal(await text(page, 'status'), 'FT4 selected · select a band or tune the radio, then start receiving.');
  assert.equal(await page.inputValue('#ft4Band'), '');
  assert.equal((await page.locator('#ft4Band option').allInnerTexts())[4], '20 m · 14.080');
  await page.selectOption('#mode', 'FT8');
  assert.equal(await page.inputValue('#ft4Band'), '14074000');
  await page.close();

  // a connected radio is tuned, keeping its own mode; a refusal is shown
  page = await openPage({ storage: { 'ftx-mode-default': 'FT8', 'ftx-mode': 'FT4' } });
  assert.equal(await text(page, 'receiverTitle'), 'FT4 receiver');
  const tunes = [];
  let refuse = false;
  await page.route('**/cat/**', (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === '/cat/status') {
      return route.fulfill({ contentType: 'application/json', body: '{"connected":true,"port":"COM3","rig":"Dummy"}\n' });
    }
    tunes.push(JSON.parse(route.request().postData()));
    if (refuse) return route.fulfill({ status: 502, contentType: 'text/plain', body: 'Hamlib: rig refused\n' });
    return route.fulfill({ contentType: 'application/json', body: route.request().postData() });
  });
  await page.selectOption('#ft4Band', '7047000');
  await waitStatus(page, /^CAT tuned/, 5000);
  assert.equal(await text(page, 'status'), 'CAT tuned to 7.047 · 40 m FT4');
  refuse = true;
  await page.selectOption('#ft4Band', '50318000');
  await waitStatus(page, /^CAT tuning failed/, 5000);
  assert.equal(await text(page, 'status'), 'CAT tuning failed: Hamlib: rig refused');
  assert.deepEqual(tunes, [{ hz: 7047000, mode: 'RTTY' }, { hz: 50318000, mode: 'RTTY' }]);
  assert.equal(await page.evaluate(() => localStorage.getItem('ft4-band')), '50318000');
  await page.close();
});

test('a stored device that is gone is reported at start-up', async () => {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    localStorage.setItem('ftx-mode-default', 'FT8');
    localStorage.setItem('ft4-device', 'wasapi:render:Z29uZQ');
  });
  await page.goto(tav.url + 'ft4.html');
  await page.waitForFunction(() => document.getElementById('device').options.length > 0);
  await waitStatus(page, /^Previously selected/, 5000);
  assert.equal(await text(page, 'status'), 'Previously selected codec is unavailable. Select an input again.');
  await page.close();
});

test('resampling to 12,000 Hz keeps the FT band, removes what would fold into it, clamps', async () => {
  const page = await openPage();
  const result = await page.evaluate(async () => {
    const { resampleForDecoder } = await import('/ft4.js');
    const rms = (x) => Math.sqrt(x.reduce((s, v) => s + v * v, 0) / x.length);
    const tone = (hz, rate, amplitude = 0.5) =>
      Float32Array.from({ length: rate * 15 }, (_, i) => amplitude * Math.sin((2 * Math.PI * hz * i) / rate));
    const out = {};
    for (const rate of [48000, 44100]) {
      for (const hz of [1000, 3000, 9000]) {
        const y = await resampleForDecoder(tone(hz, rate), rate);
        out[`${rate}/${hz}`] = [y.length, 20 * Math.log10(rms(y.subarray(12000, -12000)) / Math.SQRT1_2 / 0.5)];
      }
    }
    const square = await resampleForDecoder(tone(500, 48000, 40).map((v) => Math.max(-1, Math.min(1, v))), 48000);
    out.range = [square.reduce((a, b) => Math.min(a, b)), square.reduce((a, b) => Math.max(a, b))];
    return out;
  });
  for (const rate of [48000, 44100]) {
    for (const hz of [1000, 3000]) {
      const [length, db] = result[`${rate}/${hz}`];
      assert.equal(length, 180000);
      assert.ok(Math.abs(db) <= 0.5, `${hz} Hz at ${rate} Hz: ${db} dB`);
    }
    assert.ok(result[`${rate}/9000`][1] <= -40, `9 kHz at ${rate} Hz: ${result[`${rate}/9000`][1]} dB`);
  }
  assert.deepEqual(result.range, [-1, 1]);
  await page.close();
});

test('"/ft4/dxcc" serves the built-in list to GET only', async () => {
  const reply = await fetch(tav.url + 'ft4/dxcc');
  assert.equal(reply.status, 200);
  assert.equal(reply.headers.get('content-type'), 'application/json; charset=utf-8');
  const body = await reply.text();
  assert.equal(body, readFileSync(new URL('../../assets/listadxcc.json', import.meta.url), 'utf8'));
  const post = await fetch(tav.url + 'ft4/dxcc', { method: 'POST', body: 'x' });
  assert.equal(post.status, 405);
  assert.equal(await post.text(), '');
});
