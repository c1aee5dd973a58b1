// Morse decoding of one tone at a known pitch: mixer, low-pass, 1 kHz envelope, adaptive
// keying threshold and unit learning. Pure module (no DOM), shared by the worker and node tests.

const MORSE = {
  '.-': 'A', '-...': 'B', '-.-.': 'C', '-..': 'D', '.': 'E', '..-.': 'F', '--.': 'G',
  '....': 'H', '..': 'I', '.---': 'J', '-.-': 'K', '.-..': 'L', '--': 'M', '-.': 'N',
  '---': 'O', '.--.': 'P', '--.-': 'Q', '.-.': 'R', '...': 'S', '-': 'T', '..-': 'U',
  '...-': 'V', '.--': 'W', '-..-': 'X', '-.--': 'Y', '--..': 'Z',
  '-----': '0', '.----': '1', '..---': '2', '...--': '3', '....-': '4',
  '.....': '5', '-....': '6', '--...': '7', '---..': '8', '----.': '9',
  '-..-.': '/', '..--..': '?', '.-.-.-': '.', '--..--': ',', '-...-': '=', '.-.-.': '+',
  '.--.-.': '@',
};

export const PITCH_ERROR = 'CW pitch must be explicitly selected (300–900 Hz)';

const HISTORY = 2000; // 2 s of envelope at 1 kHz
const DEBOUNCE = 0.008;
const KEEP_TEXT = 10000;
const CUT_TEXT = 1000;
const MIN_UNIT = 1.2 / 45;
const MAX_UNIT = 1.2 / 10;
const ATTACK = Math.exp(-1 / 2);
const RELEASE = Math.exp(-1 / 6);

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Element at index floor(n/2) of the sorted values.
function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function lowPassSection(rate, q) {
  const w = (2 * Math.PI * 70) / rate;
  const c = Math.cos(w);
  const alpha = Math.sin(w) / (2 * q);
  const d = 1 + alpha;
  const b0 = (1 - c) / 2 / d;
  return { b0, b1: (1 - c) / d, b2: b0, a1: (-2 * c) / d, a2: (1 - alpha) / d, z1: 0, z2: 0 };
}

// Two sections that together make a fourth-order Butterworth low-pass at 70 Hz.
function lowPassCascade(rate) {
  return [lowPassSection(rate, 0.5411961), lowPassSection(rate, 1.306563)];
}

export class Timing {
  constructor() {
    this.marks = [];
    this.gaps = [];
    this.pending = [];
    this.dot = 0;
    this.dotLocked = false;
    this.on = false;
    this.edge = null;
    this.text = '';
    this.spaced = true;
  }

  learn(duration, isMark) {
    if (duration < 0.008 || duration > 2) return;
    const list = isMark ? this.marks : this.gaps;
    list.push(duration);
    if (list.length > 48) list.shift();
    if (isMark && this.dotLocked && this.marks.length <= 5) return;
    if (isMark && this.marks.length === 2) {
      const longer = Math.max(...this.marks);
      const shorter = Math.max(1e-6, Math.min(...this.marks));
      // Two similar first marks are taken as dots, so E, I, S, H and 5 start on the right unit.
      if (longer < 2.2 * shorter) {
        this.dot = (this.marks[0] + this.marks[1]) / 2;
        this.dotLocked = true;
        return;
      }
    }
    if (isMark && this.dotLocked && this.marks.length > 5) this.dotLocked = false;

    const candidates = [];
    for (const v of this.marks) {
      for (const d of [1, 3]) {
        const unit = v / d;
        if (unit >= MIN_UNIT && unit <= MAX_UNIT) candidates.push(unit);
      }
    }
    if (candidates.length === 0) return;
    candidates.sort((a, b) => a - b);
    let best = candidates[0];
    let bestScore = this.score(best);
    for (let k = 1; k < candidates.length; k++) {
      const s = this.score(candidates[k]);
      if (s < bestScore - 1e-4) {
        best = candidates[k];
        bestScore = s;
      }
    }
    if (this.dot === 0 || bestScore + 0.08 < this.score(this.dot)) {
      this.dot = best;
    } else {
      const target = clamp(best, 0.7 * this.dot, 1.3 * this.dot);
      this.dot += 0.3 * (target - this.dot);
    }
  }

