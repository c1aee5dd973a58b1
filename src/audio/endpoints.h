// The audio endpoint layer: a C-compatible API over the machine's sound devices, shaped
// like the Windows Core Audio calls it stands in for (HRESULT results, records owned by
// the caller, one stream polled by one thread). Two backends:
//   - PulseAudio (also PipeWire's PulseAudio server) through libpulse: every sink is a
//     render endpoint, read in loopback through its monitor source; every source that is
//     not a monitor is a capture endpoint. IDs are the server's names.
//   - a folder of WAV files (TAV_AUDIO_WAV_DIR), see wav_backend.h, for tests and demos.
#pragma once

#include <stdint.h>

extern "C" {

typedef int32_t tavHRESULT;

// Results the layer adds; the backends map their failures onto the usual Core Audio codes.
#define TAV_S_OK ((tavHRESULT)0)
#define TAV_E_OUTOFMEMORY ((tavHRESULT)0x8007000E)
#define TAV_E_INVALIDARG ((tavHRESULT)0x80070057)
#define TAV_E_FAIL ((tavHRESULT)0x80004005)
#define TAV_E_NOTFOUND ((tavHRESULT)0x80070490)            // no endpoint of that ID
#define TAV_E_DEVICE_INVALIDATED ((tavHRESULT)0x88890004)  // device gone, server lost
#define TAV_E_OUT_OF_ORDER ((tavHRESULT)0x88890007)        // read without a packet
#define TAV_E_UNSUPPORTED_FORMAT ((tavHRESULT)0x88890008)  // unreadable WAV endpoint
#define TAV_E_SERVICE_NOT_RUNNING ((tavHRESULT)0x88890010) // no sound server reachable
#define TAV_E_INVALID_SIZE ((tavHRESULT)0x88890011)        // release of a wrong count

// Buffer flags of a packet.
#define TAV_FLAG_DISCONTINUITY 1u
#define TAV_FLAG_SILENT 2u

#define TAV_MAX_ENDPOINTS 256
#define TAV_WAVE_FORMAT_PCM 1
#define TAV_WAVE_FORMAT_IEEE_FLOAT 3
#define TAV_WAVE_FORMAT_EXTENSIBLE 0xFFFE

// A WAVEFORMATEXTENSIBLE-like mix format; cbSize says whether the extensible fields
// (from wValidBitsPerSample on) are meaningful (22 or more).
struct tavWaveFormat {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
  uint16_t wValidBitsPerSample;
  uint32_t dwChannelMask;
  uint32_t subFormatData1; // first field of the SubFormat GUID (the format tag)
  uint8_t subFormatRest[12];
};

struct endpointInfo {
  char16_t* id;   // the endpoint ID, UTF-16, zero-terminated
  char16_t* name; // the friendly name
  int32_t render; // 1: render endpoint (read in loopback), 0: capture endpoint
};

struct tavPulseStream;
struct tavWavStream;

struct captureStream {
  struct tavPulseStream* pulse; // the PulseAudio connection and record stream, or null
  struct tavWavStream* wav;     // the WAV-folder endpoint, or null
  struct tavWaveFormat* format; // the endpoint's mix format, used as it is
  int32_t initialized;          // 1 once the backend connection is up (undone at close)
  int32_t started;              // 1 once capture runs (stopped at close)
};

// Lists render endpoints first, then capture endpoints; at most 256 in all. The list is
// a zero-filled array of 256 entries owned by the caller until tavFreeEndpoints.
tavHRESULT tavEnumerate(struct endpointInfo** list, uint32_t* count);
void tavFreeEndpoints(struct endpointInfo* list, uint32_t count);

// Opens an endpoint (null or empty ID: the default render endpoint when loopback is set,
// else the default capture endpoint). The loopback flag must match the endpoint's kind,
// else TAV_E_INVALIDARG. On failure nothing is handed out and nothing stays allocated.
tavHRESULT tavOpen(const char16_t* id, int loopback, struct captureStream** out);
// The effective format tag: wFormatTag, or for an extensible format with cbSize >= 22
// the SubFormat's first field.
int tavFormatTag(const struct captureStream* stream);
// Frames in the next packet (0: nothing yet).
tavHRESULT tavNext(struct captureStream* stream, uint32_t* frames);
// The next packet; data valid until tavRelease of the same frame count.
tavHRESULT tavRead(struct captureStream* stream, uint8_t** data, uint32_t* frames, uint32_t* flags,
                   uint64_t* position);
tavHRESULT tavRelease(struct captureStream* stream, uint32_t frames);
void tavClose(struct captureStream* stream);

// Streams open right now in this process (for leak checks).
int tavOpenStreamCount(void);

} // extern "C"

#include <optional>
#include <string>

namespace tav {

// Success for 0 and above; otherwise "Windows audio: HRESULT 0x%08X".
std::optional<std::string> audioHRESULT(tavHRESULT hr);

std::u16string utf8ToUtf16(const std::string& text);
std::string utf16ToUtf8(const std::u16string& text);
char16_t* duplicateUtf16(const std::string& utf8); // malloc'ed, zero-terminated

} // namespace tav
