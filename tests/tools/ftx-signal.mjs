// FT8/FT4 test transmitter for node and browser tests, the same scheme as the C++
// generator in ftx_generator.h: message packing (standard messages, one non-standard
// callsign, free text), CRC-14, LDPC parity, Gray mapping, Costas arrays and GFSK at
// any sample rate, plus white noise at a stated SNR in 2500 Hz. The protocol tables come
// from the shared protocol data, as for the decoder.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const tablesPath = fileURLToPath(new URL('../../../shared/protocol/ftx-tables.json', import.meta.url));
export const tables = JSON.parse(readFileSync(process.env.TAV_FTX_TABLES || tablesPath, 'utf8'));

const ALNUM_SPACE = ' 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const ALNUM = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const LETTERS_SPACE = ' ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const ALNUM_SPACE_SLASH = ' 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ/';
const FULL_SET = ' 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+-./?';
const isDigit = (c) => c >= '0' && c <= '9';
const isLetter = (c) => c >= 'A' && c <= 'Z';

// 77 bits as an array of 0/1, most significant first.
class Bits {
  constructor() { this.bits = []; }
  put(value, count) {
    const v = BigInt(value);
    for (let i = count - 1; i >= 0; i--) this.bits.push(Number((v >> BigInt(i)) & 1n));
    return this;
  }
}

export function callHash(call, bits) {
  let n = 0n;
  for (let i = 0; i < 11; i++) {
    const index = ALNUM_SPACE_SLASH.indexOf(call[i] ?? ' ');
    n = 38n * n + BigInt(index < 0 ? 0 : index);
  }
  return Number(((n * 47055833459n) & ((1n << 64n) - 1n)) >> BigInt(64 - bits));
}

function standardCall(call) {
  if (call.length > 4 && call.startsWith('3DA0')) call = '3D0' + call.slice(4);
  else if (call.length > 3 && call.startsWith('3X') && isLetter(call[2])) call = 'Q' + call.slice(2);
  let aligned;
  if (call.length >= 3 && isDigit(call[2])) aligned = call;
  else if (call.length >= 2 && isDigit(call[1])) aligned = ' ' + call;
  else return null;
  if (aligned.length > 6 || aligned.length < 4) return null;
  aligned = aligned.padEnd(6, ' ');
  const i0 = ALNUM_SPACE.indexOf(aligned[0]);
  const i1 = ALNUM.indexOf(aligned[1]);
  if (i0 < 0 || i1 < 0 || !isDigit(aligned[2])) return null;
  let n = (i0 * 36 + i1) * 10 + Number(aligned[2]);
  let ended = false;
  for (let i = 3; i < 6; i++) {
    const c = aligned[i];
    if (c === ' ') ended = true;
    else if (!isLetter(c) || ended) return null;
    n = n * 27 + LETTERS_SPACE.indexOf(c);
  }
  return n + 6257896;
}

function packCall(word) {
  if (word === 'DE') return { c28: 0, r1: 0, suffix: 0 };
  if (word === 'QRZ') return { c28: 1, r1: 0, suffix: 0 };
  if (word === 'CQ') return { c28: 2, r1: 0, suffix: 0 };
  if (word.length > 2 && word[0] === '<' && word.endsWith('>')) {
    return { c28: 2063592 + callHash(word.slice(1, -1), 22), r1: 0, suffix: 0 };
  }
  let call = word;
  let r1 = 0;
  let suffix = 0;
  if (call.length > 2 && (call.endsWith('/R') || call.endsWith('/P'))) {
    r1 = 1;
    suffix = call.endsWith('/R') ? 1 : 2;
    call = call.slice(0, -2);
  }
  const c28 = standardCall(call);
  return c28 === null ? null : { c28, r1, suffix };
}

function packDirectedCQ(modifier) {
  if (/^\d{3}$/.test(modifier)) return 3 + Number(modifier);
  if (!/^[A-Z]{1,4}$/.test(modifier)) return null;
  let n = 0;
  for (const c of modifier) n = n * 27 + (c.charCodeAt(0) - 64);
  return 1003 + n;
}

function packThird(w) {
  if (w.length === 0) return [32401, 0];
  const grid = (g) => (/^[A-R]{2}\d{2}$/.test(g)
    ? ((g.charCodeAt(0) - 65) * 18 + (g.charCodeAt(1) - 65)) * 100 + Number(g.slice(2)) : null);
  const report = (r) => {
    if (!/^[+-]\d{2}$/.test(r)) return null;
    const v = Number(r);
    return v < -30 ? null : 32435 + v;
  };
  if (w.length === 2 && w[0] === 'R') {
    const g = grid(w[1]);
    return g === null ? null : [g, 1];
  }
  if (w.length !== 1) return null;
  const t = w[0];
  const g = grid(t);
  if (g !== null) return [g, 0];
  if (t === 'RRR') return [32402, 0];
  if (t === 'RR73') return [32403, 0];
  if (t === '73') return [32404, 0];
  const r = report(t);
  if (r !== null) return [r, 0];
  if (t.length === 4 && t[0] === 'R') {
    const rr = report(t.slice(1));
    if (rr !== null) return [rr, 1];
  }
  return null;
}

