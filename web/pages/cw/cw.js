// CW decoder page: audio source, tuning display and gating, CAT centring, decoded text.
// The helpers exported at the top are pure so node tests can import this module; the page
// itself starts only when a document exists.

export const SPAN = 150; // the display shows pitch ± 150 Hz
const CENTERED = 10; // Hz: close enough to decode
const PREROLL_SECONDS = 0.6;
const STEP_MS = 80;
const SYNC_WINDOW_MS = 5000;
const KEEP_TEXT = 100000;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// 14025500 -> "14.025.500 MHz"
export function formatFrequency(hz) {
  const whole = Math.round(hz);
  const mhz = Math.floor(whole / 1e6);
  const khz = String(Math.floor(whole / 1000) % 1000).padStart(3, '0');
  const rest = String(whole % 1000).padStart(3, '0');
  return `${mhz}.${khz}.${rest} MHz`;
}

export function saveFileName(date = new Date()) {
  return 'cw-' + date.toISOString().replace(/[:.]/g, '-') + '.txt';
}

// Value at index floor(fraction·n) of the sorted finite values, or `none` without any.
export function percentile(values, fraction, none) {
  const finite = [];
  for (const v of values) if (Number.isFinite(v)) finite.push(v);
  if (finite.length === 0) return none;
  finite.sort((a, b) => a - b);
  return finite[Math.floor(fraction * finite.length)];
}

// Bin index range of [lowHz, highHz] in a spectrum of `bins` bins of width `bin`.
export function binRange(lowHz, highHz, bin, bins) {
  return [Math.max(0, Math.ceil(lowHz / bin)), Math.min(bins - 1, Math.floor(highHz / bin))];
}

export function isLocalMax(spectrum, k) {
  const v = spectrum[k];
  return Number.isFinite(v) && !(spectrum[k - 1] > v) && !(spectrum[k + 1] > v);
}

// Sub-bin offset of a peak from the dB values of the bin and its neighbours.
export function parabolicOffset(a, b, c) {
  const denominator = a - 2 * b + c;
  if (denominator === 0 || !Number.isFinite(denominator)) return 0;
  const offset = (0.5 * (a - c)) / denominator;
  return Number.isFinite(offset) ? clamp(offset, -0.5, 0.5) : 0;
}

export function refinedFrequency(spectrum, k, bin) {
  if (k <= 0 || k >= spectrum.length - 1) return k * bin;
  return (k + parabolicOffset(spectrum[k - 1], spectrum[k], spectrum[k + 1])) * bin;
}

// Peak of the display step. `mode` picks the rule: 'plain' (highest bin), 'decoding' (prefer
// a local maximum within ±15 Hz of the pitch), 'sync' (the qualifying local maximum nearest
// the pitch), or 'selected' (nearest one of `expected` positions within `width`).
// Returns the bin index or -1.
export function choosePeak(spectrum, { lo, hi, bin, floor, threshold, pitch, mode = 'plain',
  expected = [], width = 0 }) {
  const qualifies = (k) => spectrum[k] > -100 && spectrum[k] > floor + threshold && isLocalMax(spectrum, k);
  let highest = -1;
  for (let k = lo; k <= hi; k++) {
    if (Number.isFinite(spectrum[k]) && (highest < 0 || spectrum[k] > spectrum[highest])) highest = k;
  }
  if (mode === 'sync') {
    let best = -1;
    for (let k = lo; k <= hi; k++) {
      if (spectrum[k] > floor + threshold && isLocalMax(spectrum, k) &&
          (best < 0 || Math.abs(k * bin - pitch) < Math.abs(best * bin - pitch))) best = k;
    }
    return best;
  }
  if (mode === 'selected') {
    let best = -1;
    let bestDistance = Infinity;
    for (let k = lo; k <= hi; k++) {
      if (!qualifies(k)) continue;
      const distance = Math.min(...expected.map((f) => Math.abs(k * bin - f)));
      if (distance <= width && distance < bestDistance) {
        best = k;
        bestDistance = distance;
      }
    }
    return best;
  }
  if (mode === 'decoding') {
    let near = -1;
    for (let k = Math.max(lo, Math.ceil((pitch - 15) / bin)); k <= Math.min(hi, Math.floor((pitch + 15) / bin)); k++) {
      if (Number.isFinite(spectrum[k]) && (near < 0 || spectrum[k] > spectrum[near])) near = k;
    }
    if (near >= 0 && qualifies(near)) return near;
  }
  return highest;
}

