// The page audio source's stream reader, device filter and request rules, and the
// playback worklet's queue rules, run in node against the served scripts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const source = readFileSync(new URL('../../web/common/audio-source.js', import.meta.url), 'utf8');
const workletSource = readFileSync(new URL('../../web/common/audio-output-worklet.js', import.meta.url), 'utf8');

// Values made in the scripts' own realm compare by structure only after a copy.
const plain = (x) => JSON.parse(JSON.stringify(x));

function loadSource(fetchImpl) {
  const requests = [];
  const context = vm.createContext({
    console: { error() {} },
    fetch: async (...args) => { requests.push(args[0]); return fetchImpl(...args); },
    setTimeout, clearTimeout, AbortController,
  });
  vm.runInContext(source, context);
  return { context, requests, TAVAudio: context.TAVAudio, createReader: context.createAudioPacketReader };
}

function packet(position, frames, flags = 0, first = 0) {
  const bytes = new Uint8Array(16 + frames * 8);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, frames * 8, true);
  view.setUint32(4, flags, true);
  view.setBigUint64(8, BigInt(position), true);
  for (let i = 0; i < frames * 2; i++) view.setFloat32(16 + 4 * i, (first + i) / 1024, true);
  return bytes;
}

function concat(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

function readAll(createReader, chunks) {
  const samples = [];
  const reader = createReader((s) => samples.push(...s));
  for (const c of chunks) reader.push(c);
  return samples;
}

test('the reader gives the same samples whatever the chunk boundaries', () => {
  const { createReader } = loadSource();
  // The first packet may carry the discontinuity flag; a silent-flagged packet is fine.
  const stream = concat([packet(1000, 3, 1, 0), packet(1003, 5, 2, 6), packet(1008, 2, 0, 16)]);
  const expected = readAll(createReader, [stream]);
  assert.equal(expected.length, 20);
  assert.deepEqual(expected, Array.from({ length: 20 }, (_, i) => i / 1024));
  for (let cut = 0; cut <= stream.length; cut++) {
    assert.deepEqual(readAll(createReader, [stream.subarray(0, cut), stream.subarray(cut)]), expected, `cut ${cut}`);
  }
  const bytes = Array.from(stream, (b) => Uint8Array.of(b));
  assert.deepEqual(readAll(createReader, bytes), expected, 'one byte per chunk');
});

test('the reader fails on counter jumps, later discontinuities and bad lengths', () => {
  const { createReader } = loadSource();
  const cases = [
    [[packet(0, 4), packet(5, 4)], 'Windows audio sample counter discontinuity'],
    [[packet(0, 4), packet(3, 4)], 'Windows audio sample counter discontinuity'],
    [[packet(0, 4), packet(4, 4, 1)], 'Windows audio discontinuity'],
    [[packet(0, 4), packet(4, 4, 3)], 'Windows audio discontinuity'],
  ];
  for (const [chunks, message] of cases) {
    assert.throws(() => readAll(createReader, [concat(chunks)]), { message });
  }
  const bad = (length) => { const p = packet(0, 1); new DataView(p.buffer).setUint32(0, length, true); return p; };
  for (const length of [12, 16 * 1024 * 1024 + 8]) {
    assert.throws(() => readAll(createReader, [bad(length)]), { message: 'Invalid audio packet' });
  }
});

test('integrated microphones are filtered, other inputs kept', async () => {
  const listed = [
    { kind: 'audioinput', deviceId: 'wasapi:render:YQ', label: 'PC output / SDR: Microphone monitor' },
    { kind: 'audioinput', deviceId: 'wasapi:capture:Yg', label: 'Microphone Array (built-in)' },
    { kind: 'audioinput', deviceId: 'wasapi:capture:Yw', label: 'Microphone (USB Audio CODEC)' },
    { kind: 'audioinput', deviceId: 'wasapi:capture:ZA', label: 'Microfono (Line In)' },
    { kind: 'audioinput', deviceId: 'wasapi:capture:ZQ', label: 'MICROFONO interno' },
    { kind: 'audioinput', deviceId: 'wasapi:capture:Zg', label: 'Microphone line-in jack' },
    { kind: 'audioinput', deviceId: 'wasapi:capture:Zw', label: 'Missaggio stereo (microfono)' },
  ];
  const { TAVAudio } = loadSource(async () => new Response(JSON.stringify(listed)));
  const devices = await TAVAudio.enumerateDevices();
  assert.deepEqual(plain(devices.map((d) => d.label)), [
    'Computer audio / SDR (default output)', 'PC output / SDR: Microphone monitor',
    'Microphone (USB Audio CODEC)', 'Microfono (Line In)', 'Microphone line-in jack',
    'Missaggio stereo (microfono)',
  ]);
  assert.equal(devices[0].deviceId, 'pc-output');
  const failing = loadSource(async () => new Response('Windows audio: HRESULT 0x88890010\n', { status: 503 }));
  await assert.rejects(failing.TAVAudio.enumerateDevices(), { message: 'Windows audio: HRESULT 0x88890010' });
});

test('getUserMedia: a probe and an unknown ID make no request; a refusal rejects with its text', async () => {
  const { TAVAudio, requests } = loadSource(async () =>
    new Response('Invalid audio source ID\n', { status: 400 }));
  const probe = await TAVAudio.getUserMedia({ audio: { echoCancellation: false } });
  assert.deepEqual(plain(probe.getTracks()), []);
  await assert.rejects(TAVAudio.getUserMedia({ audio: { deviceId: { exact: 'default' } } }),
    { message: 'Refresh audio sources and select PC output, USB Audio CODEC or AUX.' });
  assert.deepEqual(requests, []);
  await assert.rejects(TAVAudio.getUserMedia({ audio: { channelCount: { ideal: 2 } } }),
    { message: 'Invalid audio source ID' });
  await assert.rejects(TAVAudio.getUserMedia({ audio: { deviceId: 'wasapi:render:=' } }),
    { message: 'Invalid audio source ID' });
  assert.deepEqual(requests, ['/audio/stream?source=pc-output', '/audio/stream?source=wasapi%3Arender%3A%3D']);
});

// The worklet with a fake rendering scope at 8 kHz (prebuffer 2000 frames, ring 24000).
function loadWorklet() {
  let Processor;
  const posted = [];
  class AudioWorkletProcessor { constructor() { this.port = { postMessage: (m) => posted.push(m) }; } }
  vm.runInNewContext(workletSource, {
    AudioWorkletProcessor, sampleRate: 8000, registerProcessor: (name, cls) => { assert.equal(name, 'tav-audio-source'); Processor = cls; },
  });
  const node = new Processor();
  const send = (frames, value = 0.5) => node.port.onmessage({ data: { samples: new Float32Array(frames * 2).fill(value) } });
  const render = () => { const out = [new Float32Array(128), new Float32Array(128)]; node.process([], [out]); return out; };
  return { node, posted, send, render };
}

test('worklet: silence until a quarter second is queued, then audio in order', () => {
  const w = loadWorklet();
  w.send(1999);
  assert.deepEqual(Array.from(w.render()[0].slice(0, 3)), [0, 0, 0]);
  assert.deepEqual(plain(w.posted), []);
  w.node.port.onmessage({ data: { samples: Float32Array.from([0.25, -0.25]) } });
  let out = w.render();
  assert.deepEqual(plain(w.posted), [{ ready: true }]);
  assert.equal(out[0][0], 0.5);
  for (let i = 0; i < 14; i++) out = w.render(); // 15 quanta = 1920 frames played
  w.send(200);
  out = w.render(); // frames 1920..2047: frame 1999 (the 0.25 sample) is at index 79
  assert.equal(out[0][79], 0.25);
  assert.equal(out[1][79], -0.25);
});

test('worklet: overflow and underrun fail once with their texts', () => {
  const over = loadWorklet();
  over.send(24000);
  over.send(1);
  over.send(1);
  assert.deepEqual(plain(over.posted), [{ error: 'Windows audio queue overflow' }]);
  const under = loadWorklet();
  under.send(2000);
  for (let i = 0; i < 15; i++) under.render(); // 1920 frames played, 80 left
  const out = under.render();
  assert.deepEqual(plain(under.posted), [{ ready: true }, { error: 'Audio discontinuity: Windows stream underrun' }]);
  assert.equal(out[0][0], 0);
  under.send(4000);
  assert.equal(under.render()[0][0], 0, 'a failed source stays silent');
});
