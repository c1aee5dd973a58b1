// FT8/FT4 receiver page: cuts the radio's audio into UTC slots, posts every complete slot,
// resampled to 12,000 Hz, to the decode service and lists the messages with the country of
// each CQ caller. The helpers exported at the top are pure so node tests can import this
// module; the page itself starts only when a document exists.

export const DECODE_RATE = 12000;
export const MAX_RECORDS = 1000;
const DECODE_TIMEOUT_MS = 20000;
const ANALYSER_FFT = 4096;
const LOW_HZ = 200;
const HIGH_HZ = 3000;

const FT8_BANDS = [
  ['160 m', 1840000], ['80 m', 3573000], ['60 m', 5357000], ['40 m', 7074000],
  ['30 m', 10136000], ['20 m', 14074000], ['17 m', 18100000], ['15 m', 21074000],
  ['12 m', 24915000], ['10 m', 28074000], ['6 m', 50313000],
];
const FT4_BANDS = [
  ['60 m', 5357000], ['40 m', 7047000], ['30 m', 10140000], ['20 m', 14080000],
  ['17 m', 18104000], ['15 m', 21140000], ['12 m', 24919000], ['10 m', 28180000],
  ['6 m', 50318000],
];

export const MODES = {
  FT8: { slotMs: 15000, bands: FT8_BANDS, endpoint: '/ft8/decode' },
  FT4: { slotMs: 7500, bands: FT4_BANDS, endpoint: '/ft4/decode' },
};

export const mhz = (hz) => (hz / 1e6).toFixed(3);

// "20 m · 14.074"
export function bandOptionText(name, hz) {
  return `${name} · ${mhz(hz)}`;
}

export function slotHelpText(mode) {
  const s = MODES[mode].slotMs / 1000;
  return `Keep the Windows clock synchronized. A complete ${s} s UTC slot is collected before ` +
    `decoding (up to ${2 * s} seconds for the first result). Stop reception to change mode.`;
}

const two = (n) => String(n).padStart(2, '0');

