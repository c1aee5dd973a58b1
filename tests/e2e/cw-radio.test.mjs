// The CW page with the whole chain real: a simulated Kenwood radio on a pseudo-terminal driven
// by Hamlib's own rigctld through the program's /cat/ endpoints, and a generated CW recording
// played by the WAV-folder audio backend through the page audio source.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { startTavOS, launchChromium } from './helpers.mjs';
import { cwSignal } from '../tools/cw-signal.mjs';
import { wavBytes } from '../tools/wav.mjs';

const tools = fileURLToPath(new URL('../tools/', import.meta.url));
let folder, radio, radioLines, tav, browser;

// Asks the simulated radio for its frequency.
async function radioHz() {
  radio.stdin.write('f\n');
  return Number((await radioLines.next()).value);
}

before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'tav-cw-radio-'));
  execFileSync('g++', ['-std=c++20', '-O1', '-pthread', '-I', tools, '-o', join(folder, 'kenwood-radio'),
    join(tools, 'kenwood-radio-serve.cpp')]);
  radio = spawn(join(folder, 'kenwood-radio'), ['14025500'], { stdio: ['pipe', 'pipe', 'inherit'] });
  radioLines = createInterface({ input: radio.stdout })[Symbol.asyncIterator]();
  const device = (await radioLines.next()).value;

  // The signal sits 40 Hz above the 700 Hz pitch.
  const samples = cwSignal({ text: 'TEST DE IK2ABC', wpm: 20, pitch: 740, snrDb: 15, lead: 0.5, tail: 1, seed: 3 });
  writeFileSync(join(folder, 'radio.wav'), wavBytes({ rate: 48000, channels: 1, bits: 16, samples: Array.from(samples) }));
  tav = await startTavOS({ copy: true, env: { TAV_AUDIO_WAV_DIR: folder, TAVOS_EXTRA_SERIAL_DEVICES: device } });
  browser = await launchChromium();

  const ports = await (await fetch(tav.url + 'cat/ports')).json();
  const port = ports.find((p) => p.device === device);
  assert.ok(port, 'the pseudo-terminal is offered as a COM port: ' + JSON.stringify(ports));
  radio.com = port.name;
});

after(async () => {
  await browser?.close();
  await tav?.stop();
  radio?.stdin.end();
  rmSync(folder, { recursive: true, force: true });
});

test('the dial is read from the radio and SYNC PITCH retunes the real radio through rigctld', async () => {
  const page = await browser.context.newPage();
  await page.goto(tav.url + 'cw.html');
  await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('Select the radio'));
  // Connect as the desktop's CAT panel does: a same-origin POST of the stored settings.
  const connect = await page.evaluate(async (com) => {
    const r = await fetch('/cat/connect', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ rig: '2014', port: com, baud: 9600, dataBits: 8, parity: 'None', stopBits: 1,
        handshake: 'None', civAddress: '', dtr: false, rts: false }) });
    return { status: r.status, body: await r.text() };
  }, radio.com);
  assert.equal(connect.status, 200, connect.body);
  await page.waitForFunction(() => document.getElementById('radioFrequency').innerText === '14.025.500 MHz',
    null, { timeout: 10000 });
  assert.equal(await page.locator('#catState').innerText(), 'CAT live · turn the radio VFO');

  await page.click('#start');
  await page.waitForFunction(() => document.getElementById('alignmentText').innerText.startsWith('TONE TOO HIGH'),
    null, { timeout: 10000 });
  await page.click('#syncPitch');
  await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('SYNC PITCH adjusting'),
    null, { timeout: 8000 });
  const notice = await page.locator('#notice').innerText();
  const m = notice.match(/^SYNC PITCH adjusting (\d+)\.(\d{3})\.(\d{3}) MHz · (\d+) Hz remaining$/);
  assert.ok(m, notice);
  const sent = Number(m[1] + m[2] + m[3]);
  // The first move assumes the tone follows the dial: the whole error, about 40 Hz down.
  assert.ok(Math.abs(sent - (14025500 - 40)) <= 2, notice);
  assert.ok(Math.abs(Number(m[4]) - 40) <= 2, notice);
  assert.equal(await radioHz(), sent, 'the radio was tuned');
  await page.waitForFunction((hz) => document.getElementById('radioFrequency').innerText ===
    `14.025.${String(hz % 1000).padStart(3, '0')} MHz`, sent, { timeout: 5000 });
  await page.close();
});
