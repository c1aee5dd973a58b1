// "/audio/devices" and "/audio/stream": the endpoints of the audio layer as page-ready
// device entries, and one endpoint's audio as an endless stream of stereo float packets.
#pragma once

#include "server/router.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// A value or the text of what went wrong.
template <class T> struct AudioResult {
  std::optional<T> value;
  std::string error;
  static AudioResult fail(std::string message) { return {std::nullopt, std::move(message)}; }
  explicit operator bool() const { return value.has_value(); }
};

struct audioEndpoint {
  std::string ID;    // "deviceId": the audio source ID
  std::string Label; // "label"
  std::string Kind = "audioinput";
};

struct AudioSource {
  std::string endpointID; // UTF-8; empty for the default output ("pc-output")
  bool render = false;
};

// URL-safe base64 without padding (RFC 4648 section 5).
std::string base64URLEncode(std::string_view bytes);
std::optional<std::string> base64URLDecode(std::string_view text);

// "pc-output", or "wasapi:" + "render"|"capture" + ":" + the endpoint ID in base64.
AudioResult<AudioSource> parseAudioSource(std::string_view text);

// Interleaved stereo float32 (frames x 2) from one captured packet; mono goes to both
// sides, further channels are dropped.
AudioResult<std::vector<float>> audioPCMFloat(const uint8_t* bytes, size_t byteCount,
                                              uint32_t frames, int channels, int bits, int tag,
                                              bool silent);

AudioResult<std::vector<audioEndpoint>> nativeAudioEndpoints();

// The 16-byte little-endian packet header followed by the payload.
std::string audioPacket(uint32_t flags, uint64_t position, const std::vector<float>& samples);

void registerAudio(Router& router);

} // namespace tav