  score(unit) {
    const cost = (list, ratios) => {
      if (list.length === 0) return 0;
      const errors = list.map((v) => {
        let e = Infinity;
        for (const r of ratios) e = Math.min(e, Math.abs(v / unit - r) / r);
        return Math.min(2, e);
      });
      const mean = errors.reduce((s, e) => s + e, 0) / errors.length;
      return median(errors) + 0.25 * mean;
    };
    return 0.8 * cost(this.marks, [1, 3]) + 0.2 * cost(this.gaps, [1, 3, 7]);
  }

  // Shortest key-up that ends a character: split the gap statistics into element gaps and
  // character gaps and take the geometric mean of the two groups.
  boundary() {
    const u = this.dot;
    if (u === 0) return Infinity;
    if (this.dotLocked) return 2.5 * u;
    const gaps = this.gaps.filter((g) => g >= 0.45 * u && g <= 4 * u);
    if (gaps.length < 9) return 1.75 * u;
    let low = Math.min(...gaps);
    let high = Math.max(...gaps);
    for (let round = 0; round < 4; round++) {
      const split = (low + high) / 2;
      const lower = gaps.filter((g) => g < split);
      const upper = gaps.filter((g) => g >= split);
      if (lower.length < 6 || upper.length < 3) return 1.75 * u;
      low = median(lower);
      high = median(upper);
    }
    if (high < 1.8 * low) return 1.75 * u;
    return clamp(Math.sqrt(low * high), 1.25 * u, 1.75 * u);
  }

  finish() {
    if (this.pending.length === 0 || this.dot === 0) return;
    const durations = this.pending.map((p) => p.duration);
    const longest = Math.max(...durations);
    const shortest = Math.min(...durations);
    let code;
    if (this.text === '' && durations.length >= 4 && longest < 1.8 * shortest) {
      code = '.'.repeat(durations.length);
    } else {
      code = durations.map((d) => (d < 2 * this.dot ? '.' : '-')).join('');
    }
    this.text += MORSE[code] ?? '?';
    this.pending = [];
  }

  space() {
    if (this.text !== '' && !this.text.endsWith(' ')) this.text += ' ';
    this.spaced = true;
  }

  transition(down, t) {
    if (down === this.on) return;
    if (down && this.edge !== null) {
      const gap = t - this.edge;
      if (this.dot > 0 && gap < 0.42 * this.dot && this.pending.length > 0) {
        // A dropout inside an element: the element continues.
        const last = this.pending.pop();
        this.edge = last.start;
        this.on = true;
        return;
      }
      this.learn(gap, false);
      if (gap >= this.boundary() && !this.leadingDotsContinue(gap)) this.finish();
      if (this.dot > 0 && gap >= 5 * this.dot) this.space();
    } else if (!down && this.edge !== null) {
      const duration = t - this.edge;
      if (duration > 0.45 && (this.dot === 0 || duration > 5.5 * this.dot)) {
        this.pending = []; // a steady carrier or tuning tone, not Morse
      } else if (duration >= 0.012) {
        this.learn(duration, true);
        this.pending.push({ start: this.edge, duration });
      }
      this.spaced = false;
    }
    this.on = down;
    this.edge = t;
  }

  // At the very start a run of equal elements is likely dots whose gaps only look long
  // because the unit is still a guess.
  leadingDotsContinue(gap) {
    if (this.text !== '' || this.pending.length < 3) return false;
    const durations = this.pending.map((p) => p.duration);
    if (Math.max(...durations) >= 1.8 * Math.min(...durations)) return false;
    const m = this.pending.length >= 4 ? 3.2 : 2.2;
    return gap < m * median(durations);
  }

  advance(t) {
    if (this.on || this.edge === null || this.dot === 0) return;
    const gap = t - this.edge;
    // The boundary is never below 1.25 units; skip its statistics until it could matter.
    if (this.pending.length > 0 && gap >= 1.25 * this.dot && gap >= this.boundary()) this.finish();
    if (!this.spaced && gap >= 5 * this.dot) this.space();
  }
}

export class CWDecoder {
  constructor(rate, pitch, thresholdDb = 16) {
    if (typeof pitch !== 'number' || !Number.isFinite(pitch) || pitch < 300 || pitch > 900) {
      throw new RangeError(PITCH_ERROR);
    }
    const db = Number.isFinite(thresholdDb) ? thresholdDb : 16;
    this.rate = rate;
    this.pitch = pitch;
    this.minRatio = 3 * Math.pow(10, (clamp(db, 6, 30) - 16) / 40);
    this.phase = 0;
    this.step = (2 * Math.PI * pitch) / rate;
    this.count = 0;
    this.acc = 0;
    this.env = 0;
    this.history = new Float64Array(HISTORY);
    this.historyLength = 0;
    this.historyPos = 0;
    this.sorted = new Float64Array(HISTORY);
    this.tick = 0;
    this.noise = 1e-8;
    this.signal = 1e-8;
    this.on = false;
    this.candidate = null;
    this.timing = new Timing();
    this.i = lowPassCascade(rate);
    this.q = lowPassCascade(rate);
  }