// Milliseconds since the epoch -> "HH:MM:SS" in UTC.
export function utcLabel(ms) {
  const d = new Date(ms);
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}`;
}

// Text of the cycle indicator: seconds to the next slot while receiving, else the slot length.
export function cycleText(nowMs, mode, receiving) {
  const slotMs = MODES[mode].slotMs;
  if (!receiving) return `${slotMs / 1000} s UTC slots`;
  const left = (slotMs - (((nowMs % slotMs) + slotMs) % slotMs)) / 1000;
  return `${left.toFixed(1)} s to next slot`;
}

const GRID = /^[A-R]{2}[0-9]{2}$/;

// The calling station of a CQ: the first word after "CQ" holding a letter and a digit that
// is not a grid square, so directed words (DX, POTA, NA) and grids are passed over.
export function cqCaller(text) {
  const words = String(text).trim().toUpperCase().split(/\s+/);
  if (words[0] !== 'CQ') return '';
  for (const word of words.slice(1)) {
    if (/[A-Z]/.test(word) && /[0-9]/.test(word) && !(word.length === 4 && GRID.test(word))) return word;
  }
  return '';
}

// One rule per prefix of every entity, most specific first: ordered by prefix length not
// counting "#" (any digit), longest first, entities of equal length in list order.
export function buildPrefixRules(list) {
  const rules = [];
  if (!Array.isArray(list)) return rules;
  for (const entity of list) {
    const name = typeof entity?.NomeEntita === 'string' ? entity.NomeEntita : '';
    if (!name || typeof entity.Prefix !== 'string') continue;
    for (const raw of entity.Prefix.split(',')) {
      const prefix = raw.trim().toUpperCase();
      if (!prefix) continue;
      rules.push({ prefix, country: name, length: prefix.replace(/#/g, '').length, order: rules.length });
    }
  }
  rules.sort((a, b) => b.length - a.length || a.order - b.order);
  return rules;
}

function prefixMatches(prefix, call) {
  if (call.length < prefix.length) return false;
  for (let i = 0; i < prefix.length; i++) {
    const p = prefix[i];
    const c = call[i];
    if (p === '#' ? !(c >= '0' && c <= '9') : p !== c) return false;
  }
  return true;
}

export function countryOf(callsign, rules) {
  if (!callsign) return '';
  let call = callsign;
  if (call.startsWith('<')) call = call.slice(1);
  if (call.endsWith('>')) call = call.slice(0, -1);
  call = call.toUpperCase();
  for (const rule of rules) if (prefixMatches(rule.prefix, call)) return rule.country;
  return '';
}

// The same message seen twice for one slot: same mode, label and text, offsets less than
// 0.3 s and frequencies less than 30 Hz apart.
export function isDuplicate(records, candidate) {
  return records.some((r) => r.mode === candidate.mode && r.label === candidate.label &&
    r.text === candidate.text && Math.abs(r.absoluteOffset - candidate.absoluteOffset) < 0.3 &&
    Math.abs(r.frequency - candidate.frequency) < 30);
}

// Adds the messages of one decoded slot to `records` (oldest first), skipping duplicates, and
// trims the list to `limit`. Returns the records added, in message order, and how many of
// the oldest were removed.
export function addMessages(records, messages, { mode, label }, rules, limit = MAX_RECORDS) {
  const added = [];
  for (const m of Array.isArray(messages) ? messages : []) {
    const text = String(m?.text ?? '');
    const frequency = Number(m?.frequency) || 0;
    const offset = Number(m?.offset) || 0;
    const record = {
      text, frequency, offset, score: Number(m?.score) || 0, mode, label,
      absoluteOffset: offset, callsign: '', country: '', isCQ: false, row: null,
    };
    if (isDuplicate(records, record)) continue;
    record.callsign = cqCaller(text);
    record.isCQ = record.callsign !== '';
    record.country = record.isCQ ? countryOf(record.callsign, rules) : '';
    records.push(record);
    added.push(record);
  }
  const removed = Math.max(0, records.length - limit);
  records.splice(0, removed);
  return { added, removed };
}

export function visibleRecords(records, cqOnly) {
  return cqOnly ? records.filter((r) => r.isCQ) : records;
}

export function counterText(total, visible, cqOnly) {
  return cqOnly ? `${visible} / ${total}` : String(total);
}

export function emptyText(cqOnly) {
  return cqOnly ? 'No CQ messages decoded yet.' : 'No decoded messages yet.';
}

export function retentionText(count) {
  if (count >= MAX_RECORDS) {
    return `${MAX_RECORDS} / ${MAX_RECORDS} stored · oldest messages are replaced as new ones arrive`;
  }
  return `${count} / ${MAX_RECORDS} stored · oldest messages will be removed at the limit`;
}

const csvValue = (v) => `"${String(v).replace(/"/g, '""')}"`;

// Records (oldest first) as CSV with CR LF line ends.
export function csvText(records) {
  const lines = ['UTC,Message,Country'];
  for (const r of records) lines.push([r.label, r.text, r.country].map(csvValue).join(','));
  return lines.join('\r\n') + '\r\n';
}

export const csvFileName = (mode) => `${mode.toLowerCase()}-messages.csv`;

