/*
 * Serves two audio routes: "/audio/devices" lists the endpoints of the C-style audio layer as JSON
 * entries whose IDs carry the endpoint ID in URL-safe base64, and "/audio/stream" parses such an
 * ID back, opens that endpoint and sends its packets, converted to stereo float and framed with a
 * 16-byte header, as one endless chunked reply. The pump runs on the connection's own thread,
 * waking every 5 ms to drain every ready packet. The HTTP library does not expose the socket, so
 * the handler finds it under /proc/self/fd; the pump uses it to notice a client that hangs up, and
 * one shared watcher thread uses it to shut down a write still blocked after two seconds. A
 * StreamState shared by the content provider and its release callback closes the endpoint
 * whichever of them ends first.
 */
#include "audio/audio_service.h"

#include "audio/endpoints.h"
#include "server/replies.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tav {

namespace {

using Clock = std::chrono::steady_clock;

// The URL-safe alphabet, with '-' and '_' in place of '+' and '/'; a character's position in the
// string is its 6-bit value.
const char* const base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr const char* badSourceMessage =
    "Invalid audio source: refresh the list and select USB, AUX or PC output";
constexpr const char* badSourceIDMessage = "Invalid audio source ID";
constexpr const char* refusedMessage = "Local audio access only";
constexpr size_t maxEndpointIDBytes = 4096;
// Packets with more frames than this are refused by audioPCMFloat along with unknown formats.
constexpr uint32_t maxPacketFrames = 384000;
constexpr auto pumpInterval = std::chrono::milliseconds(5);
// A single write to the client that stays blocked longer than this has its socket shut down by the
// deadline watcher.
constexpr auto writeDeadline = std::chrono::seconds(2);
// Bounds how much audio can wait in the kernel for a slow page (about 0.7 s at 48 kHz
// stereo float; the kernel doubles the figure).
constexpr int streamSendBuffer = 128 * 1024;

// Assembles `bytes` little-endian bytes and sign-extends from their top bit: the 24-bit bytes FF
// FF FF give 0xFFFFFF, shifted up 40 and back down to -1. A 4-byte read cast back to uint32 keeps
// the raw bits, which is how float samples are read.
int64_t readLE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k)
    v = (v << 8) | p[k];
  const int shift = 64 - 8 * bytes; // sign-extend from the top bit of the sample
  return static_cast<int64_t>(v << shift) >> shift;
}

std::string unsupportedFormat(int tag, int bits, int channels) {
  char text[128];
  std::snprintf(text, sizeof text, "Unsupported Windows audio format: tag=%d, bits=%d, channels=%d",
                tag, bits, channels);
  return text;
}

// -1 marks a non-hex character; firstQueryValue then keeps the '%' as a literal character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first value of a query key, read from the raw target: the HTTP library's own
// parameter map cuts a value at its second "=", which would turn a padded (refused) ID
// into a valid one.
std::string firstQueryValue(const std::string& target, std::string_view key) {
  const size_t query = target.find('?');
  if (query == std::string::npos) return "";
  std::string_view rest = std::string_view(target).substr(query + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    // Only the first pair with this key counts; a pair with no '=' compares its whole text and, if
    // it matches, gives an empty value.
    if (pair.substr(0, eq) != key) continue;
    if (eq == std::string_view::npos) return "";
    std::string value;
    for (size_t i = eq + 1; i < pair.size(); ++i) {
      if (pair[i] == '+') {
        value.push_back(' ');
      } else if (pair[i] == '%' && i + 2 < pair.size() && hexValue(pair[i + 1]) >= 0 &&
                 hexValue(pair[i + 2]) >= 0) {
        value.push_back(static_cast<char>(hexValue(pair[i + 1]) * 16 + hexValue(pair[i + 2])));
        i += 2;
      } else {
        value.push_back(pair[i]);
      }
    }
    return value;
  }
  return "";
}