// Tone tracker: a measurement must repeat (within 12 Hz) to be believed; a believed tone then
// follows measurements within 25 Hz for as long as it is renewed every 800 ms.
export function trackTone(tracker, measurement, now) {
  if (measurement === null) {
    tracker.count = 0;
    return tracker;
  }
  if (tracker.tone !== null && now - tracker.time < 800 && Math.abs(measurement - tracker.tone) <= 25) {
    tracker.tone += 0.45 * (measurement - tracker.tone);
    tracker.time = now;
    return tracker;
  }
  if (tracker.count > 0 && tracker.candidate !== null && Math.abs(measurement - tracker.candidate) <= 12) {
    tracker.count += 1;
  } else {
    tracker.count = 1;
  }
  tracker.candidate = measurement;
  if (tracker.count >= 2) {
    tracker.tone = measurement;
    tracker.time = now;
  }
  return tracker;
}

export function newTracker() {
  return { tone: null, time: 0, candidate: null, count: 0 };
}

// Whether the tracked tone is usable and whether it sits in the centre.
export function alignment(tracker, measurement, pitch, now) {
  const offset = tracker.tone === null ? 0 : tracker.tone - pitch;
  const valid = tracker.tone !== null && now - tracker.time < 800 && Math.abs(offset) <= SPAN;
  const aligned = valid && Math.abs(offset) <= CENTERED &&
    (measurement === null || Math.abs(measurement - pitch) <= CENTERED);
  return { offset, valid, aligned };
}

export function toneReadoutText(tracker, { valid, offset }, pitch) {
  if (!valid) return `Waiting near ${pitch} Hz`;
  const whole = Math.round(offset);
  return `${Math.round(tracker.tone)} Hz · ${whole >= 0 ? '+' : ''}${whole} Hz`;
}

export function adviceText({ valid, aligned, offset }) {
  if (!valid) return 'SEARCHING — tune a CW tone into the displayed range or try the SYNC PITCH button';
  if (aligned) return 'CENTERED — hold the VFO here';
  const amount = Math.round(Math.abs(offset));
  return offset > 0 ? `TONE TOO HIGH — lower the audio tone by ${amount} Hz`
    : `TONE TOO LOW — raise the audio tone by ${amount} Hz`;
}

// Waterfall colour of one level on the display's dB scale.
export function waterfallColour(db, base, range) {
  const v = Number.isFinite(db) ? Math.pow(clamp((db - base) / range, 0, 1), 1.25) : 0;
  return [Math.round(v > 0.7 ? (v - 0.7) * 850 : 0), Math.round(245 * v), Math.round(12 + 145 * v)];
}

// Scale of one waterfall row from the spectrum around the pitch.
export function waterfallScale(spectrum, bin, pitch) {
  const [lo, hi] = binRange(pitch - SPAN, pitch + SPAN, bin, spectrum.length);
  const band = spectrum.subarray(lo, hi + 1);
  const floor = percentile(band, 0.3, -120);
  const base = Math.max(-110, floor + 6);
  let top = -Infinity;
  for (const v of band) if (Number.isFinite(v) && v > top) top = v;
  if (top === -Infinity) top = base;
  return { floor, base, range: Math.max(24, top - base + 3) };
}

// Level at a frequency, linearly interpolated between neighbouring bins (null if either is not finite).
export function levelAt(spectrum, bin, hz) {
  const position = hz / bin;
  const k = Math.floor(position);
  const a = spectrum[k];
  const b = spectrum[k + 1];
  if (!Number.isFinite(a) || !Number.isFinite(b)) return null;
  return a + (b - a) * (position - k);
}