// Cuts the audio into slots on the UTC clock. Each buffer carries the audio-context time of
// its first sample; epoch maps context time to wall-clock milliseconds. The slot in which
// collection began is never handed on (its beginning was missed); every later slot is, once
// it ends with at least its length - 2 samples, as complete(samples, slotStartMs).
export function createSlotCollector({ rate, slotMs, epoch, complete }) {
  const size = Math.round((rate * slotMs) / 1000);
  let current = null;
  const slotOf = (time, i) => Math.floor((epoch + (time + i / rate) * 1000) / slotMs);

  function begin(index) {
    if (current && current.valid && current.filled >= size - 2) {
      complete(current.samples, current.index * slotMs);
    }
    current = { index, valid: current !== null, samples: new Float32Array(size), filled: 0 };
  }

  function store(samples, from, to) {
    const n = Math.min(to - from, size - current.filled);
    if (n > 0) {
      current.samples.set(samples.subarray(from, from + n), current.filled);
      current.filled += n;
    }
  }

  return {
    size,
    push(samples, time) {
      let i = 0;
      while (i < samples.length) {
        const k = slotOf(time, i);
        if (!current || k !== current.index) begin(k);
        // the rest of the buffer is one run when its last sample is still in this slot
        let end = samples.length;
        if (slotOf(time, end - 1) !== k) {
          end = i + 1;
          while (end < samples.length && slotOf(time, end) === k) end++;
        }
        store(samples, i, end);
        i = end;
      }
    },
    reset() { current = null; },
  };
}

// Level of a block in dB full scale and whether it is clipping.
export function levelOf(samples) {
  let sum = 0;
  let clipping = false;
  for (const s of samples) {
    sum += s * s;
    if (Math.abs(s) > 0.98) clipping = true;
  }
  const mean = samples.length ? sum / samples.length : 0;
  return { db: 10 * Math.log10(Math.max(mean, 1e-10)), clipping };
}

export function levelText({ db, clipping }) {
  return `${db.toFixed(1)} dBFS${clipping ? ' · CLIPPING' : ''}`;
}

// Analyser bin shown by pixel x of a waterfall `width` pixels wide.
export function binForPixel(x, width, rate, bins) {
  const hz = LOW_HZ + (x / (width - 1)) * (HIGH_HZ - LOW_HZ);
  return Math.min(Math.round((hz / rate) * ANALYSER_FFT), bins - 1);
}

// Waterfall colour of a level in dB: dark blue, green, yellow, red.
export function waterfallColour(db) {
  const v = Math.min(1, Math.max(0, (db + 100) / 75));
  let c;
  if (v < 0.25) c = [0, 100 * v, 35 + 300 * v];
  else if (v < 0.55) c = [0, 70 + 500 * (v - 0.25), 130 - 250 * (v - 0.25)];
  else if (v < 0.8) c = [900 * (v - 0.55), 220, 0];
  else c = [255, 220 - 550 * (v - 0.8), 500 * (v - 0.8)];
  return c.map(Math.round);
}

// Butterworth sections (8th order) of the anti-alias low-pass applied before resampling;
// the platform's low-pass takes its Q in dB.
const ANTI_ALIAS_HZ = 5000;
const ANTI_ALIAS_Q_DB = [0.5098, 0.6013, 0.9000, 2.5629].map((q) => 20 * Math.log10(q));

async function render(context, buffer, filtered) {
  const source = context.createBufferSource();
  source.buffer = buffer;
  let last = source;
  if (filtered) {
    for (const q of ANTI_ALIAS_Q_DB) {
      const f = context.createBiquadFilter();
      f.type = 'lowpass';
      f.frequency.value = ANTI_ALIAS_HZ;
      f.Q.value = q;
      last = last.connect(f);
    }
  }
  last.connect(context.destination);
  source.start();
  return context.startRendering();
}

// One slot at `rate` as 12,000 Hz samples for the decoder, through the platform's offline
// renderer. Its rate conversion interpolates without band-limiting, so a low-pass at the
// input rate first keeps noise and signals above 6 kHz from folding into the FT band.
// Values are clamped to -1..+1: the filter may overshoot near clipped input and the
// service refuses samples outside that range.
export async function resampleForDecoder(samples, rate) {
  if (rate === DECODE_RATE) return samples;
  const filter = new OfflineAudioContext(1, samples.length, rate);
  const input = filter.createBuffer(1, samples.length, rate);
  input.copyToChannel(samples, 0);
  const smooth = await render(filter, input, true);
  const length = Math.round((samples.length * DECODE_RATE) / rate);
  const out = (await render(new OfflineAudioContext(1, length, DECODE_RATE), smooth, false)).getChannelData(0);
  for (let i = 0; i < out.length; i++) out[i] = out[i] > 1 ? 1 : out[i] < -1 ? -1 : out[i];
  return out;
}