// The connection's socket, found by its two port numbers: the HTTP library does not hand
// it to handlers, and the stream needs it to notice a client that hangs up and to end a
// write that stalls.
int connectionSocket(const httplib::Request& req) {
  // Checks every descriptor of the process, taking the IPv4 socket whose local port, peer port and
  // peer address all match the request; -1 when none matches, and waitForTick then just sleeps
  // without watching for a hang-up.
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // The names "." and ".." read as 0 through atoi and are skipped here along with the standard
    // descriptors and the one reading the directory.
    if (fd <= 2 || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        local.ss_family != AF_INET)
      continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) continue;
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    char peerAddress[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &p.sin_addr, peerAddress, sizeof peerAddress);
    if (ntohs(l.sin_port) == req.local_port && ntohs(p.sin_port) == req.remote_port &&
        req.remote_addr == peerAddress) {
      found = fd;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Write deadlines of all streams, watched by one thread: a write still blocked when its
// deadline passes gets its socket shut down, which ends the write with an error.
struct WriteDeadlines {
  std::mutex lock;
  std::condition_variable changed;
  // Deadlines are keyed by a counter rather than by socket, so each write gets its own entry and
  // disarming one never removes another.
  std::map<uint64_t, std::pair<int, Clock::time_point>> armed;
  uint64_t nextKey = 1;
  bool watching = false;

  // The first arm starts the watcher thread; the notify wakes it to recompute its wait, since the
  // new deadline may be the earliest.
  uint64_t arm(int fd, Clock::time_point at) {
    std::lock_guard guard(lock);
    if (!watching) {
      watching = true;
      std::thread([this] { watch(); }).detach();
    }
    const uint64_t key = nextKey++;
    armed[key] = {fd, at};
    changed.notify_one();
    return key;
  }

  // Called once the write has returned; if the watcher already fired, the key is gone and the
  // erase does nothing.
  void disarm(uint64_t key) {
    std::lock_guard guard(lock);
    armed.erase(key);
  }

  // Waits until the earliest deadline; any notification, including a spurious one, restarts the
  // wait with a fresh earliest deadline, and only a real timeout shuts down and drops every entry
  // that is due.
  void watch() {
    std::unique_lock guard(lock);
    for (;;) {
      if (armed.empty()) {
        changed.wait(guard);
        continue;
      }
      auto earliest = Clock::time_point::max();
      for (auto& [key, entry] : armed)
        earliest = std::min(earliest, entry.second);
      if (changed.wait_until(guard, earliest) == std::cv_status::no_timeout) continue;
      const auto now = Clock::now();
      for (auto it = armed.begin(); it != armed.end();) {
        if (it->second.second <= now) {
          shutdown(it->second.first, SHUT_RDWR);
          it = armed.erase(it);
        } else {
          ++it;
        }
      }
    }
  }
};

WriteDeadlines& writeDeadlines() {
  // Never deleted, because the detached watcher keeps using it until the process ends.
  static auto* deadlines = new WriteDeadlines; // lives as long as the detached watcher
  return *deadlines;
}

// One open endpoint of one stream request, closed exactly once however the request ends.
struct StreamState {
  captureStream* stream = nullptr;
  int fd = -1;
  // Copied from the stream's mix format at open, so each packet is converted without looking at
  // the format again.
  int channels = 0, bits = 0, tag = 0, blockAlign = 0;

  void close() {
    tavClose(stream);
    stream = nullptr;
  }
  ~StreamState() { close(); }
};

// Waits for the next tick; false when the client hung up meanwhile.
bool waitForTick(int fd, Clock::time_point tick) {
  // The wait is rounded up by 1 ms so poll never returns before the tick: 4.6 ms left truncates to
  // 4 ms and waits 5 ms. A tick already past gives 0 ms, a check without waiting.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(tick - Clock::now());
  if (fd < 0) {
    std::this_thread::sleep_until(tick);
    return true;
  }
  pollfd p{fd, POLLRDHUP, 0};
  const int ready = poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()) + 1));
  // An interrupted poll counts as still connected; any other poll error ends the stream.
  if (ready < 0) return errno == EINTR;
  return !(ready > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)));
}