// The strongest qualifying peak inside a rectangle drawn on the waterfall, or null.
// rows: history records aligned so that the last record is the bottom canvas row.
export function signalInRectangle(history, canvasRows, rect, { pitch, dial, threshold }) {
  const lo = pitch - SPAN + 2 * SPAN * rect.left;
  const hi = pitch - SPAN + 2 * SPAN * rect.right;
  const y0 = Math.floor(rect.top * canvasRows);
  const y1 = Math.min(canvasRows - 1, Math.floor(rect.bottom * canvasRows));
  if (hi - lo < 3 || y1 - y0 + 1 < 2) return { ignored: true };
  let best = null;
  for (let y = y0; y <= y1; y++) {
    const record = history[history.length - canvasRows + y];
    if (!record) continue;
    if (!sameDial(record.dial, dial)) continue;
    const { spectrum, bin } = record;
    const first = Math.max(1, Math.ceil(lo / bin));
    const last = Math.min(spectrum.length - 2, Math.floor(hi / bin));
    for (let k = first; k <= last; k++) {
      const v = spectrum[k];
      if (v > -100 && v > record.floor + threshold && isLocalMax(spectrum, k) && (!best || v > best.level)) {
        best = { level: v, tone: refinedFrequency(spectrum, k, bin) };
      }
    }
  }
  return { lo, hi, tone: best ? best.tone : null };
}

function sameDial(a, b) {
  if (a === null || b === null) return a === b;
  return Math.abs(a - b) <= 2;
}

// ---------------------------------------------------------------------------------------
// The page

