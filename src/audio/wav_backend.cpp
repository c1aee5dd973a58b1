// WAV-folder audio backend: presents the WAV files of one folder as audio endpoints,
// played out in real time, so tests and demos can feed any decoder page a known signal.
//
// Chosen by setting the environment variable TAV_AUDIO_WAV_DIR to a folder; PulseAudio is
// then not used at all. Naming rule, for every regular file in that folder whose name ends
// in ".wav":
//   - "<name>.capture.wav" is a capture endpoint (a line input, a radio's USB codec);
//   - any other "<name>.wav" is a render endpoint (read in loopback, "PC output / SDR").
// The endpoint ID is the file name, its friendly name is <name>. Endpoints are listed in
// byte order of their file names; the default render/capture endpoint is the first of
// its kind. The mix format is the file's own format chunk (PCM, IEEE float or
// extensible, any rate and channel count), so an 8-bit file shows an unsupported format.
// Playback loops at the end of the file, in packets of 10 ms, paced by the clock from
// the moment of opening; a reader that falls more than 0.5 s behind loses audio, which
// shows as a data discontinuity with the position jumping by the frames lost, as with a
// real device. Deleting the file while it streams acts as unplugging the device.
#include "audio/backends.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

struct tavWavStream {
  fs::path file;
  std::string samples; // the data chunk, whole frames only
  uint32_t blockAlign = 0;
  uint64_t totalFrames = 0;
  uint32_t packetFrames = 0;
  uint64_t bufferFrames = 0; // how far the reader may fall behind before audio is lost
  uint32_t rate = 0;
  std::chrono::steady_clock::time_point start;
  uint64_t delivered = 0; // device position: frames handed out or lost so far
  uint64_t cursor = 0;    // frame within the file
  bool lostAudio = false; // the next packet carries the discontinuity flag
  uint32_t pending = 0;   // frames of the packet announced by the last next call
  bool reading = false;   // a packet is handed out and not yet released
  int checkCountdown = 0; // packets until the file's presence is checked again
};

namespace tav {

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

const std::string captureSuffix = ".capture.wav";

uint16_t le16(const char* p) {
  return static_cast<uint16_t>(static_cast<unsigned char>(p[0]) |
                               (static_cast<unsigned char>(p[1]) << 8));
}
uint32_t le32(const char* p) {
  return le16(p) | (static_cast<uint32_t>(le16(p + 2)) << 16);
}

// The format chunk and the data chunk of a RIFF/WAVE file; false when it is not one.
bool parseWav(const std::string& bytes, tavWaveFormat& format, std::string& data) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return false;
  bool haveFormat = false, haveData = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const uint64_t size = le32(bytes.data() + at + 4);
    const size_t body = at + 8;
    const size_t available = static_cast<size_t>(std::min<uint64_t>(size, bytes.size() - body));
    if (id == "fmt ") {
      if (available < 16) return false;
      const char* p = bytes.data() + body;
      format = {};
      format.wFormatTag = le16(p);
      format.nChannels = le16(p + 2);
      format.nSamplesPerSec = le32(p + 4);
      format.nAvgBytesPerSec = le32(p + 8);
      format.nBlockAlign = le16(p + 12);
      format.wBitsPerSample = le16(p + 14);
      if (available >= 18) format.cbSize = le16(p + 16);
      if (format.cbSize >= 22 && available >= 40) {
        format.wValidBitsPerSample = le16(p + 18);
        format.dwChannelMask = le32(p + 20);
        format.subFormatData1 = le32(p + 24);
        std::memcpy(format.subFormatRest, p + 28, 12);
      } else if (format.cbSize >= 22) {
        format.cbSize = 0; // claims an extension it does not carry
      }
      haveFormat = true;
    } else if (id == "data") {
      data = bytes.substr(body, available);
      haveData = true;
    }
    at = body + static_cast<size_t>(size) + (size & 1);
  }
  return haveFormat && haveData;
}

bool usableFormat(const tavWaveFormat& f) {
  return f.nChannels > 0 && f.nSamplesPerSec > 0 && f.wBitsPerSample > 0 &&
         f.wBitsPerSample % 8 == 0 && f.nBlockAlign == f.nChannels * (f.wBitsPerSample / 8);
}

std::vector<EndpointRecord> listFolder(const std::string& folder, std::error_code& error) {
  std::vector<EndpointRecord> out;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string file = it->path().filename().string();
    if (!endsWith(file, ".wav") || !it->is_regular_file(error)) continue;
    const bool capture = endsWith(file, captureSuffix) && file.size() > captureSuffix.size();
    const std::string name = file.substr(0, file.size() - (capture ? captureSuffix.size() : 4));
    out.push_back({file, name, !capture});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

constexpr int presenceCheckPackets = 10; // every 100 ms

} // namespace