function packStandard(w) {
  let first = null;
  let next = 0;
  if (w.length >= 3 && w[0] === 'CQ') {
    const directed = packDirectedCQ(w[1]);
    if (directed !== null && packCall(w[2]) && (!packCall(w[1]) || w.length === 4)) {
      first = { c28: directed, r1: 0, suffix: 0 };
      next = 2;
    }
  }
  if (!first) {
    if (w.length === 0) return null;
    first = packCall(w[0]);
    next = 1;
  }
  if (!first || next >= w.length) return null;
  const second = packCall(w[next]);
  if (!second) return null;
  const third = packThird(w.slice(next + 1));
  if (!third) return null;
  let i3 = 1;
  if (first.suffix === 2 || second.suffix === 2) i3 = 2;
  if ((first.suffix === 1 || second.suffix === 1) && i3 === 2) return null;
  return new Bits().put(first.c28, 28).put(first.r1, 1).put(second.c28, 28).put(second.r1, 1)
    .put(third[1], 1).put(third[0], 15).put(i3, 3).bits;
}

function packC58(call) {
  if (!call || call.length > 11) return null;
  let n = 0n;
  for (let i = 0; i < 11 - call.length; i++) n *= 38n;
  for (const c of call) {
    const index = ALNUM_SPACE_SLASH.indexOf(c);
    if (index < 0 || c === ' ') return null;
    n = n * 38n + BigInt(index);
  }
  return n;
}

function packNonStandard(w) {
  const hashed = (s) => s.length > 2 && s[0] === '<' && s.endsWith('>');
  let h12 = 0;
  let c58 = null;
  let h1 = 0;
  let r2 = 0;
  let c1 = 0;
  if (w.length === 2 && w[0] === 'CQ') {
    c58 = packC58(w[1]);
    h12 = callHash(w[1], 12);
    c1 = 1;
  } else if (w.length === 2 || w.length === 3) {
    if (w.length === 3) {
      r2 = { RRR: 1, RR73: 2, 73: 3 }[w[2]];
      if (!r2) return null;
    }
    if (hashed(w[1]) && !hashed(w[0])) {
      h1 = 1;
      c58 = packC58(w[0]);
      h12 = callHash(w[1].slice(1, -1), 12);
    } else if (hashed(w[0]) && !hashed(w[1])) {
      c58 = packC58(w[1]);
      h12 = callHash(w[0].slice(1, -1), 12);
    }
  }
  if (c58 === null) return null;
  return new Bits().put(h12, 12).put(c58, 58).put(h1, 1).put(r2, 2).put(c1, 1).put(4, 3).bits;
}

function packFreeText(text) {
  if (text.length > 13) return null;
  let n = 0n;
  for (const c of text.padEnd(13, ' ')) {
    const index = FULL_SET.indexOf(c);
    if (index < 0) return null;
    n = n * 42n + BigInt(index);
  }
  return new Bits().put(n, 71).put(0, 3).put(0, 3).bits;
}

// The 77 payload bits of a message text, or null when it cannot be sent.
export function packMessage(text) {
  const w = text.trim().split(/\s+/).filter(Boolean);
  return packStandard(w) ?? packNonStandard(w) ?? packFreeText(text);
}

function crc14(bits) {
  const poly = Number(tables.crc14_polynomial);
  let r = 0;
  for (const b of bits) {
    const top = (r >> 13) & 1;
    r = ((r << 1) & 0x3fff) | 0;
    if (top ^ b) r ^= poly & 0x3fff;
  }
  return r;
}

// The 174 code bits: payload (scrambled for FT4), CRC over the payload zero-extended to 82
// bits, then the generator's parity bits.
export function encodeBits(payload, mode) {
  const sent = mode === 'FT4'
    ? payload.map((b, i) => b ^ Number(tables.ft4_xor77[i])) : payload.slice();
  const crc = crc14([...sent, 0, 0, 0, 0, 0]);
  const message = [...sent];
  for (let i = 13; i >= 0; i--) message.push((crc >> i) & 1);
  const code = [...message];
  for (const row of tables.ldpc_generator_hex) {
    let parity = 0;
    for (let j = 0; j < message.length; j++) {
      if ((parseInt(row[j >> 2], 16) >> (3 - (j & 3))) & 1) parity ^= message[j];
    }
    code.push(parity);
  }
  return code;
}

