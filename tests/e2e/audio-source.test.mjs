// The page audio source in Chromium against the real program, with WAV files standing
// in for the sound devices; and against a fake server that never sends audio.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTavOS, launchChromium } from './helpers.mjs';
import { writeToneWav } from '../tools/wav.mjs';

const web = new URL('../../web/common/', import.meta.url);
let tav, browser, wavs;

before(async () => {
  wavs = mkdtempSync(join(tmpdir(), 'tav-wavs-'));
  writeToneWav(join(wavs, 'SDR 1500.wav'), { freq: 1500, seconds: 4 });
  writeToneWav(join(wavs, 'Gone.wav'), { freq: 700, seconds: 4 });
  writeToneWav(join(wavs, 'Microphone Array (built-in).capture.wav'), { seconds: 0.1 });
  writeToneWav(join(wavs, 'Microphone (USB Audio CODEC).capture.wav'), { seconds: 0.1 });
  tav = await startTavOS({ env: { TAV_AUDIO_WAV_DIR: wavs } });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await tav?.stop();
  rmSync(wavs, { recursive: true, force: true });
});

// A page of the server's own origin with the audio source loaded.
async function openPage(base) {
  const page = await browser.context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(new URL(r.url()).pathname));
  await page.goto(base + 'audio-source.js');
  await page.addScriptTag({ url: '/audio-source.js' });
  requests.length = 0;
  return { page, requests };
}

test('devices: the default output first, integrated microphones left out', async () => {
  const { page } = await openPage(tav.url);
  const labels = await page.evaluate(async () => (await TAVAudio.enumerateDevices()).map((d) => d.label));
  assert.deepEqual(labels, ['Computer audio / SDR (default output)', 'PC output / SDR: Gone',
                            'PC output / SDR: SDR 1500', 'Microphone (USB Audio CODEC)']);
  await page.close();
});

test('a probe and the "default" ID open nothing', async () => {
  const { page, requests } = await openPage(tav.url);
  const result = await page.evaluate(async () => {
    const probe = await TAVAudio.getUserMedia({ audio: { echoCancellation: false } });
    let error = '';
    try { await TAVAudio.getUserMedia({ audio: { deviceId: { exact: 'default' } } }); } catch (e) { error = e.message; }
    return { tracks: probe.getTracks().length, error };
  });
  assert.deepEqual(result, { tracks: 0, error: 'Refresh audio sources and select PC output, USB Audio CODEC or AUX.' });
  assert.deepEqual(requests, []);
  await page.close();
});

test('a WAV endpoint\'s tone arrives in an analyser at its frequency; stop() closes the stream', async () => {
  const { page } = await openPage(tav.url);
  const closed = new Promise((resolve) => page.on('requestfailed', (r) => {
    if (r.url().includes('/audio/stream')) resolve(true);
  }));
  const result = await page.evaluate(async () => {
    const devices = await TAVAudio.enumerateDevices();
    const sdr = devices.find((d) => d.label === 'PC output / SDR: SDR 1500');
    const stream = await TAVAudio.getUserMedia({ audio: { deviceId: { exact: sdr.deviceId } } });
    const [track] = stream.getTracks();
    const context = new AudioContext({ sampleRate: 48000 });
    const analyser = context.createAnalyser();
    analyser.fftSize = 8192;
    analyser.smoothingTimeConstant = 0;
    context.createMediaStreamSource(stream).connect(analyser);
    await context.resume();
    await new Promise((r) => setTimeout(r, 1000));
    const spectrum = new Float32Array(analyser.frequencyBinCount);
    analyser.getFloatFrequencyData(spectrum);
    let peak = 0;
    for (let i = 1; i < spectrum.length; i++) if (spectrum[i] > spectrum[peak]) peak = i;
    const out = { label: track.label, tracks: stream.getTracks().length, channels: track.getSettings().channelCount,
                  peakHz: (peak * context.sampleRate) / analyser.fftSize, peakDb: spectrum[peak],
                  medianDb: Array.from(spectrum).sort((a, b) => a - b)[spectrum.length >> 1], ended: track.readyState };
    track.stop();
    await context.close();
    return out;
  });
  assert.equal(result.label, 'PC output / SDR: SDR 1500');
  assert.equal(result.tracks, 1);
  assert.equal(result.ended, 'live');
  assert.ok(Math.abs(result.peakHz - 1500) <= 6, `peak at ${result.peakHz} Hz`);
  assert.ok(result.peakDb - result.medianDb > 40, `peak ${result.peakDb} dB, median ${result.medianDb} dB`);
  assert.equal(await closed, true);
  await page.close();
});

test('a device that goes away ends the track with the interrupted text', async () => {
  const { page } = await openPage(tav.url);
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.evaluate(async () => {
    const id = (await TAVAudio.enumerateDevices()).find((d) => d.label.endsWith('Gone')).deviceId;
    const [track] = (await TAVAudio.getUserMedia({ audio: { deviceId: id } })).getTracks();
    window.trackEnded = new Promise((resolve) => { track.onended = () => resolve(track.readyState); });
  });
  unlinkSync(join(wavs, 'Gone.wav'));
  assert.equal(await page.evaluate(() => window.trackEnded), 'ended');
  assert.ok(errors.includes('Windows audio source: Audio stream interrupted or device disconnected'), errors.join('|'));
  await page.close();
});

test('a server that sends headers but no audio fails after 4 s and the request is closed', async () => {
  let streamClosed;
  const requestClosed = new Promise((resolve) => { streamClosed = resolve; });
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path === '/audio/stream') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'X-Audio-Rate': '48000', 'X-Audio-Channels': '2' });
      res.flushHeaders();
      req.on('close', () => streamClosed(true));
      return;
    }
    const file = path.slice(1);
    if (file === 'audio-source.js' || file === 'audio-output-worklet.js') {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      res.end(readFileSync(new URL(file, web)));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { page } = await openPage(`http://127.0.0.1:${server.address().port}/`);
  const result = await page.evaluate(async () => {
    const start = performance.now();
    try {
      await TAVAudio.getUserMedia({ audio: { deviceId: 'pc-output' } });
      return { error: '' };
    } catch (e) {
      return { error: e.message, waited: performance.now() - start };
    }
  });
  assert.equal(result.error, 'No audio from the selected source: start the SDR or select the correct output.');
  assert.ok(result.waited >= 3900, `failed after ${result.waited} ms`);
  assert.equal(await requestClosed, true);
  await page.close();
  server.closeAllConnections();
  await new Promise((r) => server.close(r));
});
