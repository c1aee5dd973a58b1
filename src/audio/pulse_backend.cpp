// PulseAudio backend (also serves PipeWire through its PulseAudio server). Each stream
// and each enumeration has its own connection with its own main loop, iterated only by
// the calling thread, so nothing is shared between requests.
#include "audio/backends.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

struct tavPulseStream {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* record = nullptr;
  size_t frameBytes = 0;
  size_t maxBytes = 0;
  // the fragment announced by the last next call, held until released
  const void* data = nullptr;
  size_t bytes = 0;
  bool peeked = false;
  bool reading = false;
  bool overrun = false;
  uint64_t position = 0;
};

namespace tav {

namespace {

constexpr auto connectTimeout = std::chrono::seconds(5);

struct Connection {
  pa_mainloop* loop = nullptr;
  pa_context* context = nullptr;
};

void disconnect(Connection& c) {
  if (c.context) {
    pa_context_disconnect(c.context);
    pa_context_unref(c.context);
  }
  if (c.loop) pa_mainloop_free(c.loop);
  c = {};
}

// Runs the main loop until done() holds or the deadline passes.
template <class Done> bool iterateUntil(pa_mainloop* loop, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + connectTimeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pa_mainloop_prepare(loop, static_cast<int>(left.count())) < 0 ||
        pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

bool contextFailed(pa_context* c) {
  return !PA_CONTEXT_IS_GOOD(pa_context_get_state(c));
}

// Connects to the server named by the environment (PULSE_SERVER) or the user's default,
// never starting one.
tavHRESULT connect(Connection& c) {
  c.loop = pa_mainloop_new();
  if (!c.loop) return TAV_E_OUTOFMEMORY;
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "tav-OS");
  c.context = pa_context_new_with_proplist(pa_mainloop_get_api(c.loop), "tav-OS", props);
  pa_proplist_free(props);
  if (!c.context) return TAV_E_OUTOFMEMORY;
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return TAV_E_SERVICE_NOT_RUNNING;
  const bool ready = iterateUntil(c.loop, [&] {
    return pa_context_get_state(c.context) == PA_CONTEXT_READY || contextFailed(c.context);
  });
  if (!ready || pa_context_get_state(c.context) != PA_CONTEXT_READY)
    return TAV_E_SERVICE_NOT_RUNNING;
  return TAV_S_OK;
}

// Waits for one operation; false when the connection failed meanwhile.
bool finish(Connection& c, pa_operation* op) {
  if (!op) return false;
  const bool ok = iterateUntil(c.loop, [&] {
    return pa_operation_get_state(op) != PA_OPERATION_RUNNING || contextFailed(c.context);
  });
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return ok && done && !contextFailed(c.context);
}

struct DeviceInfo {
  bool found = false;
  std::string monitor;    // a sink's monitor source
  bool isMonitor = false; // a source that is some sink's monitor
  pa_sample_spec sampleSpec{};
  pa_channel_map map{};
};

struct Defaults {
  std::string sink, source;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
  auto* d = static_cast<Defaults*>(user);
  if (info->default_sink_name) d->sink = info->default_sink_name;
  if (info->default_source_name) d->source = info->default_source_name;
}

void onSinkList(pa_context*, const pa_sink_info* info, int eol, void* user) {
  if (eol || !info) return;
  static_cast<std::vector<EndpointRecord>*>(user)->push_back(
      {info->name, info->description ? info->description : info->name, true});
}

void onSourceList(pa_context*, const pa_source_info* info, int eol, void* user) {
  if (eol || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
  static_cast<std::vector<EndpointRecord>*>(user)->push_back(
      {info->name, info->description ? info->description : info->name, false});
}

void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* user) {
  if (eol || !info) return;
  auto* d = static_cast<DeviceInfo*>(user);
  d->found = true;
  d->monitor = info->monitor_source_name ? info->monitor_source_name : "";
  d->sampleSpec = info->sample_spec;
  d->map = info->channel_map;
}

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* user) {
  if (eol || !info) return;
  auto* d = static_cast<DeviceInfo*>(user);
  d->found = true;
  d->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
  d->sampleSpec = info->sample_spec;
  d->map = info->channel_map;
}

// The device's native sample format as a mix format. Float32 and 16/24/32-bit integers are
// taken as they are; anything else (8-bit, A-law, big-endian) is asked of the server as
// float32, which it converts exactly. 24-bit samples padded to 32 bits are asked as
// 32-bit integers, so the container width and the sample width agree.
pa_sample_format_t streamFormat(pa_sample_format_t native) {
  switch (native) {
  case PA_SAMPLE_FLOAT32LE:
  case PA_SAMPLE_S16LE:
  case PA_SAMPLE_S24LE:
  case PA_SAMPLE_S32LE:
    return native;
  case PA_SAMPLE_S24_32LE:
    return PA_SAMPLE_S32LE;
  default:
    return PA_SAMPLE_FLOAT32LE;
  }
}

tavWaveFormat* mixFormat(const pa_sample_spec& sampleSpec) {
  auto* f = static_cast<tavWaveFormat*>(std::calloc(1, sizeof(tavWaveFormat)));
  if (!f) return nullptr;
  f->wFormatTag =
      sampleSpec.format == PA_SAMPLE_FLOAT32LE ? TAV_WAVE_FORMAT_IEEE_FLOAT : TAV_WAVE_FORMAT_PCM;
  f->nChannels = sampleSpec.channels;
  f->nSamplesPerSec = sampleSpec.rate;
  f->wBitsPerSample = static_cast<uint16_t>(pa_sample_size(&sampleSpec) * 8);
  f->nBlockAlign = static_cast<uint16_t>(pa_frame_size(&sampleSpec));
  f->nAvgBytesPerSec = f->nBlockAlign * sampleSpec.rate;
  return f;
}

void onOverflow(pa_stream*, void* user) {
  static_cast<tavPulseStream*>(user)->overrun = true;
}

tavHRESULT streamFailure(tavPulseStream& s) {
  if (contextFailed(s.context) || !PA_STREAM_IS_GOOD(pa_stream_get_state(s.record)))
    return TAV_E_DEVICE_INVALIDATED;
  return TAV_S_OK;
}

} // namespace

