/*
 * Implements the C entry points of the audio layer over two backends: a folder of WAV files when
 * TAV_AUDIO_WAV_DIR is set, else PulseAudio, chosen again at each enumerate and open. Enumeration
 * copies the backend's records into a calloc'd array of malloc'd UTF-16 strings that the caller
 * must hand back to tavFreeEndpoints. A stream goes from tavOpen through repeated tavNext, tavRead
 * and tavRelease calls to tavClose, and each of these calls dispatches on whichever backend field
 * the open filled in. A counter tracks streams opened and not yet closed, and the UTF-8/UTF-16
 * converters used at this boundary turn bad input into U+FFFD.
 */
#include "audio/endpoints.h"

#include "audio/backends.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tav {

namespace {

// Raised in tavOpen right after the record is allocated and lowered in tavClose, which also closes
// the record of a failed open, so the two stay balanced.
std::atomic<int> openStreams{0};

} // namespace

// Success codes (hr >= 0) give no text; failures are shown as eight hex digits.
std::optional<std::string> audioHRESULT(tavHRESULT hr) {
  if (hr >= 0) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "Windows audio: HRESULT 0x%08X", static_cast<uint32_t>(hr));
  return std::string(text);
}

// Lead bytes of 2-, 3- and 4-byte sequences are decoded. A bad continuation byte, a surrogate or a
// value above 0x10FFFF gives one U+FFFD and advances a single byte, as do a stray continuation
// byte, an unknown lead byte and a sequence cut off by the end of the text.
std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 || (c >> 4) == 14 || (c >> 3) == 30) {
      len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
      if (i + len <= text.size()) {
        // Keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
        cp = c & (0x3F >> (len - 1));
        bool ok = true;
        for (size_t k = 1; k < len; ++k) {
          const auto t = static_cast<unsigned char>(text[i + k]);
          if ((t >> 6) != 2) ok = false;
          cp = (cp << 6) | (t & 0x3F);
        }
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD, len = 1;
      } else {
        len = 1;
      }
    }
    // Values above the BMP become surrogate pairs: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D
    // (0xF600 >> 10 = 0x3D) and 0xDE00 (0xF600 & 0x3FF = 0x200).
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    // A high surrogate followed by a low one combines into one code point; any lone surrogate
    // becomes U+FFFD.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// The copy is malloc'd and NUL-terminated for the C interface and freed with std::free by
// tavFreeEndpoints; null when the allocation fails.
char16_t* duplicateUtf16(const std::string& utf8) {
  const std::u16string wide = utf8ToUtf16(utf8);
  auto* copy = static_cast<char16_t*>(std::malloc((wide.size() + 1) * sizeof(char16_t)));
  if (!copy) return nullptr;
  std::memcpy(copy, wide.data(), wide.size() * sizeof(char16_t));
  copy[wide.size()] = 0;
  return copy;
}

std::string wavFolderSetting() {
  const char* folder = std::getenv("TAV_AUDIO_WAV_DIR");
  return folder ? std::string(folder) : std::string();
}

} // namespace tav

using namespace tav;

extern "C" {

tavHRESULT tavEnumerate(endpointInfo** list, uint32_t* count) {
  if (!list || !count) return TAV_E_INVALIDARG;
  std::vector<EndpointRecord> records;
  const std::string folder = wavFolderSetting();
  const tavHRESULT hr = folder.empty() ? pulseEnumerate(records) : wavEnumerate(folder, records);
  if (hr < 0) return hr;
  // All TAV_MAX_ENDPOINTS slots are zeroed, so unfilled strings are null when freed; records
  // beyond that many are dropped.
  auto* entries = static_cast<endpointInfo*>(std::calloc(TAV_MAX_ENDPOINTS, sizeof(endpointInfo)));
  if (!entries) return TAV_E_OUTOFMEMORY;
  // Render endpoints first, then capture endpoints, each in the backend's order.
  uint32_t filled = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& r : records) {
      if (filled >= TAV_MAX_ENDPOINTS) break;
      if (r.render != (pass == 0)) continue;
      endpointInfo& e = entries[filled];
      e.id = duplicateUtf16(r.id);
      e.name = duplicateUtf16(r.name);
      if (!e.id || !e.name) {
        // filled + 1 covers the entry that failed halfway, whose other string is either a copy or
        // still the zero from calloc.
        tavFreeEndpoints(entries, filled + 1);
        return TAV_E_OUTOFMEMORY;
      }
      e.render = r.render ? 1 : 0;
      ++filled;
    }
  }
  *list = entries;
  *count = filled;
  return TAV_S_OK;
}

