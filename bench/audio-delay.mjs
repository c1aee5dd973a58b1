// Audio delay benchmark: a private PulseAudio daemon (tests/tools/pulse-null-sink), tav-os
// streaming the null sink's monitor to a Chromium page through TAVAudio. pacat plays a file of
// silence with 20 bursts every 0.5 s; each burst's arrival in the page is timed where the
// page's stream reader receives the response body (before the fixed 0.25 s prebuffer of the
// playback worklet). Sent time = pacat's start + the burst's offset in the file, so pacat's
// own start-up (process, connection) is included: the figures are upper bounds.
//   scripts/isolated node bench/audio-delay.mjs      (TAVOS_BINARY picks the binary)
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTavOS, launchChromium } from '../tests/e2e/helpers.mjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pulseDir = mkdtempSync(join(tmpdir(), 'tav-delay-pulse-'));
const pulse = spawn(new URL('../tests/tools/pulse-null-sink', import.meta.url).pathname, [pulseDir], { stdio: 'inherit' });
process.env.PULSE_SERVER = `unix:${pulseDir}/native`;
await sleep(1500);
const tav = await startTavOS({ env: { PULSE_SERVER: process.env.PULSE_SERVER } });
const rate = 48000, lead = 3, every = 0.5, bursts = 20;
const total = lead + bursts * every + 1;
const buf = Buffer.alloc(Math.round(total * rate) * 8);
const offsets = [];
for (let k = 0; k < bursts; k++) {
  const start = Math.round((lead + k * every) * rate);
  offsets.push(start / rate);
  for (let i = 0; i < 2400; i++) { const v = 0.5 * Math.sin(i * 0.2); buf.writeFloatLE(v, (start + i) * 8); buf.writeFloatLE(v, (start + i) * 8 + 4); }
}
const raw = join(pulseDir, 'bursts.raw');
writeFileSync(raw, buf);
const browser = await launchChromium();
const page = await browser.context.newPage();
await page.goto(tav.url + 'audio-source.js');
await page.evaluate(() => {
  window.hits = [];
  const realFetch = window.fetch;
  window.fetch = async (...args) => {
    const response = await realFetch(...args);
    if (!String(args[0]).startsWith('/audio/stream')) return response;
    let carry = new Uint8Array(0), last = 0;
    const watch = new TransformStream({ transform(chunk, c) {
      const now = performance.timeOrigin + performance.now();
      const bytes = new Uint8Array(carry.length + chunk.length); bytes.set(carry); bytes.set(chunk, carry.length);
      const view = new DataView(bytes.buffer); const whole = bytes.length - (bytes.length % 4);
      for (let i = 0; i < whole; i += 4) {
        if (Math.abs(view.getFloat32(i, true)) > 0.1 && now - last > 200) { last = now; window.hits.push(now); break; }
      }
      carry = bytes.slice(whole); c.enqueue(chunk);
    } });
    return new Response(response.body.pipeThrough(watch), { status: response.status, headers: response.headers });
  };
});
await page.addScriptTag({ url: '/audio-source.js' });
const id = 'wasapi:render:' + Buffer.from('tav_null').toString('base64url');
await page.evaluate(async (id) => { window.s = await TAVAudio.getUserMedia({ audio: { deviceId: id } }); }, id);
await sleep(2500);
const t0 = Date.now();
const player = spawn('sh', ['-c', `exec pacat --playback -d tav_null --format=float32le --rate=48000 --channels=2 --latency-msec=10 --raw < ${raw}`], { stdio: 'inherit' });
await new Promise((r) => player.on('exit', r));
await sleep(500);
const hits = await page.evaluate(() => window.hits);
const delays = [];
for (const off of offsets) {
  const sent = t0 + off * 1000;
  const h = hits.find((t) => t >= sent && t < sent + 400);
  if (h) delays.push(h - sent);
}
delays.sort((a, b) => a - b);
console.log(JSON.stringify({ bursts, hits: hits.length, matched: delays.length, median: delays[delays.length >> 1], min: delays[0], max: delays[delays.length - 1], all: delays.map((d) => Math.round(d)) }));
await browser.close(); await tav.stop(); pulse.kill(); process.exit(0);
