// Morse test signals: a keyed sine tone at a given speed, with optional timing jitter and
// white Gaussian noise at a stated SNR.
//
// SNR is the tone's power over the noise power in a 2500 Hz bandwidth (the usual amateur
// reference), so -10 dB means the tone is 10 dB below the noise in an SSB passband.

// Written independently of the decoder's table so the tests check one against the other.
const CODES = {
  A: '.-', B: '-...', C: '-.-.', D: '-..', E: '.', F: '..-.', G: '--.', H: '....', I: '..',
  J: '.---', K: '-.-', L: '.-..', M: '--', N: '-.', O: '---', P: '.--.', Q: '--.-', R: '.-.',
  S: '...', T: '-', U: '..-', V: '...-', W: '.--', X: '-..-', Y: '-.--', Z: '--..',
  0: '-----', 1: '.----', 2: '..---', 3: '...--', 4: '....-', 5: '.....', 6: '-....',
  7: '--...', 8: '---..', 9: '----.',
  '/': '-..-.', '?': '..--..', '.': '.-.-.-', ',': '--..--', '=': '-...-', '+': '.-.-.',
  '@': '.--.-.',
};

// Deterministic generator so a failing case can be replayed (mulberry32).
export function randomSource(seed = 1) {
  let a = seed >>> 0;
  const uniform = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const gaussian = () => {
    const u = Math.max(uniform(), 1e-12);
    return Math.sqrt(-2 * Math.log(u)) * Math.cos(2 * Math.PI * uniform());
  };
  return { uniform, gaussian };
}

// Key-down/key-up runs in units: dot 1, dash 3, element gap 1, character gap 3, word gap 7.
export function keyingUnits(text) {
  const runs = [];
  const words = text.trim().toUpperCase().split(/\s+/);
  words.forEach((word, w) => {
    if (w > 0) runs[runs.length - 1][1] = 7;
    [...word].forEach((ch, c) => {
      const code = CODES[ch];
      if (!code) throw new Error('no Morse code for ' + JSON.stringify(ch));
      if (c > 0) runs[runs.length - 1][1] = 3;
      for (const el of code) runs.push([el === '.' ? 1 : 3, 1]);
    });
  });
  if (runs.length) runs[runs.length - 1][1] = 0;
  return runs; // [key-down units, following key-up units]
}

// Key-down intervals in seconds: [{start, end}], from text or from explicit [down, up] runs
// in seconds. jitter is the largest timing error of each edge, as a fraction of the unit.
export function keyingTimes({ text, wpm = 20, runs = null, lead = 0.5, jitter = 0, seed = 1 }) {
  const unit = 1.2 / wpm;
  const random = randomSource(seed ^ 0x9e3779b9);
  const secondsRuns = runs ?? keyingUnits(text).map(([d, u]) => [d * unit, u * unit]);
  const marks = [];
  let t = lead;
  for (const [down, up] of secondsRuns) {
    const wobble = () => jitter * unit * (2 * random.uniform() - 1);
    const length = Math.max(0.25 * unit, down + wobble());
    marks.push({ start: t, end: t + length });
    t += length + (up > 0 ? Math.max(0.25 * unit, up + wobble()) : 0);
  }
  return { marks, end: t };
}

// The audio: float samples in [-1, 1] with 5 ms raised-cosine edges on every element.
export function cwSignal({
  text, wpm = 20, runs = null, rate = 48000, pitch = 700, amplitude = 0.5, snrDb = Infinity,
  jitter = 0, seed = 1, lead = 0.5, tail = 1.0, edge = 0.005, noiseOnly = false,
} = {}) {
  const { marks, end } = keyingTimes({ text, wpm, runs, lead, jitter, seed });
  const total = Math.ceil((end + tail) * rate);
  const out = new Float32Array(total);
  const random = randomSource(seed);
  if (!noiseOnly) {
    for (const { start, end: stop } of marks) {
      const first = Math.max(0, Math.floor(start * rate));
      const last = Math.min(total, Math.ceil(stop * rate));
      for (let n = first; n < last; n++) {
        const t = n / rate;
        let gain = 1;
        if (t - start < edge) gain = 0.5 - 0.5 * Math.cos((Math.PI * Math.max(0, t - start)) / edge);
        else if (stop - t < edge) gain = 0.5 - 0.5 * Math.cos((Math.PI * Math.max(0, stop - t)) / edge);
        out[n] = amplitude * gain * Math.sin(2 * Math.PI * pitch * t);
      }
    }
  }
  if (Number.isFinite(snrDb)) {
    const tonePower = (amplitude * amplitude) / 2;
    const noisePowerIn2500 = tonePower / Math.pow(10, snrDb / 10);
    const sigma = Math.sqrt(noisePowerIn2500 * (rate / 2) / 2500);
    for (let n = 0; n < total; n++) out[n] += sigma * random.gaussian();
  }
  return out;
}

// A steady unkeyed tone (a carrier or tuning tone).
export function steadyTone({ seconds, rate = 48000, pitch = 700, amplitude = 0.5 }) {
  const out = new Float32Array(Math.round(seconds * rate));
  for (let n = 0; n < out.length; n++) out[n] = amplitude * Math.sin((2 * Math.PI * pitch * n) / rate);
  return out;
}

// Levenshtein distance over the reference length: the character error rate.
export function characterErrorRate(reference, decoded) {
  const a = [...reference];
  const b = [...decoded];
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    for (let j = 1; j <= b.length; j++) {
      row[j] = Math.min(previous[j] + 1, row[j - 1] + 1,
        previous[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    previous = row;
  }
  return a.length ? previous[b.length] / a.length : 0;
}
