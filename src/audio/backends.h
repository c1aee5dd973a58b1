// What the endpoint layer asks of a backend. Each backend fills the stream record's own
// field, its mix format and the initialized/started marks; tavClose undoes them.
#pragma once

#include "audio/endpoints.h"

#include <string>
#include <vector>

namespace tav {

struct EndpointRecord {
  std::string id;   // UTF-8
  std::string name; // UTF-8
  bool render = false;
};

tavHRESULT pulseEnumerate(std::vector<EndpointRecord>& out);
tavHRESULT pulseOpen(const std::string& id, bool loopback, captureStream& stream);
tavHRESULT pulseNext(tavPulseStream& s, uint32_t& frames);
tavHRESULT pulseRead(tavPulseStream& s, uint8_t*& data, uint32_t& frames, uint32_t& flags,
                     uint64_t& position);
tavHRESULT pulseRelease(tavPulseStream& s, uint32_t frames);
void pulseClose(captureStream& stream);

tavHRESULT wavEnumerate(const std::string& folder, std::vector<EndpointRecord>& out);
tavHRESULT wavOpen(const std::string& folder, const std::string& id, bool loopback,
                   captureStream& stream);
tavHRESULT wavNext(tavWavStream& s, uint32_t& frames);
tavHRESULT wavRead(tavWavStream& s, uint8_t*& data, uint32_t& frames, uint32_t& flags,
                   uint64_t& position);
tavHRESULT wavRelease(tavWavStream& s, uint32_t frames);
void wavClose(captureStream& stream);

// The WAV folder when the WAV backend is chosen, else empty (PulseAudio).
std::string wavFolderSetting();

} // namespace tav
