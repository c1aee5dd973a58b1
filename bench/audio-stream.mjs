// Audio stream benchmark, against a private PulseAudio daemon with a null sink: server
// CPU per "/audio/stream" at 48 kHz stereo float (utime + stime of tav-os from /proc
// over 30 s, with 1 and with 4 streams read by plain HTTP clients, after 10 s idle).
// Run through scripts/isolated (it starts tav-os on its fixed port):
//   scripts/isolated node bench/audio-stream.mjs [path/to/tav-os]
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import http from 'node:http';
import { startTavOS } from '../tests/e2e/helpers.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const root = new URL('..', import.meta.url).pathname;
if (process.argv[2]) process.env.TAVOS_BINARY = process.argv[2];

const pulseDir = mkdtempSync(join(tmpdir(), 'tav-bench-pulse-'));
const pulse = spawn(join(root, 'tests/tools/pulse-null-sink'), [pulseDir], { stdio: 'inherit' });
process.env.PULSE_SERVER = `unix:${pulseDir}/native`;
await sleep(1500);
const tav = await startTavOS({ env: { PULSE_SERVER: process.env.PULSE_SERVER } });
const ticks = 100; // clock ticks per second (getconf CLK_TCK)
const cpuSeconds = () => {
  const fields = readFileSync(`/proc/${tav.proc.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;
};
const sinkSource = 'wasapi:render:' + Buffer.from('tav_null').toString('base64url');

async function cpuWithStreams(count, seconds = 30) {
  const requests = [];
  let bytes = 0;
  for (let i = 0; i < count; i++) {
    requests.push(http.get(`${tav.url}audio/stream?source=${sinkSource}`, (res) => res.on('data', (d) => { bytes += d.length; })));
  }
  await sleep(3000); // past the null sink's start-up latency
  const c0 = cpuSeconds(), b0 = bytes, t0 = performance.now();
  await sleep(seconds * 1000);
  const c1 = cpuSeconds(), b1 = bytes, t1 = performance.now();
  for (const r of requests) r.destroy();
  await sleep(500);
  const wall = (t1 - t0) / 1000;
  return { streams: count, percentOfOneCore: (100 * (c1 - c0)) / wall, perStream: (100 * (c1 - c0)) / wall / count,
           megabytesPerSecond: (b1 - b0) / wall / 1e6 };
}

const idle = await (async () => { const c0 = cpuSeconds(); await sleep(10000); return (100 * (cpuSeconds() - c0)) / 10; })();
const one = await cpuWithStreams(1);
const four = await cpuWithStreams(4);
console.log(JSON.stringify({ idlePercent: idle, one, four }));

await tav.stop();
pulse.kill();
process.exit(0);
