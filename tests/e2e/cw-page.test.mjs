// The CW decoder page in Chromium against the real server, with a generated signal in place
// of the page audio source and a fake radio answering the CAT endpoints.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startTavOS, launchChromium } from './helpers.mjs';

const tools = new URL('../tools/', import.meta.url);
const fakeSource = readFileSync(fileURLToPath(new URL('fake-audio-source.js', tools)), 'utf8');
const generator = readFileSync(fileURLToPath(new URL('cw-signal.mjs', tools)), 'utf8');
const shots = process.env.TAV_SHOTS; // folder for screenshots when set

let tav, browser;

before(async () => {
  tav = await startTavOS();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await tav?.stop();
});

// A radio behind the CAT endpoints. `reversed` radios raise the audio tone when the dial goes up.
function fakeRadio({ hz = 14025500, up = true, connected = true, tuneOk = true } = {}) {
  return { hz, up, connected, tuneOk, tunes: [], statusCalls: 0 };
}

async function openPage({ plan, radio = fakeRadio(), storage = {}, onTune } = {}) {
  const page = await browser.context.newPage();
  await page.addInitScript(({ plan, storage }) => {
    window.fakeAudioPlan = plan;
    if (!sessionStorage.getItem('seeded')) {
      localStorage.clear();
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      sessionStorage.setItem('seeded', '1');
    }
    // Count decoder starts: every reset sends one init to the worker.
    window.decoderInits = [];
    const post = Worker.prototype.postMessage;
    Worker.prototype.postMessage = function (message, transfer) {
      if (message?.type === 'init') window.decoderInits.push(message);
      return post.call(this, message, transfer);
    };
  }, { plan, storage });
  await page.route('**/audio-source.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: fakeSource }));
  await page.route('**/test-tools/cw-signal.mjs', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: generator }));
  await page.route('**/cat/**', async (route) => {
    const url = new URL(route.request().url());
    const json = (body, status = 200) => route.fulfill({ status, contentType: 'application/json',
      body: JSON.stringify(body) });
    if (url.pathname === '/cat/frequency') {
      return radio.up ? json({ hz: radio.hz, meterAvailable: false, rig: 'Dummy', signal: 0, stale: false })
        : route.fulfill({ status: 502, body: 'Hamlib is not connected\n' });
    }
    if (url.pathname === '/cat/status') {
      radio.statusCalls += 1;
      return json({ connected: radio.connected, port: 'COM3', rig: 'Dummy' });
    }
    if (url.pathname === '/cat/tune') {
      const body = JSON.parse(route.request().postData());
      radio.tunes.push(body);
      if (!radio.tuneOk) return route.fulfill({ status: 502, body: 'Hamlib: rig refused\n' });
      radio.hz = body.hz;
      await onTune?.(page, body.hz);
      return json({ hz: body.hz, mode: body.mode ?? '' });
    }
    return route.continue();
  });
  await page.goto(tav.url + 'cw.html');
  await page.waitForFunction(() => document.getElementById('device').options.length > 0);
  return page;
}

const text = (page, id) => page.locator('#' + id).innerText();

async function startReception(page) {
  await page.click('#start');
  await page.waitForFunction(() => !document.getElementById('stop').disabled &&
    !document.getElementById('syncPitch').disabled);
}

