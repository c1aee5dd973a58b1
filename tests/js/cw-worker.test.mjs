// The decoder worker's message contract, run in node with a stand-in worker scope.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cwSignal } from '../tools/cw-signal.mjs';

const posted = [];
globalThis.self = { postMessage: (message) => posted.push(message) };
await import('../../web/pages/cw/cw-worker.js');
const send = (data) => globalThis.self.onmessage({ data });

test('blocks before init get no reply; each init starts afresh and tags replies with its epoch', () => {
  send({ samples: new Float32Array(2048) });
  assert.equal(posted.length, 0);

  const audio = cwSignal({ text: 'TEST', wpm: 20, lead: 0.3, tail: 1 });
  const run = (epoch) => {
    posted.length = 0;
    send({ type: 'init', rate: 48000, pitch: 700, thresholdDb: 16, epoch });
    for (let k = 0; k + 2048 <= audio.length; k += 2048) send({ samples: audio.slice(k, k + 2048) });
    return posted;
  };
  const first = run(1);
  assert.equal(first.length, Math.floor(audio.length / 2048), 'one reply per block');
  assert.ok(first.every((r) => r.epoch === 1));
  assert.equal(first.map((r) => r.text).join(''), 'TEST ');
  assert.ok(first.some((r) => r.key) && first.some((r) => r.wpm > 0));
  assert.ok(first.every((r) => r.level >= 0 && r.level <= 1));
  assert.deepEqual(Object.keys(first[0]).sort(), ['epoch', 'key', 'level', 'text', 'wpm']);
  // The same audio after a new init decodes the same text again: nothing carried over.
  assert.equal(run(2).map((r) => r.text).join(''), 'TEST ');
});

test('a refused pitch throws out of the handler, which a worker reports as its error event', () => {
  assert.throws(() => send({ type: 'init', rate: 48000, pitch: 1200, thresholdDb: 16, epoch: 3 }),
    { message: 'CW pitch must be explicitly selected (300–900 Hz)' });
  posted.length = 0;
  send({ samples: new Float32Array(2048) });
  assert.equal(posted.length, 0, 'the previous decoder is gone');
});
