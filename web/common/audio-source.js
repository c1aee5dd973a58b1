// The page's audio source: lists the program's audio endpoints and opens one of them as
// an ordinary MediaStream, fed by the server's "/audio/stream" through the
// "tav-audio-source" worklet. Decoder pages use TAVAudio in place of
// navigator.mediaDevices, so they need no microphone permission and no virtual cable.
//
//   TAVAudio.enumerateDevices()      -> [{kind: "audioinput", deviceId, label}, ...]
//   TAVAudio.getUserMedia({audio: {deviceId: {exact: id}}}) -> MediaStream (one stereo
//       track at the endpoint's own rate; resolves once 0.25 s of audio is queued)
//   TAVAudio.isIntegratedMicrophone(entry) -> true for a built-in microphone
//
// When the source fails after it was returned (stream ended, device lost, discontinuity,
// overflow, underrun) every track is stopped and gets an "ended" event. Calling stop() on
// the track closes the HTTP stream and the audio context.
'use strict';

// Turns the bytes of "/audio/stream" into sample arrays, whatever the chunk boundaries:
// packets of a 16-byte little-endian header (payload length, flags, device position in
// frames) and interleaved stereo float32 frames. Throws on a malformed packet, a jump
// of the device position, or a discontinuity flag after the first packet.
function createAudioPacketReader(deliver) {
  const maxPayload = 16 * 1024 * 1024;
  let rest = new Uint8Array(0);
  let expected = null;
  return {
    push(chunk) {
      let bytes = chunk;
      if (rest.length) {
        bytes = new Uint8Array(rest.length + chunk.length);
        bytes.set(rest);
        bytes.set(chunk, rest.length);
      }
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      let at = 0;
      while (bytes.length - at >= 16) {
        const length = view.getUint32(at, true);
        const flags = view.getUint32(at + 4, true);
        const position = view.getBigUint64(at + 8, true);
        if (length > maxPayload || length % 8 !== 0) throw new Error('Invalid audio packet');
        if (bytes.length - at < 16 + length) break;
        if (expected !== null && position !== expected) {
          throw new Error('Windows audio sample counter discontinuity');
        }
        if (expected !== null && (flags & 1)) throw new Error('Windows audio discontinuity');
        expected = position + BigInt(length / 8);
        const samples = new Float32Array(length / 4);
        new Uint8Array(samples.buffer).set(bytes.subarray(at + 16, at + 16 + length));
        deliver(samples);
        at += 16 + length;
      }
      rest = bytes.slice(at);
    },
  };
}