  process(samples) {
    const timing = this.timing;
    const start = timing.text.length;
    const [i1, i2] = this.i;
    const [q1, q2] = this.q;
    const TWO_PI = 2 * Math.PI;
    const rate = this.rate;
    const step = this.step;
    let phase = this.phase;
    // Filter states live in locals through the loop and are written back after it.
    let i1z1 = i1.z1, i1z2 = i1.z2, i2z1 = i2.z1, i2z2 = i2.z2;
    let q1z1 = q1.z1, q1z2 = q1.z2, q2z1 = q2.z1, q2z2 = q2.z2;
    const { b0, b1, b2, a1, a2 } = i1;
    const { b0: c0, b1: c1, b2: c2, a1: d1, a2: d2 } = i2;
    for (let n = 0; n < samples.length; n++) {
      const x = samples[n];
      const xi = x * Math.cos(phase);
      const xq = x * Math.sin(phase);
      phase += step;
      if (phase >= TWO_PI) phase %= TWO_PI;

      // Transposed direct form II, two sections per branch (both branches share coefficients).
      const ui = b0 * xi + i1z1;
      i1z1 = b1 * xi - a1 * ui + i1z2;
      i1z2 = b2 * xi - a2 * ui;
      const vi = c0 * ui + i2z1;
      i2z1 = c1 * ui - d1 * vi + i2z2;
      i2z2 = c2 * ui - d2 * vi;
      const uq = b0 * xq + q1z1;
      q1z1 = b1 * xq - a1 * uq + q1z2;
      q1z2 = b2 * xq - a2 * uq;
      const vq = c0 * uq + q2z1;
      q2z1 = c1 * uq - d1 * vq + q2z2;
      q2z2 = c2 * uq - d2 * vq;

      this.count++;
      this.acc += 1000;
      if (this.acc < rate) continue;
      this.acc -= rate;
      this.phase = phase;
      this.runTick(2 * Math.sqrt(vi * vi + vq * vq));
    }
    this.phase = phase;
    i1.z1 = i1z1; i1.z2 = i1z2; i2.z1 = i2z1; i2.z2 = i2z2;
    q1.z1 = q1z1; q1.z2 = q1z2; q2.z1 = q2z1; q2.z2 = q2z2;
    const text = timing.text.slice(start);
    if (timing.text.length > KEEP_TEXT) timing.text = timing.text.slice(-CUT_TEXT);
    const level = clamp(
      (this.env - this.noise) / Math.max(1e-8, this.signal - this.noise), 0, 1);
    return { text, wpm: timing.dot > 0 ? 1.2 / timing.dot : 0, key: this.on, level };
  }

  runTick(magnitude) {
    const a = magnitude > this.env ? ATTACK : RELEASE;
    this.env = a * this.env + (1 - a) * magnitude;

    this.history[this.historyPos] = this.env;
    this.historyPos = (this.historyPos + 1) % HISTORY;
    if (this.historyLength < HISTORY) this.historyLength++;
    this.tick++;

    if (this.tick % 20 === 0) {
      const n = this.historyLength;
      const sorted = this.sorted.subarray(0, n);
      sorted.set(this.history.subarray(0, n));
      sorted.sort();
      this.noise = Math.max(1e-8, sorted[Math.floor(0.2 * n)]);
      this.signal = Math.max(this.noise, sorted[Math.floor(0.85 * n)], 0.8 * this.env);
    }

    const ready = this.historyLength >= 150 && this.signal > this.noise * this.minRatio &&
      this.signal > 1e-5;
    const k = this.on ? 0.35 : 0.5;
    const threshold = this.noise + k * (this.signal - this.noise);
    const next = ready && this.env >= threshold;
    const t = this.count / this.rate;

    if (next === this.on) {
      this.candidate = null;
    } else if (!this.candidate || this.candidate.state !== next) {
      this.candidate = { state: next, time: t };
    } else if (t - this.candidate.time >= DEBOUNCE) {
      this.on = next;
      // Dated back to when the change was first seen.
      this.timing.transition(next, this.candidate.time);
      this.candidate = null;
    }
    this.timing.advance(this.candidate ? this.candidate.time : t);
  }
}