tavHRESULT pulseEnumerate(std::vector<EndpointRecord>& out) {
  Connection c;
  tavHRESULT hr = connect(c);
  if (hr >= 0) {
    // A failing list is skipped, like a failing data-flow pass.
    finish(c, pa_context_get_sink_info_list(c.context, onSinkList, &out));
    finish(c, pa_context_get_source_info_list(c.context, onSourceList, &out));
  }
  disconnect(c);
  return hr;
}

tavHRESULT pulseOpen(const std::string& id, bool loopback, captureStream& stream) {
  auto* s = new (std::nothrow) tavPulseStream;
  if (!s) return TAV_E_OUTOFMEMORY;
  stream.pulse = s;
  Connection c;
  tavHRESULT hr = connect(c);
  s->loop = c.loop;
  s->context = c.context;
  if (hr < 0) return hr;
  stream.initialized = 1;

  std::string name = id;
  if (name.empty()) {
    Defaults d;
    if (!finish(c, pa_context_get_server_info(c.context, onServerInfo, &d)))
      return TAV_E_SERVICE_NOT_RUNNING;
    name = loopback ? d.sink : d.source;
    if (name.empty()) return TAV_E_NOTFOUND;
  }
  DeviceInfo sink, source;
  finish(c, pa_context_get_sink_info_by_name(c.context, name.c_str(), onSinkInfo, &sink));
  if (!sink.found)
    finish(c, pa_context_get_source_info_by_name(c.context, name.c_str(), onSourceInfo, &source));
  if (contextFailed(c.context)) return TAV_E_DEVICE_INVALIDATED;
  // A monitor is reached through its sink; only the default capture may be one (a
  // machine without inputs defaults to a monitor).
  if (!sink.found && (!source.found || (source.isMonitor && !id.empty()))) return TAV_E_NOTFOUND;
  if (sink.found != loopback) return TAV_E_INVALIDARG;
  const DeviceInfo& device = sink.found ? sink : source;
  const std::string recordFrom = sink.found ? sink.monitor : name;

  pa_sample_spec sampleSpec = device.sampleSpec;
  sampleSpec.format = streamFormat(sampleSpec.format);
  stream.format = mixFormat(sampleSpec);
  if (!stream.format) return TAV_E_OUTOFMEMORY;
  s->frameBytes = pa_frame_size(&sampleSpec);
  s->record = pa_stream_new(c.context, "tav-OS capture", &sampleSpec,
                            pa_channel_map_valid(&device.map) ? &device.map : nullptr);
  if (!s->record) return TAV_E_FAIL;
  pa_stream_set_overflow_callback(s->record, onOverflow, s);
  // 0.5 s of buffering, delivered in 10 ms fragments.
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);
  attr.maxlength = static_cast<uint32_t>(pa_usec_to_bytes(500000, &sampleSpec));
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &sampleSpec));
  s->maxBytes = attr.maxlength;
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                     PA_STREAM_NO_REMIX_CHANNELS | PA_STREAM_NO_REMAP_CHANNELS);
  if (pa_stream_connect_record(s->record, recordFrom.c_str(), &attr, flags) < 0)
    return TAV_E_DEVICE_INVALIDATED;
  const bool ready = iterateUntil(c.loop, [&] {
    const auto st = pa_stream_get_state(s->record);
    return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st) || contextFailed(c.context);
  });
  if (!ready || pa_stream_get_state(s->record) != PA_STREAM_READY) return TAV_E_DEVICE_INVALIDATED;
  stream.started = 1;
  return TAV_S_OK;
}