// On each tick drains every packet that is ready, stopping when tavNext reports zero frames: read
// it, convert it (silent packets become zeros), release it, then write it under a deadline. A
// hang-up, any backend or conversion error, a gap after the first packet or a failed write ends
// the pump.
void runPump(StreamState& state, httplib::DataSink& sink) {
  bool first = true;
  auto tick = Clock::now() + pumpInterval;
  for (;;) {
    if (!waitForTick(state.fd, tick)) return;
    // After a stall, tick on from now rather than firing the missed ticks at once.
    tick = std::max(tick + pumpInterval, Clock::now());
    for (;;) {
      uint32_t frames = 0;
      if (tavNext(state.stream, &frames) < 0) return;
      if (frames == 0) break;
      uint8_t* data = nullptr;
      uint32_t flags = 0;
      uint64_t position = 0;
      if (tavRead(state.stream, &data, &frames, &flags, &position) < 0) return;
      const bool silent = flags & TAV_FLAG_SILENT;
      auto converted =
          audioPCMFloat(silent ? nullptr : data, silent ? 0 : size_t(frames) * state.blockAlign,
                        frames, state.channels, state.bits, state.tag, silent);
      // The packet is released before the checks below, so even a rejected packet goes back to the
      // backend.
      const tavHRESULT released = tavRelease(state.stream, frames);
      // The first packet of a stream often carries the discontinuity flag; a later one
      // means audio was lost, and the page must not be fed across the gap.
      if (!converted || released < 0 || (!first && (flags & TAV_FLAG_DISCONTINUITY))) return;
      first = false;
      const std::string packet = audioPacket(flags, position, *converted.value);
      // The deadline covers only the write, so a client that cannot keep up is cut off after two
      // seconds without affecting the pump's own waits.
      const uint64_t key = writeDeadlines().arm(state.fd, Clock::now() + writeDeadline);
      const bool written = sink.write(packet.data(), packet.size());
      writeDeadlines().disarm(key);
      if (!written) return;
    }
  }
}

// Only GET is served, after the origin check; when the audio layer cannot list its endpoints, the
// reply is 503 with the layer's error text.
void listDevices(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") {
    res.status = 405;
    return;
  }
  if (!requireOriginHost(req, res, refusedMessage)) return;
  auto endpoints = nativeAudioEndpoints();
  if (!endpoints) {
    replyError(res, 503, endpoints.error);
    return;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : *endpoints.value)
    list.push_back({{"deviceId", e.ID}, {"label", e.Label}, {"kind", e.Kind}});
  res.set_header("Cache-Control", "no-store");
  replyJSON(res, list);
}

void streamWindowsAudio(const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET") {
    res.status = 405;
    return;
  }
  if (!requireOriginHost(req, res, refusedMessage)) return;
  // A missing source gives an empty value, which parseAudioSource refuses, so the reply is 400.
  const auto source = parseAudioSource(firstQueryValue(req.target, "source"));
  if (!source) {
    replyError(res, 400, source.error);
    return;
  }
  // The HTTP server runs each connection on a thread of its own, so every call for this
  // stream, from open to close, happens on this one thread.
  auto state = std::make_shared<StreamState>();
  const std::u16string id = utf8ToUtf16(source.value->endpointID);
  const tavHRESULT hr =
      tavOpen(id.empty() ? nullptr : id.c_str(), source.value->render ? 1 : 0, &state->stream);
  if (hr < 0) {
    replyError(res, 503, *audioHRESULT(hr));
    return;
  }
  const tavWaveFormat& format = *state->stream->format;
  state->tag = tavFormatTag(state->stream);
  state->channels = format.nChannels;
  state->bits = format.wBitsPerSample;
  state->blockAlign = format.nBlockAlign;
  // A silent zero-frame conversion checks only the format, so an unsupported one gets 415 before
  // any audio is sent; on these early returns the state's destructor closes the stream.
  auto check = audioPCMFloat(nullptr, 0, 0, state->channels, state->bits, state->tag, true);
  if (!check) {
    replyError(res, 415, check.error);
    return;
  }
  state->fd = connectionSocket(req);
  if (state->fd >= 0)
    setsockopt(state->fd, SOL_SOCKET, SO_SNDBUF, &streamSendBuffer, sizeof streamSendBuffer);
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Audio-Rate", std::to_string(format.nSamplesPerSec));
  // Always 2, because audioPCMFloat folds mono to both sides and drops channels beyond the second.
  res.set_header("X-Audio-Channels", "2");
  // The stream never ends by itself; its connection is not reused afterwards.
  res.set_header("Connection", "close");
  res.set_chunked_content_provider(
      "application/octet-stream",
      [state](size_t, httplib::DataSink& sink) {
        runPump(*state, sink);
        state->close();
        sink.done();
        return true;
      },
      [state](bool) { state->close(); });
}

} // namespace