test('page load: first texts, the 700 Hz default reset once, stored settings, the permission probe', async () => {
  const page = await openPage({ storage: { 'cw-pitch': '650', 'cw-threshold': '40' },
    radio: fakeRadio({ up: false }) });
  assert.equal(await page.title(), 'CW Decoder · tav-OS');
  assert.equal(await page.inputValue('#pitch'), '700', 'the default is restored once');
  assert.equal(await page.evaluate(() => localStorage.getItem('cw-pitch-default')), '700');
  assert.equal(await page.inputValue('#threshold'), '16', 'a stored 40 dB is ignored');
  assert.equal(await text(page, 'thresholdValue'), '16 dB');
  assert.deepEqual(await page.locator('#device option').allInnerTexts(),
    ['Computer audio / SDR (default output)', 'Input 2']);
  const calls = await page.evaluate(() => window.fakeAudioCalls);
  assert.deepEqual(calls[0], { call: 'getUserMedia', requested: null, channelCount: null },
    'the probe names no device and no channel count');
  assert.equal(await text(page, 'notice'),
    'Select the radio USB codec, press Start, then turn the radio VFO to center the tone.');
  await page.waitForFunction(() => document.getElementById('catState').innerText.startsWith('Connect CAT'));
  assert.equal(await text(page, 'radioFrequency'), 'CAT unavailable');
  assert.equal(await text(page, 'catState'), 'Connect CAT to read the VFO · audio still available');
  assert.deepEqual(await page.evaluate(() => ['axisLow', 'axisCenter', 'axisHigh']
    .map((id) => document.getElementById(id).innerText)), ['550 Hz', '700 Hz', '850 Hz']);
  assert.equal(await page.isDisabled('#syncPitch'), true);

  // A pitch chosen now survives the next load; out-of-range entries are clamped.
  await page.fill('#pitch', '1200');
  await page.dispatchEvent('#pitch', 'change');
  assert.equal(await page.inputValue('#pitch'), '900');
  await page.fill('#pitch', '620');
  await page.dispatchEvent('#pitch', 'change');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('device').options.length > 0);
  assert.equal(await page.inputValue('#pitch'), '620');
  await page.close();
});

test('a centred 20 WPM signal is decoded from its first character, with the dial shown', async () => {
  const message = 'CQ CQ DE IK2ABC IK2ABC K';
  const page = await openPage({ plan: { text: message, wpm: 20, pitch: 700, snrDb: 15, lead: 0.8, tail: 30 } });
  await page.waitForFunction(() => document.getElementById('radioFrequency').innerText === '14.025.500 MHz');
  assert.equal(await text(page, 'catState'), 'CAT live · turn the radio VFO');
  await startReception(page);
  await page.waitForFunction((m) => document.getElementById('decoded').innerText.trim() === m,
    message, { timeout: 30000 });
  assert.match(await text(page, 'wpm'), /^(19|20|21)\.\d WPM$/);
  assert.equal(await text(page, 'alignmentText'), 'CENTERED — hold the VFO here');
  assert.match(await text(page, 'toneReadout'), /^(699|700|701) Hz · [+-][01] Hz$/);
  assert.match(await text(page, 'inputLevel'), /^-\d+ dBFS$/);
  const waterfallLit = await page.evaluate(() => {
    const c = document.getElementById('waterfall');
    const row = c.getContext('2d').getImageData(0, c.height - 1, c.width, 1).data;
    return row[4 * Math.round((c.width - 1) / 2) + 1]; // green at the pitch column
  });
  assert.ok(waterfallLit > 100, 'the waterfall shows the tone at the centre');
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.setViewportSize({ width: 1000, height: 860 });
    await page.screenshot({ path: shots + '/cw-decoding.png', fullPage: true });
  }
  await page.click('#stop');
  assert.equal(await text(page, 'notice'), 'Stopped. USB audio released.');
  await page.close();
});

test('a tone 12 Hz above the pitch is never decoded and the advice says by how much', async () => {
  const page = await openPage({ plan: { text: 'TEST TEST TEST TEST', wpm: 20, pitch: 712, lead: 0.3, tail: 5, loop: true } });
  await startReception(page);
  // Keying smears single spectra by a fraction of a hertz, so wait for the settled reading.
  await page.waitForFunction(() => document.getElementById('alignmentText').innerText ===
    'TONE TOO HIGH — lower the audio tone by 12 Hz');
  await page.waitForTimeout(4000);
  assert.match(await text(page, 'alignmentText'), /^TONE TOO HIGH — lower the audio tone by 1[12] Hz$/);
  assert.equal(await page.evaluate(() => document.getElementById('alignmentCard').classList.contains('locked')), false);
  assert.equal(await page.locator('#decoded').getAttribute('class'), 'empty');
  assert.equal(await text(page, 'wpm'), 'Paused · center tone');
  await page.close();
});

