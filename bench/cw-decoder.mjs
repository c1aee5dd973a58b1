// CW decoder benchmark: decoding speed as a multiple of real time (seconds of 48 kHz audio
// per second of CPU, in capture-sized blocks as the worker receives them) and the character
// error rate against SNR and speed. Prints Markdown.
//   node bench/cw-decoder.mjs [--seeds 3]
import { CWDecoder } from '../web/pages/cw/cw-dsp.js';
import { cwSignal, characterErrorRate } from '../tests/tools/cw-signal.mjs';

const RATE = 48000;
const BLOCK = 2048;
const args = process.argv.slice(2);
const seeds = Number(args[args.indexOf('--seeds') + 1]) || 3;

function decode(samples) {
  const decoder = new CWDecoder(RATE, 700);
  let text = '';
  for (let k = 0; k < samples.length; k += BLOCK) {
    text += decoder.process(samples.subarray(k, Math.min(samples.length, k + BLOCK))).text;
  }
  return text;
}

function cpuSeconds(run) {
  const start = process.cpuUsage();
  run();
  const used = process.cpuUsage(start);
  return (used.user + used.system) / 1e6;
}

const TEXT = 'CQ CQ DE IK2ABC IK2ABC K = TNX FER CALL UR RST 599 5NN = QTH MILANO ? BK';

console.log('Speed (60 s of audio each, best of 3 runs, CPU time):\n');
console.log('| signal | x real time |');
console.log('|---|---|');
for (const [name, options] of [
  ['20 WPM, clean', { wpm: 20 }],
  ['30 WPM, SNR 0 dB, jitter 10 %', { wpm: 30, snrDb: 0, jitter: 0.1 }],
  ['noise only', { wpm: 20, snrDb: 0, noiseOnly: true }],
]) {
  const audio = cwSignal({ text: TEXT, ...options, lead: 0.5, tail: 0 }).subarray(0, 60 * RATE);
  const padded = new Float32Array(60 * RATE);
  padded.set(audio);
  decode(padded); // warm-up
  const best = Math.min(...[1, 2, 3].map(() => cpuSeconds(() => decode(padded))));
  console.log(`| ${name} | ${(60 / best).toFixed(0)} |`);
}

const speeds = [12, 20, 30, 40];
const snrs = [10, 6, 3, 0, -3, -6, -9];
console.log(`\nCharacter error rate (Levenshtein distance / length, %), ${TEXT.length} characters,` +
  ` jitter 10 % of a unit, mean of ${seeds} noise seeds; SNR in 2500 Hz:\n`);
console.log(`| WPM | ${snrs.map((s) => `${s} dB`).join(' | ')} |`);
console.log(`|---|${snrs.map(() => '---').join('|')}|`);
for (const wpm of speeds) {
  const cells = snrs.map((snrDb) => {
    let sum = 0;
    for (let seed = 1; seed <= seeds; seed++) {
      const audio = cwSignal({ text: TEXT, wpm, snrDb, jitter: 0.1, seed });
      sum += characterErrorRate(TEXT, decode(audio).trim());
    }
    return (100 * sum / seeds).toFixed(1);
  });
  console.log(`| ${wpm} | ${cells.join(' | ')} |`);
}