// Turns every 3 bytes into 4 characters, and a tail of 1 or 2 bytes into 2 or 3 characters without
// padding: "ab" (0x61 0x62) gives v = 0x616200, whose 6-bit groups 24, 22, 8 give "YWI".
std::string base64URLEncode(std::string_view bytes) {
  std::string out;
  // The unpadded length: 2 bytes reserve (8 + 2) / 3 = 3 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v =
        (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6)
      out.push_back(base64Alphabet[(v >> k) & 63]);
  }
  if (bytes.size() - i == 1) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out.push_back(base64Alphabet[(v >> 18) & 63]);
    out.push_back(base64Alphabet[(v >> 12) & 63]);
  } else if (bytes.size() - i == 2) {
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out.push_back(base64Alphabet[(v >> 18) & 63]);
    out.push_back(base64Alphabet[(v >> 12) & 63]);
    out.push_back(base64Alphabet[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> base64URLDecode(std::string_view text) {
  // A length of 4n + 1 leaves 6 bits, which cannot hold a whole byte; lengths of 4n + 2 and 4n + 3
  // give 1 and 2 final bytes, and their leftover 4 or 2 bits are dropped.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int held = 0;
  for (char c : text) {
    const char* at = std::strchr(base64Alphabet, c);
    // strchr also matches the terminating NUL, so a zero byte is refused separately.
    if (c == 0 || !at) return std::nullopt; // padding "=" and the standard "+", "/" too
    acc = (acc << 6) | static_cast<uint32_t>(at - base64Alphabet);
    held += 6;
    // Old bits of acc simply shift out of the top; only the low held + 8 bits are read.
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((acc >> held) & 0xFF));
    }
  }
  return out;
}

// For example "wasapi:render:YWI" gives endpoint "ab" with render true. The scheme must be exactly
// "wasapi" and the kind "capture" or "render", and the ID must decode to 1 to 4096 bytes with no
// NUL; otherwise the call fails with one of two messages.
AudioResult<AudioSource> parseAudioSource(std::string_view text) {
  using R = AudioResult<AudioSource>;
  if (text == "pc-output") return {AudioSource{"", true}, {}};
  const size_t first = text.find(':');
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return R::fail(badSourceMessage);
  const auto scheme = text.substr(0, first);
  const auto kind = text.substr(first + 1, second - first - 1);
  if (scheme != "wasapi" || (kind != "capture" && kind != "render"))
    return R::fail(badSourceMessage);
  const auto decoded = base64URLDecode(text.substr(second + 1));
  if (!decoded || decoded->empty() || decoded->size() > maxEndpointIDBytes ||
      decoded->find('\0') != std::string::npos)
    return R::fail(badSourceIDMessage);
  return {AudioSource{*decoded, kind == "render"}, {}};
}

AudioResult<std::vector<float>> audioPCMFloat(const uint8_t* bytes, size_t byteCount,
                                              uint32_t frames, int channels, int bits, int tag,
                                              bool silent) {
  using R = AudioResult<std::vector<float>>;
  // The tag is the one tavFormatTag resolves, so an extensible format is judged by its subformat;
  // only 32-bit float and 16-, 24- or 32-bit integer PCM are accepted.
  const bool knownFormat = (tag == TAV_WAVE_FORMAT_IEEE_FLOAT && bits == 32) ||
                           (tag == TAV_WAVE_FORMAT_PCM && (bits == 16 || bits == 24 || bits == 32));
  if (frames > maxPacketFrames || channels < 1 || channels > 32 || !knownFormat)
    return R::fail(unsupportedFormat(tag, bits, channels));
  const int width = bits / 8;
  // Every frame needs channels × width bytes; extra bytes are ignored, and a silent packet needs
  // none.
  if (!silent && byteCount < size_t(frames) * channels * width)
    return R::fail("Truncated audio packet");
  // Always two values per frame; a silent packet returns these zeros once the format checks pass.
  std::vector<float> out(size_t(frames) * 2, 0.0f);
  if (silent) return {std::move(out), {}};
  // The scale is 1 / 2^(bits - 1), so the most negative integer sample maps to -1.0: 16-bit -32768
  // gives -1.0.
  const float scale = bits == 16   ? 1.0f / 32768.0f
                      : bits == 24 ? 1.0f / 8388608.0f
                                   : 1.0f / 2147483648.0f;
  for (uint32_t i = 0; i < frames; ++i) {
    for (int j = 0; j < 2; ++j) {
      // Mono reads sample 0 for both sides; with more channels the first two are read, so frame
      // 3's right side of a 6-channel packet is sample 3 × 6 + 1 = 19.
      const size_t index = size_t(i) * channels + (channels == 1 ? 0 : j);
      const uint8_t* p = bytes + index * width;
      float v;
      if (tag == TAV_WAVE_FORMAT_IEEE_FLOAT) {
        const uint32_t raw = static_cast<uint32_t>(readLE(p, 4));
        std::memcpy(&v, &raw, sizeof v);
        // NaN and infinite samples become silence rather than reaching the page.
        if (!std::isfinite(v)) v = 0.0f;
      } else {
        v = static_cast<float>(readLE(p, width)) * scale;
      }
      out[size_t(i) * 2 + j] = v;
    }
  }
  return {std::move(out), {}};
}

// Each endpoint's UTF-16 ID and name are converted to UTF-8; the ID is put into the
// "wasapi:render:" or "wasapi:capture:" form that parseAudioSource reads, and render endpoints get
// a label prefix. The layer's list is freed once it has been copied.
AudioResult<std::vector<audioEndpoint>> nativeAudioEndpoints() {
  using R = AudioResult<std::vector<audioEndpoint>>;
  endpointInfo* list = nullptr;
  uint32_t count = 0;
  if (auto error = audioHRESULT(tavEnumerate(&list, &count))) return R::fail(*error);
  std::vector<audioEndpoint> out;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string id = utf16ToUtf8(list[i].id);
    const std::string name = utf16ToUtf8(list[i].name);
    const bool render = list[i].render != 0;
    out.push_back(
        {std::string("wasapi:") + (render ? "render" : "capture") + ":" + base64URLEncode(id),
         render ? "PC output / SDR: " + name : name, "audioinput"});
  }
  tavFreeEndpoints(list, count);
  return {std::move(out), {}};
}

std::string audioPacket(uint32_t flags, uint64_t position, const std::vector<float>& samples) {
  // A 480-frame packet has 960 floats, so the length field is 3840 and the packet is 3856 bytes;
  // the fields and every float's raw bits are written little-endian whatever the host order.
  const uint32_t length = static_cast<uint32_t>(samples.size() * sizeof(float));
  std::string packet(16 + length, '\0');
  auto put = [&](size_t at, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k)
      packet[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  };
  put(0, length, 4);
  put(4, flags, 4);
  put(8, position, 8);
  for (size_t i = 0; i < samples.size(); ++i) {
    uint32_t raw;
    std::memcpy(&raw, &samples[i], sizeof raw);
    put(16 + 4 * i, raw, 4);
  }
  return packet;
}

void registerAudio(Router& router) {
  router.handle("/audio/devices", listDevices);
  router.handle("/audio/stream", streamWindowsAudio);
}

} // namespace tav
