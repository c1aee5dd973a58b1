// The CW page fed by the program's own audio stream: a generated CW recording played by the
// WAV-folder audio backend, through the real page audio source, with no radio connected.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTavOS, launchChromium } from './helpers.mjs';
import { cwSignal } from '../tools/cw-signal.mjs';
import { wavBytes } from '../tools/wav.mjs';

const MESSAGE = 'CQ CQ DE IK2ABC IK2ABC K';
const shots = process.env.TAV_SHOTS;
let tav, browser, folder;

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'tav-cw-wav-'));
  const samples = cwSignal({ text: MESSAGE, wpm: 20, pitch: 700, snrDb: 10, rate: 48000, lead: 1, tail: 3, seed: 7 });
  writeFileSync(join(folder, 'cw-20wpm.wav'),
    wavBytes({ rate: 48000, channels: 1, bits: 16, samples: Array.from(samples) }));
  tav = await startTavOS({ env: { TAV_AUDIO_WAV_DIR: folder } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await tav?.stop();
  rmSync(folder, { recursive: true, force: true });
});

test('a CW recording from the audio stream is copied once its tone is centred', async () => {
  const page = await browser.context.newPage();
  await page.goto(tav.url + 'cw.html');
  await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('Select the radio'));
  const labels = await page.locator('#device option').allInnerTexts();
  assert.equal(labels[0], 'Computer audio / SDR (default output)');
  assert.ok(labels.includes('PC output / SDR: cw-20wpm'), labels.join(', '));
  await page.selectOption('#device', { label: 'PC output / SDR: cw-20wpm' });
  await page.click('#start');
  await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('Turn the radio VFO'),
    null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => localStorage.getItem('cw-device')),
    await page.inputValue('#device'));
  // The file loops, so the message comes round again if the first pass started mid-way.
  await page.waitForFunction((m) => document.getElementById('decoded').innerText.includes(m), MESSAGE,
    { timeout: 40000 });
  assert.match(await page.locator('#wpm').innerText(), /^(19|20|21)\.\d WPM$/);
  assert.equal(await page.locator('#radioFrequency').innerText(), 'CAT unavailable');
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.setViewportSize({ width: 1000, height: 860 });
    await page.screenshot({ path: shots + '/cw-audio-stream.png', fullPage: true });
  }
  await page.click('#stop');
  assert.equal(await page.locator('#notice').innerText(), 'Stopped. USB audio released.');
  await page.close();
});
