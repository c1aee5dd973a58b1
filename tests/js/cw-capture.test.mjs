// The capture processor shared by the CW, RTTY and WEFAX pages, run in node with a stand-in
// audio worklet scope.
import { test } from 'node:test';
import assert from 'node:assert/strict';

let Processor = null;
globalThis.AudioWorkletProcessor = class {
  constructor() {
    this.port = { sent: [], postMessage(message, transfer) { this.sent.push({ message, transfer }); } };
  }
};
globalThis.registerProcessor = (name, processor) => {
  assert.equal(name, 'cw-capture');
  Processor = processor;
};
await import('../../web/pages/cw/cw-capture.js');

// Render quanta of 128 frames whose samples count up, so every sample is traceable.
function render(processor, quanta, channels = 2) {
  let n = 0;
  for (let q = 0; q < quanta; q++) {
    const input = Array.from({ length: channels }, (_, c) =>
      Float32Array.from({ length: 128 }, (_, i) => (n + i) + c * 0.5));
    n += 128;
    assert.equal(processor.process([input], [[]]), true, 'keeps running');
  }
}

test('2048-sample blocks of the chosen channel, in order, with their buffers transferred', () => {
  const cases = [
    { options: { processorOptions: { channel: 1 } }, channels: 2, offset: 0.5 },
    { options: { processorOptions: { channel: 1 } }, channels: 1, offset: 0 }, // mono: the only channel
    { options: {}, channels: 2, offset: 0 }, // default channel 0
  ];
  for (const { options, channels, offset } of cases) {
    const processor = new Processor(options);
    render(processor, 40, channels); // 5120 frames: two full blocks and a partial one
    const sent = processor.port.sent;
    assert.equal(sent.length, 2);
    sent.forEach(({ message, transfer }, b) => {
      assert.equal(message.samples.length, 2048);
      assert.deepEqual(transfer, [message.samples.buffer]);
      assert.equal(message.samples[0], b * 2048 + offset);
      assert.equal(message.samples[2047], b * 2048 + 2047 + offset);
    });
    assert.notEqual(sent[0].message.samples.buffer, sent[1].message.samples.buffer);
  }
});

test('an input without channels is skipped', () => {
  const processor = new Processor({});
  for (let q = 0; q < 20; q++) assert.equal(processor.process([[]], [[]]), true);
  assert.equal(processor.process([], [[]]), true);
  assert.equal(processor.port.sent.length, 0);
});