function startPage() {
  const $ = (id) => document.getElementById(id);
  const media = window.TAVAudio ?? navigator.mediaDevices;
  const ui = {
    device: $('device'), refresh: $('refresh'), inputChannel: $('inputChannel'), pitch: $('pitch'),
    threshold: $('threshold'), thresholdValue: $('thresholdValue'), syncPitch: $('syncPitch'),
    start: $('start'), stop: $('stop'), notice: $('notice'), toneReadout: $('toneReadout'),
    alignmentText: $('alignmentText'), alignmentCard: $('alignmentCard'), keyLamp: $('keyLamp'),
    wpm: $('wpm'), level: $('level'), inputLevel: $('inputLevel'), waterfall: $('waterfall'),
    selection: $('selection'), needle: $('needle'), axisLow: $('axisLow'), axisCenter: $('axisCenter'),
    axisHigh: $('axisHigh'), decoded: $('decoded'), clear: $('clear'), save: $('save'), utc: $('utc'),
    radioFrequency: $('radioFrequency'), catState: $('catState'),
  };

  const s = {
    running: false, opening: false, refreshing: false, generation: 0, epoch: 0,
    text: '', tracker: newTracker(), decoding: false, preroll: [],
    offCenterSince: null, centerSeenAt: null,
    pitch: 700, threshold: 16, dial: null, history: [],
    sync: { until: 0, done: false, busy: false, earliest: 0, direction: null, probe: null, selected: null },
    drag: null,
    audio: null, // { context, stream, worker, capture, shortAnalyser, longAnalyser }
    timer: null, catBusy: false,
  };

  const notice = (text) => { ui.notice.textContent = text; };
  const syncOpen = () => s.sync.until > 0;

  function updateControls() {
    const busy = s.running || s.opening;
    ui.device.disabled = busy || s.refreshing;
    ui.inputChannel.disabled = busy || s.refreshing;
    ui.refresh.disabled = busy || s.refreshing;
    ui.start.disabled = busy || s.refreshing;
    ui.stop.disabled = !busy;
    ui.syncPitch.disabled = !(s.running && !s.opening);
  }

  function restoreSyncButton() {
    ui.syncPitch.textContent = 'SYNC PITCH';
    ui.syncPitch.classList.remove('active');
  }

  function setAxis() {
    ui.axisLow.textContent = `${s.pitch - SPAN} Hz`;
    ui.axisCenter.textContent = `${s.pitch} Hz`;
    ui.axisHigh.textContent = `${s.pitch + SPAN} Hz`;
  }

  function showText() {
    if (s.text === '') {
      ui.decoded.textContent = 'Decoded text will appear here.';
      ui.decoded.classList.add('empty');
    } else {
      ui.decoded.textContent = s.text;
      ui.decoded.classList.remove('empty');
      ui.decoded.scrollTop = ui.decoded.scrollHeight;
    }
  }

  function resetDecoder(clearTracker) {
    s.decoding = false;
    s.epoch += 1;
    if (clearTracker) s.tracker = newTracker();
    s.offCenterSince = null;
    s.centerSeenAt = null;
    s.preroll = [];
    ui.wpm.textContent = 'Paused · center tone';
    ui.keyLamp.classList.remove('on');
    ui.level.style.width = '0%';
    if (s.audio?.worker && s.audio?.context) {
      s.audio.worker.postMessage({ type: 'init', rate: s.audio.context.sampleRate, pitch: s.pitch,
        thresholdDb: s.threshold, epoch: s.epoch });
    }
  }

  function cancelSelection() {
    s.drag = null;
    ui.selection.style.display = 'none';
  }

  function releaseAudio(audio) {
    if (!audio) return;
    if (audio.capture) audio.capture.port.onmessage = null;
    audio.worker?.terminate();
    audio.stream?.getTracks().forEach((track) => track.stop());
    audio.context?.close().catch(() => {});
  }

  function stopReception(message = 'Stopped. USB audio released.') {
    cancelSelection();
    s.generation += 1;
    s.running = false;
    s.opening = false;
    s.decoding = false;
    s.sync = { until: 0, done: false, busy: false, earliest: 0, direction: null, probe: null, selected: null };
    restoreSyncButton();
    clearInterval(s.timer);
    s.timer = null;
    releaseAudio(s.audio);
    s.audio = null;
    s.preroll = [];
    ui.keyLamp.classList.remove('on');
    updateControls();
    notice(message);
  }

  const UNPROCESSED = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };

  async function start() {
    if (s.running || s.opening) return;
    s.opening = true;
    const generation = ++s.generation;
    updateControls();
    const audio = {};
    s.audio = audio;
    try {
      if (!media) throw new Error('Audio capture unavailable');
      const deviceId = ui.device.value;
      const wanted = { ...UNPROCESSED, channelCount: { ideal: 2 } };
      if (deviceId) wanted.deviceId = { exact: deviceId };
      audio.stream = await media.getUserMedia({ audio: wanted });
      if (generation !== s.generation) {
        audio.stream.getTracks().forEach((track) => track.stop());
        return;
      }
      if (deviceId) localStorage.setItem('cw-device', deviceId);
      audio.context = new AudioContext();
      await audio.context.audioWorklet.addModule('/cw-capture.js');
      await audio.context.resume();
      if (generation !== s.generation) return;

      audio.worker = new Worker('/cw-worker.js', { type: 'module' });
      audio.worker.onerror = () => {
        if (generation === s.generation) stopReception('CW decoder failed to start. Restart reception.');
      };
      audio.worker.onmessage = (event) => onDecoderReply(event.data, generation);
      resetDecoder(false);

      const context = audio.context;
      const track = audio.stream.getAudioTracks()[0];
      const channel = Number(ui.inputChannel.value) || 0;
      const trackChannels = track?.getSettings?.().channelCount;
      const analysed = trackChannels === 1 ? 0 : channel;
      const source = context.createMediaStreamSource(audio.stream);
      const splitter = context.createChannelSplitter(2);
      source.connect(splitter);
      audio.shortAnalyser = context.createAnalyser();
      audio.shortAnalyser.fftSize = 8192;
      audio.shortAnalyser.smoothingTimeConstant = 0;
      audio.longAnalyser = context.createAnalyser();
      audio.longAnalyser.fftSize = 16384;
      audio.longAnalyser.smoothingTimeConstant = 0;
      splitter.connect(audio.shortAnalyser, analysed);
      splitter.connect(audio.longAnalyser, analysed);
      audio.capture = new AudioWorkletNode(context, 'cw-capture', { processorOptions: { channel } });
      source.connect(audio.capture);
      audio.capture.connect(context.destination); // silent; keeps the processor running
      audio.capture.port.onmessage = (event) => onCaptureBlock(event.data.samples, generation);
      audio.buffers = {
        time: new Float32Array(8192),
        short: new Float32Array(4096),
      };

      track?.addEventListener('ended', () => {
        if (generation === s.generation) stopReception('USB audio disconnected. Refresh devices.');
      });
      s.running = true;
      s.opening = false;
      updateControls();
      notice('Turn the radio VFO until the red pointer reaches the dark green center.');
      s.timer = setInterval(displayStep, STEP_MS);
    } catch (error) {
      if (generation === s.generation) stopReception('Audio capture: ' + (error?.message ?? String(error)));
      else releaseAudio(audio);
    }
  }

  function onCaptureBlock(samples, generation) {
    if (generation !== s.generation || !s.audio || !samples) return;
    if (s.decoding) {
      s.audio.worker.postMessage({ samples }, [samples.buffer]);
      return;
    }
    s.preroll.push(samples);
    const limit = PREROLL_SECONDS * s.audio.context.sampleRate;
    let held = s.preroll.reduce((sum, block) => sum + block.length, 0);
    while (held > limit && s.preroll.length > 1) held -= s.preroll.shift().length;
  }

  function onDecoderReply(reply, generation) {
    if (!s.decoding || generation !== s.generation || reply.epoch !== s.epoch) return;
    if (reply.text) {
      s.text = (s.text + reply.text).slice(-KEEP_TEXT);
      showText();
    }
    ui.wpm.textContent = reply.wpm > 0 ? `${reply.wpm.toFixed(1)} WPM` : 'Learning speed';
    ui.keyLamp.classList.toggle('on', !!reply.key);
    ui.level.style.width = `${clamp(reply.level, 0, 1) * 100}%`;
  }

  // ---- display step --------------------------------------------------------------------

  function displayStep() {
    const audio = s.audio;
    if (!s.running || !audio) return;
    const now = performance.now();
    const rate = audio.context.sampleRate;
    const pitch = s.pitch;

    const frame = audio.buffers.time;
    audio.shortAnalyser.getFloatTimeDomainData(frame);
    let power = 0;
    for (const x of frame) power += x * x;
    power /= frame.length;
    ui.inputLevel.textContent = `${Math.round(10 * Math.log10(Math.max(power, 1e-12)))} dBFS`;

    const spectrum = audio.buffers.short;
    audio.shortAnalyser.getFloatFrequencyData(spectrum);
    const bin = rate / 8192;
    const probe = s.sync.probe;
    let radius = SPAN;
    if (syncOpen() && probe) {
      radius = Math.max(SPAN, Math.abs(probe.tone - pitch) + Math.abs(probe.sent - probe.base) + 30);
    }
    const [lo, hi] = binRange(pitch - radius, pitch + radius, bin, spectrum.length);
    const floor = percentile(spectrum.subarray(lo, hi + 1), 0.3, -120);

    const selected = s.sync.selected;
    let mode = 'plain';
    let expected = [];
    if (syncOpen() && selected) {
      mode = 'selected';
      const change = s.dial !== null && selected.dial !== null ? s.dial - selected.dial : 0;
      const directions = s.sync.direction !== null ? [s.sync.direction] : [1, -1];
      expected = directions.map((d) => selected.tone + change * d);
    } else if (syncOpen()) {
      mode = 'sync';
    } else if (s.decoding) {
      mode = 'decoding';
    }
    const peak = choosePeak(spectrum, { lo, hi, bin, floor, threshold: s.threshold, pitch, mode,
      expected, width: selected?.width ?? 0 });
    let measurement = null;
    if (peak >= 0 && spectrum[peak] > floor + s.threshold && spectrum[peak] > -100) {
      measurement = refinedFrequency(spectrum, peak, bin);
    }

    trackTone(s.tracker, measurement, now);
    const state = alignment(s.tracker, measurement, pitch, now);

    if (syncOpen() && measurement !== null && !s.drag && !s.sync.done) syncStep(measurement, now);
    if (syncOpen() && now >= s.sync.until) {
      s.sync.until = 0;
      s.sync.selected = null;
      restoreSyncButton();
      if (!s.sync.done) notice('SYNC PITCH ended · no CAT correction was made.');
    }

    gate(state, measurement, now);

    ui.needle.style.display = state.valid ? 'block' : 'none';
    if (state.valid) ui.needle.style.left = `${50 + state.offset / 3}%`;
    ui.alignmentCard.classList.toggle('locked', state.aligned);
    ui.toneReadout.textContent = toneReadoutText(s.tracker, state, pitch);
    ui.alignmentText.textContent = adviceText(state);

    if (!s.drag) drawWaterfallRow(audio, rate, pitch);
  }

  function gate({ aligned }, measurement, now) {
    if (aligned) {
      if (measurement !== null || s.centerSeenAt === null) s.centerSeenAt = now;
      s.offCenterSince = null;
      if (!s.decoding) {
        s.decoding = true;
        ui.wpm.textContent = 'Learning speed';
        // The first elements arrived before the tone was confirmed; decode them too.
        for (const block of s.preroll) s.audio.worker.postMessage({ samples: block }, [block.buffer]);
        s.preroll = [];
      }
      return;
    }
    if (!s.decoding) return;
    if (measurement !== null && Math.abs(measurement - s.pitch) > 20) {
      if (s.offCenterSince === null) s.offCenterSince = now;
    } else {
      s.offCenterSince = null;
    }
    if ((s.offCenterSince !== null && now - s.offCenterSince >= 240) ||
        s.centerSeenAt === null || now - s.centerSeenAt >= 2000) {
      resetDecoder(false);
    }
  }

  function drawWaterfallRow(audio, rate, pitch) {
    const canvas = ui.waterfall;
    const spectrum = new Float32Array(audio.longAnalyser.frequencyBinCount);
    audio.longAnalyser.getFloatFrequencyData(spectrum);
    const bin = rate / 16384;
    const { floor, base, range } = waterfallScale(spectrum, bin, pitch);
    s.history.push({ spectrum, bin, floor, dial: s.dial });
    while (s.history.length > canvas.height) s.history.shift();

    const g = canvas.getContext('2d');
    const width = canvas.width;
    const height = canvas.height;
    g.drawImage(canvas, 0, 1, width, height - 1, 0, 0, width, height - 1);
    const row = g.createImageData(width, 1);
    for (let x = 0; x < width; x++) {
      const hz = pitch - SPAN + (2 * SPAN * x) / (width - 1);
      const [r, gr, b] = waterfallColour(levelAt(spectrum, bin, hz), base, range);
      row.data[4 * x] = r;
      row.data[4 * x + 1] = gr;
      row.data[4 * x + 2] = b;
      row.data[4 * x + 3] = 255;
    }
    g.putImageData(row, 0, height - 1);
  }

  // ---- SYNC PITCH ----------------------------------------------------------------------

  function openSyncWindow() {
    s.sync.until = performance.now() + SYNC_WINDOW_MS;
    s.sync.selected = null;
    s.sync.done = false;
    s.sync.probe = null;
    s.sync.earliest = 0;
    ui.syncPitch.classList.add('active');
    ui.syncPitch.textContent = 'SYNCING…';
    notice('SYNC PITCH active for 5 seconds · waiting for the nearest CW signal.');
  }

  function finishSync(message) {
    s.sync.done = true;
    notice(message);
  }

  async function syncStep(tone, now) {
    const sync = s.sync;
    if (sync.busy || sync.done || s.dial === null || now < sync.earliest) return;
    const error = s.pitch - tone;
    if (Math.abs(error) <= 3) {
      ui.syncPitch.textContent = 'SYNCED';
      finishSync(`SYNC PITCH centered at ${Math.round(tone)} Hz`);
      return;
    }
    if (sync.probe) {
      const probe = sync.probe;
      if (Math.abs(s.dial - probe.sent) > 2) return; // the radio has not reported the move yet
      if (probe.seenAt === null) probe.seenAt = now;
      if (now - probe.seenAt < 250) return;
      const dialChange = s.dial - probe.base;
      const toneChange = tone - probe.tone;
      if (Math.abs(toneChange) < Math.max(2, 0.4 * Math.abs(dialChange))) return;
      sync.direction = Math.sign(toneChange / dialChange) || 1;
      sync.probe = null;
    }
    const base = s.dial;
    const target = Math.round(base + error / (sync.direction ?? 1));
    sync.busy = true;
    try {
      const status = await fetch('/cat/status', { cache: 'no-store' })
        .then((r) => (r.ok ? r.json() : null)).catch(() => null);
      if (!status || status.connected !== true) throw new Error('CAT unavailable');
      const tuned = await fetch('/cat/tune', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ hz: target }),
      }).then((r) => r.ok).catch(() => false);
      if (!tuned) throw new Error('CAT tune failed');
      if (sync !== s.sync || !syncOpen()) return; // stopped or cancelled meanwhile
      sync.probe = { base, sent: target, tone, seenAt: null };
      sync.earliest = now + 400;
      notice(`SYNC PITCH adjusting ${formatFrequency(target)} · ${Math.round(Math.abs(error))} Hz remaining`);
    } catch (error2) {
      if (sync === s.sync) finishSync('SYNC PITCH: ' + error2.message);
    } finally {
      sync.busy = false;
    }
  }

  // ---- rectangle selection on the waterfall --------------------------------------------

  function fractionAt(event) {
    const box = ui.waterfall.getBoundingClientRect();
    return { x: clamp((event.clientX - box.left) / box.width, 0, 1),
      y: clamp((event.clientY - box.top) / box.height, 0, 1) };
  }

  function drawSelection() {
    const d = s.drag;
    const box = ui.waterfall.getBoundingClientRect();
    const left = Math.min(d.x0, d.x1);
    const top = Math.min(d.y0, d.y1);
    Object.assign(ui.selection.style, {
      display: 'block',
      left: `${left * box.width + ui.waterfall.offsetLeft}px`,
      top: `${top * box.height + ui.waterfall.offsetTop}px`,
      width: `${Math.abs(d.x1 - d.x0) * box.width}px`,
      height: `${Math.abs(d.y1 - d.y0) * box.height}px`,
    });
  }

  ui.waterfall.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 || !s.running || s.sync.busy) return;
    if (syncOpen()) {
      s.sync.until = 0;
      s.sync.probe = null;
      s.sync.selected = null;
      restoreSyncButton();
    }
    const at = fractionAt(event);
    s.drag = { x0: at.x, y0: at.y, x1: at.x, y1: at.y, dial: s.dial, pitch: s.pitch };
    ui.waterfall.setPointerCapture?.(event.pointerId);
    drawSelection();
  });
  ui.waterfall.addEventListener('pointermove', (event) => {
    if (!s.drag) return;
    const at = fractionAt(event);
    s.drag.x1 = at.x;
    s.drag.y1 = at.y;
    drawSelection();
  });
  ui.waterfall.addEventListener('pointercancel', cancelSelection);
  ui.waterfall.addEventListener('pointerup', (event) => {
    const d = s.drag;
    if (!d) return;
    const at = fractionAt(event);
    d.x1 = at.x;
    d.y1 = at.y;
    cancelSelection();
    if (!s.running || d.pitch !== s.pitch || !sameDial(d.dial, s.dial)) return;
    const rect = { left: Math.min(d.x0, d.x1), right: Math.max(d.x0, d.x1),
      top: Math.min(d.y0, d.y1), bottom: Math.max(d.y0, d.y1) };
    const found = signalInRectangle(s.history, ui.waterfall.height, rect,
      { pitch: s.pitch, dial: s.dial, threshold: s.threshold });
    if (found.ignored) return;
    if (found.tone === null) {
      notice('No CW signal in the selected rectangle.');
      return;
    }
    openSyncWindow();
    s.sync.selected = { tone: found.tone, dial: s.dial, width: clamp((found.hi - found.lo) / 2, 8, 20) };
    notice(`Selected CW signal: ${Math.round(found.tone)} Hz. Centering via CAT.`);
    syncStep(found.tone, performance.now());
  });

  // ---- CAT -----------------------------------------------------------------------------

  async function pollCAT() {
    if (s.catBusy) return;
    s.catBusy = true;
    try {
      const reply = await fetch('/cat/frequency', { cache: 'no-store', signal: AbortSignal.timeout(1500) });
      const body = reply.ok ? await reply.json() : null;
      const hz = body?.hz;
      if (typeof hz !== 'number' || !(hz > 0)) throw new Error('CAT unavailable');
      ui.radioFrequency.textContent = formatFrequency(hz);
      ui.catState.textContent = 'CAT live · turn the radio VFO';
      const moved = s.dial !== null && Math.abs(hz - s.dial) >= 20;
      s.dial = hz;
      if (moved) resetDecoder(true);
    } catch {
      ui.radioFrequency.textContent = 'CAT unavailable';
      ui.catState.textContent = 'Connect CAT to read the VFO · audio still available';
    } finally {
      s.catBusy = false;
    }
  }

  // ---- sources -------------------------------------------------------------------------

  async function refreshSources(askPermission) {
    s.refreshing = true;
    updateControls();
    try {
      if (!media) throw new Error('Audio capture unavailable');
      if (askPermission) {
        // Names no device and no channel count: with the page audio source this opens nothing.
        const probe = await media.getUserMedia({ audio: { ...UNPROCESSED } });
        probe.getTracks().forEach((track) => track.stop());
      }
      const inputs = (await media.enumerateDevices()).filter((d) => d.kind === 'audioinput');
      const current = ui.device.value || localStorage.getItem('cw-device') || '';
      ui.device.replaceChildren(...inputs.map((d, k) => new Option(d.label || `Input ${k + 1}`, d.deviceId)));
      if (inputs.some((d) => d.deviceId === current)) ui.device.value = current;
      notice('Select the radio USB codec, press Start, then turn the radio VFO to center the tone.');
    } catch (error) {
      notice('Audio access: ' + (error?.message ?? String(error)));
    } finally {
      s.refreshing = false;
      updateControls();
    }
  }

  // ---- controls ------------------------------------------------------------------------

  function applyPitch() {
    cancelSelection();
    const value = Number(ui.pitch.value);
    s.pitch = clamp(!value ? 700 : value, 300, 900);
    ui.pitch.value = String(s.pitch);
    localStorage.setItem('cw-pitch', String(s.pitch));
    setAxis();
    resetDecoder(true);
  }

  function applyThreshold() {
    const value = Number(ui.threshold.value);
    s.threshold = clamp(!value ? 16 : value, 6, 30);
    ui.thresholdValue.textContent = `${s.threshold} dB`;
    localStorage.setItem('cw-threshold', String(s.threshold));
    resetDecoder(false);
  }

  ui.pitch.addEventListener('change', applyPitch);
  ui.threshold.addEventListener('input', applyThreshold);
  ui.start.addEventListener('click', start);
  ui.stop.addEventListener('click', () => stopReception());
  ui.refresh.addEventListener('click', () => refreshSources(true));
  ui.syncPitch.addEventListener('click', () => { if (s.running && !s.opening) openSyncWindow(); });
  ui.clear.addEventListener('click', () => {
    s.text = '';
    showText();
    resetDecoder(false);
  });
  ui.save.addEventListener('click', () => {
    const url = URL.createObjectURL(new Blob([s.text], { type: 'text/plain;charset=utf-8' }));
    const link = document.createElement('a');
    link.href = url;
    link.download = saveFileName();
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  });
  navigator.mediaDevices?.addEventListener?.('devicechange', () => {
    if (!s.running && !s.opening) refreshSources(false);
  });
  window.addEventListener('pagehide', () => {
    s.generation += 1;
    clearInterval(s.timer);
    s.timer = null;
    releaseAudio(s.audio);
    s.audio = null;
    s.running = false;
    s.opening = false;
    s.decoding = false;
    updateControls();
  });

  // ---- page load -----------------------------------------------------------------------

  ui.start.classList.add('attention');
  setTimeout(() => ui.start.classList.remove('attention'), 10000);
  if (localStorage.getItem('cw-pitch-default') !== '700') {
    ui.pitch.value = '700';
    localStorage.setItem('cw-pitch-default', '700');
  } else if (localStorage.getItem('cw-pitch') !== null) {
    ui.pitch.value = localStorage.getItem('cw-pitch');
  }
  const storedThreshold = Number(localStorage.getItem('cw-threshold'));
  if (localStorage.getItem('cw-threshold') !== null && storedThreshold >= 6 && storedThreshold <= 30) {
    ui.threshold.value = String(storedThreshold);
  }
  s.threshold = clamp(Number(ui.threshold.value) || 16, 6, 30);
  ui.thresholdValue.textContent = `${s.threshold} dB`;
  applyPitch();
  const tick = () => { ui.utc.textContent = new Date().toISOString().slice(11, 19) + ' UTC'; };
  tick();
  setInterval(tick, 1000);
  pollCAT();
  setInterval(pollCAT, 200);
  updateControls();
  refreshSources(true);
}

if (typeof document !== 'undefined') startPage();