export function encodeTones(payload, mode) {
  const bits = encodeBits(payload, mode);
  if (mode === 'FT8') {
    const tones = new Array(79).fill(0);
    for (const g of [0, 36, 72]) tables.ft8_costas.forEach((t, k) => { tones[g + k] = t; });
    for (let k = 0; k < 58; k++) {
      const v = bits[3 * k] * 4 + bits[3 * k + 1] * 2 + bits[3 * k + 2];
      tones[k < 29 ? k + 7 : k + 14] = tables.ft8_gray[v];
    }
    return tones;
  }
  const tones = new Array(105).fill(0);
  [1, 34, 67, 100].forEach((g, i) => tables.ft4_costas[i].forEach((t, k) => { tones[g + k] = t; }));
  for (let k = 0; k < 87; k++) {
    const v = bits[2 * k] * 2 + bits[2 * k + 1];
    tones[k < 29 ? k + 5 : (k < 58 ? k + 9 : k + 13)] = tables.ft4_gray[v];
  }
  return tones;
}

// Error function (Abramowitz and Stegun 7.1.26, error below 1.5e-7).
function erf(x) {
  const s = Math.sign(x);
  const a = Math.abs(x);
  const t = 1 / (1 + 0.3275911 * a);
  const y = 1 - ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t
    + 0.254829592) * t * Math.exp(-a * a);
  return s * y;
}

// Adds one GFSK transmission whose tone 0 is at `frequency` Hz, starting `start` seconds
// after `out[0]`, of peak amplitude `amplitude`.
export function addSignal(out, rate, tones, mode, frequency, start, amplitude) {
  const nsps = Math.round(rate * (mode === 'FT8' ? 0.16 : 0.048));
  const nsym = tones.length;
  const bt = mode === 'FT8' ? 2 : 1;
  const c = Math.PI * Math.sqrt(2 / Math.log(2));
  const pulse = new Float64Array(3 * nsps);
  for (let i = 0; i < 3 * nsps; i++) {
    const t = (i - 1.5 * nsps) / nsps;
    pulse[i] = 0.5 * (erf(c * bt * (t + 0.5)) - erf(c * bt * (t - 0.5)));
  }
  const step = (2 * Math.PI) / nsps;
  const dphi = new Float64Array((nsym + 2) * nsps).fill((2 * Math.PI * frequency) / rate);
  for (let j = 0; j < nsym; j++) {
    for (let i = 0; i < 3 * nsps; i++) dphi[j * nsps + i] += step * tones[j] * pulse[i];
  }
  for (let i = 0; i < 2 * nsps; i++) {
    dphi[i] += step * tones[0] * pulse[nsps + i];
    dphi[nsym * nsps + i] += step * tones[nsym - 1] * pulse[i];
  }
  const ramp = mode === 'FT8' ? nsps / 8 : nsps;
  const length = nsym * nsps;
  const first = Math.round(start * rate);
  let phase = 0;
  for (let k = 0; k < length; k++) {
    let envelope = 1;
    if (k < ramp) envelope = 0.5 * (1 - Math.cos((Math.PI * k) / ramp));
    if (k >= length - ramp) envelope = 0.5 * (1 - Math.cos((Math.PI * (length - 1 - k)) / ramp));
    const at = first + k;
    if (at >= 0 && at < out.length) out[at] += amplitude * envelope * Math.sin(phase);
    phase = (phase + dphi[nsps + k]) % (2 * Math.PI);
  }
}

// Peak amplitude of a signal at `snr` dB in 2500 Hz over white noise of deviation sigma
// sampled at `rate`.
export function amplitudeForSNR(snr, sigma, rate) {
  const noiseIn2500 = (sigma * sigma * 2500) / (rate / 2);
  return Math.sqrt(2 * noiseIn2500 * 10 ** (snr / 10));
}

// Seeded Gaussian noise (xorshift32 and Box-Muller), the same on every run.
export function gaussianSource(seed = 1) {
  let s = seed >>> 0 || 1;
  const uniform = () => {
    s ^= s << 13; s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5; s >>>= 0;
    return (s + 1) / 4294967297;
  };
  return () => Math.sqrt(-2 * Math.log(uniform())) * Math.cos(2 * Math.PI * uniform());
}

// A recording that loops every `seconds`: each signal {text, frequency, start, snr} begins
// `start` seconds into the loop and wraps round its end, over white noise of deviation
// sigma, clipped to -1..+1. Played in a loop it repeats the same slot for ever.
export function loopRecording({ signals, mode = 'FT8', rate = 48000, seconds = 15, sigma = 0.05, seed = 1 }) {
  const n = Math.round(rate * seconds);
  const twice = new Float64Array(2 * n);
  for (const s of signals) {
    const payload = packMessage(s.text);
    if (!payload) throw new Error('cannot send ' + s.text);
    addSignal(twice, rate, encodeTones(payload, mode), mode, s.frequency, s.start,
      amplitudeForSNR(s.snr ?? 0, sigma, rate));
  }
  const noise = gaussianSource(seed);
  const out = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const v = twice[i] + twice[i + n] + sigma * noise();
    out[i] = Math.max(-1, Math.min(1, v));
  }
  return out;
}
