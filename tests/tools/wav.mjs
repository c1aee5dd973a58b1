// WAV files for audio tests: a writer for PCM (8/16/24/32-bit) and float (32-bit) data,
// a tone generator, and a command line:
//   node tests/tools/wav.mjs OUT.wav --freq 1000 --seconds 5 [--rate 48000] [--channels 2]
//        [--bits 32] [--float] [--amplitude 0.5]
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// samples: interleaved numbers in -1..1 (or raw integers when raw is set).
export function wavBytes({ rate, channels, bits, float = false, samples, raw = false }) {
  const width = bits / 8;
  const data = Buffer.alloc(samples.length * width);
  samples.forEach((s, i) => {
    const at = i * width;
    if (float) { data.writeFloatLE(s, at); return; }
    if (bits === 8) { data.writeUInt8(raw ? s : Math.max(0, Math.min(255, Math.round(s * 127 + 128))), at); return; }
    const full = 2 ** (bits - 1);
    const v = raw ? s : Math.max(-full, Math.min(full - 1, Math.round(s * full)));
    data.writeIntLE(v, at, width);
  });
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(float ? 3 : 1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * width, 28);
  header.writeUInt16LE(channels * width, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// A sine on every channel, starting at phase 0.
export function toneSamples({ rate, channels, seconds, freq, amplitude = 0.5 }) {
  const frames = Math.round(rate * seconds);
  const out = new Array(frames * channels);
  for (let i = 0; i < frames; i++) {
    const v = amplitude * Math.sin((2 * Math.PI * freq * i) / rate);
    for (let c = 0; c < channels; c++) out[i * channels + c] = v;
  }
  return out;
}

export function writeToneWav(path, { rate = 48000, channels = 2, bits = 32, float = true,
                                     seconds = 5, freq = 1000, amplitude = 0.5 } = {}) {
  const samples = toneSamples({ rate, channels, seconds, freq, amplitude });
  writeFileSync(path, wavBytes({ rate, channels, bits, float, samples }));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const out = args.shift();
  const opt = {};
  for (let i = 0; i < args.length; i++) {
    const key = args[i].replace(/^--/, '');
    if (key === 'float') opt.float = true;
    else opt[key] = Number(args[++i]);
  }
  writeToneWav(out, { float: false, bits: 16, ...opt, ...(opt.float ? { bits: 32 } : {}) });
}