(function installTAVAudio(global) {
  const unknownSourceText = 'Refresh audio sources and select PC output, USB Audio CODEC or AUX.';
  const noAudioText = 'No audio from the selected source: start the SDR or select the correct output.';
  const readyTimeoutMs = 4000;
  const labels = new Map();

  // The server's plain error replies end with one newline; the message is the text before it.
  async function replyText(response) {
    return (await response.text()).replace(/\n$/, '');
  }

  function isIntegratedMicrophone(entry) {
    const id = String((entry && entry.deviceId) || '');
    const label = String((entry && entry.label) || '').toLowerCase();
    if (!id.startsWith('wasapi:capture:')) return false;
    if (!/microphon|microfon/.test(label)) return false;
    return !/usb|aux|line[ -]?in|ingresso linea|stereo mix|missaggio stereo/.test(label);
  }

  async function enumerateDevices() {
    const response = await fetch('/audio/devices', { cache: 'no-store' });
    if (!response.ok) throw new Error(await replyText(response));
    const listed = await response.json();
    const devices = [{ kind: 'audioinput', deviceId: 'pc-output',
                       label: 'Computer audio / SDR (default output)' }];
    for (const entry of listed) {
      if (!isIntegratedMicrophone(entry)) devices.push(entry);
    }
    for (const d of devices) labels.set(d.deviceId, d.label);
    return devices;
  }

  function trackLabel(id) {
    if (labels.has(id)) return labels.get(id);
    if (id === 'pc-output') return 'Computer audio / SDR';
    if (id.startsWith('wasapi:render:')) return 'PC audio output / SDR';
    return 'USB / AUX / Line In';
  }

  function openSource(id) {
    const abort = new AbortController();
    let context = null;
    let node = null;
    let tracks = [];
    let stopped = false;
    let failed = false;
    let waiting = true;
    let readyResolve;
    let readyReject;
    const ready = new Promise((resolve, reject) => { readyResolve = resolve; readyReject = reject; });
    ready.catch(() => {}); // a failure during start-up is reported by start() itself

    function stop() {
      if (stopped) return;
      stopped = true;
      abort.abort();
      try { if (node) node.disconnect(); } catch (e) { /* already disconnected */ }
      if (context) context.close().catch(() => {});
    }

    function fail(message) {
      if (failed) return;
      failed = true;
      if (waiting) readyReject(new Error(message));
      for (const track of tracks) {
        track.stop();
        track.dispatchEvent(new Event('ended'));
      }
      stop();
      console.error('Windows audio source: ' + message);
    }

    async function readStream(body) {
      const reader = body.getReader();
      const packets = createAudioPacketReader((samples) => {
        node.port.postMessage({ samples }, [samples.buffer]);
      });
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (stopped) return;
          if (done) {
            fail('Audio stream interrupted or device disconnected');
            return;
          }
          packets.push(value);
        }
      } catch (error) {
        if (!stopped) fail(error && error.message ? error.message : String(error));
      }
    }

    async function start() {
      const response = await fetch('/audio/stream?source=' + encodeURIComponent(id),
                                   { cache: 'no-store', signal: abort.signal });
      if (!response.ok) throw new Error(await replyText(response));
      const rate = Number(response.headers.get('X-Audio-Rate'));
      if (!Number.isFinite(rate) || rate < 8000 || rate > 384000) {
        throw new Error('Invalid audio source format');
      }
      context = new AudioContext({ sampleRate: rate });
      await context.audioWorklet.addModule('/audio-output-worklet.js');
      node = new AudioWorkletNode(context, 'tav-audio-source',
                                  { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      const destination = context.createMediaStreamDestination();
      node.connect(destination);
      const stream = destination.stream;
      const label = trackLabel(id);
      tracks = stream.getTracks();
      for (const track of tracks) {
        const stopTrack = track.stop.bind(track);
        track.stop = () => { stopTrack(); stop(); };
        Object.defineProperty(track, 'label', { value: label, configurable: true });
      }
      node.port.onmessage = (event) => {
        const data = event.data || {};
        if (data.ready) readyResolve();
        if (data.error) fail(String(data.error));
      };
      node.onprocessorerror = () => fail('Windows audio stream error');
      await context.resume();
      readStream(response.body);
      let timer;
      const timeout = new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(noAudioText)), readyTimeoutMs);
      });
      try {
        await Promise.race([ready, timeout]);
      } finally {
        clearTimeout(timer);
      }
      waiting = false;
      return stream;
    }

    return start().catch((error) => {
      const message = error && error.message ? error.message : String(error);
      if (!failed) {
        waiting = false;
        fail(message);
      }
      throw error instanceof Error ? error : new Error(message);
    });
  }

  async function getUserMedia(constraints) {
    const audio = (constraints && typeof constraints.audio === 'object' && constraints.audio) || {};
    const device = audio.deviceId;
    let requested = device;
    if (device && typeof device === 'object') {
      requested = device.exact !== undefined ? device.exact : device.ideal;
    }
    if (!requested && audio.channelCount === undefined) {
      // Only a permission probe: nothing to open.
      return { getTracks: () => [] };
    }
    const id = typeof requested === 'string' && requested !== '' ? requested : 'pc-output';
    if (id !== 'pc-output' && !id.startsWith('wasapi:')) throw new Error(unknownSourceText);
    return openSource(id);
  }

  global.TAVAudio = { enumerateDevices, getUserMedia, isIntegratedMicrophone };
})(typeof window !== 'undefined' ? window : globalThis);