void tavFreeEndpoints(endpointInfo* list, uint32_t count) {
  if (!list) return;
  for (uint32_t i = 0; i < count && i < TAV_MAX_ENDPOINTS; ++i) {
    std::free(list[i].id);
    std::free(list[i].name);
  }
  std::free(list);
}

tavHRESULT tavOpen(const char16_t* id, int loopback, captureStream** out) {
  if (!out) return TAV_E_INVALIDARG;
  // calloc leaves every backend field and the format null, so tavClose can undo a partly opened
  // record.
  auto* stream = static_cast<captureStream*>(std::calloc(1, sizeof(captureStream)));
  if (!stream) return TAV_E_OUTOFMEMORY;
  ++openStreams;
  const std::string name = id ? utf16ToUtf8(std::u16string(id)) : std::string();
  const std::string folder = wavFolderSetting();
  const tavHRESULT hr = folder.empty() ? pulseOpen(name, loopback != 0, *stream)
                                       : wavOpen(folder, name, loopback != 0, *stream);
  if (hr < 0) {
    tavClose(stream);
    return hr;
  }
  *out = stream;
  return TAV_S_OK;
}

int tavFormatTag(const captureStream* stream) {
  if (!stream || !stream->format) return 0;
  const tavWaveFormat& f = *stream->format;
  // An extensible format names its real format in the subformat, which only a cbSize of at least
  // 22 includes.
  if (f.wFormatTag == TAV_WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22)
    return static_cast<int>(f.subFormatData1);
  return f.wFormatTag;
}

tavHRESULT tavNext(captureStream* stream, uint32_t* frames) {
  if (!stream || !frames) return TAV_E_INVALIDARG;
  // Calls go to the backend whose field open filled in; a record with neither gives an
  // invalid-argument result.
  if (stream->pulse) return pulseNext(*stream->pulse, *frames);
  if (stream->wav) return wavNext(*stream->wav, *frames);
  return TAV_E_INVALIDARG;
}

tavHRESULT tavRead(captureStream* stream, uint8_t** data, uint32_t* frames, uint32_t* flags,
                   uint64_t* position) {
  if (!stream || !data || !frames || !flags || !position) return TAV_E_INVALIDARG;
  if (stream->pulse) return pulseRead(*stream->pulse, *data, *frames, *flags, *position);
  if (stream->wav) return wavRead(*stream->wav, *data, *frames, *flags, *position);
  return TAV_E_INVALIDARG;
}

tavHRESULT tavRelease(captureStream* stream, uint32_t frames) {
  if (!stream) return TAV_E_INVALIDARG;
  if (stream->pulse) return pulseRelease(*stream->pulse, frames);
  if (stream->wav) return wavRelease(*stream->wav, frames);
  return TAV_E_INVALIDARG;
}

void tavClose(captureStream* stream) {
  if (!stream) return;
  // Both close functions run whichever backend opened the stream, before the format and the record
  // themselves are freed.
  pulseClose(*stream);
  wavClose(*stream);
  std::free(stream->format);
  std::free(stream);
  --openStreams;
}

int tavOpenStreamCount(void) {
  return openStreams.load();
}

} // extern "C"