tavHRESULT wavEnumerate(const std::string& folder, std::vector<EndpointRecord>& out) {
  std::error_code error;
  out = listFolder(folder, error);
  return error ? TAV_E_SERVICE_NOT_RUNNING : TAV_S_OK;
}

tavHRESULT wavOpen(const std::string& folder, const std::string& id, bool loopback,
                   captureStream& stream) {
  std::error_code error;
  const auto endpoints = listFolder(folder, error);
  if (error) return TAV_E_SERVICE_NOT_RUNNING;
  const EndpointRecord* chosen = nullptr;
  for (const auto& e : endpoints) {
    if (id.empty() ? e.render == loopback : e.id == id) {
      chosen = &e;
      break;
    }
  }
  if (!chosen) return TAV_E_NOTFOUND;
  if (chosen->render != loopback) return TAV_E_INVALIDARG;
  stream.initialized = 1;

  auto* s = new (std::nothrow) tavWavStream;
  if (!s) return TAV_E_OUTOFMEMORY;
  stream.wav = s;
  s->file = fs::path(folder) / chosen->id;
  std::ifstream in(s->file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tavWaveFormat format{};
  if (!in.good() && !in.eof()) return TAV_E_DEVICE_INVALIDATED;
  if (!parseWav(bytes, format, s->samples) || !usableFormat(format))
    return TAV_E_UNSUPPORTED_FORMAT;
  s->blockAlign = format.nBlockAlign;
  s->totalFrames = s->samples.size() / s->blockAlign;
  if (s->totalFrames == 0) return TAV_E_UNSUPPORTED_FORMAT;
  s->samples.resize(s->totalFrames * s->blockAlign);
  s->rate = format.nSamplesPerSec;
  s->packetFrames = std::max<uint32_t>(1, s->rate / 100);
  s->bufferFrames = s->rate / 2;

  auto* copy = static_cast<tavWaveFormat*>(std::malloc(sizeof(tavWaveFormat)));
  if (!copy) return TAV_E_OUTOFMEMORY;
  *copy = format;
  stream.format = copy;
  s->start = std::chrono::steady_clock::now();
  stream.started = 1;
  return TAV_S_OK;
}

tavHRESULT wavNext(tavWavStream& s, uint32_t& frames) {
  frames = 0;
  if (s.reading) return TAV_E_OUT_OF_ORDER;
  if (--s.checkCountdown <= 0) {
    std::error_code error;
    if (!fs::exists(s.file, error)) return TAV_E_DEVICE_INVALIDATED;
    s.checkCountdown = presenceCheckPackets;
  }
  const auto elapsed = std::chrono::steady_clock::now() - s.start;
  const uint64_t due = static_cast<uint64_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) *
                       s.rate / 1000000;
  if (due > s.delivered + s.bufferFrames) {
    // The reader fell behind further than the device buffers: that audio is gone.
    const uint64_t lost = due - s.delivered - s.packetFrames;
    s.delivered += lost;
    s.cursor = (s.cursor + lost) % s.totalFrames;
    s.lostAudio = true;
  }
  const uint32_t next =
      static_cast<uint32_t>(std::min<uint64_t>(s.packetFrames, s.totalFrames - s.cursor));
  if (due >= s.delivered + next) frames = next;
  s.pending = frames;
  return TAV_S_OK;
}

tavHRESULT wavRead(tavWavStream& s, uint8_t*& data, uint32_t& frames, uint32_t& flags,
                   uint64_t& position) {
  if (s.pending == 0 || s.reading) return TAV_E_OUT_OF_ORDER;
  data = reinterpret_cast<uint8_t*>(s.samples.data()) + s.cursor * s.blockAlign;
  frames = s.pending;
  flags = s.lostAudio ? TAV_FLAG_DISCONTINUITY : 0;
  position = s.delivered;
  s.reading = true;
  return TAV_S_OK;
}

tavHRESULT wavRelease(tavWavStream& s, uint32_t frames) {
  if (!s.reading) return TAV_E_OUT_OF_ORDER;
  if (frames != s.pending) return TAV_E_INVALID_SIZE;
  s.reading = false;
  s.lostAudio = false;
  s.delivered += frames;
  s.cursor = (s.cursor + frames) % s.totalFrames;
  s.pending = 0;
  return TAV_S_OK;
}

void wavClose(captureStream& stream) {
  delete stream.wav;
  stream.wav = nullptr;
  stream.started = 0;
  stream.initialized = 0;
}

} // namespace tav