test('a dial move of 20 Hz or more resets the decoder; smaller moves do not', async () => {
  const radio = fakeRadio();
  const page = await openPage({ radio, plan: { text: 'PARIS PARIS PARIS PARIS', wpm: 20, pitch: 700, lead: 0.5, tail: 3, loop: true } });
  await startReception(page);
  await page.waitForFunction(() => document.getElementById('decoded').innerText.length > 3, null, { timeout: 20000 });
  for (const [move, resets] of [[10, false], [25, true]]) {
    const before = await page.evaluate(() => window.decoderInits.length);
    radio.hz += move;
    await page.waitForFunction((hz) => document.getElementById('radioFrequency').innerText ===
      `${Math.floor(hz / 1e6)}.${String(Math.floor(hz / 1000) % 1000).padStart(3, '0')}.${String(hz % 1000).padStart(3, '0')} MHz`, radio.hz);
    await page.waitForTimeout(300);
    const after = await page.evaluate(() => window.decoderInits.length);
    assert.equal(after > before, resets, `a ${move} Hz move`);
  }
  await page.close();
});

test('SYNC PITCH ends without a tune when CAT is down or never reported a dial', async () => {
  const cases = [
    { name: 'CAT went down after a dial was read', radio: fakeRadio(), dropAfterDial: true,
      notice: 'SYNC PITCH: CAT unavailable' },
    { name: 'no dial frequency at all', radio: fakeRadio({ up: false }),
      notice: 'SYNC PITCH ended · no CAT correction was made.' },
  ];
  for (const c of cases) {
    const page = await openPage({ radio: c.radio, plan: { steady: 740 } });
    if (c.dropAfterDial) {
      await page.waitForFunction(() => document.getElementById('catState').innerText.startsWith('CAT live'));
      c.radio.up = false;
      c.radio.connected = false;
      await page.waitForFunction(() => document.getElementById('catState').innerText.startsWith('Connect CAT'));
    }
    await startReception(page);
    await page.click('#syncPitch');
    assert.equal(await text(page, 'syncPitch'), 'SYNCING…');
    await page.waitForFunction((n) => document.getElementById('notice').innerText === n, c.notice,
      { timeout: 8000 });
    assert.deepEqual(c.radio.tunes, [], c.name);
    await page.waitForFunction(() => document.getElementById('syncPitch').innerText === 'SYNC PITCH',
      null, { timeout: 8000 });
    await page.close();
  }
});

test('SYNC PITCH on a radio whose tone falls as the dial rises: the first move probes, the second corrects', async () => {
  // Tone = 700 + (signal - dial) on this radio, so raising the dial lowers the tone.
  const signalHz = 14025540;
  const radio = fakeRadio({ hz: 14025500 });
  const page = await openPage({ radio, plan: { steady: 740 },
    onTune: (p, hz) => p.evaluate((tone) => window.fakeAudioTone(tone), 700 + (signalHz - hz)) });
  await page.waitForFunction(() => document.getElementById('catState').innerText.startsWith('CAT live'));
  await startReception(page);
  await page.waitForFunction(() => document.getElementById('alignmentText').innerText.startsWith('TONE TOO HIGH'));
  await page.click('#syncPitch');
  await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('SYNC PITCH centered at'),
    null, { timeout: 8000 });
  assert.equal(await text(page, 'syncPitch'), 'SYNCED');
  assert.ok(radio.tunes.length >= 2, 'a probe move and a correction');
  assert.deepEqual(Object.keys(radio.tunes[0]), ['hz'], 'the tune carries the frequency only');
  assert.equal(radio.tunes[0].hz, 14025500 - 40, 'the first move assumes the tone follows the dial');
  assert.ok(Math.abs(radio.hz - signalHz) <= 3, `dial ends at ${radio.hz}`);
  await page.close();
});