// waterfallColour in 0.1 dB steps from -100 to -25 dB (the whole range of the map), as RGB
// triplets, so a frame's line costs no arithmetic per pixel.
export function waterfallPalette() {
  const palette = new Uint8Array(751 * 3);
  for (let i = 0; i <= 750; i++) palette.set(waterfallColour(-100 + i / 10), 3 * i);
  return palette;
}

const OPEN_ERRORS = {
  NotAllowedError: 'Audio access denied. Allow microphone access for tav-OS in Windows privacy settings and WebView2.',
  NotFoundError: 'No audio input found. Connect the radio USB codec and refresh devices.',
  NotReadableError: 'Cannot open this codec. Check whether another application has exclusive access.',
  OverconstrainedError: 'The selected codec is no longer available. Refresh devices.',
};

export function errorText(err) {
  if (err && OPEN_ERRORS[err.name]) return OPEN_ERRORS[err.name];
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}

// ---------------------------------------------------------------- the page

function startPage() {
  const $ = (id) => document.getElementById(id);
  const el = {
    mode: $('mode'), band: $('ft4Band'), bandLabel: $('bandLabel'), device: $('device'),
    refresh: $('refresh'), channel: $('inputChannel'), start: $('start'), stop: $('stop'),
    status: $('status'), utc: $('utc'), cycle: $('cycle'), level: $('level'),
    levelText: $('levelText'), spectrum: $('spectrum'), slotHelp: $('slotHelp'),
    title: $('receiverTitle'), count: $('count'), cqOnly: $('cqOnly'), export: $('export'),
    clear: $('clear'), retention: $('retention'), rows: $('rows'), empty: $('empty'),
  };
  const media = window.TAVAudio || navigator.mediaDevices || null;
  const store = {
    get: (k) => { try { return localStorage.getItem(k); } catch { return null; } },
    set: (k, v) => { try { localStorage.setItem(k, v); } catch { /* storage full or off */ } },
  };

  let mode = 'FT8';
  let receiving = false;
  let starting = false;
  let decoding = false;
  let generation = 0;
  let session = null; // {stream, context, node, analyser, collector, frame}
  let rules = [];
  const records = [];
  const palette = waterfallPalette();

  const status = (text) => { el.status.textContent = text; };

  const dxccReady = fetch('/ft4/dxcc', { cache: 'no-store' })
    .then((r) => (r.ok ? r.json() : []))
    .then((list) => { rules = buildPrefixRules(list); })
    .catch(() => { rules = []; });

  // ---- list, filter, export

  function applyFilter() {
    const cqOnly = el.cqOnly.checked;
    let visible = 0;
    for (const r of records) {
      r.row.hidden = cqOnly && !r.isCQ;
      if (!r.row.hidden) visible++;
    }
    el.count.textContent = counterText(records.length, visible, cqOnly);
    el.empty.textContent = emptyText(cqOnly);
    el.empty.hidden = visible > 0;
    el.retention.textContent = retentionText(records.length);
  }

  function rowFor(record) {
    const tr = document.createElement('tr');
    tr.title = record.mode;
    if (record.isCQ) tr.className = 'cq';
    for (const [cls, text] of [['utc', record.label], ['text', record.text], ['country', record.country]]) {
      const td = document.createElement('td');
      td.className = cls;
      td.textContent = text;
      tr.appendChild(td);
    }
    return tr;
  }

  function showMessages(messages, slot) {
    const { added, removed } = addMessages(records, messages, slot, rules);
    for (const record of added) {
      record.row = rowFor(record);
      el.rows.insertBefore(record.row, el.rows.firstChild);
    }
    for (let i = 0; i < removed && el.rows.lastChild; i++) el.rows.removeChild(el.rows.lastChild);
    applyFilter();
    return added.length;
  }

  el.cqOnly.addEventListener('change', applyFilter);
  el.clear.addEventListener('click', () => {
    records.length = 0;
    el.rows.replaceChildren();
    applyFilter();
  });
  el.export.addEventListener('click', () => {
    const blob = new Blob([csvText(visibleRecords(records, el.cqOnly.checked))], { type: 'text/csv' });
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = csvFileName(mode);
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 1000);
  });

  // ---- mode and band

  function fillBands() {
    const stored = store.get(mode.toLowerCase() + '-band');
    const options = [new Option('Select band', '')];
    for (const [name, hz] of MODES[mode].bands) options.push(new Option(bandOptionText(name, hz), String(hz)));
    el.band.replaceChildren(...options);
    el.band.value = MODES[mode].bands.some(([, hz]) => String(hz) === stored) ? stored : '';
  }

  function applyMode(next) {
    if (receiving || starting) {
      el.mode.value = mode;
      return;
    }
    mode = next === 'FT4' ? 'FT4' : 'FT8';
    el.mode.value = mode;
    store.set('ftx-mode', mode);
    el.title.textContent = `${mode} receiver`;
    document.title = `${mode} receiver · tav-OS`;
    el.bandLabel.textContent = `${mode} band / CAT frequency`;
    el.slotHelp.textContent = slotHelpText(mode);
    fillBands();
    applyFilter();
    status(`${mode} selected · select a band or tune the radio, then start receiving.`);
  }

  async function replyText(response) {
    return (await response.text()).trim() || `HTTP ${response.status}`;
  }

  async function chooseBand() {
    const value = el.band.value;
    if (!value) return;
    const bandMode = mode;
    const hz = Number(value);
    const name = MODES[bandMode].bands.find(([, f]) => f === hz)?.[0] ?? '';
    store.set(bandMode.toLowerCase() + '-band', value);
    try {
      const cat = await fetch('/cat/status', { cache: 'no-store' });
      if (!cat.ok) throw new Error(await replyText(cat));
      if (!(await cat.json()).connected) {
        status(`${name} ${bandMode} selected · CAT is not connected`);
        return;
      }
      const tuned = await fetch('/cat/tune', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ hz, mode: 'RTTY' }), // keeps the radio's own operating mode
      });
      if (!tuned.ok) throw new Error(await replyText(tuned));
      status(`CAT tuned to ${mhz(hz)} · ${name} ${bandMode}`);
    } catch (err) {
      status('CAT tuning failed: ' + errorText(err));
    }
  }

  el.mode.addEventListener('change', () => applyMode(el.mode.value));
  el.band.addEventListener('change', chooseBand);

  // ---- devices

  async function listDevices(ask) {
    if (!media || typeof media.enumerateDevices !== 'function') {
      throw new Error('Audio capture is not available in this WebView2 runtime.');
    }
    if (ask) {
      const probe = await media.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      });
      probe.getTracks().forEach((t) => t.stop());
    }
    const remembered = el.device.value || store.get('ft4-device') || '';
    const inputs = (await media.enumerateDevices()).filter((d) => d.kind === 'audioinput');
    el.device.replaceChildren(...inputs.map((d, i) => new Option(d.label || `Audio input ${i + 1}`, d.deviceId)));
    const present = inputs.some((d) => d.deviceId === remembered);
    if (present) el.device.value = remembered;
    if (remembered && !present) status('Previously selected codec is unavailable. Select an input again.');
    return { count: inputs.length, missing: Boolean(remembered) && !present };
  }

  async function refreshDevices() {
    try {
      const { count, missing } = await listDevices(true);
      if (!missing) status(`${count} audio input(s) available. Select the radio USB codec.`);
    } catch (err) {
      status(errorText(err));
    }
  }

  el.refresh.addEventListener('click', refreshDevices);

  // ---- reception

  function setControls() {
    const busy = receiving || starting;
    for (const c of [el.mode, el.device, el.channel, el.refresh, el.start]) c.disabled = busy;
    el.stop.disabled = !busy;
  }

  function stopReceiving(message) {
    generation++;
    receiving = false;
    starting = false;
    const s = session;
    session = null;
    if (s) {
      if (s.node) s.node.port.onmessage = null;
      s.stream?.getTracks().forEach((t) => t.stop());
      if (s.frame) cancelAnimationFrame(s.frame);
      s.collector?.reset();
      s.context?.close().catch(() => {});
    }
    setControls();
    if (message) status(message);
  }

  async function decodeSlot(samples, rate, label, slotMode, gen) {
    decoding = true;
    try {
      await dxccReady;
      const pcm = await resampleForDecoder(samples, rate);
      if (gen !== generation) return;
      const controller = new AbortController();
      const timer = setTimeout(() => controller.abort(new Error('The decoder did not answer within 20 s; slot lost.')),
        DECODE_TIMEOUT_MS);
      let reply;
      try {
        const response = await fetch(MODES[slotMode].endpoint, {
          method: 'POST', headers: { 'Content-Type': 'application/octet-stream' },
          body: pcm, signal: controller.signal,
        });
        if (!response.ok) throw new Error(await replyText(response));
        reply = await response.json();
      } finally {
        clearTimeout(timer);
      }
      if (gen !== generation) return;
      const n = showMessages(reply?.messages, { mode: slotMode, label });
      status(n > 0 ? `${n} message(s) decoded · receiving ${mode}` : `No valid ${mode} messages in the last slot · receiving`);
    } catch (err) {
      if (gen === generation) status(errorText(err));
    } finally {
      decoding = false;
    }
  }

  function slotComplete(samples, startMs, rate, slotMode, gen) {
    if (gen !== generation) return;
    if (decoding) {
      status('Previous decode still running; one slot skipped.');
      return;
    }
    const label = utcLabel(startMs);
    status(`Decoding ${label} UTC…`);
    decodeSlot(samples, rate, label, slotMode, gen);
  }

  function draw() {
    const s = session;
    if (!s) return;
    const { analyser } = s;
    const time = s.timeData;
    analyser.getFloatTimeDomainData(time);
    const level = levelOf(time);
    const meter = Math.max(-70, Math.min(0, level.db));
    if (el.level.value !== meter) el.level.value = meter;
    const shown = levelText(level);
    if (el.levelText.textContent !== shown) el.levelText.textContent = shown;

    const canvas = el.spectrum;
    const g = s.canvas;
    const { width, height } = canvas;
    g.drawImage(canvas, 0, -1);
    analyser.getFloatFrequencyData(s.freqData);
    const { line, bins, freqData } = s;
    const data = line.data;
    for (let x = 0; x < width; x++) {
      const step = Math.round((freqData[bins[x]] + 100) * 10);
      const p = 3 * (step < 0 ? 0 : step > 750 ? 750 : step || 0);
      const at = 4 * x;
      data[at] = palette[p];
      data[at + 1] = palette[p + 1];
      data[at + 2] = palette[p + 2];
      data[at + 3] = 255;
    }
    g.putImageData(line, 0, height - 1);
    s.frame = requestAnimationFrame(draw);
  }

  async function startReceiving() {
    if (receiving || starting) return;
    starting = true;
    setControls();
    status('Opening selected USB audio codec…');
    const gen = ++generation;
    const deviceId = el.device.value;
    const channel = Number(el.channel.value) === 1 ? 1 : 0;
    const slotMode = mode;
    let stream = null;
    let context = null;
    const abandon = () => {
      stream?.getTracks().forEach((t) => t.stop());
      context?.close().catch(() => {});
    };
    try {
      if (!media || typeof media.getUserMedia !== 'function') {
        throw new Error('Audio capture is not available in this WebView2 runtime.');
      }
      const audio = {
        channelCount: { ideal: 2 }, echoCancellation: false, noiseSuppression: false, autoGainControl: false,
      };
      if (deviceId) audio.deviceId = { exact: deviceId };
      stream = await media.getUserMedia({ audio });
      if (gen !== generation) return abandon();
      store.set('ft4-device', deviceId);

      context = new AudioContext();
      await context.audioWorklet.addModule('/ft4-capture.js');
      if (gen !== generation) return abandon();
      await context.resume();
      if (gen !== generation) return abandon();
      const epoch = Date.now() - context.currentTime * 1000;

      const track = stream.getAudioTracks()[0];
      const source = context.createMediaStreamSource(stream);
      const node = new AudioWorkletNode(context, 'ft4-capture', {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], processorOptions: { channel },
      });
      source.connect(node).connect(context.destination);
      const splitter = context.createChannelSplitter(2);
      const analyser = context.createAnalyser();
      analyser.fftSize = ANALYSER_FFT;
      const trackChannels = track?.getSettings?.().channelCount;
      source.connect(splitter);
      splitter.connect(analyser, trackChannels === 1 ? 0 : channel);

      const rate = context.sampleRate;
      const collector = createSlotCollector({
        rate, slotMs: MODES[slotMode].slotMs, epoch,
        complete: (samples, startMs) => slotComplete(samples, startMs, rate, slotMode, gen),
      });
      node.port.onmessage = (e) => {
        if (gen === generation && e.data?.samples) collector.push(e.data.samples, e.data.time);
      };
      track?.addEventListener('ended', () => {
        if (gen === generation) stopReceiving('Audio codec disconnected. Reconnect it and refresh devices.');
      });

      const bins = new Int32Array(el.spectrum.width);
      for (let x = 0; x < bins.length; x++) bins[x] = binForPixel(x, bins.length, rate, analyser.frequencyBinCount);
      session = {
        stream, context, node, analyser, collector, frame: 0, bins,
        timeData: new Float32Array(analyser.fftSize), freqData: new Float32Array(analyser.frequencyBinCount),
        canvas: el.spectrum.getContext('2d'), line: new ImageData(el.spectrum.width, 1),
      };
      starting = false;
      receiving = true;
      setControls();
      status(`Receiving from ${track?.label || 'audio input'} · ${rate} Hz · waiting for the next UTC slot`);
      listDevices(false).catch(() => {});
      session.frame = requestAnimationFrame(draw);
    } catch (err) {
      abandon();
      if (gen === generation) stopReceiving(errorText(err));
    }
  }

  el.start.addEventListener('click', startReceiving);
  el.stop.addEventListener('click', () => stopReceiving('Stopped. Audio device released.'));
  window.addEventListener('pagehide', () => stopReceiving(''));

  // ---- clock, start-up

  function tick() {
    const now = Date.now();
    el.utc.textContent = `${utcLabel(now)} UTC`;
    el.cycle.textContent = cycleText(now, mode, receiving);
  }

  async function startUp() {
    status('Detecting audio inputs…');
    // the very first visit always starts in FT8
    if (store.get('ftx-mode-default') !== 'FT8') {
      store.set('ftx-mode-default', 'FT8');
      applyMode('FT8');
    } else {
      applyMode(store.get('ftx-mode') === 'FT4' ? 'FT4' : 'FT8');
    }
    setControls();
    tick();
    setInterval(tick, 100);
    el.start.classList.add('attention');
    setTimeout(() => el.start.classList.remove('attention'), 10000);
    navigator.mediaDevices?.addEventListener?.('devicechange', () => {
      if (!receiving && !starting) listDevices(false).catch((err) => status(errorText(err)));
    });
    await refreshDevices();
  }

  startUp();
}

if (typeof document !== 'undefined' && document.getElementById('rows')) startPage();