tavHRESULT pulseNext(tavPulseStream& s, uint32_t& frames) {
  frames = 0;
  if (s.reading) return TAV_E_OUT_OF_ORDER;
  if (!s.peeked) {
    // Take in whatever the server sent since the last poll, without waiting.
    while (pa_mainloop_iterate(s.loop, 0, nullptr) > 0) {
    }
    if (tavHRESULT hr = streamFailure(s); hr < 0) return hr;
    // A queue filled up to its limit has dropped, or is about to drop, audio.
    if (pa_stream_readable_size(s.record) + s.frameBytes * 480 >= s.maxBytes) s.overrun = true;
    if (pa_stream_peek(s.record, &s.data, &s.bytes) < 0) return TAV_E_DEVICE_INVALIDATED;
    if (s.bytes == 0) return TAV_S_OK;
    s.peeked = true;
  }
  frames = static_cast<uint32_t>(s.bytes / s.frameBytes);
  return TAV_S_OK;
}

tavHRESULT pulseRead(tavPulseStream& s, uint8_t*& data, uint32_t& frames, uint32_t& flags,
                     uint64_t& position) {
  if (!s.peeked || s.reading) return TAV_E_OUT_OF_ORDER;
  frames = static_cast<uint32_t>(s.bytes / s.frameBytes);
  // A hole in the record stream is audio the server could not deliver.
  const bool hole = s.data == nullptr;
  flags = (hole ? TAV_FLAG_SILENT | TAV_FLAG_DISCONTINUITY : 0) |
          (s.overrun ? TAV_FLAG_DISCONTINUITY : 0);
  data = const_cast<uint8_t*>(static_cast<const uint8_t*>(s.data));
  position = s.position;
  s.reading = true;
  return TAV_S_OK;
}

tavHRESULT pulseRelease(tavPulseStream& s, uint32_t frames) {
  if (!s.reading) return TAV_E_OUT_OF_ORDER;
  if (frames != s.bytes / s.frameBytes) return TAV_E_INVALID_SIZE;
  s.reading = false;
  s.peeked = false;
  s.overrun = false;
  s.position += frames;
  if (pa_stream_drop(s.record) < 0) return TAV_E_DEVICE_INVALIDATED;
  return TAV_S_OK;
}

void pulseClose(captureStream& stream) {
  tavPulseStream* s = stream.pulse;
  if (!s) return;
  if (s->record) {
    if (stream.started) pa_stream_disconnect(s->record);
    pa_stream_unref(s->record);
  }
  Connection c{s->loop, s->context};
  disconnect(c);
  delete s;
  stream.pulse = nullptr;
  stream.started = 0;
  stream.initialized = 0;
}

} // namespace tav