test('reception stops with its reason when the source fails, is lost, or the decoder cannot start', async () => {
  const cases = [
    { plan: { fail: 'No audio from the selected source: start the SDR or select the correct output.' },
      notice: 'Audio capture: No audio from the selected source: start the SDR or select the correct output.' },
    { plan: { steady: 700 }, lose: true, notice: 'USB audio disconnected. Refresh devices.' },
    { plan: { steady: 700 }, brokenWorker: true, notice: 'CW decoder failed to start. Restart reception.' },
  ];
  for (const c of cases) {
    const opened = await openPage({ plan: c.plan });
    if (c.brokenWorker) {
      await opened.route('**/cw-worker.js', (route) =>
        route.fulfill({ contentType: 'text/javascript', body: 'throw new Error("broken");' }));
    }
    await opened.click('#start');
    if (c.lose) {
      await opened.waitForFunction(() => !document.getElementById('syncPitch').disabled);
      await opened.evaluate(() => window.fakeAudioEnd());
    }
    await opened.waitForFunction((n) => document.getElementById('notice').innerText === n, c.notice);
    assert.deepEqual(await opened.evaluate(() => ['start', 'stop', 'syncPitch', 'device', 'refresh']
      .map((id) => document.getElementById(id).disabled)), [false, true, true, false, false], c.notice);
    await opened.close();
  }
});

test('Save text downloads the copy; Clear empties it and restarts the decoder', async () => {
  const message = 'TEST DE IK2ABC';
  const page = await openPage({ plan: { text: message, wpm: 25, pitch: 700, lead: 0.8, tail: 20 } });
  await startReception(page);
  await page.waitForFunction((m) => document.getElementById('decoded').innerText.trim() === m, message,
    { timeout: 20000 });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#save')]);
  assert.match(download.suggestedFilename(), /^cw-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.txt$/);
  const saved = await new Promise((resolve, reject) => {
    download.createReadStream().then((stream) => {
      const parts = [];
      stream.on('data', (d) => parts.push(d));
      stream.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
      stream.on('error', reject);
    }, reject);
  });
  assert.equal(saved.trim(), message);
  const inits = await page.evaluate(() => window.decoderInits.length);
  await page.click('#clear');
  assert.equal(await text(page, 'decoded'), 'Decoded text will appear here.');
  assert.equal(await page.evaluate(() => window.decoderInits.length), inits + 1);
  await page.close();
});

test('a rectangle dragged around a signal on the waterfall centres it through CAT', async () => {
  const radio = fakeRadio({ hz: 7012000 });
  const page = await openPage({ radio, plan: { steady: 760 } });
  await page.waitForFunction(() => document.getElementById('catState').innerText.startsWith('CAT live'));
  await startReception(page);
  await page.waitForTimeout(1500); // let the waterfall fill
  const box = await page.locator('#waterfall').boundingBox();
  const x = (hz) => box.x + box.width * (hz - 550) / 300;
  await page.mouse.move(x(745), box.y + 5);
  await page.mouse.down();
  await page.mouse.move(x(775), box.y + box.height - 5, { steps: 4 });
  assert.equal(await page.isVisible('#selection'), true);
  await page.mouse.up();
  await page.waitForFunction(() => document.getElementById('notice').innerText.startsWith('SYNC PITCH adjusting'));
  assert.deepEqual(radio.tunes[0], { hz: 7012000 - 60 }, 'the whole 60 Hz error in one move');
  assert.equal(await text(page, 'notice'), 'SYNC PITCH adjusting 7.011.940 MHz · 60 Hz remaining');
  assert.equal(await page.isVisible('#selection'), false);

  // A rectangle with nothing in it.
  await page.waitForFunction(() => document.getElementById('syncPitch').innerText === 'SYNC PITCH',
    null, { timeout: 8000 });
  await page.mouse.move(x(600), box.y + 5);
  await page.mouse.down();
  await page.mouse.move(x(640), box.y + box.height - 5, { steps: 4 });
  await page.mouse.up();
  assert.equal(await text(page, 'notice'), 'No CW signal in the selected rectangle.');

  // A rectangle released after the dial moved by more than 2 Hz is ignored.
  const tunes = radio.tunes.length;
  await page.mouse.move(x(745), box.y + 5);
  await page.mouse.down();
  await page.mouse.move(x(775), box.y + box.height - 5, { steps: 4 });
  radio.hz += 5;
  await page.waitForFunction((shown) => document.getElementById('radioFrequency').innerText === shown,
    `7.011.${String((radio.hz) % 1000).padStart(3, '0')} MHz`);
  await page.mouse.up();
  await page.waitForTimeout(500);
  assert.equal(radio.tunes.length, tunes);
  assert.equal(await text(page, 'notice'), 'No CW signal in the selected rectangle.');
  await page.close();
});
